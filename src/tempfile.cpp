#include "tempfile.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

// The temporary file's path while it has a name and may have to be removed;
// empty while it has none, and once it has become the target or is gone. A
// fixed array, so that the signal handler reads it without allocating.
static char achTempPath[TEMP_PATH_BYTES];

// Whether the signal's default action ends the process, so that a named
// temporary file is removed after it: every signal up to SIGRTMAX, the
// real-time ones too, but those that by default are ignored, stop the
// process or let it go on, and SIGKILL, which cannot be caught. SIGXFSZ is
// among them: a file size limit kills the run as it would with standard
// output on a file.
static bool EndsProcessByDefault(int nSignal)
{
    switch (nSignal)
    {
    case SIGKILL:
    case SIGCHLD:
    case SIGURG:
    case SIGWINCH:
    case SIGCONT:
    case SIGSTOP:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
        return false;
    default:
        return nSignal >= 1 && nSignal <= SIGRTMAX;
    }
}

void RemoveTempFile()
{
    if (achTempPath[0] != '\0')
    {
        unlink(achTempPath);
        achTempPath[0] = '\0';
    }
}

// Removes the temporary file, then ends the run by the signal as it would
// have ended without the handler.
static void EndOnSignal(int nSignal)
{
    if (achTempPath[0] != '\0')
    {
        unlink(achTempPath);
    }
    signal(nSignal, SIG_DFL);
    raise(nSignal);
}

// Removes the handler's file on the signal, unless the signal is ignored or
// handled already: it stays as it would be without the option.
static void RemoveTempFileOnSignal(int nSignal)
{
    struct sigaction sOld;
    if (sigaction(nSignal, nullptr, &sOld) == 0 && sOld.sa_handler == SIG_DFL)
    {
        struct sigaction sNew;
        memset(&sNew, 0, sizeof(sNew));
        sNew.sa_handler = EndOnSignal;
        sigemptyset(&sNew.sa_mask);
        sigaction(nSignal, &sNew, nullptr);
    }
}

void RemoveTempFileOnExit()
{
    atexit(RemoveTempFile);
    // The C library keeps a few signals below SIGRTMIN for itself:
    // sigaction refuses them, and they stay as they are.
    for (int nSignal = 1; nSignal <= SIGRTMAX; nSignal++)
    {
        if (EndsProcessByDefault(nSignal))
        {
            RemoveTempFileOnSignal(nSignal);
        }
    }
}

// The temporary file's descriptor as a path that names the file, for a
// file without a name of its own.
static std::string DescriptorPath(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

int OpenUnnamedFile(const std::string &osDir)
{
    const int fd = open(osDir.empty() ? "." : osDir.c_str(),
                        O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    char achLink[16];
    if (fd >= 0 &&
        readlink(DescriptorPath(fd).c_str(), achLink, sizeof(achLink)) < 0)
    {
        close(fd);
        return -1;
    }
    return fd;
}

int OpenNamedFile(const std::string &osTemplate)
{
    char achName[sizeof(achTempPath)];
    memcpy(achName, osTemplate.c_str(), osTemplate.size() + 1);
    // Signals are held while the file is made and achTempPath set to it, so
    // that none can come between the two and leave the file behind.
    sigset_t sAll;
    sigset_t sBefore;
    sigfillset(&sAll);
    pthread_sigmask(SIG_BLOCK, &sAll, &sBefore);
    const int fd = mkstemp(achName);
    if (fd >= 0)
    {
        memcpy(achTempPath, achName, sizeof(achName));
    }
    pthread_sigmask(SIG_SETMASK, &sBefore, nullptr);
    return fd;
}

// Gives the file without a name a name beside the target, and sets
// achTempPath to it; false when none can be given. Called with signals held.
static bool LinkUnnamedFile(int fd, const std::string &osDir)
{
    struct timespec sNow;
    clock_gettime(CLOCK_REALTIME, &sNow);
    uint64_t nSeed = static_cast<uint64_t>(sNow.tv_nsec) ^
                     (static_cast<uint64_t>(getpid()) << 32);
    const char *const pszLetters =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int iTry = 0; iTry < 100; iTry++)
    {
        std::string osName = osDir + ".lyrdump-";
        for (int i = 0; i < 6; i++)
        {
            nSeed = nSeed * 6364136223846793005ULL + 1442695040888963407ULL;
            osName += pszLetters[(nSeed >> 33) % 62];
        }
        if (osName.size() >= sizeof(achTempPath))
        {
            return false;
        }
        if (linkat(AT_FDCWD, DescriptorPath(fd).c_str(), AT_FDCWD,
                   osName.c_str(), AT_SYMLINK_FOLLOW) == 0)
        {
            memcpy(achTempPath, osName.c_str(), osName.size() + 1);
            return true;
        }
        if (errno != EEXIST)
        {
            return false;
        }
    }
    return false;
}

bool NameUnnamedFile(int fd, const std::string &osDir)
{
    sigset_t sAll;
    sigset_t sBefore;
    sigfillset(&sAll);
    pthread_sigmask(SIG_BLOCK, &sAll, &sBefore);
    const bool bNamed = LinkUnnamedFile(fd, osDir);
    pthread_sigmask(SIG_SETMASK, &sBefore, nullptr);
    return bNamed;
}

bool RenameTempFile(const std::string &osTarget)
{
    sigset_t sAll;
    sigset_t sBefore;
    sigfillset(&sAll);
    // Once renamed the file is the target's, and nothing removes it.
    pthread_sigmask(SIG_BLOCK, &sAll, &sBefore);
    const bool bRenamed = rename(achTempPath, osTarget.c_str()) == 0;
    if (bRenamed)
    {
        achTempPath[0] = '\0';
    }
    pthread_sigmask(SIG_SETMASK, &sBefore, nullptr);
    return bRenamed;
}
