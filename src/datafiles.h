#ifndef LYRDUMP_DATAFILES_H
#define LYRDUMP_DATAFILES_H

#include <shapefil.h>
#include <string>

// Fills psHooks with read-only, buffered file access for shapelib: a file is
// opened only when it is a regular file, and nothing is ever written. The
// library's messages pass to standard error up to a limit, then are counted.
void SetupReadHooks(SAHooks *psHooks);

// How many of the library's messages were held back.
int HeldLibraryMessages();

// Stops the run when a file the library asked for exists but is not a
// regular file: the first of a table's, shape file's or index's two
// spellings that exists is the one judged. Made after each open.
void CheckOpenedFiles();

// Stops the run when the index claims more records than the shape file can
// hold; made before the index is loaded, so that its size is bounded.
void CheckIndexCount(const std::string &osBase);

// Stops the run when the table file is shorter than its header promises.
void CheckTableSize(DBFHandle hDBF);

// Stops the run when the index entries add up to more than the shape file
// holds, so that no record is read over and over.
void CheckIndexTotal(SHPHandle hSHP);

// Whether every byte the shape's counts imply lies within its own record:
// its index entry, the file's end and the next record's start bound it.
bool ShapeFitsRecord(SHPHandle hSHP, int iShape, const SHPObject *psShape);

#endif
