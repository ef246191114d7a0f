#ifndef LYRDUMP_OPTIONS_H
#define LYRDUMP_OPTIONS_H

#include "codepage.h"
#include "exact.h"

#include <string>
#include <vector>

// The most workers a run uses, whatever it is asked for: beyond this many
// the chunks in flight would outgrow the memory a run keeps to.
constexpr int MAX_THREADS = 64;

// What the command line asks for: the document, or one of the texts.
enum class Request
{
    CONVERT,
    HELP,
    VERSION
};

// The command line: the options, which may stand anywhere before "--", and
// every other argument in order, which keeps the meaning it has always had.
struct Options
{
    std::vector<std::string> aosArgs;
    // How many workers convert and format the records.
    int nThreads;
    // The file the document replaces; empty for standard output.
    std::string osOutput;
    // Whether the progress line goes to standard error.
    bool bProgress;
    Request eRequest;
    // Whether PROJ converts the points, and how: --exact, or --to with the
    // system in osTo.
    ExactMode eExact;
    std::string osTo;
    // How string values and field names are written (--text), and the code
    // page --encoding names; empty when it is not given.
    TextMode eText;
    std::string osEncoding;
};

// Reads the command line. Stops the run on a --threads value that is not a
// whole number from 1 to 1024, an --output without a file name, a --to
// without a system, --exact with --to, a --to whose value is a data set's
// file when no data set follows, a --text other than utf-8 or ascii, an
// --encoding without a name or without --text, and a word before "--" that
// reads as an option but is none: one starting with "--", or with a single
// dash and holding no ".".
Options ParseOptions(int argc, char **argv);

// The workers a run uses by default: the CPUs it may run on, up to the
// number beyond which the benchmark stops gaining.
int DefaultThreads();

// The default for a run that may use nCpus CPUs: one worker for each, at
// least one and at most that number.
int ThreadsForCpus(int nCpus);

#endif
