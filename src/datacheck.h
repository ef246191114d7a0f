#ifndef LYRDUMP_DATACHECK_H
#define LYRDUMP_DATACHECK_H

#include <shapefil.h>
#include <string>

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
