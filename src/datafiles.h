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

// Stops the run when any of the files the library may open for the table
// (BASE.dbf, .DBF, .cpg, .CPG) or for the shapes (.shp, .SHP, .shx, .SHX)
// exists but is not a regular file.
void CheckTableFiles(const std::string &osBase);
void CheckShapeFiles(const std::string &osBase);

// Stops the run when the index claims more records than the shape file can
// hold; made before the index is loaded, so that its size is bounded.
void CheckIndexCount(const std::string &osBase);

// Stops the run when the table file is shorter than its header promises.
void CheckTableSize(DBFHandle hDBF);

// Stops the run when the index entries add up to more than the shape file
// holds, so that no record is read over and over.
void CheckIndexTotal(SHPHandle hSHP);

// Whether every byte the shape's counts imply lies within its own record.
bool ShapeFitsRecord(SHPHandle hSHP, int iShape, const SHPObject *psShape);

#endif
