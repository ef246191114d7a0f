#ifndef LYRDUMP_SHARING_H
#define LYRDUMP_SHARING_H

#include <shapefil.h>

// A handle that reads the same shape file as hSHP from another thread: the
// bytes the file held when it was opened, whatever has happened to its name
// since, and hSHP's index, without reading the index file again. nullptr
// when out of memory. Closed with CloseSharedShapeFile, before hSHP.
SHPHandle ShareShapeFile(SHPHandle hSHP);
void CloseSharedShapeFile(SHPHandle hShared);

// The same for the table: its field descriptions are hDBF's.
DBFHandle ShareTable(DBFHandle hDBF);
void CloseSharedTable(DBFHandle hShared);

// A thread's own handles on the files of hDBF and hSHP (both nullptr when
// out of memory), closed with it.
struct SharedFiles
{
    DBFHandle hDBF = nullptr;
    SHPHandle hSHP = nullptr;
    SharedFiles(DBFHandle hOpenDBF, SHPHandle hOpenSHP);
    ~SharedFiles();
    SharedFiles(const SharedFiles &) = delete;
    SharedFiles &operator=(const SharedFiles &) = delete;
};

// Gives back the buffers the library keeps for the largest shape the handle
// has read; it makes new ones as it needs them.
void ForgetShapeBuffers(SHPHandle hSHP);

#endif
