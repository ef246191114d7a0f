#include "options.h"

#include "check.h"

#include <cstring>
#include <sched.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>

// The default's cap. On 15 CPUs projected polygons gain up to 14 or 15
// workers and the other data sets stop gaining from about 8, as the
// readers and the writer set the pace; more than 16 was never measured to
// help, and each worker costs chunks in flight.
constexpr int DEFAULT_MAX_THREADS = 16;

// The largest value --threads takes; more than MAX_THREADS are not used.
constexpr long MAX_THREADS_ASKED = 1024;

// The thread count in pszText, or 0 when it is not a whole number from 1 to
// MAX_THREADS_ASKED.
static int ThreadCount(const char *pszText)
{
    long nValue = 0;
    if (*pszText == '\0')
    {
        return 0;
    }
    for (const char *p = pszText; *p != '\0'; p++)
    {
        if (*p < '0' || *p > '9')
        {
            return 0;
        }
        nValue = nValue * 10 + (*p - '0');
        if (nValue > MAX_THREADS_ASKED)
        {
            return 0;
        }
    }
    return static_cast<int>(nValue);
}

// The value of the option at argv[i] when it is pszLong ("--name VALUE" or
// "--name=VALUE") or pszShort ("-n VALUE"), moving i past a value that
// stands apart; "" when that value is missing. nullptr for other arguments.
static const char *OptionValue(int argc, char **argv, int &i,
                               const char *pszLong, const char *pszShort)
{
    const char *pszArg = argv[i];
    const size_t nLong = strlen(pszLong);
    if (strcmp(pszArg, pszLong) == 0 ||
        (pszShort != nullptr && strcmp(pszArg, pszShort) == 0))
    {
        return i + 1 < argc ? argv[++i] : "";
    }
    if (strncmp(pszArg, pszLong, nLong) == 0 && pszArg[nLong] == '=')
    {
        return pszArg + nLong + 1;
    }
    return nullptr;
}

// Whether an argument before "--" that is no option of a value reads as a
// mistyped option: a word starting with "--", or one starting with a single
// dash that holds no ".", which cannot name a data set since its path needs
// one. A lone "-" stays a path.
static bool IsUnknownOption(const char *pszArg)
{
    if (strncmp(pszArg, "--", 2) == 0)
    {
        return true;
    }
    return pszArg[0] == '-' && pszArg[1] != '\0' &&
           strchr(pszArg, '.') == nullptr;
}

// Notes an argument before "--" that is no option of a value: --help, -h
// and --version are requests, the first one counting, and any other word
// that reads as an option stops the run; a path is kept.
static void NoteArgument(Options &options, const char *pszArg)
{
    Request eRequest = Request::CONVERT;
    if (strcmp(pszArg, "--help") == 0 || strcmp(pszArg, "-h") == 0)
    {
        eRequest = Request::HELP;
    }
    else if (strcmp(pszArg, "--version") == 0)
    {
        eRequest = Request::VERSION;
    }
    else if (IsUnknownOption(pszArg))
    {
        const std::string osUnknown = "Unknown option: " + std::string(pszArg) +
                                      "\nlyrdump --help lists the options\n";
        Check(0, osUnknown.c_str());
    }
    else
    {
        options.aosArgs.push_back(pszArg);
        return;
    }
    if (options.eRequest == Request::CONVERT)
    {
        options.eRequest = eRequest;
    }
}

// Whether pszPath is an existing file that a data set is named by: a table,
// shape file, index or archive. "--to roads.shp" with nothing after it has
// taken the data set for the system.
static bool IsDataSetFile(const char *pszPath)
{
    static const char *const apszExtensions[] = {".shp", ".shx", ".dbf", ".zip",
                                                 ".shz"};
    const char *pszDot = strrchr(pszPath, '.');
    struct stat sStat;
    if (pszDot == nullptr || stat(pszPath, &sStat) != 0)
    {
        return false;
    }
    for (const char *pszExtension : apszExtensions)
    {
        if (strcasecmp(pszDot, pszExtension) == 0)
        {
            return true;
        }
    }
    return false;
}

// The mode --text names, or stops the run.
static TextMode TextModeNamed(const char *pszMode)
{
    if (strcmp(pszMode, "utf-8") == 0)
    {
        return TextMode::UTF8;
    }
    Check(strcmp(pszMode, "ascii") == 0, "--text takes utf-8 or ascii\n");
    return TextMode::ASCII;
}

// Once every option is read: the checks of options taken together, then
// the conversion asked for and the thread count, the default where none was
// given.
static void FinishOptions(Options &options, bool bEncoding, bool bExact,
                          bool bTo)
{
    Check(!bEncoding || options.eText != TextMode::BYTES,
          "--encoding needs --text utf-8 or --text ascii\n");
    Check(!(bExact && bTo), "--exact and --to cannot be used together\n");
    Check(!bTo || !options.aosArgs.empty() ||
              options.eRequest != Request::CONVERT ||
              !IsDataSetFile(options.osTo.c_str()),
          "--to needs a CRS before the data set\n");
    options.eExact =
        bExact ? ExactMode::EXACT : (bTo ? ExactMode::TO : ExactMode::NONE);
    if (options.nThreads == 0)
    {
        options.nThreads = DefaultThreads();
    }
    if (options.nThreads > MAX_THREADS)
    {
        options.nThreads = MAX_THREADS;
    }
}

Options ParseOptions(int argc, char **argv)
{
    Options options;
    options.nThreads = 0;
    options.bProgress = false;
    options.eRequest = Request::CONVERT;
    options.eExact = ExactMode::NONE;
    options.eText = TextMode::BYTES;
    bool bEncoding = false;
    bool bExact = false;
    bool bTo = false;
    bool bOptionsEnded = false;
    for (int i = 1; i < argc; i++)
    {
        const char *pszArg = argv[i];
        if (bOptionsEnded)
        {
            options.aosArgs.push_back(pszArg);
        }
        else if (strcmp(pszArg, "--") == 0)
        {
            bOptionsEnded = true;
        }
        else if (const char *pszThreads =
                     OptionValue(argc, argv, i, "--threads", nullptr))
        {
            options.nThreads = ThreadCount(pszThreads);
            Check(options.nThreads > 0,
                  "--threads takes a whole number from 1 to 1024\n");
        }
        else if (const char *pszOutput =
                     OptionValue(argc, argv, i, "--output", "-o"))
        {
            options.osOutput = pszOutput;
            Check(!options.osOutput.empty(), "--output takes a file name\n");
        }
        else if (strcmp(pszArg, "--progress") == 0)
        {
            options.bProgress = true;
        }
        else if (strcmp(pszArg, "--exact") == 0)
        {
            bExact = true;
        }
        else if (const char *pszTo =
                     OptionValue(argc, argv, i, "--to", nullptr))
        {
            options.osTo = pszTo;
            bTo = true;
            Check(!options.osTo.empty(),
                  "--to takes a coordinate reference system\n");
        }
        else if (const char *pszText =
                     OptionValue(argc, argv, i, "--text", nullptr))
        {
            options.eText = TextModeNamed(pszText);
        }
        else if (const char *pszEncoding =
                     OptionValue(argc, argv, i, "--encoding", nullptr))
        {
            options.osEncoding = pszEncoding;
            bEncoding = true;
            Check(!options.osEncoding.empty(),
                  "--encoding takes the name of a code page\n");
        }
        else
        {
            NoteArgument(options, pszArg);
        }
    }
    FinishOptions(options, bEncoding, bExact, bTo);
    return options;
}

int DefaultThreads()
{
    cpu_set_t sCpus;
    CPU_ZERO(&sCpus);
    int nCpus = 1;
    if (sched_getaffinity(0, sizeof(sCpus), &sCpus) == 0)
    {
        nCpus = CPU_COUNT(&sCpus);
    }
    return ThreadsForCpus(nCpus);
}

int ThreadsForCpus(int nCpus)
{
    if (nCpus < 1)
    {
        nCpus = 1;
    }
    return nCpus < DEFAULT_MAX_THREADS ? nCpus : DEFAULT_MAX_THREADS;
}
