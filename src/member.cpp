#include "member.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

// The inflated bytes are kept in blocks, the last 16 used: the readers of
// one member on many threads read within a window of some tens of MiB, so
// a block one of them inflated is often the next one another asks for; fewer
// make the threads inflate much of the member again. A test build keeps fewer,
// so that blocks are dropped all the time.
#ifdef LYRDUMP_KEPT_BLOCKS
constexpr size_t KEPT_BLOCKS = LYRDUMP_KEPT_BLOCKS;
#else
constexpr size_t KEPT_BLOCKS = 16;
#endif

// The blocks ISA-L inflates past the one a reader asks for: each confirms
// the one before it, and readers on many threads take those without
// waiting for the next to inflate.
constexpr size_t AHEAD_BLOCKS = 2;
static_assert(KEPT_BLOCKS > AHEAD_BLOCKS,
              "every block of a run is kept while the run is made");

// Streams kept going at once: readers on many threads read a window of the
// member some tens of MiB wide, and each stream serves the readers near
// it, so that none is pulled back and forth across the window. Each holds
// the inflater's state, its window and its input.
constexpr size_t STREAMS = 8;

MemberReader::MemberReader(int fdArchive, uint64_t nOffset,
                           uint64_t nCompressed, uint64_t nInflatedSize,
                           bool bInflate, uint32_t nCrc)
    : fd(fdArchive), nDataOffset(nOffset), nCompressedSize(nCompressed),
      nSize(nInflatedSize), bDeflated(bInflate), nExpectedCrc(nCrc)
{
    SetUpInflater(inflater, fd, nDataOffset, nCompressedSize, nSize, counted);
}

MemberReader::~MemberReader()
{
    DropStreams(inflater);
}

size_t ReadFileAt(int fd, void *pData, size_t nBytes, uint64_t nOffset)
{
    unsigned char *pabyData = static_cast<unsigned char *>(pData);
    size_t nDone = 0;
    while (nDone < nBytes)
    {
        const ssize_t nGot = pread(fd, pabyData + nDone, nBytes - nDone,
                                   static_cast<off_t>(nOffset + nDone));
        if (nGot < 0 && errno == EINTR)
        {
            continue;
        }
        if (nGot <= 0)
        {
            break;
        }
        nDone += static_cast<size_t>(nGot);
    }
    return nDone;
}

// Copies a stored member's bytes straight from the archive.
static size_t ReadStored(MemberReader &reader, void *pData, size_t nBytes,
                         uint64_t nOffset)
{
    if (nOffset >= reader.nSize)
    {
        return 0;
    }
    const uint64_t nLeft = reader.nSize - nOffset;
    const size_t nWant = nBytes < nLeft ? nBytes : static_cast<size_t>(nLeft);
    const size_t nGot =
        ReadFileAt(reader.fd, pData, nWant, reader.nDataOffset + nOffset);
    CountBytes(reader.counted, nOffset, static_cast<unsigned char *>(pData),
               nGot);
    return nGot;
}

// The kept blocks as the inflater sees them: only it changes which bytes a
// block holds, so in its role it reads them without the readers' lock.
static std::vector<InflatedBlock> &BlocksAsInflater(MemberReader &reader)
    REQUIRES(reader.inflateMutex) NO_THREAD_SAFETY_ANALYSIS
{
    return reader.aoBlocks;
}

// Whether the block holds the byte at nOffset.
static bool BlockHolds(const InflatedBlock &block, uint64_t nOffset)
{
    return block.nLength > 0 && nOffset >= block.nStart &&
           nOffset - block.nStart < block.nLength;
}

// The block readers may take that holds nOffset, if one is kept.
static InflatedBlock *FindConfirmedBlock(MemberReader &reader, uint64_t nOffset)
    REQUIRES(reader.mutex)
{
    for (InflatedBlock &block : reader.aoBlocks)
    {
        if (block.bConfirmed && BlockHolds(block, nOffset))
        {
            return &block;
        }
    }
    return nullptr;
}

// The block that holds nOffset, confirmed or not, if one is kept.
static InflatedBlock *FindAnyBlock(MemberReader &reader, uint64_t nOffset)
    REQUIRES(reader.inflateMutex)
{
    for (InflatedBlock &block : BlocksAsInflater(reader))
    {
        if (BlockHolds(block, nOffset))
        {
            return &block;
        }
    }
    return nullptr;
}

// Marks the block as the one used last.
static void UseBlock(MemberReader &reader, InflatedBlock &block)
    REQUIRES(reader.mutex)
{
    block.nLastUse = ++reader.nUses;
}

// Empties the least recently used kept block but the nPinned ones of the
// run being made, and gives it to the inflater: once it holds nothing, no
// reader looks at its bytes, and they are inflated without the lock.
static InflatedBlock *EmptyOldestBlock(MemberReader &reader,
                                       InflatedBlock *const *apsPinned,
                                       size_t nPinned)
    REQUIRES(reader.inflateMutex) EXCLUDES(reader.mutex)
{
    MutexLock lock(reader.mutex);
    InflatedBlock *psBlock = nullptr;
    for (InflatedBlock &block : reader.aoBlocks)
    {
        bool bPinned = false;
        for (size_t i = 0; i < nPinned; i++)
        {
            bPinned = bPinned || apsPinned[i] == &block;
        }
        if (!bPinned &&
            (psBlock == nullptr || block.nLastUse < psBlock->nLastUse))
        {
            psBlock = &block;
        }
    }
    psBlock->nLength = 0;
    psBlock->bConfirmed = false;
    UseBlock(reader, *psBlock);
    return psBlock;
}

// Inflates the block starting at nStart into the least recently used
// place but the pinned ones. Nullptr when not a byte of it can be read, or
// when ISA-L found a fault (bZlibDue).
static InflatedBlock *FillBlock(MemberReader &reader, uint64_t nStart,
                                InflatedBlock *const *apsPinned, size_t nPinned)
    REQUIRES(reader.inflateMutex) EXCLUDES(reader.mutex)
{
    InflatedBlock *psBlock = EmptyOldestBlock(reader, apsPinned, nPinned);
    const size_t nCapacity = static_cast<size_t>(
        reader.nSize < MEMBER_BLOCK_SIZE ? reader.nSize : MEMBER_BLOCK_SIZE);
    if (psBlock->abyData.size() < nCapacity)
    {
        psBlock->abyData.resize(nCapacity);
    }
    const uint64_t nLeft = reader.nSize - nStart;
    const size_t nWant =
        nLeft < nCapacity ? static_cast<size_t>(nLeft) : nCapacity;
    const InflatedRange sRange =
        InflateRange(reader.inflater, reader.bZlibOnly, nStart,
                     psBlock->abyData.data(), nWant, nCapacity);
    reader.nInflated += sRange.nMade;
    if (sRange.nLength == 0)
    {
        return nullptr;
    }
    MutexLock lock(reader.mutex);
    psBlock->nStart = nStart;
    psBlock->nLength = sRange.nLength;
    return psBlock;
}

void FallBackToZlib(MemberReader &reader)
{
    DropStreams(reader.inflater);
    reader.bZlibOnly = true;
    {
        MutexLock lock(reader.mutex);
        for (InflatedBlock &block : reader.aoBlocks)
        {
            block.nLength = 0;
            block.bConfirmed = false;
        }
    }
    MutexLock lock(reader.counted.mutex);
    reader.counted.aoRuns.clear();
}

// The kept block at nStart, found or inflated, and marked used last; one
// of the run being made (apsRun) once it is found.
static InflatedBlock *MakeBlock(MemberReader &reader, uint64_t nStart,
                                InflatedBlock *const *apsRun, size_t nRun)
    REQUIRES(reader.inflateMutex) EXCLUDES(reader.mutex)
{
    InflatedBlock *psBlock = FindAnyBlock(reader, nStart);
    if (psBlock == nullptr || psBlock->nStart != nStart)
    {
        return FillBlock(reader, nStart, apsRun, nRun);
    }
    MutexLock lock(reader.mutex);
    UseBlock(reader, *psBlock);
    return psBlock;
}

// Gives the block to the readers, and wakes the ones waiting.
static void ConfirmBlock(MemberReader &reader, InflatedBlock &block)
    EXCLUDES(reader.mutex)
{
    {
        MutexLock lock(reader.mutex);
        block.bConfirmed = true;
    }
    reader.madeCondition.notify_all();
}

bool FallBackDue(MemberReader &reader, bool bBlockMissing)
{
    return !reader.bZlibOnly && (reader.inflater.bZlibDue || bBlockMissing);
}

// Inflates the block starting at nStart for the readers. zlib's blocks are
// theirs at once; ISA-L's once it has inflated the block after it too
// (kept for the readers that ask for it next) without finding fault, or
// seen the stream end right after it: where zlib finds damage, ISA-L gives
// at most some KiB more before it finds fault, so no reader takes a byte
// zlib would not give. Every block of the run is kept until the run is
// made. Nullptr when not a byte of it can be read.
static InflatedBlock *InflateBlock(MemberReader &reader, uint64_t nStart)
    REQUIRES(reader.inflateMutex) EXCLUDES(reader.mutex)
{
    if (reader.inflater.aoStreams.empty())
    {
        MutexLock lock(reader.mutex);
        reader.aoBlocks.resize(KEPT_BLOCKS);
        reader.inflater.aoStreams.resize(STREAMS);
    }
    InflatedBlock *apsRun[AHEAD_BLOCKS + 1] = {};
    size_t nRun = 0;
    apsRun[nRun++] = MakeBlock(reader, nStart, apsRun, 0);
    bool bMissing = apsRun[0] == nullptr;
    while (!bMissing && !reader.bZlibOnly && nRun <= AHEAD_BLOCKS)
    {
        const InflatedBlock *psLast = apsRun[nRun - 1];
        const uint64_t nNext = psLast->nStart + psLast->nLength;
        if (nNext >= reader.nSize)
        {
            break;
        }
        InflatedBlock *psNext = MakeBlock(reader, nNext, apsRun, nRun);
        if (psNext == nullptr)
        {
            bMissing = true;
            break;
        }
        apsRun[nRun++] = psNext;
        ConfirmBlock(reader, *apsRun[nRun - 2]);
    }
    if (FallBackDue(reader, bMissing))
    {
        FallBackToZlib(reader);
        return InflateBlock(reader, nStart);
    }
    // The last of the run only if the stream was seen to end right after
    // it.
    InflatedBlock *psLast = apsRun[nRun - 1];
    if (psLast != nullptr &&
        (reader.bZlibOnly || psLast->nStart + psLast->nLength >= reader.nSize))
    {
        ConfirmBlock(reader, *psLast);
    }
    return apsRun[0];
}

// Copies up to nBytes of the member from nOffset out of the kept block
// readers may take that holds it; the count copied, none when no such
// block is kept.
static size_t CopyKept(MemberReader &reader, void *pData, size_t nBytes,
                       uint64_t nOffset) REQUIRES(reader.mutex)
{
    InflatedBlock *psBlock = FindConfirmedBlock(reader, nOffset);
    if (psBlock == nullptr)
    {
        return 0;
    }
    UseBlock(reader, *psBlock);
    const uint64_t nSkip = nOffset - psBlock->nStart;
    const size_t nAvail = psBlock->nLength - static_cast<size_t>(nSkip);
    const size_t nCopy = nBytes < nAvail ? nBytes : nAvail;
    memcpy(pData, psBlock->abyData.data() + nSkip, nCopy);
    return nCopy;
}

// Takes the inflater's role and inflates the block at nAt's start, while
// the readers copy from the blocks already given out. Out of memory, the
// readers waiting are woken: they go on, and find out alone.
static void InflateForReaders(MemberReader &reader, uint64_t nAt)
    EXCLUDES(reader.mutex)
{
    try
    {
        MutexLock lockInflate(reader.inflateMutex);
        InflateBlock(reader, nAt - nAt % MEMBER_BLOCK_SIZE);
    }
    catch (...)
    {
        {
            MutexLock lock(reader.mutex);
            reader.bInflating = false;
        }
        reader.madeCondition.notify_all();
        throw;
    }
}

// Copies a deflated member's bytes from the kept blocks, inflating the
// ones missing; while another thread inflates, a reader waits for the
// blocks it gives out, and inflates itself only if its own is not among
// them.
static size_t ReadDeflated(MemberReader &reader, void *pData, size_t nBytes,
                           uint64_t nOffset) EXCLUDES(reader.mutex)
{
    char *pachData = static_cast<char *>(pData);
    size_t nDone = 0;
    bool bInflated = false;
    MutexLock lock(reader.mutex);
    while (nDone < nBytes && nOffset + nDone < reader.nSize)
    {
        const uint64_t nAt = nOffset + nDone;
        const size_t nCopied =
            CopyKept(reader, pachData + nDone, nBytes - nDone, nAt);
        if (nCopied > 0)
        {
            nDone += nCopied;
            bInflated = false;
            continue;
        }
        if (bInflated)
        {
            // Inflated for it, and still not a byte of it can be read.
            break;
        }
        if (reader.bInflating)
        {
            reader.madeCondition.wait(lock.Native());
            continue;
        }
        reader.bInflating = true;
        lock.Unlock();
        InflateForReaders(reader, nAt);
        lock.Lock();
        reader.bInflating = false;
        reader.madeCondition.notify_all();
        bInflated = true;
    }
    return nDone;
}

size_t ReadMember(MemberReader &reader, void *pData, size_t nBytes,
                  uint64_t nOffset)
{
    if (!reader.bDeflated)
    {
        return ReadStored(reader, pData, nBytes, nOffset);
    }
    return ReadDeflated(reader, pData, nBytes, nOffset);
}

size_t RestartPointCount(MemberReader &reader)
{
    MutexLock lock(reader.inflateMutex);
    return reader.inflater.apoPoints.size();
}
