#include "archive.h"

#include "member.h"
#include "memberpath.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <zip.h>

// The smallest zip archive is its directory's end record alone.
constexpr uint64_t MIN_ARCHIVE_SIZE = 22;

// Deflate makes at most 258 bytes of a length code and a distance code of
// two bits between them: about 1032 for each byte it takes, with some
// slack for the stream's first and last bytes.
constexpr uint64_t MAX_DEFLATE_RATIO = 1032;
constexpr uint64_t MAX_DEFLATE_SLACK = 1024;

// A member's own header: its signature and fixed fields, then its name.
constexpr uint64_t LOCAL_HEADER_SIZE = 30;

// The archive file as libzip reads it, by position. libzip 1.7 tells no
// member's data offset and seeks only in stored members, so the members'
// bytes are read by the program itself: the offset is where libzip's raw
// reader of the member first reads, once it has checked the member's own
// header.
struct ArchiveSource
{
    // Borrowed from the Archive: freeing the source leaves it open, and CloseArchive closes it.
    int fd;
    uint64_t nSize;
    uint64_t nPos;
    // Set by FindDataOffset around a single read; bSeen then keeps the first position from being
    // overwritten by later reads.
    bool bWatching;
    bool bSeen;
    uint64_t nFirstRead;
    // Where the first seek went while the member was being opened: its
    // own header.
    bool bWatchingSeeks;
    bool bSeekSeen;
    uint64_t nFirstSeek;
    // The last failure, kept until libzip asks for it with ZIP_SOURCE_ERROR.
    zip_error_t sError;
};

// Reads up to nLength bytes at the source's position for libzip, noting
// where the first read went while a member is watched; the count read, or
// -1 with the source's error set.
static zip_int64_t ReadSource(ArchiveSource &source, void *pData,
                              zip_uint64_t nLength)
{
    if (source.bWatching && !source.bSeen)
    {
        source.bSeen = true;
        source.nFirstRead = source.nPos;
    }
    size_t nDone = 0;
    while (nDone < nLength && source.nPos + nDone < source.nSize)
    {
        const ssize_t nGot =
            pread(source.fd, static_cast<char *>(pData) + nDone,
                  nLength - nDone, static_cast<off_t>(source.nPos + nDone));
        if (nGot < 0 && errno == EINTR)
        {
            continue;
        }
        if (nGot < 0)
        {
            zip_error_set(&source.sError, ZIP_ER_READ, errno);
            return -1;
        }
        if (nGot == 0)
        {
            break;
        }
        nDone += static_cast<size_t>(nGot);
    }
    source.nPos += nDone;
    return static_cast<zip_int64_t>(nDone);
}

// Gives libzip the archive file's size.
static zip_int64_t StatSource(ArchiveSource &source, void *pData,
                              zip_uint64_t nLength)
{
    zip_stat_t *psStat =
        ZIP_SOURCE_GET_ARGS(zip_stat_t, pData, nLength, &source.sError);
    if (psStat == nullptr)
    {
        return -1;
    }
    zip_stat_init(psStat);
    psStat->size = source.nSize;
    psStat->valid |= ZIP_STAT_SIZE;
    return sizeof(zip_stat_t);
}

// Moves the source's position as libzip asks, noting where the first seek
// went while a member is being opened.
static zip_int64_t SeekSource(ArchiveSource &source, void *pData,
                              zip_uint64_t nLength)
{
    const zip_int64_t nNew = zip_source_seek_compute_offset(
        source.nPos, source.nSize, pData, nLength, &source.sError);
    if (nNew < 0)
    {
        return -1;
    }
    source.nPos = static_cast<uint64_t>(nNew);
    if (source.bWatchingSeeks && !source.bSeekSeen)
    {
        source.bSeekSeen = true;
        source.nFirstSeek = source.nPos;
    }
    return 0;
}

// libzip's calls on the archive file: each command to the step that does
// it.
static zip_int64_t ArchiveSourceCall(void *pvState, void *pData,
                                     zip_uint64_t nLength,
                                     zip_source_cmd_t eCommand)
{
    ArchiveSource *psSource = static_cast<ArchiveSource *>(pvState);
    switch (eCommand)
    {
    case ZIP_SOURCE_OPEN:
        psSource->nPos = 0;
        return 0;
    case ZIP_SOURCE_READ:
        return ReadSource(*psSource, pData, nLength);
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT:
        return StatSource(*psSource, pData, nLength);
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&psSource->sError, pData, nLength);
    case ZIP_SOURCE_FREE:
        zip_error_fini(&psSource->sError);
        delete psSource;
        return 0;
    case ZIP_SOURCE_SEEK:
        return SeekSource(*psSource, pData, nLength);
    case ZIP_SOURCE_TELL:
        return static_cast<zip_int64_t>(psSource->nPos);
    case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_SEEKABLE;
    default:
        zip_error_set(&psSource->sError, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

// The readers and libzip's handle go before the descriptor they were made on. Each field is reset
// as it is released, so a second call does nothing more. The mutex is not taken: no other thread
// may still be using the archive or its readers.
void CloseArchive(Archive &archive)
{
    archive.apoReaders.clear();
    archive.aoEntries.clear();
    if (archive.psZip != nullptr)
    {
        zip_discard(archive.psZip);
        archive.psZip = nullptr;
    }
    // Discarding the zip has released the source, and the state this pointed to with it.
    archive.pvSource = nullptr;
    if (archive.fd >= 0)
    {
        close(archive.fd);
        archive.fd = -1;
    }
    archive.nFileSize = 0;
    archive.osPath.clear();
}

Archive::~Archive()
{
    CloseArchive(*this);
}

bool OpenArchive(Archive &archive, const std::string &osPath, int fd)
{
    CloseArchive(archive);
    archive.osPath = osPath;
    archive.fd = fd;
    const off_t nEnd = lseek(fd, 0, SEEK_END);
    if (nEnd < 0 || static_cast<uint64_t>(nEnd) < MIN_ARCHIVE_SIZE)
    {
        // libzip takes an empty file for an empty archive.
        return false;
    }
    archive.nFileSize = static_cast<uint64_t>(nEnd);

    ArchiveSource *psSource = new ArchiveSource;
    psSource->fd = fd;
    psSource->nSize = archive.nFileSize;
    psSource->nPos = 0;
    psSource->bWatching = false;
    psSource->bSeen = false;
    psSource->nFirstRead = 0;
    psSource->bWatchingSeeks = false;
    psSource->bSeekSeen = false;
    psSource->nFirstSeek = 0;
    zip_error_init(&psSource->sError);
    zip_error_t sError;
    zip_error_init(&sError);
    zip_source_t *psZipSource =
        zip_source_function_create(ArchiveSourceCall, psSource, &sError);
    if (psZipSource == nullptr)
    {
        zip_error_fini(&psSource->sError);
        delete psSource;
        zip_error_fini(&sError);
        return false;
    }
    archive.psZip = zip_open_from_source(psZipSource, ZIP_RDONLY, &sError);
    zip_error_fini(&sError);
    if (archive.psZip == nullptr)
    {
        zip_source_free(psZipSource);
        return false;
    }
    archive.pvSource = psSource;

    const zip_int64_t nEntries = zip_get_num_entries(archive.psZip, 0);
    for (zip_int64_t i = 0; i < nEntries; i++)
    {
        zip_stat_t sStat;
        if (zip_stat_index(archive.psZip, static_cast<zip_uint64_t>(i), 0,
                           &sStat) != 0 ||
            sStat.name == nullptr)
        {
            continue;
        }
        ArchiveEntry entry;
        entry.osName = sStat.name;
        entry.osPath = ReadMemberPath(entry.osName).osPath;
        entry.nIndex = static_cast<uint64_t>(i);
        entry.nSize = sStat.size;
        entry.nCompressedSize = sStat.comp_size;
        entry.nCrc = static_cast<uint32_t>(sStat.crc);
        entry.nMethod = sStat.comp_method;
        entry.nEncryption = sStat.encryption_method;
        archive.aoEntries.push_back(entry);
    }
    return true;
}

const ArchiveEntry *FindEntry(const Archive &archive, const std::string &osName)
{
    const std::string osPath = ReadMemberPath(osName).osPath;
    for (const ArchiveEntry &entry : archive.aoEntries)
    {
        if (entry.osPath == osPath)
        {
            return &entry;
        }
    }
    return nullptr;
}

bool IsEncrypted(const ArchiveEntry &entry)
{
    return entry.nEncryption != ZIP_EM_NONE;
}

bool IsReadableMethod(const ArchiveEntry &entry)
{
    return entry.nMethod == ZIP_CM_STORE || entry.nMethod == ZIP_CM_DEFLATE;
}

bool HasPlausibleSizes(const ArchiveEntry &entry)
{
    if (entry.nMethod == ZIP_CM_STORE)
    {
        // Both sizes count the same bytes when nothing is compressed.
        return entry.nSize == entry.nCompressedSize;
    }
    // Other methods have no bound here and pass. So does a compressed size whose limit would
    // overflow 64 bits, as no nSize could exceed that limit.
    if (entry.nMethod != ZIP_CM_DEFLATE ||
        entry.nCompressedSize >
            (UINT64_MAX - MAX_DEFLATE_SLACK) / MAX_DEFLATE_RATIO)
    {
        return true;
    }
    // For example, 10 compressed bytes allow up to 10 * 1032 + 1024 = 11344.
    return entry.nSize <=
           entry.nCompressedSize * MAX_DEFLATE_RATIO + MAX_DEFLATE_SLACK;
}

std::string MethodName(int nMethod)
{
    switch (nMethod)
    {
    case ZIP_CM_SHRINK:
        return "Shrink";
    case ZIP_CM_REDUCE_1:
    case ZIP_CM_REDUCE_2:
    case ZIP_CM_REDUCE_3:
    case ZIP_CM_REDUCE_4:
        return "Reduce";
    case ZIP_CM_IMPLODE:
        return "Implode";
    case ZIP_CM_DEFLATE64:
        return "Deflate64";
    case ZIP_CM_PKWARE_IMPLODE:
        return "PKWARE DCL Implode";
    case ZIP_CM_BZIP2:
        return "bzip2";
    case ZIP_CM_LZMA:
        return "LZMA";
    case ZIP_CM_LZMA2:
        return "LZMA2";
    case 93:
        return "Zstandard";
    case ZIP_CM_XZ:
        return "XZ";
    case ZIP_CM_PPMD:
        return "PPMd";
    // Stored and deflated members have no case above, so they too are named by number, as "method
    // 0" and "method 8".
    default:
        return "method " + std::to_string(nMethod);
    }
}

std::string EncryptionName(int nEncryption)
{
    switch (nEncryption)
    {
    case ZIP_EM_TRAD_PKWARE:
        return "traditional PKWARE";
    case ZIP_EM_AES_128:
        return "AES-128";
    case ZIP_EM_AES_192:
        return "AES-192";
    case ZIP_EM_AES_256:
        return "AES-256";
    default:
        return "method " + std::to_string(nEncryption);
    }
}

// Whether the member's own header at nHeader has the signature of one and
// a name of the file the directory's name unpacks to, and is followed by
// the data at nData.
static bool HeaderMatches(const Archive &archive, const ArchiveEntry &entry,
                          uint64_t nHeader, uint64_t nData)
{
    const char *pszName =
        zip_get_name(archive.psZip, entry.nIndex, ZIP_FL_ENC_RAW);
    if (pszName == nullptr || nHeader > archive.nFileSize ||
        archive.nFileSize - nHeader < LOCAL_HEADER_SIZE)
    {
        return false;
    }
    unsigned char abyHeader[LOCAL_HEADER_SIZE];
    if (ReadFileAt(archive.fd, abyHeader, sizeof(abyHeader), nHeader) !=
            sizeof(abyHeader) ||
        memcmp(abyHeader, "PK\x03\x04", 4) != 0)
    {
        return false;
    }
    const size_t nNameLength = abyHeader[26] | (abyHeader[27] << 8);
    const size_t nExtraLength = abyHeader[28] | (abyHeader[29] << 8);
    if (nHeader + LOCAL_HEADER_SIZE + nNameLength + nExtraLength != nData)
    {
        return false;
    }
    std::string osLocalName(nNameLength, '\0');
    return ReadFileAt(archive.fd, &osLocalName[0], nNameLength,
                      nHeader + LOCAL_HEADER_SIZE) == nNameLength &&
           IsSameMember(osLocalName, pszName);
}

// Where the entry's data starts in the archive file, as libzip finds it
// from the entry's own header; false when it cannot, or when that header
// is not the entry's.
static bool FindDataOffset(Archive &archive, const ArchiveEntry &entry,
                           uint64_t &nOffset)
{
    ArchiveSource *psSource = static_cast<ArchiveSource *>(archive.pvSource);
    // Opening a member makes libzip seek to that member's own header first, so the first seek seen
    // gives nHeader.
    psSource->bWatchingSeeks = true;
    psSource->bSeekSeen = false;
    // ZIP_FL_COMPRESSED gives the bytes as they lie in the file, with no inflating.
    zip_file_t *psFile =
        zip_fopen_index(archive.psZip, entry.nIndex, ZIP_FL_COMPRESSED);
    psSource->bWatchingSeeks = false;
    if (psFile == nullptr)
    {
        return false;
    }
    // Turned on only after the open, which itself reads the member's header; that read would
    // otherwise be taken for the data's.
    psSource->bWatching = true;
    psSource->bSeen = false;
    char chFirst = 0;
    // One byte is enough to make libzip read. An empty member would give none and fail, so
    // OpenMember does not ask for one.
    const bool bRead = zip_fread(psFile, &chFirst, 1) == 1;
    psSource->bWatching = false;
    zip_fclose(psFile);
    if (!bRead || !psSource->bSeen || !psSource->bSeekSeen)
    {
        return false;
    }
    nOffset = psSource->nFirstRead;
    // The whole compressed range must lie within the file; the remaining length is compared so
    // that no sum can overflow.
    return nOffset <= archive.nFileSize &&
           entry.nCompressedSize <= archive.nFileSize - nOffset &&
           HeaderMatches(archive, entry, psSource->nFirstSeek, nOffset);
}

MemberReader *OpenMember(Archive &archive, const ArchiveEntry &entry)
{
    // Guards the reader table as well as the source's watching flags and libzip's handle, which
    // FindDataOffset uses.
    std::lock_guard<std::mutex> lock(archive.mutex);
    // The position comes from the entry's address, so entry must be an element of this archive's
    // aoEntries, such as FindEntry returns, and not a copy.
    const size_t iEntry = static_cast<size_t>(&entry - &archive.aoEntries[0]);
    if (archive.apoReaders.size() < archive.aoEntries.size())
    {
        archive.apoReaders.resize(archive.aoEntries.size());
    }
    if (archive.apoReaders[iEntry] == nullptr)
    {
        uint64_t nOffset = 0;
        // An empty member has no data to locate: its offset stays 0 and its own header is not
        // looked at. A failure is not remembered, so the next call tries again.
        if (entry.nCompressedSize > 0 &&
            !FindDataOffset(archive, entry, nOffset))
        {
            return nullptr;
        }
        // A stored member holds its size; a deflated one is inflated. No
        // other method is ever opened.
        const bool bDeflated = entry.nMethod == ZIP_CM_DEFLATE;
        // A stored member is cut to the bytes it takes: a size of 500 with 300 compressed bytes
        // gives 300. A smaller size is kept.
        const uint64_t nSize = bDeflated || entry.nSize <= entry.nCompressedSize
                                   ? entry.nSize
                                   : entry.nCompressedSize;
        archive.apoReaders[iEntry].reset(
            new MemberReader(archive.fd, nOffset, entry.nCompressedSize, nSize,
                             bDeflated, entry.nCrc));
    }
    // The archive keeps ownership; the caller must not delete the reader or use it after
    // CloseArchive.
    return archive.apoReaders[iEntry].get();
}
