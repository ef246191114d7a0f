#ifndef LYRDUMP_ARCHIVE_H
#define LYRDUMP_ARCHIVE_H

#include "member.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct zip;

// One entry of a zip archive's directory, as the archive's reader needs it.
struct ArchiveEntry
{
    std::string osName;
    // The file the member unpacks to (see MemberPath).
    std::string osPath;
    uint64_t nIndex;
    // The sizes the directory gives, before and after inflating.
    uint64_t nSize;
    uint64_t nCompressedSize;
    // The CRC-32 the directory gives the member's bytes.
    uint32_t nCrc;
    int nMethod;
    int nEncryption;
};

// A zip archive opened for reading in place: its directory, read once by
// libzip, and the archive file that members' bytes are read from.
struct Archive
{
    // The archive's path as the user gave it.
    std::string osPath;
    int fd = -1;
    uint64_t nFileSize = 0;
    zip *psZip = nullptr;
    // What libzip reads the archive file through.
    void *pvSource = nullptr;
    std::vector<ArchiveEntry> aoEntries;
    // Each member's reader, made when it is first opened and shared by all
    // that open it; guarded by mutex.
    std::mutex mutex;
    std::vector<std::unique_ptr<MemberReader>> apoReaders;
    ~Archive();
};

// Reads the directory of the archive open on fd (which the archive then
// owns); false when it cannot be read as a zip archive.
bool OpenArchive(Archive &archive, const std::string &osPath, int fd);

// Closes the archive and forgets its directory and its members' readers.
void CloseArchive(Archive &archive);

// The entry that unpacks to the file osName names, as MemberPath reads
// both; the first one when there are several, nullptr when there is none.
const ArchiveEntry *FindEntry(const Archive &archive,
                              const std::string &osName);

// Whether the archive's reader can give the entry's bytes: stored or
// deflated, and not encrypted.
bool IsEncrypted(const ArchiveEntry &entry);
bool IsReadableMethod(const ArchiveEntry &entry);

// Whether the sizes the directory gives could be the member's: a stored
// member holds as many bytes as it takes, and deflate makes no more than
// about 1032 bytes of each it takes.
bool HasPlausibleSizes(const ArchiveEntry &entry);

// The names of the entry's compression method and encryption, for
// messages.
std::string MethodName(int nMethod);
std::string EncryptionName(int nEncryption);

// The reader of the entry's bytes, shared by every opening; nullptr when
// its data cannot be located in the archive, or its own header there does
// not give the signature and the name the directory gives.
MemberReader *OpenMember(Archive &archive, const ArchiveEntry &entry);

#endif
