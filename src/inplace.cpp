#include "inplace.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

// The bit of CAP_FOWNER in the capability sets.
constexpr int FILE_OWNER_CAPABILITY = 3;

// Whether the run may act on files as if it owned them, as root may: its
// effective capabilities say.
static bool MayActAsOwner()
{
    FILE *fp = fopen("/proc/self/status", "re");
    bool bMay = geteuid() == 0;
    if (fp == nullptr)
    {
        return bMay;
    }
    char achLine[256];
    while (fgets(achLine, sizeof(achLine), fp) != nullptr)
    {
        unsigned long long nCapabilities = 0;
        if (sscanf(achLine, "CapEff: %llx", &nCapabilities) == 1)
        {
            bMay = ((nCapabilities >> FILE_OWNER_CAPABILITY) & 1) != 0;
            break;
        }
    }
    fclose(fp);
    return bMay;
}

bool MayReplaceTarget(const std::string &osDir, const struct stat *psTarget)
{
    struct stat sDir;
    if (psTarget == nullptr ||
        stat(osDir.empty() ? "." : osDir.c_str(), &sDir) != 0 ||
        (sDir.st_mode & S_ISVTX) == 0)
    {
        return true;
    }
    const uid_t nUser = geteuid();
    return psTarget->st_uid == nUser || sDir.st_uid == nUser || MayActAsOwner();
}

std::string TemporaryDirectory()
{
    const char *pszDir = getenv("TMPDIR");
    return pszDir != nullptr && pszDir[0] != '\0' ? pszDir : "/tmp";
}

int OpenTargetInPlace(const std::string &osTargetPath,
                      const struct stat &sTarget)
{
    const int fd =
        open(osTargetPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat sOpened;
    if (fd >= 0 &&
        (fstat(fd, &sOpened) != 0 || !S_ISREG(sOpened.st_mode) ||
         sOpened.st_dev != sTarget.st_dev || sOpened.st_ino != sTarget.st_ino))
    {
        close(fd);
        return -1;
    }
    return fd;
}

int OpenScratchFile(const std::string &osDir)
{
    const int fd = open(osDir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
    {
        return fd;
    }
    const std::string osTemplate =
        osDir + (osDir.back() == '/' ? "" : "/") + ".lyrdump-XXXXXX";
    char achName[PATH_MAX + 32];
    if (osTemplate.size() >= sizeof(achName))
    {
        return -1;
    }
    memcpy(achName, osTemplate.c_str(), osTemplate.size() + 1);
    sigset_t sAll;
    sigset_t sBefore;
    sigfillset(&sAll);
    pthread_sigmask(SIG_BLOCK, &sAll, &sBefore);
    const int fdNamed = mkostemp(achName, O_CLOEXEC);
    if (fdNamed >= 0)
    {
        unlink(achName);
    }
    pthread_sigmask(SIG_SETMASK, &sBefore, nullptr);
    return fdNamed;
}

bool CopyOverTarget(FILE *fp, int fdTarget)
{
    struct stat sDoc;
    if (fflush(fp) != 0 || fstat(fileno(fp), &sDoc) != 0)
    {
        return false;
    }
    const off_t nSize = sDoc.st_size;
    if (nSize > 0 && fallocate(fdTarget, 0, 0, nSize) != 0 &&
        errno != EOPNOTSUPP)
    {
        return false;
    }
    sigset_t sAll;
    sigset_t sBefore;
    sigfillset(&sAll);
    pthread_sigmask(SIG_BLOCK, &sAll, &sBefore);
    static char achBuf[64 * 1024];
    bool bDone = true;
    for (off_t nDone = 0; bDone && nDone < nSize;)
    {
        const ssize_t nRead = pread(fileno(fp), achBuf, sizeof(achBuf), nDone);
        bDone = nRead > 0;
        for (ssize_t nPut = 0; bDone && nPut < nRead;)
        {
            const ssize_t nWritten =
                pwrite(fdTarget, achBuf + nPut, nRead - nPut, nDone + nPut);
            bDone = nWritten > 0 || (nWritten < 0 && errno == EINTR);
            nPut += nWritten > 0 ? nWritten : 0;
        }
        nDone += bDone ? nRead : 0;
    }
    bDone = bDone && ftruncate(fdTarget, nSize) == 0;
    pthread_sigmask(SIG_SETMASK, &sBefore, nullptr);
    return bDone && fsync(fdTarget) == 0;
}
