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

#endif
