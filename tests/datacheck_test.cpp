#include "runtool.h"
#include "tinylayer.h"
#include "zipmaker.h"

#include <gtest/gtest.h>
#include <shapefil.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

constexpr int CHANGED_RECORDS = 30000;

// A point layer whose every record holds osValue, with a document far
// longer than a pipe holds.
std::string WritePoints(const TempDir &dir, const std::string &osBase,
                        const std::string &osValue)
{
    TinyLayer layer(SHPT_POINT, {{"NAME", 'C', 8, 0}});
    for (int i = 0; i < CHANGED_RECORDS; i++)
    {
        layer.AddRecord({osValue}, {{{static_cast<double>(i), 1.0}}});
    }
    return layer.Write(dir, osBase);
}

// The message that ends a run whose file osName changed.
std::string ChangedMessage(const std::string &osName)
{
    return "The data set changed while it was read: " + osName + "\n";
}

bool EndsWith(const std::string &osText, const std::string &osEnd)
{
    return osText.size() >= osEnd.size() &&
           osText.compare(osText.size() - osEnd.size(), osEnd.size(), osEnd) ==
               0;
}

// Writes osBytes over the file in place, as cp does: the same inode, cut
// to nothing and written again.
void CopyOver(const std::string &osPath, const std::string &osBytes)
{
    const int fd = open(osPath.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0) << osPath;
    ASSERT_EQ(static_cast<ssize_t>(osBytes.size()),
              write(fd, osBytes.data(), osBytes.size()));
    ASSERT_EQ(0, close(fd));
}

// The names in the directory, but . and ..
std::vector<std::string> ListDirectory(const std::string &osDir)
{
    std::vector<std::string> aosNames;
    DIR *psDir = opendir(osDir.c_str());
    if (psDir == nullptr)
    {
        return aosNames;
    }
    while (const dirent *psEntry = readdir(psDir))
    {
        const std::string osName = psEntry->d_name;
        if (osName != "." && osName != "..")
        {
            aosNames.push_back(osName);
        }
    }
    closedir(psDir);
    return aosNames;
}

// A run of lyrdump whose standard output is a pipe nobody reads until
// Finish: once the pipe is full, the run waits on it.
class HeldRun
{
  public:
    // With bOnStderr, standard error is the pipe instead, full before the
    // run starts, and standard output goes to /dev/null: the run waits on
    // its first message or progress mark.
    explicit HeldRun(const std::vector<std::string> &aosArgs,
                     bool bOnStderr = false)
    {
        fpErr = tmpfile();
        int afdPipe[2];
        if (fpErr == nullptr || pipe(afdPipe) != 0)
        {
            ADD_FAILURE() << "cannot make the run's pipe";
            return;
        }
        if (bOnStderr)
        {
            nPrefilled = FillPipe(afdPipe[1]);
        }
        std::vector<std::string> aosArgv = {"lyrdump"};
        aosArgv.insert(aosArgv.end(), aosArgs.begin(), aosArgs.end());
        std::vector<char *> apszArgv;
        for (std::string &osArg : aosArgv)
        {
            apszArgv.push_back(&osArg[0]);
        }
        apszArgv.push_back(nullptr);
        fflush(stdout);
        fflush(stderr);
        nPid = fork();
        if (nPid == 0)
        {
            alarm(60);
            const int fdIn = open("/dev/null", O_RDONLY);
            dup2(fdIn, STDIN_FILENO);
            if (bOnStderr)
            {
                dup2(open("/dev/null", O_WRONLY), STDOUT_FILENO);
                dup2(afdPipe[1], STDERR_FILENO);
            }
            else
            {
                dup2(afdPipe[1], STDOUT_FILENO);
                dup2(fileno(fpErr), STDERR_FILENO);
            }
            close(afdPipe[0]);
            execv(LYRDUMP_EXE, apszArgv.data());
            _exit(127);
        }
        close(afdPipe[1]);
        fdOut = afdPipe[0];
    }

    ~HeldRun()
    {
        if (fdOut >= 0)
        {
            close(fdOut);
        }
        if (nPid > 0)
        {
            kill(nPid, SIGKILL);
            waitpid(nPid, nullptr, 0);
        }
        if (fpErr != nullptr)
        {
            fclose(fpErr);
        }
    }

    HeldRun(const HeldRun &) = delete;
    HeldRun &operator=(const HeldRun &) = delete;

    // Waits, up to half a minute, until the pipe is full; false when the
    // run ended first.
    bool WaitUntilHeld()
    {
        const int nCapacity = fcntl(fdOut, F_GETPIPE_SZ);
        for (int i = 0; i < 30000; i++)
        {
            int nQueued = 0;
            if (ioctl(fdOut, FIONREAD, &nQueued) == 0 && nQueued >= nCapacity)
            {
                return true;
            }
            if (waitpid(nPid, nullptr, WNOHANG) != 0)
            {
                nPid = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // Waits, up to half a minute, until the run has every file of aosPaths
    // open at once; false when the run ended first.
    bool WaitUntilOpen(const std::vector<std::string> &aosPaths)
    {
        std::vector<std::string> aosReal;
        for (const std::string &osPath : aosPaths)
        {
            char *pszReal = realpath(osPath.c_str(), nullptr);
            aosReal.push_back(pszReal == nullptr ? osPath : pszReal);
            free(pszReal);
        }
        const std::string osFds = "/proc/" + std::to_string(nPid) + "/fd";
        for (int i = 0; i < 30000; i++)
        {
            size_t nOpen = 0;
            for (const std::string &osReal : aosReal)
            {
                for (const std::string &osFd : ListDirectory(osFds))
                {
                    char achLink[4096];
                    const ssize_t nLink = readlink((osFds + "/" + osFd).c_str(),
                                                   achLink, sizeof(achLink));
                    if (nLink > 0 && std::string(achLink, nLink) == osReal)
                    {
                        nOpen++;
                        break;
                    }
                }
            }
            if (nOpen == aosReal.size())
            {
                return true;
            }
            if (waitpid(nPid, nullptr, WNOHANG) != 0)
            {
                nPid = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // Reads the rest of the pipe and waits for the run's end: what the run
    // wrote on the pipe goes to osStdout, or to osStderr when it is
    // standard error (the test's own bytes left out).
    RunResult Finish()
    {
        RunResult result;
        char achBuf[65536];
        ssize_t nRead = 0;
        std::string osPiped;
        while ((nRead = read(fdOut, achBuf, sizeof(achBuf))) > 0 ||
               (nRead < 0 && errno == EINTR))
        {
            osPiped.append(achBuf, nRead > 0 ? nRead : 0);
        }
        int nWait = 0;
        EXPECT_EQ(nPid, waitpid(nPid, &nWait, 0));
        nPid = -1;
        result.nStatus =
            WIFEXITED(nWait) ? WEXITSTATUS(nWait) : 128 + WTERMSIG(nWait);
        if (nPrefilled > 0)
        {
            result.osStderr =
                osPiped.substr(std::min(nPrefilled, osPiped.size()));
            return result;
        }
        result.osStdout = osPiped;
        rewind(fpErr);
        while ((nRead = fread(achBuf, 1, sizeof(achBuf), fpErr)) > 0)
        {
            result.osStderr.append(achBuf, nRead);
        }
        return result;
    }

  private:
    // Writes to the pipe until it is full; how much it took.
    static size_t FillPipe(int fd)
    {
        const int nFlags = fcntl(fd, F_GETFL);
        fcntl(fd, F_SETFL, nFlags | O_NONBLOCK);
        const std::string osFill(4096, 'x');
        size_t nFilled = 0;
        ssize_t nWritten = 0;
        while ((nWritten = write(fd, osFill.data(), osFill.size())) > 0)
        {
            nFilled += static_cast<size_t>(nWritten);
        }
        while (write(fd, "x", 1) == 1)
        {
            nFilled++;
        }
        fcntl(fd, F_SETFL, nFlags);
        return nFilled;
    }

    pid_t nPid = -1;
    int fdOut = -1;
    FILE *fpErr = nullptr;
    size_t nPrefilled = 0;
};

// A file copied over while the run waits on a full pipe ends the run once
// the document is out: without the check, the document mixed the two
// tables and the status was 0.
TEST(DataCheckTest, FileCopiedOverDuringTheRunEndsIt)
{
    struct ChangeCase
    {
        const char *pszCase;
        bool bArchive;
        int nThreads;
    };
    const ChangeCase aCases[] = {
        {"table, 1 thread", false, 1},
        {"table, 8 threads", false, 8},
        {"archive, 1 thread", true, 1},
        {"archive, 8 threads", true, 8},
    };
    for (const ChangeCase &c : aCases)
    {
        SCOPED_TRACE(c.pszCase);
        TempDir dir;
        const std::string osShp = WritePoints(dir, "roads", "OLD");
        std::string osRead = osShp;
        std::string osChanged = dir.Path() + "/roads.dbf";
        std::string osNewBytes;
        if (c.bArchive)
        {
            ASSERT_TRUE(RunZip(dir.Path(), "", "roads.zip",
                               {"roads.shp", "roads.shx", "roads.dbf"}));
            for (const char *pszExt : {".shp", ".shx", ".dbf"})
            {
                ASSERT_EQ(0, unlink((dir.Path() + "/roads" + pszExt).c_str()));
            }
            osRead = osChanged = dir.Path() + "/roads.zip";
            // The same bytes again: reads go on as before, but the archive
            // was written to.
            osNewBytes = ReadFile(osChanged);
        }
        else
        {
            TempDir other;
            WritePoints(other, "roads", "NEW");
            osNewBytes = ReadFile(other.Path() + "/roads.dbf");
        }
        HeldRun run({"--threads", std::to_string(c.nThreads), osRead});
        ASSERT_TRUE(run.WaitUntilHeld());
        CopyOver(osChanged, osNewBytes);
        const RunResult result = run.Finish();
        EXPECT_EQ(255, result.nStatus);
        // A read in the moment the file was empty may have found records
        // unreadable before: the message ends the run.
        EXPECT_TRUE(EndsWith(result.osStderr, ChangedMessage(osChanged)))
            << result.osStderr;
        // The document is out whole, as the check comes after it.
        EXPECT_EQ(0u, result.osStdout.rfind("<layer>\n", 0));
        EXPECT_TRUE(EndsWith(result.osStdout, "</layer>\n"));
    }
}

// A rename over the table while the run waits reads the table as it was
// opened, and is no change: the run ends as it always did.
TEST(DataCheckTest, FileRenamedOverDuringTheRunIsNoChange)
{
    TempDir dir;
    const std::string osShp = WritePoints(dir, "roads", "OLD");
    const std::string osTable = dir.Path() + "/roads.dbf";
    const std::string osOld = ReadFile(osTable);
    TempDir other;
    WritePoints(other, "roads", "NEW");
    const std::string osNew = ReadFile(other.Path() + "/roads.dbf");
    for (const int nThreads : {1, 8})
    {
        SCOPED_TRACE(nThreads);
        WriteFile(osTable, osOld);
        const RunResult before =
            RunLyrdumpArgs({"--threads", std::to_string(nThreads), osShp});
        ASSERT_EQ(0, before.nStatus);
        HeldRun run({"--threads", std::to_string(nThreads), osShp});
        ASSERT_TRUE(run.WaitUntilHeld());
        const std::string osMoved = dir.Path() + "/new.dbf";
        WriteFile(osMoved, osNew);
        ASSERT_EQ(0, rename(osMoved.c_str(), osTable.c_str()));
        const RunResult result = run.Finish();
        EXPECT_EQ(0, result.nStatus);
        EXPECT_EQ("", result.osStderr);
        EXPECT_TRUE(before.osStdout == result.osStdout)
            << "the document mixes the tables";
    }
}

// With --output, a table copied over during the run leaves the target as
// it was, and no temporary file: the run is held on its first progress
// mark, after the files are open, and the whole walk reads the new table.
TEST(DataCheckTest, FileCopiedOverDuringTheRunLeavesTheOutput)
{
    for (const int nThreads : {1, 8})
    {
        SCOPED_TRACE(nThreads);
        TempDir dir;
        const std::string osShp = WritePoints(dir, "roads", "OLD");
        const std::string osTable = dir.Path() + "/roads.dbf";
        TempDir other;
        WritePoints(other, "roads", "NEW");
        const std::string osOutput = other.Path() + "/out.txt";
        WriteFile(osOutput, "old document\n");
        HeldRun run({"--threads", std::to_string(nThreads), "--progress", "-o",
                     osOutput, osShp},
                    true);
        // The table is looked at, and closed, before the library opens it;
        // once the shape file is open too, the table open is the library's.
        ASSERT_TRUE(run.WaitUntilOpen({osTable, osShp}));
        CopyOver(osTable, ReadFile(other.Path() + "/roads.dbf"));
        const RunResult result = run.Finish();
        EXPECT_EQ(255, result.nStatus);
        EXPECT_TRUE(EndsWith(result.osStderr, ChangedMessage(osTable)))
            << result.osStderr;
        EXPECT_EQ("old document\n", ReadFile(osOutput));
        std::vector<std::string> aosLeft = ListDirectory(other.Path());
        std::sort(aosLeft.begin(), aosLeft.end());
        EXPECT_EQ((std::vector<std::string>{"out.txt", "roads.dbf", "roads.shp",
                                            "roads.shx"}),
                  aosLeft);
    }
}

// A name moved away or a mode changed while the run waits leaves the bytes
// the run reads as they were: no change, and the run ends as it always
// did. The status-change time moves with both, and used to end the run.
TEST(DataCheckTest, FileRenamedAwayOrChmodedDuringTheRunIsNoChange)
{
    struct RelinkCase
    {
        const char *pszCase;
        const char *pszFile;
        bool bRename;
    };
    const RelinkCase aCases[] = {
        {"table renamed away", "roads.dbf", true},
        {"shapes renamed away", "roads.shp", true},
        {"table's mode changed", "roads.dbf", false},
        {"shapes' mode changed", "roads.shp", false},
    };
    for (const RelinkCase &c : aCases)
    {
        for (const int nThreads : {1, 8})
        {
            SCOPED_TRACE(std::string(c.pszCase) + ", " +
                         std::to_string(nThreads) + " threads");
            TempDir dir;
            const std::string osShp = WritePoints(dir, "roads", "OLD");
            const RunResult before =
                RunLyrdumpArgs({"--threads", std::to_string(nThreads), osShp});
            ASSERT_EQ(0, before.nStatus);
            const std::string osFile = dir.Path() + "/" + c.pszFile;
            HeldRun run({"--threads", std::to_string(nThreads), osShp});
            ASSERT_TRUE(run.WaitUntilHeld());
            if (c.bRename)
            {
                ASSERT_EQ(0, rename(osFile.c_str(),
                                    (dir.Path() + "/elsewhere").c_str()));
            }
            else
            {
                ASSERT_EQ(0, chmod(osFile.c_str(), 0400));
            }
            const RunResult result = run.Finish();
            EXPECT_EQ(0, result.nStatus);
            EXPECT_EQ("", result.osStderr);
            EXPECT_TRUE(before.osStdout == result.osStdout)
                << "the document is not the one the data set makes";
        }
    }
}

// A file rewritten in place with bytes of the same size and its old
// modification time put back, as touch -r and cp -p do, while a hard link
// to it is made or removed, is still a change: the run had read the new
// bytes for the records after the wait, and ended with status 0.
TEST(DataCheckTest, RewriteWithTheOldTimeWhileRelinkedEndsTheRun)
{
    struct RewriteCase
    {
        const char *pszCase;
        bool bLinkBefore;
    };
    const RewriteCase aCases[] = {
        {"a link made", false},
        {"a link removed", true},
    };
    for (const RewriteCase &c : aCases)
    {
        for (const int nThreads : {1, 8})
        {
            SCOPED_TRACE(std::string(c.pszCase) + ", " +
                         std::to_string(nThreads) + " threads");
            TempDir dir;
            const std::string osShp = WritePoints(dir, "roads", "OLD");
            const std::string osTable = dir.Path() + "/roads.dbf";
            const std::string osLink = dir.Path() + "/link.dbf";
            TempDir other;
            WritePoints(other, "roads", "NEW");
            const std::string osNew = ReadFile(other.Path() + "/roads.dbf");
            ASSERT_EQ(ReadFile(osTable).size(), osNew.size());
            if (c.bLinkBefore)
            {
                ASSERT_EQ(0, link(osTable.c_str(), osLink.c_str()));
            }
            struct stat sBefore;
            ASSERT_EQ(0, stat(osTable.c_str(), &sBefore));
            HeldRun run({"--threads", std::to_string(nThreads), osShp});
            ASSERT_TRUE(run.WaitUntilHeld());
            CopyOver(osTable, osNew);
            const struct timespec asTimes[2] = {sBefore.st_atim,
                                                sBefore.st_mtim};
            ASSERT_EQ(0, utimensat(AT_FDCWD, osTable.c_str(), asTimes, 0));
            if (c.bLinkBefore)
            {
                ASSERT_EQ(0, unlink(osLink.c_str()));
            }
            else
            {
                ASSERT_EQ(0, link(osTable.c_str(), osLink.c_str()));
            }
            const RunResult result = run.Finish();
            EXPECT_EQ(255, result.nStatus);
            EXPECT_TRUE(EndsWith(result.osStderr, ChangedMessage(osTable)))
                << result.osStderr;
        }
    }
}

// The shape file is watched as the table is: the same bytes copied over it
// during the run end the run, and name it.
TEST(DataCheckTest, ShapeFileCopiedOverDuringTheRunEndsIt)
{
    for (const int nThreads : {1, 8})
    {
        SCOPED_TRACE(nThreads);
        TempDir dir;
        const std::string osShp = WritePoints(dir, "roads", "OLD");
        const std::string osBytes = ReadFile(osShp);
        HeldRun run({"--threads", std::to_string(nThreads), osShp});
        ASSERT_TRUE(run.WaitUntilHeld());
        CopyOver(osShp, osBytes);
        const RunResult result = run.Finish();
        EXPECT_EQ(255, result.nStatus);
        EXPECT_TRUE(EndsWith(result.osStderr, ChangedMessage(osShp)))
            << result.osStderr;
        EXPECT_TRUE(EndsWith(result.osStdout, "</layer>\n"));
    }
}

// Where no file can be watched (the user's limit of watches reached), a
// change is still seen by the size and the modification time: a table
// copied over ends the run, and a run left alone ends as it always did.
TEST(DataCheckTest, WithoutWatchesACopyOverStillEndsTheRun)
{
#if defined(LYRDUMP_SANITIZED_BUILD)
    GTEST_SKIP() << "a sanitizer's runtime must be the first library loaded";
#endif
    TempDir dir;
    const std::string osShp = WritePoints(dir, "roads", "OLD");
    const std::string osTable = dir.Path() + "/roads.dbf";
    const std::string osOld = ReadFile(osTable);
    TempDir other;
    WritePoints(other, "roads", "NEW");
    const std::string osNew = ReadFile(other.Path() + "/roads.dbf");
    const RunResult before = RunLyrdumpArgs({osShp});
    ASSERT_EQ(0, before.nStatus);
    for (const bool bCopy : {false, true})
    {
        SCOPED_TRACE(bCopy ? "copied over" : "left alone");
        // Only the run's environment has the shim: it is set while the run
        // is started.
        setenv("LD_PRELOAD", LYRDUMP_NO_WATCH_SHIM, 1);
        HeldRun run({"--threads", "4", osShp});
        unsetenv("LD_PRELOAD");
        ASSERT_TRUE(run.WaitUntilHeld());
        if (bCopy)
        {
            CopyOver(osTable, osNew);
        }
        const RunResult result = run.Finish();
        if (bCopy)
        {
            EXPECT_EQ(255, result.nStatus);
            EXPECT_TRUE(EndsWith(result.osStderr, ChangedMessage(osTable)))
                << result.osStderr;
        }
        else
        {
            EXPECT_EQ(0, result.nStatus);
            EXPECT_EQ("", result.osStderr);
            EXPECT_TRUE(before.osStdout == result.osStdout);
        }
    }
}

} // namespace
