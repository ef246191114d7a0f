#include "outfile.h"

#include "check.h"
#include "inplace.h"
#include "names.h"
#include "tempfile.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// How many links a target may go through, as the system allows.
constexpr int MAX_LINKS = 40;

// The directory part of a path, with its last "/" ("" for none).
static std::string DirectoryOf(const std::string &osPath)
{
    const size_t iSlash = osPath.rfind('/');
    return iSlash == std::string::npos ? std::string()
                                       : osPath.substr(0, iSlash + 1);
}

// The last part of a path, after its last "/".
static std::string NameOf(const std::string &osPath)
{
    const size_t iSlash = osPath.rfind('/');
    return iSlash == std::string::npos ? osPath : osPath.substr(iSlash + 1);
}

// The directory with every link resolved, ending in "/"; "" when it does
// not exist.
static std::string RealDirectory(const std::string &osDir)
{
    char *pszReal = realpath(osDir.empty() ? "." : osDir.c_str(), nullptr);
    if (pszReal == nullptr)
    {
        return std::string();
    }
    std::string osReal = pszReal;
    free(pszReal);
    return osReal.back() == '/' ? osReal : osReal + "/";
}

// The file the target names: its symbolic links followed whether or not
// the file they end at exists, as the shell's > follows them. The path of
// the last link when there are too many to follow.
static std::string FollowLinks(const std::string &osTarget)
{
    std::string osPath = osTarget;
    for (int i = 0; i < MAX_LINKS; i++)
    {
        struct stat sLink;
        char achLink[PATH_MAX];
        if (lstat(osPath.c_str(), &sLink) != 0 || !S_ISLNK(sLink.st_mode))
        {
            break;
        }
        const ssize_t nLink =
            readlink(osPath.c_str(), achLink, sizeof(achLink));
        if (nLink <= 0 || static_cast<size_t>(nLink) >= sizeof(achLink))
        {
            break;
        }
        const std::string osLink(achLink, static_cast<size_t>(nLink));
        osPath = osLink[0] == '/' ? osLink : DirectoryOf(osPath) + osLink;
    }
    char *pszResolved = realpath(osPath.c_str(), nullptr);
    if (pszResolved != nullptr)
    {
        osPath = pszResolved;
        free(pszResolved);
    }
    return osPath;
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

// Gives the file the target's owner and group, or else its group alone,
// as far as the run may give them; whether it gave any. What it may not
// give stays the run's own, as on a file the run makes anew.
static bool KeepOwner(int fd, const struct stat &sTarget)
{
    return fchown(fd, sTarget.st_uid, sTarget.st_gid) == 0 ||
           fchown(fd, static_cast<uid_t>(-1), sTarget.st_gid) == 0;
}

// Sets the document up to be copied over the existing target in place, for
// a target that cannot be replaced by a rename: the target is opened for
// writing now, and the document is made in a file of the temporary
// directory. Stops the run when either cannot be had.
static void OpenInPlace(OutputFile &out, const struct stat &sTarget,
                        const std::string &osCannotWrite)
{
    const int fdTarget = OpenTargetInPlace(out.osTargetPath, sTarget);
    Check(fdTarget >= 0, osCannotWrite.c_str());
    const std::string osDir = TemporaryDirectory();
    const std::string osNoScratch =
        "Cannot write to " + out.osName +
        ": no temporary file can be made beside it or in " + osDir + "\n";
    const int fd = OpenScratchFile(osDir);
    FILE *fp = fd < 0 ? nullptr : fdopen(fd, "w+b");
    if (fp == nullptr)
    {
        if (fd >= 0)
        {
            close(fd);
        }
        close(fdTarget);
    }
    Check(fp != nullptr, osNoScratch.c_str());
    out.fp = fp;
    out.fdInPlace = fdTarget;
}

OutputFile OpenOutputFile(const std::string &osTarget, TempFile eTemp)
{
    const std::string osIsDirectory =
        "Output is a directory: " + osTarget + "\n";
    const std::string osNotRegular =
        "Output is not a regular file: " + osTarget + "\n";
    const std::string osCannotWrite = "Cannot write to " + osTarget + "\n";

    Check(osTarget.back() != '/', osIsDirectory.c_str());
    OutputFile out;
    out.osName = osTarget;
    out.osTargetPath = FollowLinks(osTarget);
    const std::string &osTargetPath = out.osTargetPath;
    struct stat sTarget;
    const bool bExists = stat(osTargetPath.c_str(), &sTarget) == 0;
    if (bExists)
    {
        Check(!S_ISDIR(sTarget.st_mode), osIsDirectory.c_str());
        Check(S_ISREG(sTarget.st_mode), osNotRegular.c_str());
        Check(access(osTargetPath.c_str(), W_OK) == 0, osCannotWrite.c_str());
    }
    else
    {
        // Links that go round in a circle name no file to make.
        struct stat sLink;
        Check(lstat(osTargetPath.c_str(), &sLink) != 0, osCannotWrite.c_str());
    }

    const std::string osTemplate =
        DirectoryOf(osTargetPath) + ".lyrdump-XXXXXX";
    Check(osTemplate.size() < TEMP_PATH_BYTES, osCannotWrite.c_str());
    RemoveTempFileOnExit();
    int fd = -1;
    if (MayReplaceTarget(DirectoryOf(osTargetPath),
                         bExists ? &sTarget : nullptr))
    {
        fd = eTemp == TempFile::UNNAMED_IF_ABLE
                 ? OpenUnnamedFile(DirectoryOf(osTargetPath))
                 : -1;
        out.bUnnamed = fd >= 0;
        if (fd < 0)
        {
            fd = OpenNamedFile(osTemplate);
        }
    }
    if (fd < 0 && bExists)
    {
        OpenInPlace(out, sTarget, osCannotWrite);
        return out;
    }
    Check(fd >= 0, osCannotWrite.c_str());
    FILE *fp = fdopen(fd, "wb");
    if (fp == nullptr)
    {
        close(fd);
    }
    Check(fp != nullptr, osCannotWrite.c_str());
    if (bExists)
    {
        // Before the mode, which a change of owner clears in part.
        KeepOwner(fd, sTarget);
    }
    out.nMode = FileMode(bExists ? &sTarget : nullptr);
    Check(fchmod(fd, out.nMode) == 0, osCannotWrite.c_str());
    out.fp = fp;
    return out;
}

// Whether osTarget, a resolved path, bears one of the names the data set
// of osBase is read by, in either spelling.
static bool IsDataSetName(const std::string &osTarget,
                          const std::string &osBase)
{
    const std::string osBaseDir = RealDirectory(DirectoryOf(osBase));
    if (osBaseDir.empty() || RealDirectory(DirectoryOf(osTarget)) != osBaseDir)
    {
        return false;
    }
    const std::string osName = NameOf(osTarget);
    const std::string osStem = NameOf(osBase);
    for (const FileNames &file : DATA_SET_FILES)
    {
        if (osName == osStem + file.pszLower ||
            osName == osStem + file.pszUpper)
        {
            return true;
        }
    }
    return false;
}

void CheckOutputIsNoInput(const OutputFile &out, const std::string &osBase)
{
    // By name too: a file of the data set that does not exist yet would
    // hide the other spelling the data set is read by.
    const std::string osIsInput =
        "Output is a file of the data set: " + out.osName + "\n";
    Check(!IsDataSetName(out.osTargetPath, osBase), osIsInput.c_str());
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
    if (out.fdInPlace >= 0)
    {
        bool bCopied = bWhole && CopyOverTarget(fp, out.fdInPlace);
        bCopied = fclose(fp) == 0 && bCopied;
        bCopied = close(out.fdInPlace) == 0 && bCopied;
        out.fdInPlace = -1;
        return bCopied;
    }
    const std::string osDir = DirectoryOf(out.osTargetPath);
    // A write by a run that is not root clears the set-user-ID and
    // set-group-ID bits: the mode is given again once all is written.
    bool bDone = bWhole && fflush(fp) == 0 &&
                 fchmod(fileno(fp), out.nMode) == 0 && fsync(fileno(fp)) == 0;
    if (bDone && out.bUnnamed)
    {
        bDone = NameUnnamedFile(fileno(fp), osDir);
    }
    bDone = fclose(fp) == 0 && bDone;
    bDone = bDone && RenameTempFile(out.osTargetPath);
    if (bDone)
    {
        // The new name is made durable too; a directory that cannot be
        // synced leaves it to the system.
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
