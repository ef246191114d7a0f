#ifndef LYRDUMP_ZIPMAKER_H
#define LYRDUMP_ZIPMAKER_H

#include <string>
#include <vector>

// Runs Info-ZIP's zip in osDir: "zip -q OPTIONS ARCHIVE FILES...", with
// the archive's and files' names relative to osDir. False when it fails or
// takes more than a minute.
bool RunZip(const std::string &osDir, const std::string &osOptions,
            const std::string &osArchive,
            const std::vector<std::string> &aosFiles);

// Where a member's headers lie in an archive written by RunZip: the offset
// of its local header and of its central directory entry.
struct MemberHeaders
{
    long nLocal = -1;
    long nCentral = -1;
};

// Finds the headers of the member named osName by their signatures; both
// offsets stay -1 when it is not there.
MemberHeaders FindMemberHeaders(const std::string &osArchiveBytes,
                                const std::string &osName);

// Overwrites the 16-bit little-endian value at each of the member's two
// headers' fields (nLocalField from its local header, nCentralField from
// its central entry); false when the member is not found.
bool PatchMember16(const std::string &osArchivePath, const std::string &osName,
                   long nLocalField, long nCentralField, unsigned nValue);

// As PatchMember16, for a 32-bit field.
bool PatchMember32(const std::string &osArchivePath, const std::string &osName,
                   long nLocalField, long nCentralField, unsigned long nValue);

// The fields PatchMember16 and PatchMember32 change: the compression
// method and the compressed size, in each header.
constexpr long LOCAL_METHOD = 8;
constexpr long CENTRAL_METHOD = 10;
constexpr long LOCAL_COMPRESSED_SIZE = 18;
constexpr long CENTRAL_COMPRESSED_SIZE = 20;
constexpr long LOCAL_CRC = 14;
constexpr long CENTRAL_CRC = 16;
constexpr long LOCAL_SIZE = 22;
constexpr long CENTRAL_SIZE = 24;
constexpr long CENTRAL_LOCAL_OFFSET = 42;

// A member of an archive written by WriteZip: stored (nLevel 0) or
// deflated at zlib's nLevel, as Python's zipfile writes it; or, when
// osDeflated is set, with that as its deflate data whatever it holds.
struct ZipMember
{
    std::string osName;
    std::string osBytes;
    int nLevel = 6;
    std::string osDeflated = std::string();
};

// Writes the members, in order, as a zip archive at osPath, with their
// CRC-32 and sizes in both headers; false when it cannot.
bool WriteZip(const std::string &osPath,
              const std::vector<ZipMember> &aoMembers);

// Where the member's data starts in the archive's bytes; -1 when the
// member is not there.
long MemberDataOffset(const std::string &osArchiveBytes,
                      const std::string &osName);

// The member's compressed size as its central entry gives it.
unsigned long CentralCompressedSize(const std::string &osArchivePath,
                                    const std::string &osName);

// The raw deflate data of osBytes at nLevel, as Python's zipfile writes
// it. nSwitchAt, when set, ends a block there (a full flush: the next
// block starts on a byte, after an empty stored block, and *pnFlushed is
// where that block ends); with bStoredThird the middle third goes in
// stored blocks between coded ones.
std::string DeflateData(const std::string &osBytes, int nLevel,
                        size_t nSwitchAt = 0, bool bStoredThird = false,
                        size_t *pnFlushed = nullptr);

#endif
