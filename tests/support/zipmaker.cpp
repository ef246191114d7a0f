#include "zipmaker.h"

#include "tinylayer.h"

#include <cstdlib>
#include <cstring>

// Quotes a word for the shell.
static std::string Quoted(const std::string &osWord)
{
    std::string osQuoted = "'";
    for (char ch : osWord)
    {
        osQuoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    }
    return osQuoted + "'";
}

bool RunZip(const std::string &osDir, const std::string &osOptions,
            const std::string &osArchive,
            const std::vector<std::string> &aosFiles)
{
    std::string osCommand = "cd " + Quoted(osDir) + " && timeout 60 zip -q " +
                            osOptions + " " + Quoted(osArchive);
    for (const std::string &osFile : aosFiles)
    {
        osCommand += " " + Quoted(osFile);
    }
    osCommand += " >/dev/null 2>&1 </dev/null";
    return std::system(osCommand.c_str()) == 0;
}

static unsigned Little16(const std::string &osBytes, size_t i)
{
    return static_cast<unsigned char>(osBytes[i]) |
           static_cast<unsigned>(static_cast<unsigned char>(osBytes[i + 1]))
               << 8;
}

static unsigned long Little32(const std::string &osBytes, size_t i)
{
    return Little16(osBytes, i) |
           static_cast<unsigned long>(Little16(osBytes, i + 2)) << 16;
}

MemberHeaders FindMemberHeaders(const std::string &osArchiveBytes,
                                const std::string &osName)
{
    MemberHeaders headers;
    // Name length and name: at 26 and 30 in a local header, at 28 and 46 in
    // a central entry.
    for (size_t i = 0; i + 46 <= osArchiveBytes.size(); i++)
    {
        if (headers.nLocal < 0 &&
            osArchiveBytes.compare(i, 4, "PK\x03\x04", 4) == 0 &&
            Little16(osArchiveBytes, i + 26) == osName.size() &&
            osArchiveBytes.compare(i + 30, osName.size(), osName) == 0)
        {
            headers.nLocal = static_cast<long>(i);
        }
        if (headers.nCentral < 0 &&
            osArchiveBytes.compare(i, 4, "PK\x01\x02", 4) == 0 &&
            Little16(osArchiveBytes, i + 28) == osName.size() &&
            osArchiveBytes.compare(i + 46, osName.size(), osName) == 0)
        {
            headers.nCentral = static_cast<long>(i);
        }
    }
    return headers;
}

// Writes nValue's nBytes low bytes, little-endian, at both headers' fields.
static bool PatchMember(const std::string &osArchivePath,
                        const std::string &osName, long nLocalField,
                        long nCentralField, unsigned long nValue, int nBytes)
{
    const MemberHeaders headers =
        FindMemberHeaders(ReadFile(osArchivePath), osName);
    if (headers.nLocal < 0 || headers.nCentral < 0)
    {
        return false;
    }
    std::string osValue;
    for (int i = 0; i < nBytes; i++)
    {
        osValue += static_cast<char>((nValue >> (8 * i)) & 0xFF);
    }
    PatchFile(osArchivePath, headers.nLocal + nLocalField, osValue);
    PatchFile(osArchivePath, headers.nCentral + nCentralField, osValue);
    return true;
}

bool PatchMember16(const std::string &osArchivePath, const std::string &osName,
                   long nLocalField, long nCentralField, unsigned nValue)
{
    return PatchMember(osArchivePath, osName, nLocalField, nCentralField,
                       nValue, 2);
}

bool PatchMember32(const std::string &osArchivePath, const std::string &osName,
                   long nLocalField, long nCentralField, unsigned long nValue)
{
    return PatchMember(osArchivePath, osName, nLocalField, nCentralField,
                       nValue, 4);
}

unsigned long CentralCompressedSize(const std::string &osArchivePath,
                                    const std::string &osName)
{
    const std::string osBytes = ReadFile(osArchivePath);
    const MemberHeaders headers = FindMemberHeaders(osBytes, osName);
    if (headers.nCentral < 0)
    {
        return 0;
    }
    return Little32(osBytes, static_cast<size_t>(headers.nCentral) +
                                 CENTRAL_COMPRESSED_SIZE);
}
