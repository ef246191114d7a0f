// The progress line's marks, against the records written, for documents
// of any size an int can count.

#include "progress.h"
#include "runtool.h"
#include "tinylayer.h"

#include <gtest/gtest.h>
#include <shapefil.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{

// The marks the line shows for nWritten of nRecords records, short of the
// end, with the line started afresh.
std::string MarksAfter(int nRecords, int nWritten)
{
    testing::internal::CaptureStderr();
    StartProgress(nRecords);
    NoteRecordsWritten(nWritten);
    const std::string osLine = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    FinishProgress();
    testing::internal::GetCapturedStderr();
    return osLine;
}

} // namespace

// 60 million records: the product of the count and the marks outgrows an
// int, which must not stop the line or send it back.
TEST(ProgressTest, MarksFollowTheRecordsOfAHugeDocument)
{
    constexpr int RECORDS = 60000000;
    const struct
    {
        int nWritten;
        const char *pszLine;
    } aCases[] = {
        {0, "0"},
        {RECORDS / 40 - 1, "0"},
        {RECORDS / 40, "0."},
        {RECORDS / 2, "0...10...20...30...40...50"},
        {58000000, "0...10...20...30...40...50...60...70...80...90.."},
        {RECORDS - 1, "0...10...20...30...40...50...60...70...80...90..."},
        // The last mark waits for the end of the document.
        {RECORDS, "0...10...20...30...40...50...60...70...80...90..."},
    };
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(c.nWritten);
        EXPECT_EQ(c.pszLine, MarksAfter(RECORDS, c.nWritten));
    }

    testing::internal::CaptureStderr();
    StartProgress(RECORDS);
    for (int nWritten = 0; nWritten <= RECORDS; nWritten += 1000000)
    {
        NoteRecordsWritten(nWritten);
    }
    FinishProgress();
    EXPECT_EQ("0...10...20...30...40...50...60...70...80...90...100 - done.\n",
              testing::internal::GetCapturedStderr());
}

// A signal that ends a run from outside (Ctrl-C, kill) while the marks
// stand on their line ends the line on the way out, so that the shell's
// prompt starts a line of its own; the run still ends by the signal. The
// run is held on a full pipe for its document, with its marks started.
TEST(ProgressTest, EndingSignalEndsTheLineOfMarks)
{
    TempDir dir;
    TinyLayer layer(SHPT_POINT, {{"NAME", 'C', 8, 0}});
    for (int i = 0; i < 20000; i++)
    {
        layer.AddRecord({"PLACE"}, {{{static_cast<double>(i), 1.0}}});
    }
    const std::string osShp = layer.Write(dir, "places");
    for (const int nSignal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
    {
        SCOPED_TRACE(nSignal);
        FILE *fpErr = tmpfile();
        int afdOut[2];
        ASSERT_NE(nullptr, fpErr);
        ASSERT_EQ(0, pipe(afdOut));
        fflush(stdout);
        fflush(stderr);
        const pid_t nPid = fork();
        if (nPid == 0)
        {
            alarm(60);
            signal(nSignal, SIG_DFL);
            dup2(afdOut[1], STDOUT_FILENO);
            dup2(fileno(fpErr), STDERR_FILENO);
            close(afdOut[0]);
            execl(LYRDUMP_EXE, "lyrdump", "--progress", "--threads", "2",
                  osShp.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        ASSERT_GT(nPid, 0);
        close(afdOut[1]);
        const int nCapacity = fcntl(afdOut[0], F_GETPIPE_SZ);
        bool bHeld = false;
        for (int i = 0; i < 30000 && !bHeld; i++)
        {
            int nQueued = 0;
            bHeld = ioctl(afdOut[0], FIONREAD, &nQueued) == 0 &&
                    nQueued >= nCapacity;
            if (!bHeld)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        EXPECT_TRUE(bHeld);
        kill(nPid, nSignal);
        int nWait = 0;
        while (waitpid(nPid, &nWait, 0) < 0 && errno == EINTR)
        {
        }
        close(afdOut[0]);
        EXPECT_TRUE(WIFSIGNALED(nWait) && WTERMSIG(nWait) == nSignal);
        std::string osErr;
        rewind(fpErr);
        char achBuf[4096];
        size_t nRead = 0;
        while ((nRead = fread(achBuf, 1, sizeof(achBuf), fpErr)) > 0)
        {
            osErr.append(achBuf, nRead);
        }
        fclose(fpErr);
        // The marks so far, short of the end, and the line feed after them.
        ASSERT_FALSE(osErr.empty());
        EXPECT_EQ('0', osErr[0]) << osErr;
        EXPECT_EQ('\n', osErr.back()) << osErr;
        EXPECT_EQ(std::string::npos, osErr.find("done")) << osErr;
        EXPECT_EQ(osErr.size() - 1, osErr.find('\n')) << osErr;
    }
}

// Messages in the middle of the line of marks break it once: the marks
// stand on a line of their own, each message on its own line, and no empty
// line comes between two messages. Records 0 and 2 have index entries past
// the shape file's end.
TEST(ProgressTest, MessagesDuringTheLineLeaveNoEmptyLines)
{
    TempDir dir;
    TinyLayer layer(SHPT_ARC, {{"NAME", 'C', 8, 0}});
    for (int i = 0; i < 4; i++)
    {
        layer.AddRecord({"ROAD"},
                        {{{0.0, 0.0}, {1.0, static_cast<double>(i)}}});
    }
    const std::string osShp = layer.Write(dir, "roads");
    for (const int iRecord : {0, 2})
    {
        // The entry's offset, in 16-bit words, big-endian.
        PatchFile(dir.Path() + "/roads.shx", 100 + 8 * iRecord,
                  std::string("\x00\x10\x00\x00", 4));
    }
    for (const char *pszThreads : {"1", "8"})
    {
        SCOPED_TRACE(pszThreads);
        const RunResult run =
            RunLyrdumpArgs({"--progress", "--threads", pszThreads, osShp});
        EXPECT_EQ(255, run.nStatus);
        const std::string &osErr = run.osStderr;
        EXPECT_EQ(0u, osErr.rfind("0\n", 0)) << osErr;
        EXPECT_EQ(std::string::npos, osErr.find("\n\n")) << osErr;
        const size_t iFirst = osErr.find("Unreadable shape in record 0\n");
        const size_t iSecond = osErr.find("Unreadable shape in record 2\n");
        EXPECT_NE(std::string::npos, iFirst) << osErr;
        EXPECT_NE(std::string::npos, iSecond) << osErr;
        EXPECT_LT(iFirst, iSecond) << osErr;
        const std::string osEnd = "\n...10...20...30...40...50...60...70...80"
                                  "...90...100 - done.\n"
                                  "2 records could not be read in full\n";
        EXPECT_TRUE(osErr.size() > osEnd.size() &&
                    osErr.compare(osErr.size() - osEnd.size(), osEnd.size(),
                                  osEnd) == 0)
            << osErr;
    }
}
