// The record walk on any number of threads: every data set gives the same
// standard output, standard error and exit status as on one thread, however
// its records fall into chunks, and the thread option means the same
// wherever it stands.

#include "runtool.h"
#include "tinylayer.h"

#include <gtest/gtest.h>
#include <shapefil.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace
{

constexpr int STOP_STATUS = 255;

const char *const THREADS_REFUSED =
    "--threads takes a whole number from 1 to 1024\n";

// The thread counts compared with one thread.
const char *const THREAD_COUNTS[] = {"2", "3", "8", "64"};

// The fields of the generated sets, with values that exercise each kind:
// text with bytes to clean, integers, reals, dates and logicals, some null.
std::vector<TinyField> Fields()
{
    return {{"NAME", 'C', 24, 0},
            {"COUNT", 'N', 9, 0},
            {"AREA", 'N', 12, 3},
            {"BUILT", 'D', 8, 0},
            {"OPEN", 'L', 1, 0}};
}

std::vector<std::optional<std::string>> Values(Numbers &num, int i)
{
    static const char *const apszNames[] = {"Elm & Oak", "\"Big\" Lake",
                                            "Caf\xe9 R\xedo", "  Main  ", ""};
    return {std::string(apszNames[num.Between(0, 4)]) + " " + std::to_string(i),
            num.Between(0, 20) == 0 ? std::optional<std::string>()
                                    : std::optional<std::string>(std::to_string(
                                          num.Between(-5000, 99999999))),
            std::to_string(num.Between(0, 9999999)) + "." +
                std::to_string(num.Between(100, 999)),
            num.Between(0, 10) == 0 ? "00000000" : "20030310",
            num.Between(0, 1) == 0 ? "T" : "F"};
}

// A closed ring of nVertices around (dfX, dfY), in state plane feet.
TinyPart Ring(Numbers &num, double dfX, double dfY, int nVertices)
{
    TinyPart oRing;
    for (int k = 0; k + 1 < nVertices; k++)
    {
        oRing.push_back({dfX + num.Between(-5000, 5000) + 0.25 * k,
                         dfY + num.Between(-5000, 5000) - 0.125 * k});
    }
    if (!oRing.empty())
    {
        oRing.push_back(oRing.front());
    }
    return oRing;
}

// Polygons of 0 to 400 vertices, a few with a hole or a second ring and a
// few null: some 25 chunks of records.
std::string WritePolygons(const TempDir &dir, bool bProjected)
{
    Numbers num(1);
    TinyLayer layer(SHPT_POLYGON, Fields());
    for (int i = 0; i < 2500; i++)
    {
        const double dfX = 3000000 + num.Between(-900000, 900000);
        const double dfY = 1000000 + num.Between(-400000, 400000);
        std::vector<TinyPart> aoParts;
        const int nKind = num.Between(0, 20);
        if (nKind > 0)
        {
            aoParts.push_back(Ring(num, dfX, dfY, num.Between(4, 400)));
        }
        if (nKind == 1 || nKind == 2)
        {
            aoParts.push_back(Ring(num, dfX + 20000, dfY, num.Between(4, 40)));
        }
        layer.AddRecord(Values(num, i), aoParts);
    }
    if (bProjected)
    {
        layer.SetPrj(LAMBERT_FEET_PRJ);
    }
    return layer.Write(dir, bProjected ? "parcels" : "plain");
}

// Lines of one to four parts, each of 1 to 60 vertices.
std::string WriteLines(const TempDir &dir)
{
    Numbers num(2);
    TinyLayer layer(SHPT_ARC, Fields());
    for (int i = 0; i < 4000; i++)
    {
        std::vector<TinyPart> aoParts;
        const int nParts = num.Between(1, 4);
        for (int iPart = 0; iPart < nParts; iPart++)
        {
            TinyPart oPart;
            const int nVertices = num.Between(1, 60);
            for (int k = 0; k < nVertices; k++)
            {
                oPart.push_back({3000000.0 + num.Between(-90000, 90000),
                                 1000000.0 + num.Between(-40000, 40000)});
            }
            aoParts.push_back(oPart);
        }
        layer.AddRecord(Values(num, i), aoParts);
    }
    layer.SetPrj(LAMBERT_FEET_PRJ);
    return layer.Write(dir, "roads");
}

// Points, multipoints or polygons with Z: shapes that write end points or
// nothing.
std::string WritePoints(const TempDir &dir, int nSHPType, int nRecords)
{
    Numbers num(static_cast<uint64_t>(nSHPType));
    TinyLayer layer(nSHPType, Fields());
    for (int i = 0; i < nRecords; i++)
    {
        TinyPart oPoints;
        const int nPoints = nSHPType == SHPT_POINT ? 1 : num.Between(1, 9);
        for (int k = 0; k < nPoints; k++)
        {
            oPoints.push_back({num.Between(-180000, 180000) / 1000.0,
                               num.Between(-90000, 90000) / 1000.0});
        }
        if (nSHPType == SHPT_POLYGONZ)
        {
            oPoints.push_back(oPoints.front());
        }
        layer.AddRecord(Values(num, i), {oPoints});
    }
    return layer.Write(dir, "points" + std::to_string(nSHPType));
}

// Within a record, from its start: the part count, little-endian.
constexpr long PART_COUNT_AT = 8 + 36;

// Where record iRecord starts in the shape file, as its index says.
long RecordOffset(const std::string &osShp, int iRecord)
{
    const std::string osIndex =
        ReadFile(osShp.substr(0, osShp.size() - 4) + ".shx");
    long nWords = 0;
    for (int k = 0; k < 4; k++)
    {
        nWords = nWords * 256 +
                 static_cast<unsigned char>(osIndex.at(100 + 8 * iRecord + k));
    }
    return 2 * nWords;
}

// Rings of 530000, 250000 and 540000 vertices among small polygons, as
// stored: the first and the last of over 8 MiB, so that the writer formats
// them, the middle one within what a chunk holds. The last is damaged: its
// part count is raised past what the library accepts.
std::string WriteHugePolygons(const TempDir &dir)
{
    Numbers num(3);
    TinyLayer layer(SHPT_POLYGON, Fields());
    const int anVertices[] = {530000, 5, 250000, 5, 540000, 5};
    for (size_t i = 0; i < std::size(anVertices); i++)
    {
        layer.AddRecord(Values(num, static_cast<int>(i)),
                        {Ring(num, 3000000, 1000000, anVertices[i])});
    }
    const std::string osShp = layer.Write(dir, "huge");
    PatchFile(osShp, RecordOffset(osShp, 4) + PART_COUNT_AT,
              std::string("\x40\x42\x0f\x00", 4));
    return osShp;
}

// Triangles of 120 bytes, 512 to a chunk, with the part count of the given
// records raised past what the library accepts: it complains, and the run
// names them. The damaged records lie on both sides of chunk boundaries.
const int DAMAGED_RECORDS[] = {0,    1,    1022, 1023, 1024, 1025,
                               2047, 2048, 3071, 3072, 3073, 4000};
constexpr int TRIANGLES = 4100;

std::string WriteDamagedTriangles(const TempDir &dir)
{
    TinyLayer layer(SHPT_POLYGON, {{"ID", 'N', 6, 0}});
    for (int i = 0; i < TRIANGLES; i++)
    {
        const double d = i;
        layer.AddRecord({std::to_string(i)},
                        {{{0, d}, {1, d + 1}, {1, d}, {0, d}}});
    }
    const std::string osShp = layer.Write(dir, "tri");
    for (const int i : DAMAGED_RECORDS)
    {
        PatchFile(osShp, 100 + 120L * i + PART_COUNT_AT,
                  std::string("\x40\x42\x0f\x00", 4));
    }
    return osShp;
}

// The data sets every comparison runs on, and how the messages of a run on
// one thread end.
struct DataSet
{
    std::string osName;
    std::string osShp;
    std::string osStderrEnd;
};

std::vector<DataSet> WriteDataSets(const TempDir &dir)
{
    return {
        {"projected polygons", WritePolygons(dir, true), ""},
        {"polygons as stored", WritePolygons(dir, false), ""},
        {"projected lines", WriteLines(dir), ""},
        {"points", WritePoints(dir, SHPT_POINT, 6000), ""},
        {"multipoints", WritePoints(dir, SHPT_MULTIPOINT, 3000), ""},
        {"polygons with Z", WritePoints(dir, SHPT_POLYGONZ, 3000), ""},
        {"fewer records than threads", WritePoints(dir, SHPT_MULTIPOINT, 3),
         ""},
        {"no records", WritePoints(dir, SHPT_ARC, 0), ""},
        {"huge polygons", WriteHugePolygons(dir),
         "Unreadable shape in record 4\n"
         "1 records could not be read in full\n"},
        {"unreadable records across chunks", WriteDamagedTriangles(dir),
         "(7 more messages from the shapefile library)\n"
         "12 records could not be read in full\n"},
    };
}

// Compares two runs as bytes, without printing megabytes when they differ.
void ExpectSameRun(const RunResult &expected, const RunResult &run)
{
    EXPECT_EQ(expected.nStatus, run.nStatus);
    EXPECT_EQ(expected.osStderr, run.osStderr);
    EXPECT_TRUE(expected.osStdout == run.osStdout)
        << "standard output differs: " << run.osStdout.size() << " bytes, not "
        << expected.osStdout.size();
}

// Records of three kinds in turn: one whose index entry is (file end - 8, 8
// bytes), which points at a record header of content length 0 that ends
// the file; a null shape; a triangle. The library's read of the first kind
// comes back 8 bytes short, and it takes the shape type from the bytes it
// did not get: left alone, those are whatever its buffer held from the
// record it read before, which is another chunk's on a reader with several,
// and never written at all on a reader's first read. Every chunk of 1024
// records starts with one, so each reader's first read is one.
constexpr int CUT_RECORDS = 12000;

bool IsCutRecord(int i)
{
    return i % 3 == 0 || i % 1024 == 0;
}

std::string WriteRecordsCutAtTheEnd(const TempDir &dir)
{
    TinyLayer layer(SHPT_POLYGON, {{"ID", 'N', 6, 0}});
    for (int i = 0; i < CUT_RECORDS; i++)
    {
        const double d = i;
        std::vector<TinyPart> aoParts;
        if (i % 3 == 2)
        {
            aoParts.push_back({{0, d}, {1, d + 1}, {1, d}, {0, d}});
        }
        layer.AddRecord({std::to_string(i)}, aoParts);
    }
    const std::string osShp = layer.Write(dir, "cut");
    const std::string osShx = osShp.substr(0, osShp.size() - 4) + ".shx";
    std::string osShapes = ReadFile(osShp);
    const uint32_t nEndWords = static_cast<uint32_t>(osShapes.size()) / 2;
    // Record number, then content length 0, both big-endian.
    osShapes += BigEndian32(CUT_RECORDS + 1) + BigEndian32(0);
    WriteFile(osShp, osShapes);
    for (int i = 0; i < CUT_RECORDS; i++)
    {
        if (IsCutRecord(i))
        {
            PatchFile(osShx, 100 + 8L * i,
                      BigEndian32(nEndWords) + BigEndian32(4));
        }
    }
    return osShp;
}

} // namespace

TEST(ThreadsTest, EveryThreadCountWritesTheSameRun)
{
    TempDir dir;
    for (const DataSet &oSet : WriteDataSets(dir))
    {
        SCOPED_TRACE(oSet.osName);
        const RunResult one = RunLyrdumpArgs({"--threads", "1", oSet.osShp});
        EXPECT_NE("", one.osStdout);
        ASSERT_LE(oSet.osStderrEnd.size(), one.osStderr.size());
        EXPECT_EQ(
            oSet.osStderrEnd,
            one.osStderr.substr(one.osStderr.size() - oSet.osStderrEnd.size()));
        for (const char *pszThreads : THREAD_COUNTS)
        {
            SCOPED_TRACE(pszThreads);
            ExpectSameRun(
                one, RunLyrdumpArgs({"--threads", pszThreads, oSet.osShp}));
        }
        ExpectSameRun(one, RunLyrdumpArgs({oSet.osShp}));
    }
}

// The damaged triangles on many threads, against what the document and the
// messages must be: each unreadable record written without vertices, its
// library complaint before our line for it, the caps of 5 and 10 kept.
TEST(ThreadsTest, MessagesComeInRecordOrderWithTheirCaps)
{
    TempDir dir;
    const std::string osShp = WriteDamagedTriangles(dir);
    std::string osDocument = "<layer>\n";
    size_t iDamaged = 0;
    for (int i = 0; i < TRIANGLES; i++)
    {
        const std::string osI = std::to_string(i);
        osDocument += "<shp\n\tID='" + osI + "'\n";
        if (iDamaged < std::size(DAMAGED_RECORDS) &&
            DAMAGED_RECORDS[iDamaged] == i)
        {
            osDocument += "/>\n";
            iDamaged++;
            continue;
        }
        osDocument += ">\n\t<poly>\n 0.00000 " + osI + ".00000 1.00000 " +
                      std::to_string(i + 1) + ".00000 1.00000 " + osI +
                      ".00000 0.00000 " + osI + ".00000\n\t</poly>\n</shp>\n";
    }
    osDocument += "</layer>\n";

    for (const char *pszThreads : {"1", "8"})
    {
        SCOPED_TRACE(pszThreads);
        const RunResult run = RunLyrdumpArgs({"--threads", pszThreads, osShp});
        EXPECT_EQ(STOP_STATUS, run.nStatus);
        EXPECT_TRUE(osDocument == run.osStdout);
        ASSERT_EQ('\n', run.osStderr.back()) << run.osStderr;
        const std::vector<std::string> aosLines = SplitLines(run.osStderr);
        ASSERT_EQ(17u, aosLines.size()) << run.osStderr;
        for (size_t k = 0; k < 10; k++)
        {
            const std::string osOurs = "Unreadable shape in record " +
                                       std::to_string(DAMAGED_RECORDS[k]);
            if (k < 5)
            {
                EXPECT_NE(std::string::npos,
                          aosLines[2 * k].find(
                              " " + std::to_string(DAMAGED_RECORDS[k]) + ","))
                    << aosLines[2 * k];
                EXPECT_EQ(osOurs, aosLines[2 * k + 1]);
            }
            else
            {
                EXPECT_EQ(osOurs, aosLines[5 + k]);
            }
        }
        EXPECT_EQ("(7 more messages from the shapefile library)", aosLines[15]);
        EXPECT_EQ("12 records could not be read in full", aosLines[16]);
    }
}

// Every write fails: the run stops on the first, at every thread count, with
// the same messages before it.
TEST(ThreadsTest, FullDeviceStopsTheRunAtEveryThreadCount)
{
    TempDir dir;
    struct FullCase
    {
        const char *pszCase;
        std::string osShp;
        bool bClean;
    };
    const FullCase aCases[] = {
        {"projected polygons", WritePolygons(dir, true), true},
        {"points", WritePoints(dir, SHPT_POINT, 6000), true},
        {"unreadable records across chunks", WriteDamagedTriangles(dir), false},
    };
    const std::string osFailed = "Failed to write to standard output\n";
    for (const FullCase &c : aCases)
    {
        SCOPED_TRACE(c.pszCase);
        const RunResult one =
            RunLyrdumpArgsToFullDevice({"--threads", "1", c.osShp});
        EXPECT_EQ(STOP_STATUS, one.nStatus);
        if (c.bClean)
        {
            EXPECT_EQ(osFailed, one.osStderr);
        }
        else
        {
            // The records before the failed write were named; what comes
            // after it was never written, so it is not counted either.
            ASSERT_GT(one.osStderr.size(), osFailed.size());
            EXPECT_EQ(osFailed, one.osStderr.substr(one.osStderr.size() -
                                                    osFailed.size()));
            EXPECT_EQ(std::string::npos, one.osStderr.find("in full"));
        }
        for (const char *pszThreads : THREAD_COUNTS)
        {
            SCOPED_TRACE(pszThreads);
            ExpectSameRun(one, RunLyrdumpArgsToFullDevice(
                                   {"--threads", pszThreads, c.osShp}));
        }
    }
}

// As on one thread, a reader that has gone away ends the run by SIGPIPE.
TEST(ThreadsTest, ClosedPipeEndsTheRunAtEveryThreadCount)
{
    TempDir dir;
    const std::string osShp = WritePolygons(dir, true);
    for (const char *pszThreads : {"1", "2", "8"})
    {
        SCOPED_TRACE(pszThreads);
        const RunResult run =
            RunLyrdumpArgsToClosedPipe({"--threads", pszThreads, osShp});
        EXPECT_EQ(128 + SIGPIPE, run.nStatus);
        EXPECT_EQ("", run.osStderr);
    }
}

// The option may stand before or after the path, in either spelling; other
// arguments keep their places and meanings.
TEST(ThreadsTest, ThreadOptionMeansTheSameWhereverItStands)
{
    TempDir dir;
    TinyLayer layer(SHPT_ARC, {{"NAME", 'C', 10, 0}});
    layer.AddRecord({"Elm"}, {{{0, 0}, {1, 1}}});
    const std::string osShp = layer.Write(dir, "roads");
    const std::string osDoc =
        "<layer>\n<shp\n\tNAME=\"Elm\"\n"
        "\txFrom='0.00000' yFrom='0.00000' xTo='1.00000' yTo='1.00000'\n"
        "/>\n</layer>\n";
    const std::vector<std::vector<std::string>> aoGood = {
        {"--threads", "2", osShp},
        {osShp, "--threads", "2"},
        {"--threads=3", osShp},
        {osShp, "--threads=3"},
        {"--threads", "1024", osShp},
        {"--threads", "007", osShp},
        {osShp, "--threads", "1", "-x.shp"},
        {"--threads", "4", osShp, "x"}};
    for (const std::vector<std::string> &aosArgs : aoGood)
    {
        SCOPED_TRACE(aosArgs[0] + " " + aosArgs[1]);
        const RunResult run = RunLyrdumpArgs(aosArgs);
        EXPECT_EQ(0, run.nStatus);
        EXPECT_EQ("", run.osStderr);
        EXPECT_EQ(osDoc, run.osStdout);
    }

    const std::vector<std::vector<std::string>> aoBad = {
        {osShp, "--threads"},         {"--threads", "0", osShp},
        {"--threads", "-2", osShp},   {"--threads", "two", osShp},
        {"--threads", "1025", osShp}, {"--threads=", osShp},
        {"--threads", "2x", osShp},   {"--threads", "", osShp},
        {"--threads", "+2", osShp},   {"--threads", osShp}};
    for (const std::vector<std::string> &aosArgs : aoBad)
    {
        SCOPED_TRACE(aosArgs[0] + " " + aosArgs[1]);
        const RunResult run = RunLyrdumpArgs(aosArgs);
        EXPECT_EQ(STOP_STATUS, run.nStatus);
        EXPECT_EQ(THREADS_REFUSED, run.osStderr);
        EXPECT_EQ("", run.osStdout);
    }

    // Without a data set the usage message stands, as with no argument;
    // --help and --version count as the first argument after the option.
    const RunResult usage = RunLyrdumpArgs({"--threads", "2"});
    EXPECT_EQ(STOP_STATUS, usage.nStatus);
    EXPECT_EQ("lyrdump xbase_file\n", usage.osStderr);
    const RunResult help = RunLyrdumpArgs({"--threads", "2", "--help"});
    EXPECT_EQ(0, help.nStatus);
    EXPECT_EQ(0u, help.osStdout.find("Usage: lyrdump"));
    const RunResult version = RunLyrdumpArgs({"--threads=2", "--version"});
    EXPECT_EQ(0, version.nStatus);
    EXPECT_EQ(0u, version.osStdout.find("lyrdump "));
    // A lone "-" is still a path, and so is a word of a "-" and a ".".
    const RunResult dash = RunLyrdumpArgs({"--threads", "2", "-"});
    EXPECT_EQ(STOP_STATUS, dash.nStatus);
    EXPECT_EQ("File name doesnt have an extention", dash.osStderr);
    const RunResult dashDot = RunLyrdumpArgs({"--threads", "2", "-roads.x"});
    EXPECT_EQ(STOP_STATUS, dashDot.nStatus);
    const std::string osNoTable = "Failed to open DBF file";
    EXPECT_EQ(osNoTable,
              dashDot.osStderr.substr(
                  dashDot.osStderr.size() -
                  std::min(dashDot.osStderr.size(), osNoTable.size())));
}

namespace
{

// The run on the records cut at the file end: those are written without
// vertices and named, and the library says nothing about them.
RunResult CutRecordsRun()
{
    RunResult expected;
    expected.nStatus = STOP_STATUS;
    std::string &osDocument = expected.osStdout;
    std::string &osMessages = expected.osStderr;
    osDocument = "<layer>\n";
    int nCut = 0;
    for (int i = 0; i < CUT_RECORDS; i++)
    {
        const std::string osI = std::to_string(i);
        osDocument += "<shp\n\tID='" + osI + "'\n";
        if (i % 3 == 2 && !IsCutRecord(i))
        {
            osDocument += ">\n\t<poly>\n 0.00000 " + osI + ".00000 1.00000 " +
                          std::to_string(i + 1) + ".00000 1.00000 " + osI +
                          ".00000 0.00000 " + osI +
                          ".00000\n\t</poly>\n</shp>\n";
            continue;
        }
        osDocument += "/>\n";
        if (IsCutRecord(i) && ++nCut <= 10)
        {
            osMessages += "Unreadable shape in record " + osI + "\n";
        }
    }
    osDocument += "</layer>\n";
    osMessages += std::to_string(nCut) + " records could not be read in full\n";
    return expected;
}

} // namespace

// The library is never shown bytes it did not read: 10 runs at each thread
// count give the same document, messages and status.
TEST(ThreadsTest, RecordsCutAtTheFileEndGiveTheSameMessagesEveryRun)
{
    TempDir dir;
    const std::string osShp = WriteRecordsCutAtTheEnd(dir);
    const RunResult expected = CutRecordsRun();
    for (const char *pszThreads : {"1", "4", "16"})
    {
        SCOPED_TRACE(pszThreads);
        for (int iRun = 0; iRun < 10; iRun++)
        {
            SCOPED_TRACE(iRun);
            const RunResult run =
                RunLyrdumpArgs({"--threads", pszThreads, osShp});
            ExpectSameRun(expected, run);
        }
    }
}

// Under valgrind, on 16 threads: no byte the library or the program uses
// was never written.
TEST(ThreadsTest, RecordsCutAtTheFileEndUseNoUnwrittenBytes)
{
#if defined(LYRDUMP_SANITIZED_BUILD)
    GTEST_SKIP() << "valgrind cannot run a sanitizer's build";
#endif
    if (RunCommand({"valgrind", "--version"}).nStatus != 0)
    {
        GTEST_SKIP() << "valgrind is not installed";
    }
    TempDir dir;
    const std::string osShp = WriteRecordsCutAtTheEnd(dir);
    // Every byte allocated is given back, the shared files' too.
    const RunResult run = RunCommand({"valgrind", "-q", "--error-exitcode=99",
                                      "--leak-check=full", LYRDUMP_EXE,
                                      "--threads", "16", osShp});
    ExpectSameRun(CutRecordsRun(), run);

    // Text fields of the widest width, every byte of them used.
    TinyLayer wide(SHPT_POINT, {{"NAME", 'C', 254, 0}, {"NOTE", 'C', 254, 0}});
    for (int i = 0; i < 3000; i++)
    {
        wide.AddRecord({std::string(254, static_cast<char>('a' + i % 26)),
                        std::string(254, '&')},
                       {{{static_cast<double>(i), 1.0}}});
    }
    const std::string osWide = wide.Write(dir, "wide");
    const RunResult wideOne = RunLyrdumpArgs({"--threads", "1", osWide});
    ASSERT_EQ(0, wideOne.nStatus);
    for (const char *pszThreads : {"1", "4"})
    {
        SCOPED_TRACE(pszThreads);
        ExpectSameRun(wideOne,
                      RunCommand({"valgrind", "-q", "--error-exitcode=99",
                                  "--leak-check=full", LYRDUMP_EXE, "--threads",
                                  pszThreads, osWide}));
    }
}

// Four records whose shapes the library refuses, then a huge one it refuses
// too, which the writer reads straight to the document: the library's fifth
// message is printed as the four before it, the caps are those of any run.
TEST(ThreadsTest, AHugeBrokenRecordAfterFourOthersHasItsMessage)
{
    TempDir dir;
    Numbers num(7);
    TinyLayer layer(SHPT_POLYGON, {{"ID", 'N', 6, 0}});
    for (int i = 0; i < 6; i++)
    {
        layer.AddRecord({std::to_string(i)},
                        {Ring(num, 3000000, 1000000, i == 4 ? 540000 : 5)});
    }
    const std::string osShp = layer.Write(dir, "broken");
    for (int i = 0; i < 5; i++)
    {
        PatchFile(osShp, RecordOffset(osShp, i) + PART_COUNT_AT,
                  std::string("\x40\x42\x0f\x00", 4));
    }
    for (const char *pszThreads : {"1", "3"})
    {
        SCOPED_TRACE(pszThreads);
        const RunResult run = RunLyrdumpArgs({"--threads", pszThreads, osShp});
        EXPECT_EQ(STOP_STATUS, run.nStatus);
        const std::vector<std::string> aosLines = SplitLines(run.osStderr);
        ASSERT_EQ(11u, aosLines.size()) << run.osStderr;
        for (size_t k = 0; k < 5; k++)
        {
            EXPECT_NE(std::string::npos,
                      aosLines[2 * k].find(" " + std::to_string(k) + ","))
                << aosLines[2 * k];
            EXPECT_EQ("Unreadable shape in record " + std::to_string(k),
                      aosLines[2 * k + 1]);
        }
        EXPECT_EQ("5 records could not be read in full", aosLines[10]);
    }
}

namespace
{

// Enough points for 196 chunks, more than are ever in flight (the threads
// and 64 more), so that every thread comes to wait for a free one.
constexpr int MANY_POINTS = 200000;

const char *const WRITE_FAILED = "Failed to write to standard output\n";

} // namespace

// With a budget smaller than most chunks' text, chunks wait for bytes on
// every run and are let through as the next to write: the same run as on
// one thread, no byte left counted at the end, no hang (a wake-up lost
// there stops the run by its alarm).
TEST(WakeTest, SmallBudgetWritesTheSameRunAtEveryThreadCount)
{
    TempDir dir;
    std::vector<DataSet> aoSets = WriteDataSets(dir);
    aoSets.push_back(
        {"many points", WriteManyPoints(dir, "many", MANY_POINTS), ""});
    for (const DataSet &oSet : aoSets)
    {
        SCOPED_TRACE(oSet.osName);
        const RunResult one = RunLyrdumpArgs({"--threads", "1", oSet.osShp});
        const RunResult full =
            RunLyrdumpArgsToFullDevice({"--threads", "1", oSet.osShp});
        for (const char *pszThreads : {"2", "8"})
        {
            SCOPED_TRACE(pszThreads);
            ExpectSameRun(one, RunSmallBudgetLyrdumpArgs(
                                   {"--threads", pszThreads, oSet.osShp}));
            ExpectSameRun(one, RunSmallChunksLyrdumpArgs(
                                   {"--threads", pszThreads, oSet.osShp}));
            ExpectSameRun(full, RunLyrdumpArgsToFullDeviceWithin(
                                    {"--threads", pszThreads, oSet.osShp},
                                    HANG_SECONDS, true));
        }
        // A hang costs its alarm's time once, not on every set.
        if (HasFailure())
        {
            return;
        }
    }
}

// A reader that pauses: every thread formats until no chunk is free and
// waits; each chunk the writer gives back must wake one, or the walk hangs
// once the chunks in flight are written.
TEST(WakeTest, PausedReaderLetsEveryThreadGoOn)
{
    TempDir dir;
    const std::string osShp = WriteManyPoints(dir, "many", MANY_POINTS);
    const RunResult one = RunLyrdumpArgs({"--threads", "1", osShp});
    ASSERT_EQ(0, one.nStatus);
    for (const bool bSmallBudget : {false, true})
    {
        SCOPED_TRACE(bSmallBudget ? "small budget" : "budget");
        PausedReader reader;
        reader.bSmallBudget = bSmallBudget;
        ExpectSameRun(
            one, RunLyrdumpToPausedReader({"--threads", "4", osShp}, reader));
    }
}

// A reader that goes away after a pause, while every thread waits for a
// free chunk or for bytes: the failed write must wake and stop them all.
TEST(WakeTest, ReaderGoneAfterPauseStopsEveryThread)
{
    TempDir dir;
    const std::string osShp = WriteManyPoints(dir, "many", MANY_POINTS);
    for (const bool bSmallBudget : {false, true})
    {
        SCOPED_TRACE(bSmallBudget ? "small budget" : "budget");
        PausedReader reader;
        reader.bCloseAfterPause = true;
        reader.bSmallBudget = bSmallBudget;
        const RunResult run =
            RunLyrdumpToPausedReader({"--threads", "8", osShp}, reader);
        EXPECT_EQ(STOP_STATUS, run.nStatus);
        EXPECT_EQ(WRITE_FAILED, run.osStderr);
    }
}

// Every write fails over more chunks than are in flight: the stop reaches
// the threads waiting for a free chunk.
TEST(WakeTest, FullDeviceOverManyChunksStopsEveryThread)
{
    TempDir dir;
    const std::string osShp = WriteManyPoints(dir, "many", MANY_POINTS);
    for (const bool bSmallBudget : {false, true})
    {
        SCOPED_TRACE(bSmallBudget ? "small budget" : "budget");
        for (const char *pszThreads : {"2", "4", "8", "64"})
        {
            SCOPED_TRACE(pszThreads);
            const RunResult run = RunLyrdumpArgsToFullDeviceWithin(
                {"--threads", pszThreads, osShp}, HANG_SECONDS, bSmallBudget);
            ASSERT_EQ(STOP_STATUS, run.nStatus);
            EXPECT_EQ(WRITE_FAILED, run.osStderr);
        }
    }
}

// Polygons of 64 to 512 KiB of shape each, so that every thread's first
// read of the shape file is larger than a view's first fill and smaller
// than a read past the buffer: each is read whole, as on one thread.
TEST(ThreadsTest, RecordsOf64To512KiBAreReadWholeOnEveryThread)
{
    TempDir dir;
    Numbers num(11);
    TinyLayer layer(SHPT_POLYGON, {{"ID", 'N', 6, 0}});
    for (int i = 0; i < 40; i++)
    {
        layer.AddRecord({std::to_string(i)}, {Ring(num, 3000000, 1000000,
                                                   num.Between(4200, 32000))});
    }
    const std::string osShp = layer.Write(dir, "mid");
    const RunResult one = RunLyrdumpArgs({"--threads", "1", osShp});
    ASSERT_EQ(0, one.nStatus);
    ASSERT_EQ("", one.osStderr);
    for (const char *pszThreads : {"2", "8", "40"})
    {
        SCOPED_TRACE(pszThreads);
        ExpectSameRun(one, RunLyrdumpArgs({"--threads", pszThreads, osShp}));
    }
}

// Twelve polygons of 250,000 vertices, each a chunk whose text is counted
// at 8 MB, then 30 chunks of null shapes: more than the 64 MiB budget is
// asked for by the chunks in flight, so that the threads wait for bytes on
// the program as built, and are let through as the writer gives them back.
TEST(WakeTest, MoreTextThanTheBudgetInFlight)
{
    TempDir dir;
    Numbers num(17);
    TinyLayer layer(SHPT_POLYGON, {{"ID", 'N', 6, 0}});
    for (int i = 0; i < 12; i++)
    {
        layer.AddRecord({std::to_string(i)},
                        {Ring(num, 3000000, 1000000, 250000)});
    }
    for (int i = 12; i < 12 + 30 * 1024; i++)
    {
        layer.AddRecord({std::to_string(i)}, {});
    }
    const std::string osShp = layer.Write(dir, "budget");
    const RunResult one = RunLyrdumpArgs({"--threads", "1", osShp});
    ASSERT_EQ(0, one.nStatus);
    ASSERT_LT(12u * 4000000u, one.osStdout.size());
    PausedReader reader;
    reader.nPauseSeconds = 1;
    ExpectSameRun(one,
                  RunLyrdumpToPausedReader({"--threads", "8", osShp}, reader));
}
