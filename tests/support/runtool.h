#ifndef LYRDUMP_RUNTOOL_H
#define LYRDUMP_RUNTOOL_H

#include <string>
#include <vector>

// What one run of the lyrdump binary left behind. nStatus is the exit
// status as the shell sees it (0 to 255, so -1 reads 255), or 128 plus the
// signal number when the process was killed. Every run is stopped by
// SIGALRM (status 142) after a minute.
struct RunResult
{
    int nStatus = -1;
    std::string osStdout;
    std::string osStderr;
    // The most memory the run had resident at once, in KiB.
    long nMaxResidentKiB = 0;
};

// Runs aosCommand[0], found on PATH, with the other elements as its
// arguments, as RunLyrdump runs lyrdump; status 127 when it is not found.
RunResult RunCommand(const std::vector<std::string> &aosCommand);

// Runs lyrdump with the one argument osPath.
RunResult RunLyrdump(const std::string &osPath);

// Runs lyrdump with exactly these arguments (none at all when empty).
RunResult RunLyrdumpArgs(const std::vector<std::string> &aosArgs);

// Runs lyrdump on osPath with its standard output on /dev/full, where every
// write fails; osStdout stays empty.
RunResult RunLyrdumpToFullDevice(const std::string &osPath);

// Runs lyrdump with exactly these arguments, its address space limited to
// nBytes (RLIMIT_AS).
RunResult RunLyrdumpArgsWithin(const std::vector<std::string> &aosArgs,
                               unsigned long nBytes);

// Runs lyrdump with exactly these arguments, its standard output on
// /dev/full.
RunResult RunLyrdumpArgsToFullDevice(const std::vector<std::string> &aosArgs);

// Runs lyrdump with exactly these arguments, its standard output on a pipe
// whose reading end is already closed; osStdout stays empty.
RunResult RunLyrdumpArgsToClosedPipe(const std::vector<std::string> &aosArgs);

// The runs below stop by SIGALRM (status 142) after this many seconds, so
// that a deadlocked walk fails at once: several times the longest such run
// under a sanitizer on two busy cores.
constexpr unsigned HANG_SECONDS = 20;

// Runs the build of lyrdump whose budget for the chunks' text is smaller
// than most chunks, which checks at the end of the walk that every byte it
// counted is held; stopped after HANG_SECONDS.
RunResult RunSmallBudgetLyrdumpArgs(const std::vector<std::string> &aosArgs);

// As RunSmallBudgetLyrdumpArgs, with the build whose chunks hold 4 records.
RunResult RunSmallChunksLyrdumpArgs(const std::vector<std::string> &aosArgs);

// How RunLyrdumpToPausedReader reads the run's standard output.
struct PausedReader
{
    // Nothing is read for this many seconds.
    unsigned nPauseSeconds = 2;
    // Then the pipe is closed unread (the run ignores SIGPIPE, so its write
    // fails), instead of being read to its end.
    bool bCloseAfterPause = false;
    // The small-budget build is run.
    bool bSmallBudget = false;
};

// Runs lyrdump with its standard output on a pipe read as reader says;
// stopped HANG_SECONDS after the pause.
RunResult RunLyrdumpToPausedReader(const std::vector<std::string> &aosArgs,
                                   const PausedReader &reader);

// Runs lyrdump, or its small-budget build, with its standard output on
// /dev/full, stopped after nSeconds.
RunResult
RunLyrdumpArgsToFullDeviceWithin(const std::vector<std::string> &aosArgs,
                                 unsigned nSeconds, bool bSmallBudget);

#endif
