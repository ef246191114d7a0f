#include "readhooks.h"

#include "changes.h"
#include "filesource.h"
#include "libmessages.h"
#include "member.h"
#include "refusals.h"
#include "served.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Small reads are served from a buffer of this size, so that walking the
// records costs no system call per record.
constexpr size_t HOOK_BUF_SIZE = 1024 * 1024;

// A view's first fill reads no more than this: opening a file reads its
// header and then, often, somewhere else.
constexpr size_t FIRST_FILL_BYTES = 64 * 1024;

// A read that comes back at most this many bytes short has the rest of its
// buffer zeroed: a record header's length.
constexpr size_t SHORT_READ_FILLED = 8;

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
static void CloseHookFile(HookFile *psFile)
{
    FileSource *psSource = psFile->psSource;
    free(psFile->pabyBuf);
    free(psFile);
    if (--psSource->nViews == 0)
    {
        CloseSource(psSource);
    }
}

// The member as a file of the library's, in a view of its own; nullptr for
// no member.
static HookFile *MemberFile(MemberReader *psMember)
{
    FileSource *psSource = MemberSource(psMember);
    HookFile *psFile = psSource == nullptr ? nullptr : NewView(psSource);
    if (psFile == nullptr && psSource != nullptr)
    {
        CloseSource(psSource);
    }
    return psFile;
}

// Opens the member of the served archive that pszFilename names as a
// file: nullptr when there is no such member, or when it cannot be read,
// which is then remembered so that the run stops on it.
static HookFile *OpenMemberFile(const char *pszFilename)
{
    std::string osRefusal;
    MemberReader *psMember = OpenServedMember(pszFilename, osRefusal);
    if (!osRefusal.empty())
    {
        RefuseMember(pszFilename, osRefusal);
    }
    return MemberFile(psMember);
}

// The view, for the library, with the name it was opened by kept in its
// source; nullptr when there is no view or no memory for the name.
static SAFile NamedView(HookFile *psFile, const char *pszFilename)
{
    if (psFile == nullptr)
    {
        return nullptr;
    }
    psFile->psSource->pszName = strdup(pszFilename);
    if (psFile->psSource->pszName == nullptr)
    {
        CloseHookFile(psFile);
        return nullptr;
    }
    return reinterpret_cast<SAFile>(psFile);
}

// Opens the file pszFilename names, when it is a regular file, as a source
// in a view of its own; nullptr otherwise, with eOpening saying why.
static HookFile *OpenRegularView(const char *pszFilename, Opening &eOpening)
{
    FileSource *psSource = OpenRegularSource(pszFilename, eOpening);
    HookFile *psFile = psSource == nullptr ? nullptr : NewView(psSource);
    if (psFile == nullptr && psSource != nullptr)
    {
        CloseSource(psSource);
        eOpening = Opening::NO_MEMORY;
    }
    return psFile;
}

// Opens regular files only, and never grants write access. A name that
// cannot be opened lets the library try its other spelling, as it does; one
// that opens but is not a regular file is remembered, so that the run stops
// on it.
static SAFile HookOpen(const char *pszFilename, const char *pszAccess)
{
    if (strchr(pszAccess, 'w') != nullptr ||
        strchr(pszAccess, 'a') != nullptr || strchr(pszAccess, '+') != nullptr)
    {
        return nullptr;
    }
    if (AnyOpenRefused())
    {
        return nullptr;
    }
    if (InServedArchive(pszFilename))
    {
        return NamedView(OpenMemberFile(pszFilename), pszFilename);
    }
    Opening eOpening = Opening::OPENED;
    HookFile *psFile = OpenRegularView(pszFilename, eOpening);
    if (eOpening == Opening::NOT_REGULAR)
    {
        RefuseNotRegular(pszFilename);
    }
    return NamedView(psFile, pszFilename);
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
        const uint64_t nBound = SizeBound(psSource);
        const size_t nCapacity = nBound < HOOK_BUF_SIZE
                                     ? static_cast<size_t>(nBound) + 1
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
        psFile->nPos = SizeBound(psFile->psSource) + nOffset;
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
    CloseHookFile(AsHookFile(file));
    return 0;
}

static int HookRemove(const char *)
{
    return -1;
}

static double HookAtof(const char *pszText)
{
    return atof(pszText);
}

void SetupReadHooks(SAHooks *psHooks)
{
    ResetLibraryMessages();
    ClearOpenRefusals();
    psHooks->FOpen = HookOpen;
    psHooks->FRead = HookRead;
    psHooks->FWrite = HookWrite;
    psHooks->FSeek = HookSeek;
    psHooks->FTell = HookTell;
    psHooks->FFlush = HookFlush;
    psHooks->FClose = HookClose;
    psHooks->Remove = HookRemove;
    psHooks->Error = PassLibraryMessage;
    psHooks->Atof = HookAtof;
}

// Opens the first of the two names that exists, as the library does, when
// it is a regular file or a member that can be read; nullptr otherwise.
static HookFile *OpenEitherFile(const std::string &osBase,
                                const FileNames &file)
{
    const std::string osLower = osBase + file.pszLower;
    const std::string osUpper = osBase + file.pszUpper;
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
    Opening eOpening = Opening::OPENED;
    HookFile *psFile = OpenRegularView(osLower.c_str(), eOpening);
    if (eOpening == Opening::NOT_THERE)
    {
        psFile = OpenRegularView(osUpper.c_str(), eOpening);
    }
    return psFile;
}

SAFile OpenEither(const std::string &osBase, const FileNames &file)
{
    return reinterpret_cast<SAFile>(OpenEitherFile(osBase, file));
}

SAFile ShareView(SAFile file)
{
    return reinterpret_cast<SAFile>(NewView(AsHookFile(file)->psSource));
}

void CloseView(SAFile file)
{
    CloseHookFile(AsHookFile(file));
}

size_t ReadViewAt(SAFile file, void *pData, size_t nBytes, uint64_t nOffset)
{
    return ReadAt(AsHookFile(file)->psSource, pData, nBytes, nOffset);
}

uint64_t ViewSizeBound(SAFile file)
{
    return SizeBound(AsHookFile(file)->psSource);
}

const OpenedFile &ViewOpenedFile(SAFile file)
{
    return AsHookFile(file)->psSource->sOpened;
}

const char *ViewFileName(SAFile file)
{
    const char *pszName = AsHookFile(file)->psSource->pszName;
    return pszName == nullptr ? "" : pszName;
}

void StartReadsUpTo(SAFile file, uint64_t nEnd)
{
    HookFile *psFile = AsHookFile(file);
    psFile->nBufLength = 0;
    psFile->nReadAheadEnd = nEnd;
}