#include "outfile.h"

#include "check.h"
#include "names.h"

#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

// The temporary file's path while it may have to be removed; empty once it
// has become the target or is gone. A fixed array, so that the signal
// handler reads it without allocating.
static char achTempPath[PATH_MAX + 32];

// The signals that end a run on their own, and after which the temporary
// file is removed. SIGXFSZ is among them: a file size limit kills the run as
// it would with standard output on a file.
static const int anEndingSignals[] = {SIGHUP, SIGINT, SIGTERM, SIGXFSZ};

// Removes the temporary file, if there still is one.
static void RemoveTempFile()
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

// Removes the temporary file on every way out of the run: exit() after a
// stop, and the signals that end it. A signal that is ignored stays
// ignored, as it would be without the option.
static void RemoveTempFileOnExit()
{
    atexit(RemoveTempFile);
    for (const int nSignal : anEndingSignals)
    {
        struct sigaction sOld;
        if (sigaction(nSignal, nullptr, &sOld) == 0 &&
            sOld.sa_handler == SIG_DFL)
        {
            struct sigaction sNew;
            memset(&sNew, 0, sizeof(sNew));
            sNew.sa_handler = EndOnSignal;
            sigemptyset(&sNew.sa_mask);
            sigaction(nSignal, &sNew, nullptr);
        }
    }
}

// The directory part of a path, with its last "/" ("" for none).
static std::string DirectoryOf(const std::string &osPath)
{
    const size_t iSlash = osPath.rfind('/');
    return iSlash == std::string::npos ? std::string()
                                       : osPath.substr(0, iSlash + 1);
}

// The permission bits the document's file gets: the target's own when it
// exists, otherwise what a newly created file gets under the umask.
static mode_t FileMode(const struct stat *psTarget)
{
    if (psTarget != nullptr)
    {
        return psTarget->st_mode & 07777;
    }
    const mode_t nMask = umask(0);
    umask(nMask);
    return 0666 & ~nMask;
}

OutputFile OpenOutputFile(const std::string &osTarget)
{
    const std::string osIsDirectory =
        "Output is a directory: " + osTarget + "\n";
    const std::string osNotRegular =
        "Output is not a regular file: " + osTarget + "\n";
    const std::string osCannotWrite = "Cannot write to " + osTarget + "\n";

    Check(osTarget.back() != '/', osIsDirectory.c_str());
    OutputFile out;
    out.osName = osTarget;
    std::string &osTargetPath = out.osTargetPath;
    osTargetPath = osTarget;
    // A link is followed, so that the file it names is the one replaced.
    char *pszResolved = realpath(osTarget.c_str(), nullptr);
    if (pszResolved != nullptr)
    {
        osTargetPath = pszResolved;
        free(pszResolved);
    }
    struct stat sTarget;
    const bool bExists = stat(osTargetPath.c_str(), &sTarget) == 0;
    if (bExists)
    {
        Check(!S_ISDIR(sTarget.st_mode), osIsDirectory.c_str());
        Check(S_ISREG(sTarget.st_mode), osNotRegular.c_str());
        Check(access(osTargetPath.c_str(), W_OK) == 0, osCannotWrite.c_str());
    }

    const std::string osTemplate =
        DirectoryOf(osTargetPath) + ".lyrdump-XXXXXX";
    Check(osTemplate.size() < sizeof(achTempPath), osCannotWrite.c_str());
    RemoveTempFileOnExit();
    // The name is in place before the file exists, so that no signal can
    // come between the two and leave the file behind.
    char achName[sizeof(achTempPath)];
    memcpy(achName, osTemplate.c_str(), osTemplate.size() + 1);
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
    Check(fd >= 0, osCannotWrite.c_str());
    FILE *fp = fdopen(fd, "wb");
    if (fp == nullptr)
    {
        close(fd);
    }
    Check(fp != nullptr &&
              fchmod(fd, FileMode(bExists ? &sTarget : nullptr)) == 0,
          osCannotWrite.c_str());
    out.fp = fp;
    return out;
}

void CheckOutputIsNoInput(const OutputFile &out, const std::string &osBase)
{
    for (const FileNames &file : DATA_SET_FILES)
    {
        CheckOutputIsNotFile(out, osBase + file.pszLower);
        CheckOutputIsNotFile(out, osBase + file.pszUpper);
    }
}

void CheckOutputIsNotFile(const OutputFile &out, const std::string &osFile)
{
    struct stat sTarget;
    struct stat sFile;
    if (osFile.empty() || stat(out.osTargetPath.c_str(), &sTarget) != 0 ||
        stat(osFile.c_str(), &sFile) != 0)
    {
        return;
    }
    const std::string osIsInput =
        "Output is a file of the data set: " + out.osName + "\n";
    Check(sFile.st_dev != sTarget.st_dev || sFile.st_ino != sTarget.st_ino,
          osIsInput.c_str());
}

bool CloseOutputFile(OutputFile &out, bool bWhole)
{
    FILE *fp = out.fp;
    out.fp = nullptr;
    bool bDone = bWhole && fflush(fp) == 0 && fsync(fileno(fp)) == 0;
    bDone = fclose(fp) == 0 && bDone;
    if (bDone)
    {
        // Once renamed the file is the target's, and nothing removes it.
        sigset_t sAll;
        sigset_t sBefore;
        sigfillset(&sAll);
        pthread_sigmask(SIG_BLOCK, &sAll, &sBefore);
        bDone = rename(achTempPath, out.osTargetPath.c_str()) == 0;
        if (bDone)
        {
            achTempPath[0] = '\0';
        }
        pthread_sigmask(SIG_SETMASK, &sBefore, nullptr);
    }
    if (bDone)
    {
        // The new name is made durable too; a directory that cannot be
        // synced leaves it to the system.
        const std::string osDir = DirectoryOf(out.osTargetPath);
        const int fdDir =
            open(osDir.empty() ? "." : osDir.c_str(), O_RDONLY | O_DIRECTORY);
        if (fdDir >= 0)
        {
            fsync(fdDir);
            close(fdDir);
        }
    }
    RemoveTempFile();
    return bDone;
}
