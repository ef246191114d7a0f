#include "pipeline.h"

#include "budget.h"
#include "readhooks.h"
#include "tinylayer.h"

#include <gtest/gtest.h>
#include <shapefil.h>

#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

// A data set of nRecords lines whose coordinates are shifted by dfShift:
// the same layout for every shift, only the digits differ.
std::string WriteShiftedLines(const TempDir &dir, const std::string &osBase,
                              int nRecords, double dfShift)
{
    TinyLayer layer(SHPT_ARC, {{"ID", 'N', 7, 0}, {"NAME", 'C', 12, 0}});
    for (int i = 0; i < nRecords; i++)
    {
        const double d = i + dfShift;
        layer.AddRecord({std::to_string(i), "road " + std::to_string(i % 97)},
                        {{{d, 1}, {d + 0.5, 2}, {d + 1, 3}}});
    }
    return layer.Write(dir, osBase);
}

// What one walk left behind: the document, the messages and the count of
// records not read in full.
struct Walk
{
    std::string osDocument;
    std::string osStderr;
    int nUnreadable = -1;
};

// The data set's files, open as the program opens them.
struct OpenLayer
{
    SAHooks sHooks;
    DBFHandle hDBF = nullptr;
    SHPHandle hSHP = nullptr;
    Projection conv;
    explicit OpenLayer(const std::string &osBase)
    {
        SetupReadHooks(&sHooks);
        hDBF = DBFOpenLL((osBase + ".dbf").c_str(), "rb", &sHooks);
        hSHP = SHPOpenLL((osBase + ".shp").c_str(), "rb", &sHooks);
        if (hSHP != nullptr)
        {
            SHPSetFastModeReadObject(hSHP, 1);
        }
    }
    ~OpenLayer()
    {
        if (hDBF != nullptr)
        {
            DBFClose(hDBF);
        }
        if (hSHP != nullptr)
        {
            SHPClose(hSHP);
        }
    }
    OpenLayer(const OpenLayer &) = delete;
    OpenLayer &operator=(const OpenLayer &) = delete;
};

// Walks the records of files that are already open, on nThreads threads,
// catching what goes to standard error.
Walk WalkOpenLayer(OpenLayer &open, int nThreads)
{
    Walk walk;
    if (open.hDBF == nullptr || open.hSHP == nullptr)
    {
        ADD_FAILURE() << "the data set does not open";
        return walk;
    }
    const Layer layer = {open.hDBF,
                         open.hSHP,
                         DBFGetRecordCount(open.hDBF),
                         ReadFields(open.hDBF),
                         &open.conv,
                         nullptr};
    FILE *fpDoc = tmpfile();
    FILE *fpErr = tmpfile();
    if (fpDoc == nullptr || fpErr == nullptr)
    {
        ADD_FAILURE() << "no temporary file";
        return walk;
    }
    fflush(stderr);
    const int fdSaved = dup(STDERR_FILENO);
    dup2(fileno(fpErr), STDERR_FILENO);
    DocWriter doc = {};
    InitDocWriter(doc, fpDoc);
    walk.nUnreadable = WriteRecords(doc, layer, nThreads);
    FlushDoc(doc);
    FreeDocWriter(doc);
    fflush(stderr);
    dup2(fdSaved, STDERR_FILENO);
    close(fdSaved);
    rewind(fpDoc);
    rewind(fpErr);
    char achBuf[65536];
    size_t nRead = 0;
    while ((nRead = fread(achBuf, 1, sizeof(achBuf), fpDoc)) > 0)
    {
        walk.osDocument.append(achBuf, nRead);
    }
    while ((nRead = fread(achBuf, 1, sizeof(achBuf), fpErr)) > 0)
    {
        walk.osStderr.append(achBuf, nRead);
    }
    fclose(fpDoc);
    fclose(fpErr);
    return walk;
}

// Moves base's four files over target's, as `mv` does.
void MoveDataSet(const std::string &osFrom, const std::string &osTo)
{
    for (const char *pszExt : {".shp", ".shx", ".dbf"})
    {
        ASSERT_EQ(0, rename((osFrom + pszExt).c_str(), (osTo + pszExt).c_str()))
            << osFrom << pszExt;
    }
}

constexpr int SHIFTED_RECORDS = 20000;

// The files are replaced by another data set of the same layout between
// their opening and the walk: every thread reads what was opened.
TEST(PipelineTest, ReplacedDataSetIsReadAsOpenedAtEveryThreadCount)
{
    TempDir dir;
    const std::string osA = dir.Path() + "/a";
    const std::string osB = dir.Path() + "/b";
    WriteShiftedLines(dir, "a", SHIFTED_RECORDS, 0);
    std::string osExpected;
    {
        OpenLayer open(osA);
        osExpected = WalkOpenLayer(open, 1).osDocument;
    }
    ASSERT_NE(std::string::npos,
              osExpected.find("xFrom='19999.00000' yFrom='1.00000'"));
    for (const int nThreads : {1, 2, 8, 64})
    {
        SCOPED_TRACE(nThreads);
        WriteShiftedLines(dir, "a", SHIFTED_RECORDS, 0);
        WriteShiftedLines(dir, "b", SHIFTED_RECORDS, 1000);
        OpenLayer open(osA);
        MoveDataSet(osB, osA);
        const Walk walk = WalkOpenLayer(open, nThreads);
        EXPECT_EQ(0, walk.nUnreadable);
        EXPECT_EQ("", walk.osStderr);
        EXPECT_TRUE(osExpected == walk.osDocument)
            << "the document mixes in the replacement";
    }
}

// Files cut short after they were opened: the records past the cut are
// unreadable, named as such, the same at every thread count, and nothing
// fails harder than that.
TEST(PipelineTest, FilesCutShortAfterOpeningGiveUnreadableRecords)
{
    struct CutCase
    {
        const char *pszCase;
        const char *pszExt;
        const char *pszWhat;
    };
    const CutCase aCases[] = {
        {"shape file", ".shp", "shape"},
        {"table", ".dbf", "attributes"},
    };
    // A record is 8 + 44 + 4 + 48 bytes of shapes and 1 + 7 + 12 of table.
    constexpr long SHAPE_RECORD = 104;
    constexpr long TABLE_RECORD = 20;
    constexpr int KEPT = 12345;
    for (const CutCase &c : aCases)
    {
        SCOPED_TRACE(c.pszCase);
        TempDir dir;
        const std::string osBase = dir.Path() + "/cut";
        std::string osStart;
        Walk one;
        for (const int nThreads : {1, 3, 8, 64})
        {
            SCOPED_TRACE(nThreads);
            WriteShiftedLines(dir, "cut", SHIFTED_RECORDS, 0);
            OpenLayer open(osBase);
            const bool bShapes = std::string(c.pszExt) == ".shp";
            const long nHeader = bShapes ? 100 : open.hDBF->nHeaderLength;
            TruncateFile(osBase + c.pszExt,
                         nHeader +
                             KEPT * (bShapes ? SHAPE_RECORD : TABLE_RECORD));
            const Walk walk = WalkOpenLayer(open, nThreads);
            if (nThreads == 1)
            {
                one = walk;
                EXPECT_EQ(SHIFTED_RECORDS - KEPT, walk.nUnreadable);
                EXPECT_NE(std::string::npos,
                          walk.osStderr.find(std::string("Unreadable ") +
                                             c.pszWhat + " in record " +
                                             std::to_string(KEPT) + "\n"))
                    << walk.osStderr;
                EXPECT_EQ(std::string::npos,
                          walk.osStderr.find(" in record " +
                                             std::to_string(KEPT - 1) + "\n"));
                continue;
            }
            EXPECT_EQ(one.nUnreadable, walk.nUnreadable);
            EXPECT_EQ(one.osStderr, walk.osStderr);
            EXPECT_TRUE(one.osDocument == walk.osDocument);
        }
    }
}

} // namespace

namespace
{

// A record is 8 + 44 + 4 + 48 bytes of shapes and 1 + 7 + 12 of table.
constexpr long SHAPE_RECORD = 104;
constexpr long TABLE_RECORD = 20;

} // namespace

// The last record cut when the files were opened, and the bytes put back
// after: the walk reads no byte past the size at opening, so the record
// stays unreadable with the library's complaint about the short read, as
// when nothing was appended, at every thread count.
TEST(PipelineTest, LastRecordCutAtOpeningStaysCutWhenAppendedTo)
{
    TempDir dir;
    const std::string osBase = dir.Path() + "/grown";
    WriteShiftedLines(dir, "grown", SHIFTED_RECORDS, 0);
    const std::string osWhole = ReadFile(osBase + ".shp");
    const std::string osCut =
        osWhole.substr(0, osWhole.size() - SHAPE_RECORD / 2);
    Walk asOpened;
    {
        WriteFile(osBase + ".shp", osCut);
        OpenLayer open(osBase);
        asOpened = WalkOpenLayer(open, 1);
    }
    EXPECT_EQ(1, asOpened.nUnreadable);
    EXPECT_NE(std::string::npos,
              asOpened.osStderr.find("Unreadable shape in record " +
                                     std::to_string(SHIFTED_RECORDS - 1) +
                                     "\n"))
        << asOpened.osStderr;
    for (const int nThreads : {1, 3, 8})
    {
        SCOPED_TRACE(nThreads);
        WriteFile(osBase + ".shp", osCut);
        OpenLayer open(osBase);
        WriteFile(osBase + ".shp", osWhole);
        const Walk walk = WalkOpenLayer(open, nThreads);
        EXPECT_EQ(asOpened.nUnreadable, walk.nUnreadable);
        EXPECT_EQ(asOpened.osStderr, walk.osStderr);
        EXPECT_TRUE(asOpened.osDocument == walk.osDocument)
            << "the bytes appended after the opening were read";
    }
}

// Records whose table and shape are both cut after the opening: each
// message the library gives about them comes out whole, in order, the same
// at every thread count.
TEST(PipelineTest, RecordsWithTableAndShapeBothCutHaveEveryMessage)
{
    TempDir dir;
    const std::string osBase = dir.Path() + "/both";
    constexpr int KEPT = 19990;
    Walk one;
    for (const int nThreads : {1, 3, 8})
    {
        SCOPED_TRACE(nThreads);
        WriteShiftedLines(dir, "both", SHIFTED_RECORDS, 0);
        OpenLayer open(osBase);
        TruncateFile(osBase + ".shp", 100 + KEPT * SHAPE_RECORD);
        TruncateFile(osBase + ".dbf",
                     open.hDBF->nHeaderLength + KEPT * TABLE_RECORD);
        const Walk walk = WalkOpenLayer(open, nThreads);
        EXPECT_EQ(SHIFTED_RECORDS - KEPT, walk.nUnreadable);
        for (const std::string &osLine : SplitLines(walk.osStderr))
        {
            EXPECT_NE("", osLine) << walk.osStderr;
        }
        if (nThreads == 1)
        {
            // The first two records each have the table's message, then
            // the shape's, then ours; the library's cap of five then holds.
            one = walk;
            const std::vector<std::string> aosLines = SplitLines(walk.osStderr);
            ASSERT_LE(6u, aosLines.size()) << walk.osStderr;
            for (size_t k = 0; k < 2; k++)
            {
                EXPECT_EQ("fread(20) failed on DBF file.", aosLines[3 * k]);
                EXPECT_NE(std::string::npos,
                          aosLines[3 * k + 1].find("from .shp file"))
                    << aosLines[3 * k + 1];
                EXPECT_EQ("Unreadable attributes in record " +
                              std::to_string(KEPT + static_cast<int>(k)),
                          aosLines[3 * k + 2]);
            }
            continue;
        }
        EXPECT_EQ(one.osStderr, walk.osStderr);
        EXPECT_TRUE(one.osDocument == walk.osDocument);
    }
}

namespace
{

// A thread that waits for bytes for chunk iSeq of the budget, as a worker
// does, with the walk's lock, place and stop flag.
struct BudgetWait
{
    bool bTaken = false;
    std::thread thread;
    BudgetWait(Budget &budget, std::mutex &mutex, int iSeq, uint64_t nMore,
               const int &iNextWrite, const bool &bStop)
        : thread(
              [this, &budget, &mutex, iSeq, nMore, &iNextWrite, &bStop]
              {
                  std::unique_lock<std::mutex> lock(mutex);
                  bTaken = WaitForBytes(budget, lock, iSeq, nMore, iNextWrite,
                                        bStop);
              })
    {
    }
};

// Returns, with the lock held, once nWaiting threads wait for bytes.
std::unique_lock<std::mutex> LockWithWaiting(Budget &budget, std::mutex &mutex,
                                             size_t nWaiting)
{
    std::unique_lock<std::mutex> lock(mutex);
    while (budget.asWaiting.size() != nWaiting)
    {
        lock.unlock();
        std::this_thread::yield();
        lock.lock();
    }
    return lock;
}

} // namespace

// Bytes go to the earliest chunk that waits for them, never to a later one
// that asks while it waits, and the chunk the writer waits for takes what it
// needs whatever the budget holds.
TEST(BudgetTest, TheEarliestChunkIsServedFirstAndTheWritersAlways)
{
    Budget budget;
    InitBudget(budget, 100);
    std::mutex mutex;
    int iNextWrite = 0;
    bool bStop = false;
    EXPECT_TRUE(TakeBytesNow(budget, 0, 90, iNextWrite));
    EXPECT_FALSE(TakeBytesNow(budget, 7, 20, iNextWrite));
    EXPECT_TRUE(TakeBytesNow(budget, 7, 5, iNextWrite));
    EXPECT_EQ(95u, budget.nHeld);

    BudgetWait later(budget, mutex, 5, 30, iNextWrite, bStop);
    BudgetWait earlier(budget, mutex, 3, 30, iNextWrite, bStop);
    {
        std::unique_lock<std::mutex> lock = LockWithWaiting(budget, mutex, 2);
        // One byte fits, but chunks wait before it.
        EXPECT_FALSE(TakeBytesNow(budget, 9, 1, iNextWrite));
        // Room for one of the two: the earlier takes it.
        CountHeldBytes(budget, 35, 0);
    }
    {
        std::unique_lock<std::mutex> lock = LockWithWaiting(budget, mutex, 1);
        EXPECT_EQ(5, budget.asWaiting[0].iSeq);
        EXPECT_EQ(90u, budget.nHeld);
        // The writer reaches chunk 5: it takes its bytes past the limit.
        iNextWrite = 5;
        WakeWaitingForBytes(budget);
    }
    later.thread.join();
    EXPECT_TRUE(later.bTaken);
    {
        // Had the later chunk been served first, the earlier would wait.
        std::lock_guard<std::mutex> lock(mutex);
        bStop = true;
        WakeAllWaitingForBytes(budget);
    }
    earlier.thread.join();
    EXPECT_TRUE(earlier.bTaken);
    EXPECT_EQ(120u, budget.nHeld);
    EXPECT_TRUE(TakeBytesNow(budget, 5, 50, iNextWrite));
    EXPECT_EQ(170u, budget.nHeld);
}

// A stop wakes every waiter, which takes nothing.
TEST(BudgetTest, AStopEndsEveryWait)
{
    Budget budget;
    InitBudget(budget, 100);
    std::mutex mutex;
    const int iNextWrite = 0;
    bool bStop = false;
    EXPECT_TRUE(TakeBytesNow(budget, 0, 100, iNextWrite));
    BudgetWait first(budget, mutex, 1, 10, iNextWrite, bStop);
    BudgetWait second(budget, mutex, 2, 10, iNextWrite, bStop);
    {
        std::unique_lock<std::mutex> lock = LockWithWaiting(budget, mutex, 2);
        bStop = true;
        WakeAllWaitingForBytes(budget);
    }
    first.thread.join();
    second.thread.join();
    EXPECT_FALSE(first.bTaken);
    EXPECT_FALSE(second.bTaken);
    EXPECT_TRUE(budget.asWaiting.empty());
}

// The chunks in flight: one a thread and 64 spares, no more than half the
// budget holds at their likely size (at least 4 KiB), at least two, and no
// more than there are.
TEST(BudgetTest, ChunksInFlightKeepHalfTheBudgetForTheUnusualChunk)
{
    struct InFlightCase
    {
        const char *pszCase;
        size_t nChunks;
        uint64_t nText;
        int nThreads;
        int nInFlight;
    };
    const InFlightCase aCases[] = {
        {"small text: threads and spares", 1000, 1024, 8, 72},
        {"1 MiB a chunk: 32 in 64 MiB", 1000, 1 << 20, 16, 32},
        {"fewer chunks than that", 10, 1024, 8, 10},
        {"text past the budget: two", 100, 64 << 20, 8, 2},
    };
    Budget budget;
    InitBudget(budget, 64 << 20);
    for (const InFlightCase &c : aCases)
    {
        SCOPED_TRACE(c.pszCase);
        const std::vector<uint64_t> anText(c.nChunks, c.nText);
        EXPECT_EQ(c.nInFlight, ChunksInFlight(budget, anText, c.nThreads));
    }
}
