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

// The member's compressed size as its central entry gives it.
unsigned long CentralCompressedSize(const std::string &osArchivePath,
                                    const std::string &osName);

#endif
