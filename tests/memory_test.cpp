// Runs that run out of memory, under an address-space limit from the
// smallest in which the program starts at all to one where it has plenty:
// each ends as the run without a limit does, or with one message and
// status -1, its document cut after whole records; never by a signal.

#include "runtool.h"
#include "tinylayer.h"

#include <gtest/gtest.h>
#include <shapefil.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

constexpr int STOP_STATUS = 255;
constexpr unsigned long MIB = 1024 * 1024;
constexpr int RECORDS = 200;

// A closed ring of nVertices on a grid, shifted by i.
TinyPart GridRing(int i, int nVertices)
{
    TinyPart oRing;
    for (int k = 0; k + 1 < nVertices; k++)
    {
        oRing.push_back(
            {static_cast<double>(k % 1000 + i), static_cast<double>(k / 1000)});
    }
    oRing.push_back(oRing.front());
    return oRing;
}

// Polygons of 100 vertices, some 40 to a chunk, but record 100 has a second
// ring of 600,000 vertices, which the library reads and the document leaves
// out, and record 150 a first ring of 200,000: the walk needs little memory,
// then tens of MiB at each of the two.
std::string WriteRingsOfThreeSizes(const TempDir &dir)
{
    TinyLayer layer(SHPT_POLYGON, {{"ID", 'N', 6, 0}});
    for (int i = 0; i < RECORDS; i++)
    {
        std::vector<TinyPart> aoRings = {GridRing(i, i == 150 ? 200000 : 100)};
        if (i == 100)
        {
            aoRings.push_back(GridRing(i, 600000));
        }
        layer.AddRecord({std::to_string(i)}, aoRings);
    }
    return layer.Write(dir, "rings");
}

// The smallest address space, to 64 KiB, in which the program converts
// the one-record data set osShp; in less the loader or the C++ runtime fail
// before the program runs. A conversion, not --version, which needs less:
// in the space --version takes, the runtime can lack its reserve for
// throwing, and a failed allocation aborts the run instead of ending it.
unsigned long StartingSpace(const std::string &osShp)
{
    constexpr unsigned long STEP = 64 * 1024;
    for (unsigned long n = 1; n <= 256; n++)
    {
        if (RunLyrdumpArgsWithin({"--threads", "1", osShp}, n * MIB).nStatus ==
            0)
        {
            unsigned long nSpace = n * MIB;
            while (
                nSpace > (n - 1) * MIB &&
                RunLyrdumpArgsWithin({"--threads", "1", osShp}, nSpace - STEP)
                        .nStatus == 0)
            {
                nSpace -= STEP;
            }
            return nSpace;
        }
    }
    ADD_FAILURE() << "lyrdump does not start in 256 MiB";
    return 256 * MIB;
}

// The document's text before record iRecord: its opening line and the
// elements of the records before.
std::string DocumentBefore(const std::string &osDocument, int iRecord)
{
    size_t iAt = 0;
    for (int i = 0; i <= iRecord; i++)
    {
        iAt = osDocument.find("<shp\n", iAt + 1);
        if (iAt == std::string::npos)
        {
            return osDocument.substr(0, osDocument.rfind("</layer>\n"));
        }
    }
    return osDocument.substr(0, iAt);
}

// The N of "Out of memory after writing N records\n", or -1 when the text
// is not that message.
int RecordsWrittenBefore(const std::string &osMessage)
{
    const std::string osOpening = "Out of memory after writing ";
    const std::string osEnd = " records\n";
    if (osMessage.compare(0, osOpening.size(), osOpening) != 0 ||
        osMessage.size() <= osOpening.size() + osEnd.size() ||
        osMessage.compare(osMessage.size() - osEnd.size(), osEnd.size(),
                          osEnd) != 0)
    {
        return -1;
    }
    const std::string osDigits = osMessage.substr(
        osOpening.size(), osMessage.size() - osOpening.size() - osEnd.size());
    if (osDigits.find_first_not_of("0123456789") != std::string::npos)
    {
        return -1;
    }
    return atoi(osDigits.c_str());
}

// Expects the run to be the whole run's, its document compared as bytes.
void ExpectSameRunAsWhole(const RunResult &whole, const RunResult &run)
{
    EXPECT_EQ(whole.nStatus, run.nStatus);
    EXPECT_EQ(whole.osStderr, run.osStderr);
    EXPECT_TRUE(whole.osStdout == run.osStdout)
        << run.osStdout.size() << " bytes written, " << whole.osStdout.size()
        << " expected";
}

} // namespace

// Under ASan or TSan the shadow memory alone is far beyond any of these
// limits, so those builds leave the test out.
TEST(MemoryTest, RunningOutOfMemoryEndsWithOneMessageAtEveryThreadCount)
{
#if defined(LYRDUMP_SANITIZED_BUILD)
    GTEST_SKIP() << "a sanitizer's shadow memory needs more address space "
                    "than any limit here";
#endif
    TempDir dir;
    const std::string osShp = WriteRingsOfThreeSizes(dir);
    const RunResult whole = RunLyrdumpArgs({"--threads", "1", osShp});
    ASSERT_EQ(0, whole.nStatus);
    ASSERT_EQ("", whole.osStderr);
    ASSERT_EQ(0u, whole.osStdout.find("<layer>\n<shp\n\tID='0'\n"));
    ASSERT_EQ(whole.osStdout.size() - 9, whole.osStdout.rfind("</layer>\n"));
    ASSERT_EQ(DocumentBefore(whole.osStdout, RECORDS).size(),
              whole.osStdout.size() - 9);
    ASSERT_EQ("<shp\n\tID='199'\n",
              whole.osStdout.substr(
                  DocumentBefore(whole.osStdout, RECORDS - 1).size(), 15));

    TempDir tinyDir;
    TinyLayer tiny(SHPT_POLYGON, {{"ID", 'N', 6, 0}});
    tiny.AddRecord({"0"}, {GridRing(0, 100)});
    const unsigned long nStart = StartingSpace(tiny.Write(tinyDir, "tiny"));
    // Close above the start, then every 4 MiB up to 160 MiB above it, where
    // the run fails at all kinds of places, then ample room.
    std::vector<unsigned long> anAbove = {0, 64 * 1024, 256 * 1024, MIB,
                                          2 * MIB};
    for (unsigned long n = 4; n <= 160; n += 4)
    {
        anAbove.push_back(n * MIB);
    }
    anAbove.push_back(256 * MIB);
    anAbove.push_back(512 * MIB);
    int nCut = 0;
    // The limits in which one thread writes the whole document. With 8 MiB
    // more, the threads, once one has run out of memory, leave the calling
    // thread room to go on alone and finish: what they leave behind (the
    // heap's high mark, their stacks) is less than that. Joined threads'
    // stacks of 8 MiB each once took all of it.
    constexpr unsigned long FALLBACK_MARGIN = 8 * MIB;
    std::vector<bool> abWholeOnOne;
    // On two threads the one reader reads with the first files, which the
    // calling thread goes on with once the threads have stopped.
    for (const char *pszThreads : {"1", "2", "4", "8", "16"})
    {
        SCOPED_TRACE(pszThreads);
        int nStopped = 0;
        int nWhole = 0;
        for (size_t iAbove = 0; iAbove < anAbove.size(); iAbove++)
        {
            const unsigned long nAbove = anAbove[iAbove];
            SCOPED_TRACE(std::to_string(nAbove / 1024) +
                         " KiB above the start");
            const RunResult run = RunLyrdumpArgsWithin(
                {"--threads", pszThreads, osShp}, nStart + nAbove);
            if (std::string(pszThreads) == "1")
            {
                abWholeOnOne.push_back(run.nStatus == 0);
            }
            else
            {
                for (size_t iBelow = 0; iBelow < iAbove; iBelow++)
                {
                    if (abWholeOnOne[iBelow] &&
                        anAbove[iBelow] + FALLBACK_MARGIN <= nAbove)
                    {
                        EXPECT_EQ(0, run.nStatus) << run.osStderr;
                        break;
                    }
                }
            }
            if (run.nStatus == 0)
            {
                EXPECT_EQ("", run.osStderr);
                EXPECT_TRUE(whole.osStdout == run.osStdout);
                nWhole++;
                continue;
            }
            EXPECT_EQ(STOP_STATUS, run.nStatus) << run.osStderr;
            nStopped++;
            if (run.osStderr == "Out of memory\n")
            {
                EXPECT_EQ("", run.osStdout);
                continue;
            }
            const int nWritten = RecordsWrittenBefore(run.osStderr);
            ASSERT_GE(nWritten, 0) << run.osStderr;
            EXPECT_LT(nWritten, RECORDS);
            EXPECT_TRUE(DocumentBefore(whole.osStdout, nWritten) ==
                        run.osStdout)
                << run.osStdout.size() << " bytes written, "
                << DocumentBefore(whole.osStdout, nWritten).size()
                << " expected";
            if (nWritten > 0)
            {
                nCut++;
            }
        }
        EXPECT_GT(nStopped, 0);
        EXPECT_GT(nWhole, 0);
    }
    EXPECT_GT(nCut, 0);
}

// The rings with the index entries of twelve records before the large ones
// pointing past the shape file's end: they are unreadable, and counted, on
// whichever thread writes them.
TEST(MemoryTest, UnreadableRecordsStayCountedWhenTheWalkGoesOnAlone)
{
#if defined(LYRDUMP_SANITIZED_BUILD)
    GTEST_SKIP() << "a sanitizer's shadow memory needs more address space "
                    "than any limit here";
#endif
    TempDir dir;
    const std::string osShp = WriteRingsOfThreeSizes(dir);
    const std::string osShx = osShp.substr(0, osShp.size() - 4) + ".shx";
    for (int i = 10; i < 22; i++)
    {
        PatchFile(osShx, 100 + 8L * i, BigEndian32(0x40000000));
    }
    const RunResult whole = RunLyrdumpArgs({"--threads", "1", osShp});
    ASSERT_EQ(STOP_STATUS, whole.nStatus);
    ASSERT_EQ("12 records could not be read in full\n",
              whole.osStderr.substr(whole.osStderr.rfind("12 records")));

    TempDir tinyDir;
    TinyLayer tiny(SHPT_POLYGON, {{"ID", 'N', 6, 0}});
    tiny.AddRecord({"0"}, {GridRing(0, 100)});
    const unsigned long nStart = StartingSpace(tiny.Write(tinyDir, "tiny"));
    int nWhole = 0;
    int nStopped = 0;
    for (unsigned long n = 0; n <= 160; n += 4)
    {
        SCOPED_TRACE(std::to_string(n) + " MiB above the start");
        const RunResult run =
            RunLyrdumpArgsWithin({"--threads", "4", osShp}, nStart + n * MIB);
        if (run.osStderr.find("Out of memory") != std::string::npos)
        {
            nStopped++;
            continue;
        }
        nWhole++;
        ExpectSameRunAsWhole(whole, run);
    }
    EXPECT_GT(nStopped, 0);
    EXPECT_GT(nWhole, 0);
}

// In the spaces just above what --version needs, a conversion runs out of
// memory before the runtime has made its own reserve for throwing: the run
// aborted with status 134 ("terminate called without an active
// exception"). Each limit from there up to a MiB more ends the run whole,
// or with the one message and status -1.
TEST(MemoryTest, TightestSpacesStopWithTheMessageInsteadOfAborting)
{
#if defined(LYRDUMP_SANITIZED_BUILD)
    GTEST_SKIP() << "a sanitizer's shadow memory needs more address space "
                    "than any limit here";
#endif
    constexpr unsigned long STEP = 8 * 1024;
    TempDir dir;
    TinyLayer layer(SHPT_POINT, {{"NAME", 'C', 8, 0}});
    layer.AddRecord({"ONE"}, {{{1.0, 2.0}}});
    const std::string osShp = layer.Write(dir, "one");
    // The smallest space, to STEP, in which --version answers.
    unsigned long nLow = MIB;
    unsigned long nHigh = 256 * MIB;
    ASSERT_EQ(0, RunLyrdumpArgsWithin({"--version"}, nHigh).nStatus);
    while (nHigh - nLow > STEP)
    {
        const unsigned long nMiddle = (nLow + nHigh) / 2 / STEP * STEP;
        if (RunLyrdumpArgsWithin({"--version"}, nMiddle).nStatus == 0)
        {
            nHigh = nMiddle;
        }
        else
        {
            nLow = nMiddle;
        }
    }
    for (const char *pszThreads : {"1", "4"})
    {
        for (unsigned long nSpace = nHigh; nSpace <= nHigh + MIB;
             nSpace += STEP)
        {
            SCOPED_TRACE(std::to_string(nSpace) + " bytes, " + pszThreads +
                         " threads");
            const RunResult run =
                RunLyrdumpArgsWithin({"--threads", pszThreads, osShp}, nSpace);
            if (run.nStatus == 0)
            {
                EXPECT_EQ("", run.osStderr);
                continue;
            }
            EXPECT_EQ(STOP_STATUS, run.nStatus) << run.osStderr;
            EXPECT_EQ(0u, run.osStderr.rfind("Out of memory", 0))
                << run.osStderr;
        }
    }
}

// The library's own "Not enough memory" when it opens an index too large
// for the space left passes to standard error, ahead of the stop on the
// shape file: only one that comes while a shape is read is the run's to
// report. The index lists 500,000 records of a shape file (sparse) that
// can hold them; its arrays take some MiB more than the space has.
TEST(MemoryTest, LibraryMessageOnAnIndexTooLargeToAllocatePasses)
{
#if defined(LYRDUMP_SANITIZED_BUILD)
    GTEST_SKIP() << "a sanitizer's shadow memory needs more address space "
                    "than any limit here";
#endif
    constexpr uint32_t RECORDS_LISTED = 500000;
    TempDir dir;
    TinyLayer layer(SHPT_POINT, {{"NAME", 'C', 8, 0}});
    layer.AddRecord({"ONE"}, {{{1.0, 2.0}}});
    const std::string osShp = layer.Write(dir, "listed");
    const unsigned long nSpace = StartingSpace(osShp) + 2 * MIB;
    const std::string osIndex = dir.Path() + "/listed.shx";
    // The header's file length counts 16-bit words, big-endian.
    auto BigEndian = [](uint32_t nValue)
    {
        std::string osBytes;
        for (int iShift = 24; iShift >= 0; iShift -= 8)
        {
            osBytes += static_cast<char>((nValue >> iShift) & 0xFF);
        }
        return osBytes;
    };
    std::string osIndexBytes = ReadFile(osIndex).substr(0, 100);
    osIndexBytes.replace(24, 4, BigEndian((100 + 8 * RECORDS_LISTED) / 2));
    for (uint32_t i = 0; i < RECORDS_LISTED; i++)
    {
        osIndexBytes += BigEndian((100 + 12 * i) / 2) + BigEndian(2);
    }
    WriteFile(osIndex, osIndexBytes);
    std::string osShapeHeader = ReadFile(osShp).substr(0, 100);
    const uint32_t nShapeBytes = 100 + 12 * RECORDS_LISTED;
    osShapeHeader.replace(24, 4, BigEndian(nShapeBytes / 2));
    WriteFile(osShp, osShapeHeader);
    ASSERT_EQ(0, truncate(osShp.c_str(), nShapeBytes));

    const RunResult run =
        RunLyrdumpArgsWithin({"--threads", "1", osShp}, nSpace);
    EXPECT_EQ(STOP_STATUS, run.nStatus);
    EXPECT_EQ(0u, run.osStderr.rfind("Not enough memory", 0)) << run.osStderr;
    const std::string osStop = "Failed to open SHP file";
    EXPECT_TRUE(run.osStderr.size() > osStop.size() &&
                run.osStderr.compare(run.osStderr.size() - osStop.size(),
                                     osStop.size(), osStop) == 0)
        << run.osStderr;
    EXPECT_EQ("", run.osStdout);
}
