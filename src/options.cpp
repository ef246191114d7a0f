#include "options.h"

#include "check.h"

#include <cstring>
#include <sched.h>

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

Options ParseOptions(int argc, char **argv)
{
    Options options;
    options.nThreads = 0;
    for (int i = 1; i < argc; i++)
    {
        const char *pszValue = nullptr;
        if (strcmp(argv[i], "--threads") == 0)
        {
            pszValue = i + 1 < argc ? argv[++i] : "";
        }
        else if (strncmp(argv[i], "--threads=", 10) == 0)
        {
            pszValue = argv[i] + 10;
        }
        else
        {
            options.aosArgs.push_back(argv[i]);
            continue;
        }
        options.nThreads = ThreadCount(pszValue);
        Check(options.nThreads > 0,
              "--threads takes a whole number from 1 to 1024\n");
    }
    if (options.nThreads == 0)
    {
        options.nThreads = DefaultThreads();
    }
    if (options.nThreads > MAX_THREADS)
    {
        options.nThreads = MAX_THREADS;
    }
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
