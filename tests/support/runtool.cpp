#include "runtool.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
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

// Runs the binary without a shell. Standard output goes to pszStdoutDevice
// when given, or to fdStdout when not negative, otherwise into a capture
// file; standard error always into one.
static RunResult RunBinary(const std::vector<std::string> &aosArgs,
                           const char *pszStdoutDevice, int fdStdout = -1)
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
    std::string osName = "lyrdump";
    apszArgv.push_back(&osName[0]);
    std::vector<std::string> aosCopy = aosArgs;
    for (std::string &osArg : aosCopy)
    {
        apszArgv.push_back(&osArg[0]);
    }
    apszArgv.push_back(nullptr);

    fflush(stdout);
    fflush(stderr);
    const pid_t nPid = fork();
    if (nPid == 0)
    {
        // A pending alarm survives execv: a run that blocks (on a FIFO that
        // nobody writes to, say) ends with status 142 instead of hanging the
        // suite.
        alarm(60);
        // A closed pipe ends the run by its signal, as from a shell.
        signal(SIGPIPE, SIG_DFL);
        const int fdIn = open("/dev/null", O_RDONLY);
        const int fdOut = pszStdoutDevice != nullptr
                              ? open(pszStdoutDevice, O_WRONLY)
                              : (fdStdout >= 0 ? fdStdout : fileno(fpOut));
        if (fdIn < 0 || fdOut < 0 || dup2(fdIn, 0) < 0 || dup2(fdOut, 1) < 0 ||
            dup2(fileno(fpErr), 2) < 0)
        {
            _exit(126);
        }
        execv(LYRDUMP_EXE, apszArgv.data());
        _exit(127);
    }
    if (nPid < 0)
    {
        ADD_FAILURE() << "cannot fork";
    }
    else
    {
        int nWait = 0;
        while (waitpid(nPid, &nWait, 0) < 0 && errno == EINTR)
        {
        }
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

RunResult RunLyrdump(const std::string &osPath)
{
    return RunBinary({osPath}, nullptr);
}

RunResult RunLyrdumpArgs(const std::vector<std::string> &aosArgs)
{
    return RunBinary(aosArgs, nullptr);
}

RunResult RunLyrdumpToFullDevice(const std::string &osPath)
{
    return RunBinary({osPath}, "/dev/full");
}

RunResult RunLyrdumpArgsToFullDevice(const std::vector<std::string> &aosArgs)
{
    return RunBinary(aosArgs, "/dev/full");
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
    const RunResult run = RunBinary(aosArgs, nullptr, afdPipe[1]);
    close(afdPipe[1]);
    return run;
}
