#include "datafiles.h"

#include "check.h"
#include "member.h"
#include "served.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Small reads are served from a buffer of this size, so that walking the
// records costs no system call per record.
constexpr size_t HOOK_BUF_SIZE = 1024 * 1024;

// A view's first fill reads no more than this: opening a file reads its
// header and then, often, somewhere else.
constexpr size_t FIRST_FILL_BYTES = 64 * 1024;

// A read that comes back at most this many bytes short has the rest of its
// buffer zeroed: a record header's length.
constexpr size_t SHORT_READ_FILLED = 8;

// The library's messages that pass through before the rest are only counted.
constexpr int MAX_LIBRARY_MESSAGES = 5;

static int nLibraryMessages = 0;

// Where the messages of the calling thread are held, if anywhere.
static thread_local HeldMessages *psHeldMessages = nullptr;

// Whether, since messages were last held or let through on the calling
// thread, the library said it could not allocate what it needed, or one of
// its messages could not be kept.
static thread_local bool bLibraryOutOfMemory = false;

// Whether the calling thread is in ReadLibraryShape.
static thread_local bool bReadingShape = false;

// The first name the library asked for that exists but is not a regular
// file; once set, no other file is opened and the library's own complaint
// about the failed open is not passed on.
static std::string osRefusedName;

// The message about the first member of the served archive the library
// asked for that cannot be read; once set, no other file is opened.
static std::string osRefusedMember;

// What an open file holds: its bytes as they were when it was opened, read
// at any offset from any thread at once. Every view of the file reads
// through it, so that the whole run sees one snapshot however the file is
// renamed, replaced or grown meanwhile; a file cut short gives short reads.
// ReadAt and CloseSource are all that know it is a descriptor, or else a
// member of an archive, whose reader the archive owns.
struct FileSource
{
    int fd = -1;
    uint64_t nSize = 0;
    std::atomic<int> nViews{0};
    MemberReader *psMember = nullptr;
};

// Closes the source once its last view is gone.
static void CloseSource(FileSource *psSource)
{
    if (psSource->fd >= 0)
    {
        close(psSource->fd);
    }
    delete psSource;
}

// One view of an open file, as the library holds it: a position, and a
// buffer of its own that serves small reads.
struct HookFile
{
    FileSource *psSource;
    uint64_t nPos;
    uint64_t nBufStart;
    size_t nBufLength;
    unsigned char *pabyBuf;
    // Buffered reads fetch nothing at or past this offset, unless asked for.
    uint64_t nReadAheadEnd;
};

static HookFile *AsHookFile(SAFile file)
{
    return reinterpret_cast<HookFile *>(file);
}

// A new view of the source, at offset 0; nullptr when out of memory.
static HookFile *NewView(FileSource *psSource)
{
    HookFile *psFile = static_cast<HookFile *>(calloc(1, sizeof(HookFile)));
    if (psFile == nullptr)
    {
        return nullptr;
    }
    psSource->nViews++;
    psFile->psSource = psSource;
    psFile->nReadAheadEnd = UINT64_MAX;
    return psFile;
}

// Closes a view; the last one closes the file.
static void CloseView(HookFile *psFile)
{
    FileSource *psSource = psFile->psSource;
    free(psFile->pabyBuf);
    free(psFile);
    if (--psSource->nViews == 0)
    {
        CloseSource(psSource);
    }
}

// Whether the name ends in the code page file's extension, in either case.
static bool IsCodePageName(const char *pszFilename)
{
    const size_t nLength = strlen(pszFilename);
    return nLength >= 4 && (strcmp(pszFilename + nLength - 4, ".cpg") == 0 ||
                            strcmp(pszFilename + nLength - 4, ".CPG") == 0);
}

// The member as a file of the library's, in a view of its own; nullptr for
// no member.
static HookFile *MemberFile(MemberReader *psMember)
{
    FileSource *psSource =
        psMember == nullptr ? nullptr : new (std::nothrow) FileSource;
    HookFile *psFile = psSource == nullptr ? nullptr : NewView(psSource);
    if (psFile == nullptr)
    {
        delete psSource;
        return nullptr;
    }
    psSource->nSize = psMember->nSize;
    psSource->psMember = psMember;
    return psFile;
}

// Opens the member of the served archive that pszFilename names as a
// file: nullptr when there is no such member, or when it cannot be read,
// which is then remembered so that the run stops on it (a code page file
// is only a hint, and is skipped).
static HookFile *OpenMemberFile(const char *pszFilename)
{
    std::string osRefusal;
    MemberReader *psMember = OpenServedMember(pszFilename, osRefusal);
    if (!osRefusal.empty() && !IsCodePageName(pszFilename))
    {
        osRefusedMember = osRefusal;
    }
    return MemberFile(psMember);
}

// Opens fd-backed regular files only; a FIFO or device in a data set's
// place would block or never end, and write access is never granted. A name
// that cannot be opened lets the library try its other spelling, as it
// does; one that opens but is not a regular file is remembered, so that the
// run stops on it. A code page file is only ever a hint and is skipped.
static SAFile HookOpen(const char *pszFilename, const char *pszAccess)
{
    if (strchr(pszAccess, 'w') != nullptr ||
        strchr(pszAccess, 'a') != nullptr || strchr(pszAccess, '+') != nullptr)
    {
        return nullptr;
    }
    if (!osRefusedName.empty() || !osRefusedMember.empty())
    {
        return nullptr;
    }
    if (InServedArchive(pszFilename))
    {
        return reinterpret_cast<SAFile>(OpenMemberFile(pszFilename));
    }
    const int fd = open(pszFilename, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
    {
        return nullptr;
    }
    struct stat sStat;
    if (fstat(fd, &sStat) != 0 || !S_ISREG(sStat.st_mode))
    {
        close(fd);
        if (!IsCodePageName(pszFilename))
        {
            osRefusedName = pszFilename;
        }
        return nullptr;
    }
    FileSource *psSource = new (std::nothrow) FileSource;
    HookFile *psFile = psSource == nullptr ? nullptr : NewView(psSource);
    if (psFile == nullptr)
    {
        delete psSource;
        close(fd);
        return nullptr;
    }
    psSource->fd = fd;
    psSource->nSize = static_cast<uint64_t>(sStat.st_size);
    return reinterpret_cast<SAFile>(psFile);
}

// Reads up to nBytes at nOffset straight from the file; the count read.
// pread leaves the descriptor's position alone, so views on several
// threads share it.
static size_t ReadAt(const FileSource *psSource, void *pData, size_t nBytes,
                     uint64_t nOffset)
{
    if (psSource->psMember != nullptr)
    {
        return ReadMember(*psSource->psMember, pData, nBytes, nOffset);
    }
    // Never past the size the file had when it was opened: bytes appended
    // since are not part of the data set the run reads.
    if (nOffset >= psSource->nSize)
    {
        return 0;
    }
    const uint64_t nLeft = psSource->nSize - nOffset;
    return ReadFileAt(psSource->fd, pData,
                      nBytes < nLeft ? nBytes : static_cast<size_t>(nLeft),
                      nOffset);
}

// Copies nBytes at nOffset, through the buffer when they are few. The
// buffer is filled from nOffset up to the read-ahead end at most.
static size_t CopyAt(HookFile *psFile, void *pData, size_t nBytes,
                     uint64_t nOffset)
{
    const FileSource *psSource = psFile->psSource;
    if (nBytes >= HOOK_BUF_SIZE / 2)
    {
        return ReadAt(psSource, pData, nBytes, nOffset);
    }
    if (nOffset < psFile->nBufStart ||
        nOffset + nBytes > psFile->nBufStart + psFile->nBufLength)
    {
        // A small file gets a buffer of its own size.
        const size_t nCapacity = psSource->nSize < HOOK_BUF_SIZE
                                     ? static_cast<size_t>(psSource->nSize) + 1
                                     : HOOK_BUF_SIZE;
        size_t nFill = nCapacity;
        if (psFile->pabyBuf == nullptr)
        {
            psFile->pabyBuf = static_cast<unsigned char *>(malloc(nCapacity));
            if (psFile->pabyBuf == nullptr)
            {
                return ReadAt(psSource, pData, nBytes, nOffset);
            }
            // The first read of a view is mostly a header's few bytes.
            nFill = std::min(nFill, FIRST_FILL_BYTES);
        }
        if (psFile->nReadAheadEnd > nOffset &&
            psFile->nReadAheadEnd - nOffset < nFill)
        {
            nFill = static_cast<size_t>(psFile->nReadAheadEnd - nOffset);
        }
        nFill = nFill < nBytes ? nBytes : nFill;
        psFile->nBufStart = nOffset;
        psFile->nBufLength = ReadAt(psSource, psFile->pabyBuf, nFill, nOffset);
    }
    const uint64_t nSkip = nOffset - psFile->nBufStart;
    size_t nAvail = 0;
    if (nSkip < psFile->nBufLength)
    {
        nAvail = psFile->nBufLength - static_cast<size_t>(nSkip);
    }
    const size_t nCopy = nBytes < nAvail ? nBytes : nAvail;
    memcpy(pData, psFile->pabyBuf + nSkip, nCopy);
    return nCopy;
}

static SAOffset HookRead(void *p, SAOffset nSize, SAOffset nCount, SAFile file)
{
    HookFile *psFile = AsHookFile(file);
    if (nSize == 0 || nCount == 0 || nCount > SIZE_MAX / nSize)
    {
        return 0;
    }
    const size_t nDone = CopyAt(psFile, p, nSize * nCount, psFile->nPos);
    psFile->nPos += nDone;
    // The library goes on with a record's read that comes back a record
    // header's 8 bytes short when the header there fits it, and parses the
    // whole record: the bytes it was not given must not be whatever its
    // buffer held before. A read shorter still is one it gives up on, and
    // the rest of a buffer it sized by a count it was told (gigabytes, for
    // an index header that lies) is left untouched.
    const size_t nShort = nSize * nCount - nDone;
    if (nShort <= SHORT_READ_FILLED)
    {
        memset(static_cast<char *>(p) + nDone, 0, nShort);
    }
    return nDone / nSize;
}

static SAOffset HookWrite(void *, SAOffset, SAOffset, SAFile)
{
    return 0;
}

static SAOffset HookSeek(SAFile file, SAOffset nOffset, int nWhence)
{
    HookFile *psFile = AsHookFile(file);
    // The library passes negative offsets for SEEK_CUR and SEEK_END as
    // wrapped unsigned values; unsigned arithmetic undoes the wrap.
    if (nWhence == SEEK_SET)
    {
        psFile->nPos = nOffset;
    }
    else if (nWhence == SEEK_CUR)
    {
        psFile->nPos += nOffset;
    }
    else if (nWhence == SEEK_END)
    {
        psFile->nPos = psFile->psSource->nSize + nOffset;
    }
    else
    {
        return static_cast<SAOffset>(-1);
    }
    return 0;
}

static SAOffset HookTell(SAFile file)
{
    return AsHookFile(file)->nPos;
}

static int HookFlush(SAFile)
{
    return 0;
}

static int HookClose(SAFile file)
{
    CloseView(AsHookFile(file));
    return 0;
}

static int HookRemove(const char *)
{
    return -1;
}

// Writes the library's message on a missing index without its advice to
// set SHAPE_RESTORE_SHX, a setting this program does not offer; false for
// any other message.
static bool WriteMissingIndex(const char *pszMessage)
{
    const char *pszAdvice = strstr(pszMessage, "SHAPE_RESTORE_SHX");
    if (pszAdvice == nullptr)
    {
        return false;
    }
    // The file names run from after the opening words to the end of the
    // sentence before the advice.
    const char *pszNames = pszMessage;
    const char *const pszOpening = "Unable to open ";
    if (strncmp(pszNames, pszOpening, strlen(pszOpening)) == 0)
    {
        pszNames += strlen(pszOpening);
    }
    const char *pszEnd = pszNames;
    for (const char *psz = pszNames; psz + 1 < pszAdvice; psz++)
    {
        if (psz[0] == '.' && psz[1] == ' ')
        {
            pszEnd = psz;
        }
    }
    fprintf(stderr, "Missing index file: %.*s\n",
            static_cast<int>(pszEnd - pszNames), pszNames);
    return true;
}

// A broken file can make the library complain once per record and field;
// the first few messages say enough.
static void HookError(const char *pszMessage)
{
    // While a shape is read, the run stops on it with a message of its own.
    const char *const pszNoMemory = "Not enough memory";
    if (strncmp(pszMessage, pszNoMemory, strlen(pszNoMemory)) == 0 &&
        bReadingShape)
    {
        bLibraryOutOfMemory = true;
        return;
    }
    if (!osRefusedName.empty() || !osRefusedMember.empty())
    {
        return;
    }
    if (psHeldMessages != nullptr)
    {
        if (psHeldMessages->nMessages < MAX_LIBRARY_MESSAGES)
        {
            // A NUL ends each: it is the one byte no message holds. Nothing
            // may be thrown through the library, which would be left half
            // way through its read.
            try
            {
                psHeldMessages->osText += pszMessage;
                psHeldMessages->osText += '\0';
            }
            catch (const std::bad_alloc &)
            {
                bLibraryOutOfMemory = true;
            }
        }
        psHeldMessages->nMessages++;
        return;
    }
    nLibraryMessages++;
    if (nLibraryMessages <= MAX_LIBRARY_MESSAGES &&
        !WriteMissingIndex(pszMessage))
    {
        fprintf(stderr, "%s\n", pszMessage);
    }
}

static double HookAtof(const char *pszText)
{
    return atof(pszText);
}

void SetupReadHooks(SAHooks *psHooks)
{
    nLibraryMessages = 0;
    osRefusedName.clear();
    osRefusedMember.clear();
    psHooks->FOpen = HookOpen;
    psHooks->FRead = HookRead;
    psHooks->FWrite = HookWrite;
    psHooks->FSeek = HookSeek;
    psHooks->FTell = HookTell;
    psHooks->FFlush = HookFlush;
    psHooks->FClose = HookClose;
    psHooks->Remove = HookRemove;
    psHooks->Error = HookError;
    psHooks->Atof = HookAtof;
}

int HeldLibraryMessages()
{
    return nLibraryMessages > MAX_LIBRARY_MESSAGES
               ? nLibraryMessages - MAX_LIBRARY_MESSAGES
               : 0;
}

void HoldLibraryMessages(HeldMessages *psHeld)
{
    psHeldMessages = psHeld;
    bLibraryOutOfMemory = false;
}

void PassLibraryMessages(int nMessages, std::string_view sText)
{
    for (int i = 0; i < nMessages; i++)
    {
        nLibraryMessages++;
        const size_t iEnd = sText.find('\0');
        if (nLibraryMessages <= MAX_LIBRARY_MESSAGES &&
            iEnd != std::string_view::npos)
        {
            fprintf(stderr, "%s\n", sText.data());
        }
        sText.remove_prefix(iEnd == std::string_view::npos ? sText.size()
                                                           : iEnd + 1);
    }
}

void CheckOpenedFiles()
{
    if (!osRefusedName.empty())
    {
        const std::string osMessage =
            "Not a regular file: " + osRefusedName + "\n";
        Check(0, osMessage.c_str());
    }
    Check(osRefusedMember.empty(), osRefusedMember.c_str());
}

// Opens the first of the two names that exists, as the library does, when
// it is a regular file or a member that can be read; nullptr otherwise.
static HookFile *OpenEither(const std::string &osBase, const char *pszLower,
                            const char *pszUpper)
{
    const std::string osLower = osBase + pszLower;
    const std::string osUpper = osBase + pszUpper;
    if (InServedArchive(osLower))
    {
        // One that cannot be read is left to the library, which refuses it.
        std::string osRefusal;
        MemberReader *psMember = OpenServedMember(osLower, osRefusal);
        if (psMember == nullptr && osRefusal.empty())
        {
            psMember = OpenServedMember(osUpper, osRefusal);
        }
        return MemberFile(psMember);
    }
    int fd = open(osLower.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
    {
        fd = open(osUpper.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    struct stat sStat;
    FileSource *psSource = nullptr;
    if (fd >= 0 && fstat(fd, &sStat) == 0 && S_ISREG(sStat.st_mode))
    {
        psSource = new (std::nothrow) FileSource;
    }
    HookFile *psFile = psSource == nullptr ? nullptr : NewView(psSource);
    if (psFile == nullptr)
    {
        delete psSource;
        if (fd >= 0)
        {
            close(fd);
        }
        return nullptr;
    }
    psSource->fd = fd;
    psSource->nSize = static_cast<uint64_t>(sStat.st_size);
    return psFile;
}

static uint32_t BigEndian32(const unsigned char *paby)
{
    return (static_cast<uint32_t>(paby[0]) << 24) |
           (static_cast<uint32_t>(paby[1]) << 16) |
           (static_cast<uint32_t>(paby[2]) << 8) | paby[3];
}

void CheckIndexCount(const std::string &osBase)
{
    HookFile *psIndex = OpenEither(osBase, ".shx", ".SHX");
    HookFile *psShapes = OpenEither(osBase, ".shp", ".SHP");
    unsigned char abyHeader[100];
    bool bPlausible = true;
    // Files that are missing, not regular or too short to have a header are
    // left to the library, which refuses them with the usual message.
    if (psIndex != nullptr && psShapes != nullptr &&
        psShapes->psSource->nSize >= 100 &&
        ReadAt(psIndex->psSource, abyHeader, sizeof(abyHeader), 0) ==
            sizeof(abyHeader))
    {
        // The library derives the count from the index header's length, with
        // its top bit masked.
        const uint64_t nIndexBytes =
            2 * uint64_t{BigEndian32(abyHeader + 24) & 0x7FFFFFFF};
        const uint64_t nRecords =
            nIndexBytes > 100 ? (nIndexBytes - 100) / 8 : 0;
        // An index too short for its own count is refused by the library
        // before it allocates anything for the records. A record takes at
        // least its 8-byte header and its shape type.
        const bool bIndexHolds = 100 + 8 * nRecords <= psIndex->psSource->nSize;
        bPlausible =
            !bIndexHolds || nRecords * 12 <= psShapes->psSource->nSize - 100;
    }
    for (HookFile *psFile : {psIndex, psShapes})
    {
        if (psFile != nullptr)
        {
            CloseView(psFile);
        }
    }
    Check(bPlausible,
          "SHX file lists more records than the SHP file can hold\n");
}

void CheckTableSize(DBFHandle hDBF)
{
    const HookFile *psFile = AsHookFile(hDBF->fp);
    // The end-of-file byte after the last record is optional.
    const uint64_t nNeeded = static_cast<uint64_t>(hDBF->nHeaderLength) +
                             static_cast<uint64_t>(hDBF->nRecords) *
                                 static_cast<uint64_t>(hDBF->nRecordLength);
    Check(nNeeded <= psFile->psSource->nSize,
          "DBF file is shorter than its header says\n");
}

void CheckIndexTotal(SHPHandle hSHP)
{
    const HookFile *psFile = AsHookFile(hSHP->fpSHP);
    uint64_t nTotal = 0;
    for (int i = 0; i < hSHP->nRecords; i++)
    {
        nTotal += hSHP->panRecSize[i];
    }
    // Entry lengths that wrongly count the record header still pass.
    Check(psFile->psSource->nSize >= 100 &&
              nTotal <= psFile->psSource->nSize - 100,
          "SHX file entries add up to more than the SHP file holds\n");
}

SHPObject *ReadLibraryShape(SHPHandle hSHP, int iShape)
{
    bReadingShape = true;
    SHPObject *psShape = SHPReadObject(hSHP, iShape);
    bReadingShape = false;
    if (bLibraryOutOfMemory)
    {
        bLibraryOutOfMemory = false;
        if (psShape != nullptr)
        {
            SHPDestroyObject(psShape);
        }
        throw std::bad_alloc();
    }
    return psShape;
}

// The bytes a shape's counts imply in its record, up to its last x and y.
// The library reads no counts for a type it does not parse, so its record
// needs only the type.
static uint64_t ImpliedBytes(const SHPObject *psShape)
{
    const uint64_t nParts = static_cast<uint64_t>(psShape->nParts);
    const uint64_t nVertices = static_cast<uint64_t>(psShape->nVertices);
    switch (psShape->nSHPType)
    {
    case SHPT_POINT:
    case SHPT_POINTZ:
    case SHPT_POINTM:
        return 4 + 16 * nVertices;
    case SHPT_MULTIPOINT:
    case SHPT_MULTIPOINTZ:
    case SHPT_MULTIPOINTM:
        return 40 + 16 * nVertices;
    case SHPT_MULTIPATCH:
        return 44 + 8 * nParts + 16 * nVertices;
    case SHPT_ARC:
    case SHPT_ARCZ:
    case SHPT_ARCM:
    case SHPT_POLYGON:
    case SHPT_POLYGONZ:
    case SHPT_POLYGONM:
        return 44 + 4 * nParts + 16 * nVertices;
    default:
        return 4;
    }
}

bool ShapeFitsRecord(SHPHandle hSHP, int iShape, const SHPObject *psShape)
{
    if (psShape->nParts < 0 || psShape->nVertices < 0)
    {
        return false;
    }
    const HookFile *psFile = AsHookFile(hSHP->fpSHP);
    const uint64_t nOffset = hSHP->panRecOffset[iShape];
    if (nOffset + 8 > psFile->psSource->nSize)
    {
        return false;
    }
    // The record holds what the index says, what the file has and what lies
    // before the next record, whichever is least. The length in the
    // record's own header is not used: the library ignores it, and writers
    // get it wrong.
    uint64_t nContent = hSHP->panRecSize[iShape];
    if (psFile->psSource->nSize - nOffset - 8 < nContent)
    {
        nContent = psFile->psSource->nSize - nOffset - 8;
    }
    if (iShape + 1 < hSHP->nRecords)
    {
        const uint64_t nNext = hSHP->panRecOffset[iShape + 1];
        if (nNext > nOffset)
        {
            const uint64_t nBefore =
                nNext >= nOffset + 8 ? nNext - nOffset - 8 : 0;
            nContent = nBefore < nContent ? nBefore : nContent;
        }
    }
    return ImpliedBytes(psShape) <= nContent;
}

// A new view of the file the library opened, for another thread.
static SAFile ShareFile(SAFile file)
{
    return reinterpret_cast<SAFile>(NewView(AsHookFile(file)->psSource));
}

SHPHandle ShareShapeFile(SHPHandle hSHP)
{
    SHPHandle hShared = static_cast<SHPHandle>(malloc(sizeof(SHPInfo)));
    if (hShared == nullptr)
    {
        return nullptr;
    }
    // The index arrays and the header's values are the original's, read
    // only; the buffers the library fills as it reads are the copy's own.
    memcpy(hShared, hSHP, sizeof(SHPInfo));
    hShared->fpSHX = nullptr;
    hShared->pabyRec = nullptr;
    hShared->nBufSize = 0;
    hShared->pabyObjectBuf = nullptr;
    hShared->nObjectBufSize = 0;
    hShared->psCachedObject = nullptr;
    hShared->bFastModeReadObject = 0;
    hShared->fpSHP = ShareFile(hSHP->fpSHP);
    if (hShared->fpSHP == nullptr)
    {
        free(hShared);
        return nullptr;
    }
    SHPSetFastModeReadObject(hShared, hSHP->bFastModeReadObject);
    if (hSHP->bFastModeReadObject && hShared->psCachedObject == nullptr)
    {
        CloseSharedShapeFile(hShared);
        return nullptr;
    }
    return hShared;
}

void CloseSharedShapeFile(SHPHandle hShared)
{
    CloseView(AsHookFile(hShared->fpSHP));
    free(hShared->pabyRec);
    free(hShared->pabyObjectBuf);
    free(hShared->psCachedObject);
    free(hShared);
}

DBFHandle ShareTable(DBFHandle hDBF)
{
    DBFHandle hShared = static_cast<DBFHandle>(malloc(sizeof(DBFInfo)));
    if (hShared == nullptr)
    {
        return nullptr;
    }
    // The field descriptions are the original's, read only; the record
    // buffer is the copy's own.
    memcpy(hShared, hDBF, sizeof(DBFInfo));
    hShared->nCurrentRecord = -1;
    hShared->bCurrentRecordModified = 0;
    hShared->nWorkFieldLength = 0;
    hShared->pszWorkField = nullptr;
    hShared->pszCurrentRecord = static_cast<char *>(
        malloc(static_cast<size_t>(std::max(1, hDBF->nRecordLength))));
    hShared->fp =
        hShared->pszCurrentRecord == nullptr ? nullptr : ShareFile(hDBF->fp);
    if (hShared->fp == nullptr)
    {
        free(hShared->pszCurrentRecord);
        free(hShared);
        return nullptr;
    }
    return hShared;
}

void CloseSharedTable(DBFHandle hShared)
{
    CloseView(AsHookFile(hShared->fp));
    free(hShared->pszCurrentRecord);
    free(hShared->pszWorkField);
    free(hShared);
}

SharedFiles::SharedFiles(DBFHandle hOpenDBF, SHPHandle hOpenSHP)
{
    hDBF = ShareTable(hOpenDBF);
    hSHP = hDBF == nullptr ? nullptr : ShareShapeFile(hOpenSHP);
    if (hSHP == nullptr && hDBF != nullptr)
    {
        CloseSharedTable(hDBF);
        hDBF = nullptr;
    }
}

SharedFiles::~SharedFiles()
{
    if (hDBF != nullptr)
    {
        CloseSharedTable(hDBF);
    }
    if (hSHP != nullptr)
    {
        CloseSharedShapeFile(hSHP);
    }
}

void StartReadsUpTo(SAFile file, uint64_t nEnd)
{
    HookFile *psFile = AsHookFile(file);
    psFile->nBufLength = 0;
    psFile->nReadAheadEnd = nEnd;
}

void ForgetShapeBuffers(SHPHandle hSHP)
{
    free(hSHP->pabyRec);
    hSHP->pabyRec = nullptr;
    hSHP->nBufSize = 0;
    free(hSHP->pabyObjectBuf);
    hSHP->pabyObjectBuf = nullptr;
    hSHP->nObjectBufSize = 0;
}
