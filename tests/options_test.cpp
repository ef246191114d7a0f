// The command line end to end: mistyped options, "--", the forms of
// --output, and the progress line of --progress.

#include "runtool.h"
#include "tinylayer.h"

#include <gtest/gtest.h>
#include <shapefil.h>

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

// A first argument that starts with "--" and is no option is named, with
// the way to the options; nothing else is done.
TEST(OptionsTest, UnknownOptionIsNamed)
{
    const std::vector<std::vector<std::string>> aaosArgs = {
        {"--thread", "2", EXAMPLE_SHP},
        {"--outptu", "x.txt", EXAMPLE_SHP},
        {"--threads", "2", "--verbose", EXAMPLE_SHP},
        {"--Help"},
        {"---", EXAMPLE_SHP},
        {"--thread=2", "-o", "/nonexistent/dir/x.txt"},
    };
    for (const std::vector<std::string> &aosArgs : aaosArgs)
    {
        const std::string osFirst =
            aosArgs[0] == "--threads" ? aosArgs[2] : aosArgs[0];
        SCOPED_TRACE(osFirst);
        const RunResult run = RunLyrdumpArgs(aosArgs);
        EXPECT_EQ(STOP_STATUS, run.nStatus);
        EXPECT_EQ("Unknown option: " + osFirst +
                      "\nlyrdump --help lists the options\n",
                  run.osStderr);
        EXPECT_EQ("", run.osStdout);
    }
}

// Words after the data set stay ignored, options or not, and single-dash
// words other than -h and -o are paths as they always were.
TEST(OptionsTest, OtherArgumentsKeepTheirMeaning)
{
    const std::string osDoc = ReadFile(EXAMPLE_DOC);
    ASSERT_FALSE(osDoc.empty());
    for (const std::vector<std::string> &aosArgs :
         std::vector<std::vector<std::string>>{
             {EXAMPLE_SHP, "nothere.shp", "--version"},
             {EXAMPLE_SHP, "--bogus"},
             {EXAMPLE_SHP, "--help"},
             {"--", EXAMPLE_SHP, "-o", "/nonexistent/x.txt"},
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
        {{"-x"}, "File name doesnt have an extention"},
        {{"-x.shp"}, "Failed to open DBF file"},
        {{"-", EXAMPLE_SHP}, "File name doesnt have an extention"},
        {{"--", "--help"}, "File name doesnt have an extention"},
        {{"--", "--version"}, "File name doesnt have an extention"},
        {{"--", "--thread.shp"}, "Failed to open DBF file"},
        {{"--"}, "lyrdump xbase_file\n"},
        {{"-o"}, "--output takes a file name\n"},
        {{EXAMPLE_SHP, "--output"}, "--output takes a file name\n"},
        {{"--output=", EXAMPLE_SHP}, "--output takes a file name\n"},
        {{"--output", "", EXAMPLE_SHP}, "--output takes a file name\n"},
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
}
