// The command line end to end: mistyped options, "--", the forms of
// --output, and the progress line of --progress; the thread count a command
// line asks for, and the one a run takes by default from the CPUs it may
// use.

#include "options.h"
#include "runtool.h"
#include "tinylayer.h"

#include <gtest/gtest.h>
#include <shapefil.h>

#include <sched.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

constexpr int STOP_STATUS = 255;

const char *const PROGRESS_LINE =
    "0...10...20...30...40...50...60...70...80...90...100 - done.\n";

const std::string EXAMPLE_SHP = LYRDUMP_EXAMPLES "/roads.shp";
const std::string EXAMPLE_DOC = LYRDUMP_EXAMPLES "/roads.txt";

// Lines of two vertices, nRecords of them, as lines.shp in dir.
std::string WriteLines(const TempDir &dir, int nRecords)
{
    TinyLayer layer(SHPT_ARC, {{"ID", 'N', 8, 0}});
    for (int i = 0; i < nRecords; i++)
    {
        const double d = i;
        layer.AddRecord({std::to_string(i)}, {{{d, 0}, {d, 1}}});
    }
    return layer.Write(dir, "lines");
}

// The current directory while the object lives.
class InDirectory
{
  public:
    explicit InDirectory(const std::string &osDir)
        : osBefore(getcwd(achBuf, sizeof(achBuf)) != nullptr ? achBuf : "/")
    {
        EXPECT_EQ(0, chdir(osDir.c_str()));
    }
    ~InDirectory()
    {
        EXPECT_EQ(0, chdir(osBefore.c_str()));
    }
    InDirectory(const InDirectory &) = delete;
    InDirectory &operator=(const InDirectory &) = delete;

  private:
    char achBuf[4096];
    std::string osBefore;
};

} // namespace

// A word before "--" that reads as an option and is none is named, with the
// way to the options, wherever it stands; nothing else is done. The first
// wrong one, from the left, is the one named.
TEST(OptionsTest, UnknownOptionIsNamed)
{
    struct UnknownCase
    {
        std::vector<std::string> aosArgs;
        const char *pszUnknown;
    };
    const UnknownCase aCases[] = {
        {{"--thread", "2", EXAMPLE_SHP}, "--thread"},
        {{"--outptu", "x.txt", EXAMPLE_SHP}, "--outptu"},
        {{"--threads", "2", "--verbose", EXAMPLE_SHP}, "--verbose"},
        {{"--Help"}, "--Help"},
        {{"---", EXAMPLE_SHP}, "---"},
        {{"--thread=2", "-o", "/nonexistent/dir/x.txt"}, "--thread=2"},
        {{EXAMPLE_SHP, "--thread", "2"}, "--thread"},
        {{EXAMPLE_SHP, "--threadsX"}, "--threadsX"},
        // An option's name with more after it is another word.
        {{"--threadsX", "2", EXAMPLE_SHP}, "--threadsX"},
        {{"--threads2", EXAMPLE_SHP}, "--threads2"},
        {{"--outputX", "x.txt", EXAMPLE_SHP}, "--outputX"},
        {{"--progressX", EXAMPLE_SHP}, "--progressX"},
        {{EXAMPLE_SHP, "nothere.shp", "--bogus"}, "--bogus"},
        {{EXAMPLE_SHP, "--bogus", "--", "--other"}, "--bogus"},
        {{"--help", "--bogus"}, "--bogus"},
        {{"-t", EXAMPLE_SHP}, "-t"},
        {{"-v"}, "-v"},
        {{EXAMPLE_SHP, "-x"}, "-x"},
        {{"-x", "--bogus"}, "-x"},
        {{"--threads", "2", "-o", "x.txt", "-t", "3", EXAMPLE_SHP}, "-t"},
        {{"-dir/roads", EXAMPLE_SHP}, "-dir/roads"},
    };
    for (const UnknownCase &c : aCases)
    {
        SCOPED_TRACE(c.pszUnknown);
        const RunResult run = RunLyrdumpArgs(c.aosArgs);
        EXPECT_EQ(STOP_STATUS, run.nStatus);
        EXPECT_EQ(std::string("Unknown option: ") + c.pszUnknown +
                      "\nlyrdump --help lists the options\n",
                  run.osStderr);
        EXPECT_EQ("", run.osStdout);
    }
}

// --help, -h and --version are honoured after the data set's path as
// before it, and open nothing; the first of them counts.
TEST(OptionsTest, RequestsCountAfterThePath)
{
    const RunResult help = RunLyrdumpArgs({"--help"});
    ASSERT_EQ(0, help.nStatus);
    ASSERT_NE(std::string::npos, help.osStdout.find("Usage: lyrdump"));
    const RunResult version = RunLyrdumpArgs({"--version"});
    ASSERT_EQ(0, version.nStatus);
    ASSERT_EQ(0u, version.osStdout.rfind("lyrdump ", 0));
    struct RequestCase
    {
        std::vector<std::string> aosArgs;
        const RunResult *psExpected;
    };
    const RequestCase aCases[] = {
        {{EXAMPLE_SHP, "--help"}, &help},
        {{EXAMPLE_SHP, "-h"}, &help},
        {{"/nonexistent/x.shp", "--help"}, &help},
        {{"roads", "--threads", "2", "--help"}, &help},
        {{EXAMPLE_SHP, "nothere.shp", "--version"}, &version},
        {{"-o", "/nonexistent/dir/x.txt", EXAMPLE_SHP, "--version"}, &version},
        {{EXAMPLE_SHP, "--version", "--help"}, &version},
        {{"--help", EXAMPLE_SHP, "--version"}, &help},
    };
    for (const RequestCase &c : aCases)
    {
        SCOPED_TRACE(c.aosArgs[0] + " " + c.aosArgs.back());
        const RunResult run = RunLyrdumpArgs(c.aosArgs);
        EXPECT_EQ(0, run.nStatus);
        EXPECT_EQ("", run.osStderr);
        EXPECT_EQ(c.psExpected->osStdout, run.osStdout);
    }
}

// Plain words after the data set stay ignored, as do options after "--",
// and a single-dash word that holds a "." is a path as it always was.
TEST(OptionsTest, OtherArgumentsKeepTheirMeaning)
{
    const std::string osDoc = ReadFile(EXAMPLE_DOC);
    ASSERT_FALSE(osDoc.empty());
    for (const std::vector<std::string> &aosArgs :
         std::vector<std::vector<std::string>>{
             {EXAMPLE_SHP, "nothere.shp"},
             {EXAMPLE_SHP, "-x.shp", "plain"},
             {"--", EXAMPLE_SHP, "-o", "/nonexistent/x.txt"},
             {"--", EXAMPLE_SHP, "--help", "-x"},
             {EXAMPLE_SHP, "--", "--progress"}})
    {
        SCOPED_TRACE(aosArgs[1]);
        const RunResult run = RunLyrdumpArgs(aosArgs);
        EXPECT_EQ(0, run.nStatus);
        EXPECT_EQ("", run.osStderr);
        EXPECT_EQ(osDoc, run.osStdout);
    }
    struct StopCase
    {
        std::vector<std::string> aosArgs;
        const char *pszStderrEnd;
    };
    const StopCase aoStops[] = {
        {{"roads"}, "File name doesnt have an extention"},
        {{"-x.shp"}, "Failed to open DBF file"},
        {{"-", EXAMPLE_SHP}, "File name doesnt have an extention"},
        {{"--", "-x"}, "File name doesnt have an extention"},
        {{"--", "--help"}, "File name doesnt have an extention"},
        {{"--", "--version"}, "File name doesnt have an extention"},
        {{"--", "--thread.shp"}, "Failed to open DBF file"},
        {{"--"}, "lyrdump xbase_file\n"},
        {{"--progress"}, "lyrdump xbase_file\n"},
        {{"-o"}, "--output takes a file name\n"},
        {{EXAMPLE_SHP, "--output"}, "--output takes a file name\n"},
        {{"--output=", EXAMPLE_SHP}, "--output takes a file name\n"},
        {{"--output", "", EXAMPLE_SHP}, "--output takes a file name\n"},
        {{EXAMPLE_SHP, "--help", "--threads", "x"},
         "--threads takes a whole number from 1 to 1024\n"},
        // The data set taken for --to's system: said, not the usage line.
        {{"--to", EXAMPLE_SHP}, "--to needs a CRS before the data set\n"},
        {{"--progress", "--to=" + EXAMPLE_SHP},
         "--to needs a CRS before the data set\n"},
        {{"--to", LYRDUMP_EXAMPLES "/nothere.shp"}, "lyrdump xbase_file\n"},
        {{"--to", "EPSG:4326"}, "lyrdump xbase_file\n"},
    };
    for (const StopCase &c : aoStops)
    {
        SCOPED_TRACE(c.aosArgs[0] + " " +
                     (c.aosArgs.size() > 1 ? c.aosArgs[1] : ""));
        const RunResult run = RunLyrdumpArgs(c.aosArgs);
        EXPECT_EQ(STOP_STATUS, run.nStatus);
        const std::string osEnd = c.pszStderrEnd;
        EXPECT_GE(run.osStderr.size(), osEnd.size());
        EXPECT_EQ(osEnd, run.osStderr.substr(
                             run.osStderr.size() -
                             std::min(run.osStderr.size(), osEnd.size())));
        EXPECT_EQ("", run.osStdout);
    }
}

// "--" ends the options, so a data set whose name starts with "--" is read.
TEST(OptionsTest, DoubleDashEndsTheOptions)
{
    TempDir dir;
    TinyLayer layer(SHPT_POINT, {{"ID", 'N', 4, 0}});
    layer.AddRecord({"7"}, {{{1, 2}}});
    layer.Write(dir, "--odd");
    InDirectory here(dir.Path());
    const RunResult run = RunLyrdumpArgs({"--threads", "2", "--", "--odd.shp"});
    EXPECT_EQ(0, run.nStatus);
    EXPECT_EQ("", run.osStderr);
    EXPECT_EQ("<layer>\n<shp\n\tID='7'\n/>\n</layer>\n", run.osStdout);
    const RunResult without = RunLyrdumpArgs({"--odd.shp"});
    EXPECT_EQ("Unknown option: --odd.shp\nlyrdump --help lists the options\n",
              without.osStderr);
}

// --progress adds its one line to standard error, marks for the records
// written and the end once the document is whole; standard output is that
// of the plain run on any number of threads.
TEST(OptionsTest, ProgressLineLeavesTheDocumentAlone)
{
    TempDir dir;
    const std::string osMany = WriteLines(dir, 5000);
    TempDir emptyDir;
    const std::string osEmpty = WriteLines(emptyDir, 0);
    for (const std::string &osShp : {osMany, osEmpty, EXAMPLE_SHP})
    {
        SCOPED_TRACE(osShp);
        const RunResult plain = RunLyrdumpArgs({"--threads", "1", osShp});
        ASSERT_EQ(0, plain.nStatus);
        ASSERT_EQ("", plain.osStderr);
        for (const char *pszThreads : {"1", "2", "5"})
        {
            SCOPED_TRACE(pszThreads);
            const RunResult run =
                RunLyrdumpArgs({"--progress", osShp, "--threads", pszThreads});
            EXPECT_EQ(0, run.nStatus);
            EXPECT_EQ(PROGRESS_LINE, run.osStderr);
            EXPECT_EQ(plain.osStdout, run.osStdout);
        }
    }
}

// A run that stops before the document prints no progress at all; one whose
// write fails never says "done".
TEST(OptionsTest, ProgressStopsWithTheRun)
{
    const RunResult stop = RunLyrdumpArgs({"--progress", "/nonexistent/x.shp"});
    EXPECT_EQ(STOP_STATUS, stop.nStatus);
    EXPECT_EQ(RunLyrdump("/nonexistent/x.shp").osStderr, stop.osStderr);

    TempDir dir;
    const std::string osShp = WriteLines(dir, 30000);
    const RunResult full =
        RunLyrdumpArgsToFullDevice({"--progress", osShp, "--threads", "2"});
    EXPECT_EQ(STOP_STATUS, full.nStatus);
    EXPECT_EQ(0u, full.osStderr.rfind("0", 0)) << full.osStderr;
    EXPECT_EQ(std::string::npos, full.osStderr.find("done")) << full.osStderr;
    const std::string osEnd = "Failed to write to standard output\n";
    ASSERT_GT(full.osStderr.size(), osEnd.size());
    EXPECT_EQ(osEnd, full.osStderr.substr(full.osStderr.size() - osEnd.size()));
    // The marks end their line before the message.
    const std::string osMarks =
        full.osStderr.substr(0, full.osStderr.size() - osEnd.size());
    ASSERT_EQ('\n', osMarks.back()) << full.osStderr;
    EXPECT_EQ(0u, std::string(PROGRESS_LINE)
                      .rfind(osMarks.substr(0, osMarks.size() - 1), 0))
        << full.osStderr;

    // A set written in one go: its last mark still waits for the end.
    TempDir tinyDir;
    const std::string osTiny = WriteLines(tinyDir, 3);
    for (const char *pszThreads : {"1", "2"})
    {
        SCOPED_TRACE(pszThreads);
        const RunResult tiny = RunLyrdumpArgsToFullDevice(
            {"--progress", osTiny, "--threads", pszThreads});
        EXPECT_EQ(STOP_STATUS, tiny.nStatus);
        EXPECT_EQ(std::string::npos, tiny.osStderr.find("100"))
            << tiny.osStderr;
        EXPECT_EQ(std::string::npos, tiny.osStderr.find("done"))
            << tiny.osStderr;
        ASSERT_GT(tiny.osStderr.size(), osEnd.size());
        EXPECT_EQ(osEnd,
                  tiny.osStderr.substr(tiny.osStderr.size() - osEnd.size()));
    }
}

// A message during the walk starts a line of its own: the marks before it
// end their line, and the rest of them follow on the line after it. The
// library's own message about the record comes first, on its own line too.
TEST(OptionsTest, MessagesStandOnLinesOfTheirOwn)
{
    TempDir dir;
    const std::string osShp = WriteLines(dir, 5000);
    // Entry 2500 of the index points past the shape file's end.
    PatchFile(dir.Path() + "/lines.shx", 100 + 8 * 2500,
              std::string("\x00\x10\x00\x00", 4));
    const std::string osMessage = "Unreadable shape in record 2500\n";
    const std::string osEnd = " - done.\n1 records could not be read in full\n";
    const std::string osLine = PROGRESS_LINE;
    const std::string osMarks = osLine.substr(0, osLine.find(" - done."));
    for (const char *pszThreads : {"1", "2", "5"})
    {
        SCOPED_TRACE(pszThreads);
        const RunResult run =
            RunLyrdumpArgs({"--progress", osShp, "--threads", pszThreads});
        EXPECT_EQ(STOP_STATUS, run.nStatus);
        const std::string &osErr = run.osStderr;
        const size_t iBreak = osErr.find('\n');
        const size_t iMessage = osErr.find(osMessage);
        ASSERT_NE(std::string::npos, iMessage) << osErr;
        ASSERT_LT(iBreak, iMessage) << osErr;
        EXPECT_EQ('\n', osErr[iMessage - 1]) << osErr;
        ASSERT_GE(osErr.size(), iMessage + osMessage.size() + osEnd.size());
        EXPECT_EQ(osEnd, osErr.substr(osErr.size() - osEnd.size())) << osErr;
        // Without the messages' lines, the marks are the whole line's.
        const std::string osBefore = osErr.substr(0, iBreak);
        const std::string osAfter = osErr.substr(
            iMessage + osMessage.size(),
            osErr.size() - osEnd.size() - iMessage - osMessage.size());
        EXPECT_EQ(osMarks, osBefore + osAfter) << osErr;
        EXPECT_NE("", osBefore);
        EXPECT_NE("", osAfter);
    }
}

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
    return ParseOptions(static_cast<int>(apszArgv.size()) - 1, apszArgv.data());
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
    const int aanCases[][2] = {{-1, 1},  {0, 1},   {1, 1},
                               {2, 2},   {15, 15}, {16, 16},
                               {17, 16}, {64, 16}, {1024, 16}};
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
        ASSERT_TRUE(
            RunOnlyOn(std::vector<int>(anAll.begin(), anAll.begin() + nCpus)));
        EXPECT_EQ(static_cast<int>(nCpus), ParseArgs({"a.shp"}).nThreads);
        EXPECT_EQ(static_cast<int>(nCpus), DefaultThreads());
    }
    ASSERT_TRUE(RunOnlyOn(anAll));
    EXPECT_EQ(anAll.size() < 16 ? static_cast<int>(anAll.size()) : 16,
              ParseArgs({"a.shp"}).nThreads);
}
