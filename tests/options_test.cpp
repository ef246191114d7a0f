// The thread count a command line asks for, and the one a run takes by
// default from the CPUs it may use.

#include "options.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <string>
#include <vector>

namespace
{

// ParseOptions on "lyrdump" followed by these arguments.
Options ParseArgs(std::vector<std::string> aosArgs)
{
    std::string osName = "lyrdump";
    std::vector<char *> apszArgv = {&osName[0]};
    for (std::string &osArg : aosArgs)
    {
        apszArgv.push_back(&osArg[0]);
    }
    apszArgv.push_back(nullptr);
    return ParseOptions(static_cast<int>(apszArgv.size()) - 1,
                        apszArgv.data());
}

// The CPUs this process may run on, by number.
std::vector<int> AllowedCpus()
{
    cpu_set_t sCpus;
    CPU_ZERO(&sCpus);
    std::vector<int> anCpus;
    if (sched_getaffinity(0, sizeof(sCpus), &sCpus) != 0)
    {
        ADD_FAILURE() << "sched_getaffinity failed";
        return anCpus;
    }
    for (int i = 0; i < CPU_SETSIZE; i++)
    {
        if (CPU_ISSET(i, &sCpus))
        {
            anCpus.push_back(i);
        }
    }
    return anCpus;
}

// Lets this process run on the given CPUs only.
bool RunOnlyOn(const std::vector<int> &anCpus)
{
    cpu_set_t sCpus;
    CPU_ZERO(&sCpus);
    for (const int iCpu : anCpus)
    {
        CPU_SET(iCpu, &sCpus);
    }
    return sched_setaffinity(0, sizeof(sCpus), &sCpus) == 0;
}

} // namespace

// Up to 1024 is accepted, and more than 64 use 64.
TEST(OptionsTest, ThreadCountIsCappedAtSixtyFour)
{
    const struct
    {
        std::vector<std::string> aosArgs;
        int nThreads;
    } aCases[] = {
        {{"--threads", "1", "a.shp"}, 1},
        {{"--threads", "63", "a.shp"}, 63},
        {{"a.shp", "--threads", "64"}, 64},
        {{"--threads", "65", "a.shp"}, 64},
        {{"--threads=100", "a.shp"}, 64},
        {{"--threads", "1024", "a.shp"}, 64},
    };
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(c.aosArgs[0] + " " + c.aosArgs[1]);
        const Options options = ParseArgs(c.aosArgs);
        EXPECT_EQ(c.nThreads, options.nThreads);
        EXPECT_EQ(std::vector<std::string>{"a.shp"}, options.aosArgs);
    }
}

// One worker for each CPU, at least one and never more than 16.
TEST(OptionsTest, DefaultIsOnePerCpuUpToSixteen)
{
    const int aanCases[][2] = {{-1, 1}, {0, 1},   {1, 1},   {2, 2},
                               {15, 15}, {16, 16}, {17, 16}, {64, 16},
                               {1024, 16}};
    for (const auto &c : aanCases)
    {
        SCOPED_TRACE(c[0]);
        EXPECT_EQ(c[1], ThreadsForCpus(c[0]));
    }
}

// The CPUs counted are those the process may run on: with its affinity set
// to one CPU, or two, the default follows.
TEST(OptionsTest, DefaultFollowsTheCpuAffinity)
{
    const std::vector<int> anAll = AllowedCpus();
    ASSERT_FALSE(anAll.empty());
    for (size_t nCpus = 1; nCpus <= 2 && nCpus <= anAll.size(); nCpus++)
    {
        SCOPED_TRACE(nCpus);
        ASSERT_TRUE(RunOnlyOn(std::vector<int>(anAll.begin(),
                                               anAll.begin() + nCpus)));
        EXPECT_EQ(static_cast<int>(nCpus), ParseArgs({"a.shp"}).nThreads);
        EXPECT_EQ(static_cast<int>(nCpus), DefaultThreads());
    }
    ASSERT_TRUE(RunOnlyOn(anAll));
    EXPECT_EQ(anAll.size() < 16 ? static_cast<int>(anAll.size()) : 16,
              ParseArgs({"a.shp"}).nThreads);
}
