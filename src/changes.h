#ifndef LYRDUMP_CHANGES_H
#define LYRDUMP_CHANGES_H

#include <cstdint>
#include <shapefil.h>
#include <string>
#include <sys/stat.h>

// What an open file was when it was opened, for telling later whether it
// has been written to since: its status then and, where the system gives
// one, a watch on its writes. A write is seen by the watch whatever the
// clock says; a rename, a new or removed link or a change of mode is no
// write. Size and modification time are looked at too, for writes through
// a mapping, which no watch sees.
struct OpenedFile
{
    // The descriptor the file is read by (for a member, its archive's).
    int fd = -1;
    struct stat sStat;
    // The watch's slot, -1 for none; and the writes it had seen before the
    // file was opened.
    int iWatch = -1;
    uint64_t nWritesBefore = 0;
};

// Notes what the file open on fd is now, and watches it for writes from now
// on; false when its status cannot be had (sFile's status is then zero).
bool NoteOpenedFile(int fd, OpenedFile &sFile);

// Ends the watch of a file noted by NoteOpenedFile, once it is closed.
void ForgetOpenedFile(OpenedFile &sFile);

// Whether the file has been written to, cut or grown since it was noted.
// Without a watch, by its size and its modification and status times, a
// status change alone excused where the link count changed too.
bool FileChangedSince(const OpenedFile &sFile);

// Whether the view's file, or for a member the archive it lies in, has
// been written to, cut or grown since it was opened.
bool ViewFileChanged(SAFile file);

// The name of the first of the data set's open files that has changed
// since it was opened, for the message that ends the run; empty when none
// has. The files of a data set read from an archive change with it, and
// are named by osArchive.
std::string ChangedFileName(DBFHandle hDBF, SHPHandle hSHP,
                            const std::string &osArchive);

#endif
