#include "runtool.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// The whole content of a capture file, read from its start.
static std::string ReadCapture(FILE *fp)
{
    std::string osBytes;
    rewind(fp);
    char achBuf[4096];
    size_t nRead = 0;
    while ((nRead = fread(achBuf, 1, sizeof(achBuf), fp)) > 0)
    {
        osBytes.append(achBuf, nRead);
    }
    return osBytes;
}

// How RunBinary starts the program beyond its arguments.
struct RunSetup
{
    // Where standard output goes: this device when given, or this
    // descriptor when not negative, otherwise a capture file.
    const char *pszStdoutDevice = nullptr;
    int fdStdout = -1;
    // The address-space limit, when not 0.
    unsigned long nAddressSpace = 0;
    // The program run in place of lyrdump, found on PATH; aosArgs then
    // start with its first argument.
    const char *pszProgram = nullptr;
    // The build of lyrdump run, when not the ordinary one.
    const char *pszExe = LYRDUMP_EXE;
    // The run is stopped by SIGALRM after this many seconds.
    unsigned nAlarmSeconds = 60;
    // Standard output on a pipe that nobody reads for this many seconds,
    // when not 0; then it is read to its end, or closed at once with
    // bCloseAfterPause, and the run ignores SIGPIPE.
    unsigned nPauseSeconds = 0;
    bool bCloseAfterPause = false;
};

// Runs the binary without a shell. Standard error always goes into a
// capture file.
static RunResult RunBinary(const std::vector<std::string> &aosArgs,
                           const RunSetup &setup)
{
    RunResult run;
    FILE *fpOut = tmpfile();
    FILE *fpErr = tmpfile();
    if (fpOut == nullptr || fpErr == nullptr)
    {
        ADD_FAILURE() << "cannot make capture files";
        return run;
    }

    std::vector<char *> apszArgv;
    std::string osName =
        setup.pszProgram != nullptr ? setup.pszProgram : "lyrdump";
    apszArgv.push_back(&osName[0]);
    std::vector<std::string> aosCopy = aosArgs;
    for (std::string &osArg : aosCopy)
    {
        apszArgv.push_back(&osArg[0]);
    }
    apszArgv.push_back(nullptr);

    int afdPaused[2] = {-1, -1};
    if (setup.nPauseSeconds != 0 && pipe(afdPaused) != 0)
    {
        ADD_FAILURE() << "cannot make a pipe";
        return run;
    }

    fflush(stdout);
    fflush(stderr);
    const pid_t nPid = fork();
    if (nPid == 0)
    {
        // A pending alarm survives execv: a run that blocks (on a FIFO that
        // nobody writes to, say) ends with status 142 instead of hanging the
        // suite.
        alarm(setup.nAlarmSeconds);
        // A closed pipe ends the run by its signal, as from a shell; after
        // a pause, by the failed write.
        signal(SIGPIPE, setup.nPauseSeconds != 0 ? SIG_IGN : SIG_DFL);
        const int fdIn = open("/dev/null", O_RDONLY);
        const int fdOut = setup.pszStdoutDevice != nullptr
                              ? open(setup.pszStdoutDevice, O_WRONLY)
                              : (setup.nPauseSeconds != 0
                                     ? afdPaused[1]
                                     : (setup.fdStdout >= 0 ? setup.fdStdout
                                                            : fileno(fpOut)));
        if (fdIn < 0 || fdOut < 0 || dup2(fdIn, 0) < 0 || dup2(fdOut, 1) < 0 ||
            dup2(fileno(fpErr), 2) < 0)
        {
            _exit(126);
        }
        if (setup.nAddressSpace != 0)
        {
            const struct rlimit sLimit = {setup.nAddressSpace,
                                          setup.nAddressSpace};
            if (setrlimit(RLIMIT_AS, &sLimit) != 0)
            {
                _exit(126);
            }
        }
        if (setup.pszProgram != nullptr)
        {
            execvp(setup.pszProgram, apszArgv.data());
        }
        else
        {
            if (afdPaused[0] >= 0)
            {
                close(afdPaused[0]);
            }
            execv(setup.pszExe, apszArgv.data());
        }
        _exit(127);
    }
    if (afdPaused[1] >= 0)
    {
        close(afdPaused[1]);
    }
    if (nPid < 0)
    {
        ADD_FAILURE() << "cannot fork";
    }
    else
    {
        if (afdPaused[0] >= 0)
        {
            sleep(setup.nPauseSeconds);
            if (!setup.bCloseAfterPause)
            {
                char achBuf[65536];
                while (true)
                {
                    const ssize_t nRead =
                        read(afdPaused[0], achBuf, sizeof(achBuf));
                    if (nRead < 0 && errno == EINTR)
                    {
                        continue;
                    }
                    if (nRead <= 0)
                    {
                        break;
                    }
                    fwrite(achBuf, 1, static_cast<size_t>(nRead), fpOut);
                }
            }
            close(afdPaused[0]);
        }
        int nWait = 0;
        struct rusage sUsage = {};
        while (wait4(nPid, &nWait, 0, &sUsage) < 0 && errno == EINTR)
        {
        }
        run.nMaxResidentKiB = sUsage.ru_maxrss;
        if (WIFEXITED(nWait))
        {
            run.nStatus = WEXITSTATUS(nWait);
        }
        else if (WIFSIGNALED(nWait))
        {
            run.nStatus = 128 + WTERMSIG(nWait);
        }
        run.osStdout = ReadCapture(fpOut);
        run.osStderr = ReadCapture(fpErr);
    }
    fclose(fpOut);
    fclose(fpErr);
    return run;
}

RunResult RunCommand(const std::vector<std::string> &aosCommand)
{
    RunSetup setup;
    setup.pszProgram = aosCommand.at(0).c_str();
    return RunBinary(
        std::vector<std::string>(aosCommand.begin() + 1, aosCommand.end()),
        setup);
}

RunResult RunLyrdump(const std::string &osPath)
{
    return RunBinary({osPath}, RunSetup());
}

RunResult RunLyrdumpArgs(const std::vector<std::string> &aosArgs)
{
    return RunBinary(aosArgs, RunSetup());
}

RunResult RunLyrdumpArgsWithin(const std::vector<std::string> &aosArgs,
                               unsigned long nBytes)
{
    RunSetup setup;
    setup.nAddressSpace = nBytes;
    return RunBinary(aosArgs, setup);
}

RunResult RunLyrdumpToFullDevice(const std::string &osPath)
{
    RunSetup setup;
    setup.pszStdoutDevice = "/dev/full";
    return RunBinary({osPath}, setup);
}

RunResult RunLyrdumpArgsToFullDevice(const std::vector<std::string> &aosArgs)
{
    RunSetup setup;
    setup.pszStdoutDevice = "/dev/full";
    return RunBinary(aosArgs, setup);
}

RunResult RunLyrdumpArgsToClosedPipe(const std::vector<std::string> &aosArgs)
{
    int afdPipe[2];
    if (pipe(afdPipe) != 0)
    {
        ADD_FAILURE() << "cannot make a pipe";
        return RunResult();
    }
    close(afdPipe[0]);
    RunSetup setup;
    setup.fdStdout = afdPipe[1];
    const RunResult run = RunBinary(aosArgs, setup);
    close(afdPipe[1]);
    return run;
}

RunResult RunSmallBudgetLyrdumpArgs(const std::vector<std::string> &aosArgs)
{
    RunSetup setup;
    setup.pszExe = LYRDUMP_SMALL_BUDGET_EXE;
    setup.nAlarmSeconds = HANG_SECONDS;
    return RunBinary(aosArgs, setup);
}

RunResult RunSmallChunksLyrdumpArgs(const std::vector<std::string> &aosArgs)
{
    RunSetup setup;
    setup.pszExe = LYRDUMP_SMALL_CHUNKS_EXE;
    setup.nAlarmSeconds = HANG_SECONDS;
    return RunBinary(aosArgs, setup);
}

RunResult RunLyrdumpToPausedReader(const std::vector<std::string> &aosArgs,
                                   const PausedReader &reader)
{
    RunSetup setup;
    if (reader.bSmallBudget)
    {
        setup.pszExe = LYRDUMP_SMALL_BUDGET_EXE;
    }
    setup.nAlarmSeconds = HANG_SECONDS + reader.nPauseSeconds;
    setup.nPauseSeconds = reader.nPauseSeconds;
    setup.bCloseAfterPause = reader.bCloseAfterPause;
    return RunBinary(aosArgs, setup);
}

RunResult
RunLyrdumpArgsToFullDeviceWithin(const std::vector<std::string> &aosArgs,
                                 unsigned nSeconds, bool bSmallBudget)
{
    RunSetup setup;
    setup.pszStdoutDevice = "/dev/full";
    setup.nAlarmSeconds = nSeconds;
    if (bSmallBudget)
    {
        setup.pszExe = LYRDUMP_SMALL_BUDGET_EXE;
    }
    return RunBinary(aosArgs, setup);
}
