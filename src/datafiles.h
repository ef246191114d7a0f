#ifndef LYRDUMP_DATAFILES_H
#define LYRDUMP_DATAFILES_H

#include <cstdint>
#include <shapefil.h>
#include <string>
#include <string_view>

// Fills psHooks with read-only, buffered file access for shapelib: a file is
// opened only when it is a regular file, and nothing is ever written. The
// library's messages pass to standard error up to a limit, then are counted.
void SetupReadHooks(SAHooks *psHooks);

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

// Drops what the view of the file has buffered, so that what follows is
// read from the file as it is now, and makes buffered reads stop at nEnd: a
// thread reading records up to there fetches nothing beyond them. Reads
// past nEnd still work.
void StartReadsUpTo(SAFile file, uint64_t nEnd);

// How many of the library's messages were held back.
int HeldLibraryMessages();

// The library's messages that came while some records were read: how many,
// and the text of the first few, each ended by a NUL. Only those can be
// among the first messages of the run, which are the ones printed.
struct HeldMessages
{
    int nMessages;
    std::string osText;
};

// While psHeld is set, the library's messages on the calling thread are
// counted and kept there instead of being printed; nullptr prints again.
void HoldLibraryMessages(HeldMessages *psHeld);

// Passes on nMessages held messages whose first texts are sText, in the
// order of the records they came from: as when they are printed at once,
// the run's first few are printed and the others only counted.
void PassLibraryMessages(int nMessages, std::string_view sText);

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

// SHPReadObject, but a failed allocation of the library's, or of a held
// message's since messages were held, throws std::bad_alloc once the library
// has returned, instead of passing as an unreadable shape.
SHPObject *ReadLibraryShape(SHPHandle hSHP, int iShape);

// Whether every byte the shape's counts imply lies within its own record:
// its index entry, the file's end and the next record's start bound it.
bool ShapeFitsRecord(SHPHandle hSHP, int iShape, const SHPObject *psShape);

#endif
