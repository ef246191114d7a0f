#include "filesource.h"

#include "member.h"

#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

FileSource *OpenRegularSource(const char *pszFilename, Opening &eOpening)
{
    const int fd = open(pszFilename, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
    {
        eOpening = Opening::NOT_THERE;
        return nullptr;
    }
    OpenedFile sOpened;
    if (!NoteOpenedFile(fd, sOpened) || !S_ISREG(sOpened.sStat.st_mode))
    {
        ForgetOpenedFile(sOpened);
        close(fd);
        eOpening = Opening::NOT_REGULAR;
        return nullptr;
    }
    FileSource *psSource = new (std::nothrow) FileSource;
    if (psSource == nullptr)
    {
        ForgetOpenedFile(sOpened);
        close(fd);
        eOpening = Opening::NO_MEMORY;
        return nullptr;
    }
    psSource->fd = fd;
    psSource->sOpened = sOpened;
    psSource->nRealSize =
        static_cast<uint64_t>(psSource->sOpened.sStat.st_size);
    eOpening = Opening::OPENED;
    return psSource;
}

FileSource *MemberSource(MemberReader *psMember)
{
    FileSource *psSource =
        psMember == nullptr ? nullptr : new (std::nothrow) FileSource;
    if (psSource == nullptr)
    {
        return nullptr;
    }
    psSource->nClaimedSize = psMember->nSize;
    psSource->psMember = psMember;
    NoteOpenedFile(psMember->fd, psSource->sOpened);
    return psSource;
}

void CloseSource(FileSource *psSource)
{
    ForgetOpenedFile(psSource->sOpened);
    if (psSource->fd >= 0)
    {
        close(psSource->fd);
    }
    free(psSource->pszName);
    delete psSource;
}

uint64_t SizeBound(const FileSource *psSource)
{
    return psSource->psMember != nullptr ? psSource->nClaimedSize
                                         : psSource->nRealSize;
}

size_t ReadAt(const FileSource *psSource, void *pData, size_t nBytes,
              uint64_t nOffset)
{
    if (psSource->psMember != nullptr)
    {
        return ReadMember(*psSource->psMember, pData, nBytes, nOffset);
    }
    // Never past the size the file had when it was opened: bytes appended
    // since are not part of the data set the run reads.
    if (nOffset >= psSource->nRealSize)
    {
        return 0;
    }
    const uint64_t nLeft = psSource->nRealSize - nOffset;
    return ReadFileAt(psSource->fd, pData,
                      nBytes < nLeft ? nBytes : static_cast<size_t>(nLeft),
                      nOffset);
}
