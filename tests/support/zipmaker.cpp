/*
 * Builds zip archives for tests, finds and overwrites fields in their headers, and makes raw
 * deflate data with chosen block layouts. An archive comes either from the zip command through
 * RunZip or byte by byte from WriteZip, which fills both headers of each member itself. The
 * patching and lookup functions share no state: they find a member afresh through
 * FindMemberHeaders, then add a field's offset to the header's position. An archive must therefore
 * be on disk before PatchMember16, PatchMember32 or CentralCompressedSize is called on its path.
 */
#include "zipmaker.h"

#include "tinylayer.h"

#include <cstdlib>
#include <cstring>
#include <zlib.h>

// Quotes a word for the shell.
static std::string Quoted(const std::string &osWord)
{
    std::string osQuoted = "'";
    for (char ch : osWord)
    {
        // A single quote cannot stand inside single quotes, so the word is closed, an escaped
        // quote added and the word opened again: it's becomes 'it'\''s'.
        osQuoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    }
    return osQuoted + "'";
}

bool RunZip(const std::string &osDir, const std::string &osOptions,
            const std::string &osArchive,
            const std::vector<std::string> &aosFiles)
{
    // osOptions goes in unquoted so that the shell splits it into several options; the other words
    // are quoted. The && keeps zip from running in the wrong directory when cd fails.
    std::string osCommand = "cd " + Quoted(osDir) + " && timeout 60 zip -q " +
                            osOptions + " " + Quoted(osArchive);
    for (const std::string &osFile : aosFiles)
    {
        osCommand += " " + Quoted(osFile);
    }
    // With its input at end of file, zip cannot sit waiting for an answer.
    osCommand += " >/dev/null 2>&1 </dev/null";
    return std::system(osCommand.c_str()) == 0;
}

// The bytes at i and i + 1 must exist. Each goes through unsigned char first, since a negative
// char would spread its sign over the high bits: 0x34 0x12 gives 0x1234.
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

// Scans every offset and keeps the first match of each kind. The loop's bound keeps the fixed 46
// bytes of a central entry in range; a name running past the end merely compares unequal.
MemberHeaders FindMemberHeaders(const std::string &osArchiveBytes,
                                const std::string &osName)
{
    MemberHeaders headers;
    // Name length and name: at 26 and 30 in a local header, at 28 and 46 in
    // a central entry.
    for (size_t i = 0; i + 46 <= osArchiveBytes.size(); i++)
    {
        // The length is compared as well as the name, so that looking for a.shp does not stop at
        // a.shp.xml.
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
    // Both headers are required before anything is written, so a failed call leaves the archive as
    // it was.
    if (headers.nLocal < 0 || headers.nCentral < 0)
    {
        return false;
    }
    std::string osValue;
    for (int i = 0; i < nBytes; i++)
    {
        osValue += static_cast<char>((nValue >> (8 * i)) & 0xFF);
    }
    // The patch keeps the file's length, so the central offset found earlier still holds for the
    // second write.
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
    // A result of 0 can thus mean a missing member as well as an empty one.
    if (headers.nCentral < 0)
    {
        return 0;
    }
    return Little32(osBytes, static_cast<size_t>(headers.nCentral) +
                                 CENTRAL_COMPRESSED_SIZE);
}

// nValue's nBytes low bytes, little-endian.
static std::string Little(unsigned long nValue, int nBytes)
{
    std::string osValue;
    for (int i = 0; i < nBytes; i++)
    {
        osValue += static_cast<char>((nValue >> (8 * i)) & 0xFF);
    }
    return osValue;
}

// The raw deflate stream of osBytes at zlib's nLevel, with Python's
// zipfile's settings; empty when zlib fails.
static std::string Deflated(const std::string &osBytes, int nLevel)
{
    z_stream sStream = {};
    // Negative window bits ask for raw deflate, without zlib's header and checksum, which is what
    // a zip member holds.
    if (deflateInit2(&sStream, nLevel, Z_DEFLATED, -MAX_WBITS, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK)
    {
        return std::string();
    }
    // deflateBound gives room enough for the single Z_FINISH call below to end the stream.
    std::string osOut(deflateBound(&sStream, osBytes.size()), '\0');
    sStream.next_in =
        reinterpret_cast<Bytef *>(const_cast<char *>(osBytes.data()));
    sStream.avail_in = static_cast<uInt>(osBytes.size());
    sStream.next_out = reinterpret_cast<Bytef *>(&osOut[0]);
    sStream.avail_out = static_cast<uInt>(osOut.size());
    const int nResult = deflate(&sStream, Z_FINISH);
    osOut.resize(sStream.total_out);
    deflateEnd(&sStream);
    return nResult == Z_STREAM_END ? osOut : std::string();
}

bool WriteZip(const std::string &osPath,
              const std::vector<ZipMember> &aoMembers)
{
    std::string osArchive;
    std::string osCentral;
    for (const ZipMember &member : aoMembers)
    {
        // Given deflate data wins over the level: with osDeflated set, even level 0 is marked as
        // deflated.
        const bool bStored = member.nLevel == 0 && member.osDeflated.empty();
        const std::string osData =
            bStored ? member.osBytes
            : !member.osDeflated.empty()
                ? member.osDeflated
                : Deflated(member.osBytes, member.nLevel);
        // Even empty input deflates to a few bytes, so no data for a member with content means
        // that Deflated failed.
        if (osData.empty() && !member.osBytes.empty())
        {
            return false;
        }
        // The CRC and the full size describe osBytes even when osDeflated is given, whatever that
        // decodes to.
        const unsigned long nCrc =
            crc32(0, reinterpret_cast<const Bytef *>(member.osBytes.data()),
                  static_cast<uInt>(member.osBytes.size()));
        // Version 2.0, no flags, the method, 1980-01-01 00:00, the CRC and
        // the sizes, the name's length and no extra field.
        const std::string osCommon =
            Little(20, 2) + Little(0, 2) + Little(bStored ? 0 : 8, 2) +
            Little(0, 2) + Little(0x21, 2) + Little(nCrc, 4) +
            Little(osData.size(), 4) + Little(member.osBytes.size(), 4) +
            Little(member.osName.size(), 2) + Little(0, 2);
        // The central entry comes first because osArchive's size is still the offset of this
        // member's local header. With a 5-byte name and 10 bytes of data, the first member is at 0
        // and the next at 30 + 5 + 10 = 45.
        osCentral += "PK\x01\x02" + Little(20, 2) + osCommon + Little(0, 2) +
                     Little(0, 2) + Little(0, 2) + Little(0, 4) +
                     Little(osArchive.size(), 4) + member.osName;
        osArchive += "PK\x03\x04" + osCommon + member.osName + osData;
    }
    const size_t nCentralAt = osArchive.size();
    osArchive += osCentral + "PK\x05\x06" + Little(0, 2) + Little(0, 2) +
                 Little(aoMembers.size(), 2) + Little(aoMembers.size(), 2) +
                 Little(osCentral.size(), 4) + Little(nCentralAt, 4) +
                 Little(0, 2);
    WriteFile(osPath, osArchive);
    // WriteFile returns nothing, so reading the file back is how a failed write shows.
    return ReadFile(osPath) == osArchive;
}

long MemberDataOffset(const std::string &osArchiveBytes,
                      const std::string &osName)
{
    const MemberHeaders headers = FindMemberHeaders(osArchiveBytes, osName);
    if (headers.nLocal < 0)
    {
        return -1;
    }
    const size_t iLocal = static_cast<size_t>(headers.nLocal);
    // The lengths come from the local header because its extra field may differ from the central
    // one. A 5-byte name without an extra field puts the data 35 bytes after the header's start.
    return headers.nLocal + 30 + Little16(osArchiveBytes, iLocal + 26) +
           Little16(osArchiveBytes, iLocal + 28);
}

// bStoredThird takes precedence over nSwitchAt, and *pnFlushed is set only when the switch is
// used. nSwitchAt must not exceed the size of osBytes, as the second part's length is an unsigned
// difference.
std::string DeflateData(const std::string &osBytes, int nLevel,
                        size_t nSwitchAt, bool bStoredThird, size_t *pnFlushed)
{
    z_stream sStream = {};
    deflateInit2(&sStream, nLevel, Z_DEFLATED, -MAX_WBITS, 8,
                 Z_DEFAULT_STRATEGY);
    // The extra room is for the flushes and block changes, which deflateBound does not count.
    std::string osOut(deflateBound(&sStream, osBytes.size()) + 4096, '\0');
    sStream.next_out = reinterpret_cast<Bytef *>(&osOut[0]);
    sStream.avail_out = static_cast<uInt>(osOut.size());
    // Only the input is set anew on each call; the output position carries on, so the pieces form
    // one stream.
    const auto Feed = [&](size_t nFrom, size_t nTo, int nFlush)
    {
        sStream.next_in =
            reinterpret_cast<Bytef *>(const_cast<char *>(osBytes.data())) +
            nFrom;
        sStream.avail_in = static_cast<uInt>(nTo - nFrom);
        deflate(&sStream, nFlush);
    };
    if (bStoredThird)
    {
        // The last piece takes the remainder: 10 bytes split into 3, 3 and 4.
        const size_t nThird = osBytes.size() / 3;
        Feed(0, nThird, Z_NO_FLUSH);
        // Changing the level first compresses the pending input at the old one, which puts the
        // block boundary at the third.
        deflateParams(&sStream, 0, Z_DEFAULT_STRATEGY);
        Feed(nThird, 2 * nThird, Z_NO_FLUSH);
        deflateParams(&sStream, nLevel, Z_DEFAULT_STRATEGY);
        Feed(2 * nThird, osBytes.size(), Z_FINISH);
    }
    else if (nSwitchAt > 0)
    {
        // A full flush also clears the match history, so the data after it never refers back
        // across the switch.
        Feed(0, nSwitchAt, Z_FULL_FLUSH);
        if (pnFlushed != nullptr)
        {
            *pnFlushed = sStream.total_out;
        }
        Feed(nSwitchAt, osBytes.size(), Z_FINISH);
    }
    else
    {
        Feed(0, osBytes.size(), Z_FINISH);
    }
    osOut.resize(sStream.total_out);
    deflateEnd(&sStream);
    return osOut;
}
