#include "pipeline.h"

#include "check.h"
#include "libmessages.h"
#include "progress.h"
#include "readhooks.h"
#include "sharing.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <new>
#include <pthread.h>

// The text of the chunks, and the library's buffers while a large shape is
// read, stay within this many bytes besides the index; a chunk that would
// pass it waits until it is the next to write. The fuzzing and the
// ThreadSanitizer builds make it small, so that threads wait for it.
#ifndef LYRDUMP_BUDGET_BYTES
#define LYRDUMP_BUDGET_BYTES (64 * 1024 * 1024)
#endif
constexpr uint64_t BUDGET_BYTES = LYRDUMP_BUDGET_BYTES;

// Blocks of at least this many bytes are mapped for themselves.
constexpr int MMAP_THRESHOLD_BYTES = 2 * 1024 * 1024;

// Chunks beyond one for each thread: room for many to wait for the writer
// while a slower one before them is finished, as when a thread is
// preempted on a busy machine.
constexpr int SPARE_CHUNKS = 64;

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

// A thread waiting for bytes for chunk iSeq, and where it is woken.
struct BytesWaiter
{
    int iSeq;
    std::condition_variable *pcvWake;
};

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
    // The chunks that wait for bytes: the earliest is served first, and
    // woken alone.
    std::vector<BytesWaiter> asWaiting;
    std::vector<Chunk *> apsFree;
    // Formatted chunks by sequence number, modulo their count.
    std::vector<Chunk *> apsFormatted;
    int iNextTake;
    int iNextWrite;
    // The capacity of every chunk's text, and the library's buffers of the
    // large shapes being read.
    uint64_t nHeld;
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
    for (const BytesWaiter &sWaiter : pipe.asWaiting)
    {
        sWaiter.pcvWake->notify_one();
    }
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

// Each thread's stack. A worker uses under 10 KiB of it; the sanitizers'
// frames and their own runtime take several times more. Left at the
// default (8 MiB), the stacks of joined threads stay mapped in the C
// library's cache, and a run that ran out of memory on many threads has no
// room left to go on alone.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t THREAD_STACK_BYTES = 4 * 1024 * 1024;
#else
constexpr size_t THREAD_STACK_BYTES = 256 * 1024;
#endif

// A thread's start: runs the function it was given, and deletes it.
static void *RunThread(void *pvRun)
{
    const std::unique_ptr<std::function<void()>> poRun(
        static_cast<std::function<void()> *>(pvRun));
    (*poRun)();
    return nullptr;
}

// Threads that are stopped and joined when the object goes.
struct Threads
{
    Pipeline &pipe;
    std::vector<pthread_t> aThreads;
    explicit Threads(Pipeline &pipeIn) : pipe(pipeIn)
    {
    }
    ~Threads()
    {
        StopPipeline(pipe);
        for (const pthread_t &thread : aThreads)
        {
            pthread_join(thread, nullptr);
        }
    }
    Threads(const Threads &) = delete;
    Threads &operator=(const Threads &) = delete;

    // Starts a thread running fnRun on a small stack; false when the system
    // has no thread or no memory to give, which leaves the run with fewer.
    // A thread that runs out of memory stops them all.
    bool Start(const std::function<void()> &fnRun)
    {
        try
        {
            aThreads.reserve(aThreads.size() + 1);
            Pipeline &pipeRun = pipe;
            auto poRun = std::make_unique<std::function<void()>>(
                [&pipeRun, fnRun]
                {
                    try
                    {
                        fnRun();
                    }
                    catch (const std::bad_alloc &)
                    {
                        StopPipelineForMemory(pipeRun);
                    }
                });
            pthread_attr_t attr;
            if (pthread_attr_init(&attr) != 0)
            {
                return false;
            }
            pthread_t thread;
            const bool bStarted =
                pthread_attr_setstacksize(&attr, THREAD_STACK_BYTES) == 0 &&
                pthread_create(&thread, &attr, RunThread, poRun.get()) == 0;
            pthread_attr_destroy(&attr);
            if (!bStarted)
            {
                return false;
            }
            poRun.release();
            aThreads.push_back(thread);
        }
        catch (const std::bad_alloc &)
        {
            return false;
        }
        return true;
    }
};

// The waiter for the earliest chunk, the one to serve next.
static std::vector<BytesWaiter>::iterator EarliestWaiter(Pipeline &pipe)
{
    return std::min_element(pipe.asWaiting.begin(), pipe.asWaiting.end(),
                            [](const BytesWaiter &a, const BytesWaiter &b)
                            { return a.iSeq < b.iSeq; });
}

// Wakes the thread that waits for bytes for the earliest chunk, if any.
static void WakeWaitingForBytes(Pipeline &pipe)
{
    if (!pipe.asWaiting.empty())
    {
        EarliestWaiter(pipe)->pcvWake->notify_one();
    }
}

// Waits until the chunk may hold nMore bytes more: once they fit the
// budget and no earlier chunk waits for bytes, or as soon as it is the next
// to write. The text kept by free chunks is given back first. False when
// the run stops.
static bool WaitForBytes(Pipeline &pipe, const Chunk &chunk, uint64_t nMore)
{
    std::unique_lock<std::mutex> lock(pipe.mutex);
    for (Chunk *psFree : pipe.apsFree)
    {
        if (pipe.nHeld + nMore <= BUDGET_BYTES)
        {
            break;
        }
        pipe.nHeld -= psFree->text.nCapacity;
        FreeDocWriter(psFree->text);
    }
    std::condition_variable cvWake;
    pipe.asWaiting.push_back({chunk.iSeq, &cvWake});
    cvWake.wait(lock,
                [&pipe, &chunk, nMore]
                {
                    return pipe.bStop || chunk.iSeq == pipe.iNextWrite ||
                           (pipe.nHeld + nMore <= BUDGET_BYTES &&
                            chunk.iSeq == EarliestWaiter(pipe)->iSeq);
                });
    pipe.asWaiting.erase(std::find_if(pipe.asWaiting.begin(),
                                      pipe.asWaiting.end(),
                                      [&chunk](const BytesWaiter &sWaiter)
                                      { return sWaiter.iSeq == chunk.iSeq; }));
    pipe.nHeld += nMore;
    WakeWaitingForBytes(pipe);
    return !pipe.bStop;
}

// Counts what a chunk's text holds beyond what was counted, or gives back
// what it no longer holds.
static void CountBytes(Pipeline &pipe, uint64_t nCounted, uint64_t nHolds)
{
    if (nCounted != nHolds)
    {
        std::lock_guard<std::mutex> lock(pipe.mutex);
        pipe.nHeld = pipe.nHeld + nHolds - nCounted;
        if (nHolds < nCounted)
        {
            WakeWaitingForBytes(pipe);
        }
    }
}

// How many bytes the text's buffer grows by to hold nText bytes more (see
// ReserveText).
static uint64_t TextGrowth(const DocWriter &text, uint64_t nText)
{
    if (nText <= text.nCapacity - text.nUsed)
    {
        return 0;
    }
    return text.nUsed + nText - text.nCapacity;
}

// Counts nMore bytes for the chunk now if they fit the budget and no chunk
// waits for bytes, or the chunk is the next to write; false if it must
// wait for them. With the lock held.
static bool TakeBytesNow(Pipeline &pipe, const Chunk &chunk, uint64_t nMore)
{
    if ((pipe.nHeld + nMore <= BUDGET_BYTES && pipe.asWaiting.empty()) ||
        chunk.iSeq == pipe.iNextWrite)
    {
        pipe.nHeld += nMore;
        return true;
    }
    return false;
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
        if (nRead > 0 && !WaitForBytes(pipe, chunk, nRead))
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
        const bool bCounted = TakeBytesNow(pipe, *psChunk, nGrowth);
        lock.unlock();
        if (!bCounted && !WaitForBytes(pipe, *psChunk, nGrowth))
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
        pipe.nHeld -= nFreed;
        pipe.iNextWrite++;
        pipe.apsFree.push_back(psChunk);
        pipe.cvFree.notify_one();
        WakeWaitingForBytes(pipe);
        if (!bWritten)
        {
            break;
        }
    }
}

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
    pipe.psLayer = &layer;
    pipe.panStart = &anStart;
    pipe.nChunks = nChunks;
    for (size_t i = 0; i + 1 < anStart.size(); i++)
    {
        pipe.anTextEstimate.push_back(
            ChunkTextEstimate(layer, anStart[i], anStart[i + 1]));
    }
    // No more chunks than half the budget holds at the size they are likely
    // to take, however many threads: the budget is for the unusual chunk.
    uint64_t nTotalText = 0;
    for (const uint64_t nText : pipe.anTextEstimate)
    {
        nTotalText += nText;
    }
    const uint64_t nMeanText = std::max<uint64_t>(
        4096, 2 * nTotalText / static_cast<uint64_t>(nChunks));
    const int nByBudget = static_cast<int>(
        std::min<uint64_t>(BUDGET_BYTES / nMeanText, INT32_MAX));
    const int nInFlight =
        std::min({nChunks, nThreads + SPARE_CHUNKS, std::max(2, nByBudget)});
    std::vector<Chunk> asChunks(static_cast<size_t>(nInFlight));
    for (Chunk &chunk : asChunks)
    {
        InitChunk(chunk);
        pipe.apsFree.push_back(&chunk);
    }
    pipe.apsFormatted.assign(asChunks.size(), nullptr);
    pipe.iNextTake = 0;
    pipe.iNextWrite = 0;
    pipe.nHeld = 0;
    pipe.bStop = false;
    pipe.bOutOfMemory = false;

    int nUnreadable = 0;
    int nStarted = 0;
    {
        std::vector<std::unique_ptr<SharedFiles>> apoFiles;
        for (int i = 0; i < nThreads; i++)
        {
            apoFiles.push_back(
                std::make_unique<SharedFiles>(layer.hDBF, layer.hSHP));
        }
        Threads threads(pipe);
        // The threads wait for this lock before their first chunk: starting
        // the next thread is not held up by the faults of those running.
        std::unique_lock<std::mutex> lockStart(pipe.mutex);
        for (const std::unique_ptr<SharedFiles> &poFiles : apoFiles)
        {
            const RecordFiles files = {poFiles->hDBF, poFiles->hSHP, true};
            if (files.hSHP == nullptr ||
                !threads.Start([&pipe, files] { RunWorker(pipe, files); }))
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
    }
#ifdef LYRDUMP_CHECK_BUDGET
    // The tests' build: a whole walk ends with nothing counted but the
    // chunks' text.
    uint64_t nHeldByChunks = 0;
    for (const Chunk &chunk : asChunks)
    {
        nHeldByChunks += chunk.text.nCapacity;
    }
    // A byte counted and not held, or held and not counted, ends the run
    // by its signal.
    if (!pipe.bOutOfMemory && pipe.iNextWrite == nChunks &&
        nHeldByChunks != pipe.nHeld)
    {
        abort();
    }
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
