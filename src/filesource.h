#ifndef LYRDUMP_FILESOURCE_H
#define LYRDUMP_FILESOURCE_H

#include "changes.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

struct MemberReader;

// What an open file holds: its bytes as they were when it was opened, read
// at any offset from any thread at once. Every view of the file reads
// through it, so that the whole run sees one snapshot however the file is
// renamed, replaced or grown meanwhile; a file cut short gives short reads.
// ReadAt and CloseSource are all that know it is a descriptor, or else a
// member of an archive, whose reader the archive owns.
struct FileSource
{
    int fd = -1;
    // A file's size when it was opened: a fact, and no read goes past it.
    uint64_t nRealSize = 0;
    std::atomic<int> nViews{0};
    MemberReader *psMember = nullptr;
    // The size the archive's directory claims for a member: a claim, which
    // only reading the member whole bears out.
    uint64_t nClaimedSize = 0;
    // The file as it was when it was opened; for a member, its archive.
    OpenedFile sOpened;
    // The name the library opened it by, if it did.
    char *pszName = nullptr;
};

// How an attempt to open a file as a source ended.
enum class Opening
{
    OPENED,
    NOT_THERE,
    NOT_REGULAR,
    NO_MEMORY
};

// Opens the file pszFilename names as a source, when it is a regular file,
// and notes what it is now; nullptr otherwise, with eOpening saying why. A
// FIFO or device in a data set's place would block or never end.
FileSource *OpenRegularSource(const char *pszFilename, Opening &eOpening);

// The member as a source, with what its archive is now noted; nullptr for
// no member, or when out of memory.
FileSource *MemberSource(MemberReader *psMember);

// Closes the source once its last view is gone.
void CloseSource(FileSource *psSource);

// The most bytes the file is taken to hold: a file's real size, or else the
// member's claimed one, as nothing more is known of a member before it is
// read. Every check that bounds work by the input takes it from here.
uint64_t SizeBound(const FileSource *psSource);

// Reads up to nBytes at nOffset straight from the file; the count read.
// pread leaves the descriptor's position alone, so views on several
// threads share it.
size_t ReadAt(const FileSource *psSource, void *pData, size_t nBytes,
              uint64_t nOffset);

#endif
