#include "pipeline.h"

#include "budget.h"
#include "check.h"
#include "libmessages.h"
#include "progress.h"
#include "readhooks.h"
#include "sharing.h"
#include "threads.h"

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <new>

// The walk's byte budget, besides the index. The fuzzing and the
// ThreadSanitizer builds make it small, so that threads wait for it.
#ifndef LYRDUMP_BUDGET_BYTES
#define LYRDUMP_BUDGET_BYTES (64 * 1024 * 1024)
#endif
constexpr uint64_t BUDGET_BYTES = LYRDUMP_BUDGET_BYTES;

// Blocks of at least this many bytes are mapped for themselves.
constexpr int MMAP_THRESHOLD_BYTES = 2 * 1024 * 1024;

// Ends the run when memory ran out during the walk, once every other thread
// has stopped: the document's first nWritten records are written whole, and
// the message says so. It makes no allocation of its own.
static void StopOutOfMemory(DocWriter &doc, int nWritten)
{
    HoldLibraryMessages(nullptr);
    // A file of --output is left as it was however this flush goes.
    Check(FlushDoc(doc) || doc.fp != stdout,
          "Failed to write to standard output\n");
    BreakProgressLine();
    fprintf(stderr, "Out of memory after writing %d records\n", nWritten);
    // The message is out: stop as Check does.
    Check(0, "");
}

// The walk on the calling thread from chunk iChunk on: read, format and
// write each chunk. nUnreadable counts on from the chunks before.
static int WriteRecordsHere(DocWriter &doc, const Layer &layer,
                            const std::vector<int> &anStart, size_t iChunk,
                            int nUnreadable)
{
    const RecordFiles files = {layer.hDBF, layer.hSHP, false};
    Chunk chunk;
    InitChunk(chunk);
    try
    {
        RecordFormat format = MakeRecordFormat(layer.asFields, *layer.psConv,
                                               layer.psExact, layer.psText);
        // What was read before the walk is read again, as the threads
        // would.
        StartReadsUpTo(layer.hSHP->fpSHP, UINT64_MAX);
        StartReadsUpTo(layer.hDBF->fp, UINT64_MAX);
        for (; iChunk + 1 < anStart.size(); iChunk++)
        {
            FormatChunk(chunk, layer, files, format, anStart[iChunk],
                        anStart[iChunk + 1]);
            const bool bWritten =
                WriteChunk(doc, chunk, files, format, nUnreadable);
            TrimChunk(chunk);
            if (!bWritten)
            {
                break;
            }
        }
    }
    catch (const std::bad_alloc &)
    {
        FreeDocWriter(chunk.text);
        StopOutOfMemory(doc, anStart[iChunk]);
    }
    FreeDocWriter(chunk.text);
    return nUnreadable;
}

// What the threads share: the chunks, where each is on its way, the
// writer's place and the bytes held. One mutex guards it all; a chunk is
// touched only by the thread that took it from a list.
struct Pipeline
{
    const Layer *psLayer;
    const std::vector<int> *panStart;
    // The text each chunk is likely to make.
    std::vector<uint64_t> anTextEstimate;
    int nChunks;
    std::mutex mutex;
    // Signalled when a chunk is free, and when the next to write is done.
    std::condition_variable cvFree;
    std::condition_variable cvFormatted;
    std::vector<Chunk *> apsFree;
    // Formatted chunks by sequence number, modulo their count.
    std::vector<Chunk *> apsFormatted;
    int iNextTake;
    int iNextWrite;
    Budget budget;
    bool bStop;
    // Set when a thread ran out of memory: everything stops after the
    // chunks written so far.
    bool bOutOfMemory;
};

// Stops every thread at its next wait.
static void StopPipeline(Pipeline &pipe)
{
    std::lock_guard<std::mutex> lock(pipe.mutex);
    pipe.bStop = true;
    pipe.cvFree.notify_all();
    WakeAllWaitingForBytes(pipe.budget);
    pipe.cvFormatted.notify_all();
}

// Stops every thread because one ran out of memory.
static void StopPipelineForMemory(Pipeline &pipe)
{
    {
        std::lock_guard<std::mutex> lock(pipe.mutex);
        pipe.bOutOfMemory = true;
    }
    StopPipeline(pipe);
}

// WaitForBytes for the chunk, once the text kept by free chunks is given
// back as far as needed. False when the run stops.
static bool WaitForChunkBytes(Pipeline &pipe, const Chunk &chunk,
                              uint64_t nMore)
{
    std::unique_lock<std::mutex> lock(pipe.mutex);
    for (Chunk *psFree : pipe.apsFree)
    {
        if (BytesFit(pipe.budget, nMore))
        {
            break;
        }
        GiveBackBytes(pipe.budget, psFree->text.nCapacity);
        FreeDocWriter(psFree->text);
    }
    return WaitForBytes(pipe.budget, lock, chunk.iSeq, nMore, pipe.iNextWrite,
                        pipe.bStop);
}

// Counts what a chunk's text holds beyond what was counted, or gives back
// what it no longer holds.
static void CountBytes(Pipeline &pipe, uint64_t nCounted, uint64_t nHolds)
{
    if (nCounted != nHolds)
    {
        std::lock_guard<std::mutex> lock(pipe.mutex);
        CountHeldBytes(pipe.budget, nCounted, nHolds);
    }
}

// Formats the chunk's records, each large shape once the budget has room
// for the library's buffers of it. What the text grows by beyond what was
// counted for it is counted after each record. False when the run stops.
static bool FormatWithinBudget(Pipeline &pipe, Chunk &chunk,
                               const RecordFiles &files, RecordFormat &format)
{
    const Layer &layer = *pipe.psLayer;
    while (chunk.nFormatted < chunk.asRecords.size())
    {
        const int iRecord = chunk.iFirst + static_cast<int>(chunk.nFormatted);
        const uint64_t nRead = RecordReadBytes(layer, iRecord);
        const uint64_t nCapacity = chunk.text.nCapacity;
        if (nRead > 0 && !WaitForChunkBytes(pipe, chunk, nRead))
        {
            return false;
        }
        FormatNextRecord(chunk, files, format);
        CountBytes(pipe, nCapacity + nRead, chunk.text.nCapacity);
    }
    return true;
}

// A thread: takes the next chunk and a free chunk to hold it, reads and
// formats its records with the thread's own files and hands it to the
// writer, until no chunk is left.
static void RunWorker(Pipeline &pipe, const RecordFiles files)
{
    const Layer &layer = *pipe.psLayer;
    RecordFormat format = MakeRecordFormat(layer.asFields, *layer.psConv,
                                           layer.psExact, layer.psText);
    std::unique_lock<std::mutex> lock(pipe.mutex);
    while (true)
    {
        pipe.cvFree.wait(lock,
                         [&pipe]
                         {
                             return pipe.bStop ||
                                    pipe.iNextTake >= pipe.nChunks ||
                                    !pipe.apsFree.empty();
                         });
        if (pipe.bStop || pipe.iNextTake >= pipe.nChunks)
        {
            break;
        }
        Chunk *psChunk = pipe.apsFree.back();
        pipe.apsFree.pop_back();
        psChunk->iSeq = pipe.iNextTake++;
        const size_t iSeq = static_cast<size_t>(psChunk->iSeq);
        const int iFirst = (*pipe.panStart)[iSeq];
        const int iEnd = (*pipe.panStart)[iSeq + 1];
        // Room for the text the chunk is likely to make, counted at once.
        const uint64_t nText = pipe.anTextEstimate[iSeq];
        const uint64_t nGrowth = TextGrowth(psChunk->text, nText);
        const bool bCounted =
            TakeBytesNow(pipe.budget, psChunk->iSeq, nGrowth, pipe.iNextWrite);
        lock.unlock();
        if (!bCounted && !WaitForChunkBytes(pipe, *psChunk, nGrowth))
        {
            lock.lock();
            break;
        }
        const uint64_t nCapacity = psChunk->text.nCapacity;
        ReserveText(psChunk->text, static_cast<size_t>(nText));
        CountBytes(pipe, nCapacity + nGrowth, psChunk->text.nCapacity);
        StartChunk(*psChunk, layer, files, iFirst, iEnd);
        const bool bDone =
            psChunk->bHuge || FormatWithinBudget(pipe, *psChunk, files, format);
        EndChunk(*psChunk);
        lock.lock();
        if (!bDone)
        {
            break;
        }
        pipe.apsFormatted[iSeq % pipe.apsFormatted.size()] = psChunk;
        if (psChunk->iSeq == pipe.iNextWrite)
        {
            pipe.cvFormatted.notify_one();
        }
    }
}

// A thread of the walk: RunWorker, and a stop of every thread when it runs
// out of memory.
static void RunWorkerThread(Pipeline &pipe, const RecordFiles files)
{
    try
    {
        RunWorker(pipe, files);
    }
    catch (const std::bad_alloc &)
    {
        StopPipelineForMemory(pipe);
    }
}

// The walk's threads, stopped and joined however the walk ends.
struct WalkThreads
{
    Pipeline &pipe;
    Threads threads;
    ~WalkThreads()
    {
        StopPipeline(pipe);
    }
};

// The writer, on the calling thread: writes the formatted chunks in order,
// a huge record through the layer's own files, and gives each chunk back;
// stops everything after a failed write, and stops when a thread has run
// out of memory. nUnreadable counts the unreadable records written.
static void RunWriter(Pipeline &pipe, DocWriter &doc, int &nUnreadable)
{
    const Layer &layer = *pipe.psLayer;
    const RecordFiles files = {layer.hDBF, layer.hSHP, true};
    RecordFormat format = MakeRecordFormat(layer.asFields, *layer.psConv,
                                           layer.psExact, layer.psText);
    std::unique_lock<std::mutex> lock(pipe.mutex);
    while (pipe.iNextWrite < pipe.nChunks)
    {
        const size_t iSlot =
            static_cast<size_t>(pipe.iNextWrite) % pipe.apsFormatted.size();
        pipe.cvFormatted.wait(lock,
                              [&pipe, iSlot] {
                                  return pipe.apsFormatted[iSlot] != nullptr ||
                                         pipe.bOutOfMemory;
                              });
        if (pipe.bOutOfMemory)
        {
            break;
        }
        Chunk *psChunk = pipe.apsFormatted[iSlot];
        pipe.apsFormatted[iSlot] = nullptr;
        lock.unlock();
        const bool bWritten =
            WriteChunk(doc, *psChunk, files, format, nUnreadable);
        const size_t nFreed = TrimChunk(*psChunk);
        lock.lock();
        GiveBackBytes(pipe.budget, nFreed);
        pipe.iNextWrite++;
        pipe.apsFree.push_back(psChunk);
        pipe.cvFree.notify_one();
        WakeWaitingForBytes(pipe.budget);
        if (!bWritten)
        {
            break;
        }
    }
}

// Makes the pipeline ready for the walk over the chunks anStart plans: the
// text each is likely to make, and as many chunks as may be in flight at
// once, all free, in asChunks.
static void SetUpPipeline(Pipeline &pipe, const Layer &layer,
                          const std::vector<int> &anStart, int nThreads,
                          std::vector<Chunk> &asChunks)
{
    pipe.psLayer = &layer;
    pipe.panStart = &anStart;
    pipe.nChunks = static_cast<int>(anStart.size()) - 1;
    for (size_t i = 0; i + 1 < anStart.size(); i++)
    {
        pipe.anTextEstimate.push_back(
            ChunkTextEstimate(layer, anStart[i], anStart[i + 1]));
    }
    InitBudget(pipe.budget, BUDGET_BYTES);
    const int nInFlight =
        ChunksInFlight(pipe.budget, pipe.anTextEstimate, nThreads);
    asChunks.resize(static_cast<size_t>(nInFlight));
    for (Chunk &chunk : asChunks)
    {
        InitChunk(chunk);
        pipe.apsFree.push_back(&chunk);
    }
    pipe.apsFormatted.assign(asChunks.size(), nullptr);
    pipe.iNextTake = 0;
    pipe.iNextWrite = 0;
    pipe.bStop = false;
    pipe.bOutOfMemory = false;
}

// Starts up to nThreads workers, each with its own handles on the layer's
// files, and writes on the calling thread while they run; every thread is
// stopped and joined before it returns. Returns how many started: with
// none, nothing was read. nUnreadable counts the unreadable records
// written.
static int RunPipeline(Pipeline &pipe, DocWriter &doc, int nThreads,
                       int &nUnreadable)
{
    const Layer &layer = *pipe.psLayer;
    std::vector<std::unique_ptr<SharedFiles>> apoFiles;
    for (int i = 0; i < nThreads; i++)
    {
        apoFiles.push_back(
            std::make_unique<SharedFiles>(layer.hDBF, layer.hSHP));
    }
    int nStarted = 0;
    WalkThreads walk = {pipe, {}};
    // The threads wait for this lock before their first chunk: starting the
    // next thread is not held up by the faults of those running.
    std::unique_lock<std::mutex> lockStart(pipe.mutex);
    for (const std::unique_ptr<SharedFiles> &poFiles : apoFiles)
    {
        const RecordFiles files = {poFiles->hDBF, poFiles->hSHP, true};
        if (files.hSHP == nullptr ||
            !walk.threads.Start([&pipe, files]
                                { RunWorkerThread(pipe, files); }))
        {
            break;
        }
        nStarted++;
    }
    lockStart.unlock();
    if (nStarted > 0)
    {
        try
        {
            RunWriter(pipe, doc, nUnreadable);
        }
        catch (const std::bad_alloc &)
        {
            StopPipelineForMemory(pipe);
        }
    }
    return nStarted;
}

#ifdef LYRDUMP_CHECK_BUDGET
// The tests' build: a whole walk ends with nothing counted but the chunks'
// text. A byte counted and not held, or held and not counted, ends the run
// by its signal.
static void CheckBudgetHeld(const Pipeline &pipe,
                            const std::vector<Chunk> &asChunks)
{
    uint64_t nHeldByChunks = 0;
    for (const Chunk &chunk : asChunks)
    {
        nHeldByChunks += chunk.text.nCapacity;
    }
    if (!pipe.bOutOfMemory && pipe.iNextWrite == pipe.nChunks &&
        nHeldByChunks != pipe.budget.nHeld)
    {
        abort();
    }
}
#endif

int WriteRecords(DocWriter &doc, const Layer &layer, int nThreads)
{
    const std::vector<int> anStart = PlanChunks(layer);
    const int nChunks = static_cast<int>(anStart.size()) - 1;
    if (nThreads <= 1 || nChunks <= 1)
    {
        return WriteRecordsHere(doc, layer, anStart, 0, 0);
    }

    // Blocks this large are the system's own, given back when freed: left to
    // adjust itself, the allocator would keep in each thread's arena the
    // largest text and shape that thread has had.
    mallopt(M_MMAP_THRESHOLD, MMAP_THRESHOLD_BYTES);

    // Nothing is read before the threads are there: without any, the
    // calling thread does it all.
    Pipeline pipe;
    std::vector<Chunk> asChunks;
    SetUpPipeline(pipe, layer, anStart, nThreads, asChunks);
    int nUnreadable = 0;
    const int nStarted = RunPipeline(pipe, doc, nThreads, nUnreadable);
#ifdef LYRDUMP_CHECK_BUDGET
    CheckBudgetHeld(pipe, asChunks);
#endif
    for (Chunk &chunk : asChunks)
    {
        FreeDocWriter(chunk.text);
    }
    if (nStarted == 0)
    {
        return WriteRecordsHere(doc, layer, anStart, 0, 0);
    }
    if (pipe.bOutOfMemory)
    {
        // With the other threads and their chunks gone, the calling thread
        // goes on alone from the first chunk not written, as one thread
        // writes it; the run ends there if memory runs out again.
        asChunks.clear();
        return WriteRecordsHere(doc, layer, anStart,
                                static_cast<size_t>(pipe.iNextWrite),
                                nUnreadable);
    }
    return nUnreadable;
}
