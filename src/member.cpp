#include "member.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#include <isa-l.h>
#include <iterator>
#include <new>
#include <unistd.h>
#include <utility>

// The inflated bytes are kept in blocks of this size, the last 16 used: the
// readers of one member on many threads read within a window of some tens
// of MiB, so a block one of them inflated is often the next one another
// asks for; fewer make the threads inflate much of the member again.
constexpr uint64_t BLOCK_SIZE = 1024 * 1024;
constexpr size_t KEPT_BLOCKS = 16;

// The blocks ISA-L inflates past the one a reader asks for: each confirms
// the one before it, and readers on many threads take those without
// waiting for the next to inflate.
constexpr size_t AHEAD_BLOCKS = 2;

// Streams kept going at once: readers on many threads read a window of the
// member some tens of MiB wide, and each stream serves the readers near
// it, so that none is pulled back and forth across the window. Each holds
// the inflater's state, its window and its input.
constexpr size_t STREAMS = 8;

// A restart point every so many bytes, and never more than about so many
// for a member: each holds ISA-L's state, its tables and its 32 KiB window
// (at most 54.4 KB; zlib's took 40), so a member's points take at most
// 4.4 MB, and going back inflates at most one distance again.
constexpr uint64_t MIN_RESTART_DISTANCE = BLOCK_SIZE;
constexpr uint64_t MAX_RESTART_POINTS = 80;

// The compressed bytes are read from the archive this many at a time.
constexpr size_t INPUT_SIZE = 64 * 1024;

MemberReader::MemberReader(int fdArchive, uint64_t nOffset,
                           uint64_t nCompressed, uint64_t nInflatedSize,
                           bool bInflate, uint32_t nCrc)
    : fd(fdArchive), nDataOffset(nOffset), nCompressedSize(nCompressed),
      nSize(nInflatedSize), bDeflated(bInflate), nExpectedCrc(nCrc)
{
    // A whole number of blocks apart, so that a block never starts before
    // a point it could have started from.
    const uint64_t nEven =
        (nSize + MAX_RESTART_POINTS - 1) / MAX_RESTART_POINTS;
    const uint64_t nDistance =
        nEven < MIN_RESTART_DISTANCE ? MIN_RESTART_DISTANCE : nEven;
    nRestartEvery = (nDistance + BLOCK_SIZE - 1) / BLOCK_SIZE * BLOCK_SIZE;
}

// Ends the zlib streams the restart points and streams hold, and forgets
// them all.
static void DropStreams(MemberReader &reader)
{
    for (InflateStream &stream : reader.aoStreams)
    {
        if (stream.bStarted && stream.bZlib)
        {
            inflateEnd(&stream.sStream);
        }
        stream.bStarted = false;
    }
    for (std::unique_ptr<RestartPoint> &poPoint : reader.apoPoints)
    {
        if (poPoint->bZlib)
        {
            inflateEnd(&poPoint->sStream);
        }
    }
    reader.apoPoints.clear();
}

MemberReader::~MemberReader()
{
    DropStreams(*this);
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

// ISA-L's vector code returns with the upper halves of the vector registers
// still in use, and until they are cleared every SSE instruction after it
// waits on them: the records were converted and formatted a quarter slower
// on a thread that had inflated. Each call into ISA-L is followed by this,
// where the processor has those registers.
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx"))) static void ClearUpperHalvesWithAvx()
{
    _mm256_zeroupper();
}

static void ClearVectorUpperHalves()
{
    static const bool bAvx =
        (__builtin_cpu_init(), __builtin_cpu_supports("avx") != 0);
    if (bAvx)
    {
        ClearUpperHalvesWithAvx();
    }
}
#else
static void ClearVectorUpperHalves()
{
}
#endif

// The CRC-32 of nBytes at paby, going on from nCrc. ISA-L's is some six
// times zlib's speed here: the check is made while a deflated member's
// readers wait for its stream.
static uint32_t AddToCrc(uint32_t nCrc, const unsigned char *paby,
                         size_t nBytes)
{
    const uint32_t nNewCrc = crc32_gzip_refl(nCrc, paby, nBytes);
    ClearVectorUpperHalves();
    return nNewCrc;
}

// The first run of offsets from nFrom up to nEnd that no checked run
// holds, as its start and end; nEnd for both when there is none.
static std::pair<uint64_t, uint64_t>
FirstUnchecked(const MemberReader &reader, uint64_t nFrom, uint64_t nEnd)
{
    auto it = reader.aoChecked.upper_bound(nFrom);
    if (it != reader.aoChecked.begin())
    {
        const auto itBefore = std::prev(it);
        nFrom = std::max(nFrom, itBefore->second.nEnd);
    }
    while (it != reader.aoChecked.end() && it->first <= nFrom)
    {
        nFrom = std::max(nFrom, it->second.nEnd);
        ++it;
    }
    if (nFrom >= nEnd)
    {
        return {nEnd, nEnd};
    }
    const uint64_t nGapEnd =
        it == reader.aoChecked.end() ? nEnd : std::min(nEnd, it->first);
    return {nFrom, nGapEnd};
}

// Joins the run at it to the ready runs right before and after it.
static void JoinRuns(MemberReader &reader,
                     std::map<uint64_t, CheckedRun>::iterator it)
{
    const auto itNext = std::next(it);
    if (itNext != reader.aoChecked.end() && itNext->second.bReady &&
        itNext->first == it->second.nEnd)
    {
        it->second.nCrc = static_cast<uint32_t>(crc32_combine(
            it->second.nCrc, itNext->second.nCrc,
            static_cast<z_off_t>(itNext->second.nEnd - itNext->first)));
        it->second.nEnd = itNext->second.nEnd;
        reader.aoChecked.erase(itNext);
    }
    if (it != reader.aoChecked.begin())
    {
        const auto itBefore = std::prev(it);
        if (itBefore->second.bReady && itBefore->second.nEnd == it->first)
        {
            itBefore->second.nCrc = static_cast<uint32_t>(crc32_combine(
                itBefore->second.nCrc, it->second.nCrc,
                static_cast<z_off_t>(it->second.nEnd - it->first)));
            itBefore->second.nEnd = it->second.nEnd;
            reader.aoChecked.erase(it);
        }
    }
}

// Adds the CRC-32 of the member's nBytes at nOffset, just read into paby,
// for those of them no other read has counted. A thread first claims a run,
// then works out its CRC-32 without holding the lock, so that threads
// reading apart do it at once. Nothing is thrown: a run that cannot be
// kept is read again at the end.
static void CountReadBytes(MemberReader &reader, uint64_t nOffset,
                           const unsigned char *paby, size_t nBytes)
{
    const uint64_t nEnd = nOffset + nBytes;
    uint64_t nFrom = nOffset;
    while (nFrom < nEnd)
    {
        std::pair<uint64_t, uint64_t> gap;
        try
        {
            std::lock_guard<std::mutex> lock(reader.checkMutex);
            gap = FirstUnchecked(reader, nFrom, nEnd);
            if (gap.first < gap.second)
            {
                reader.aoChecked[gap.first].nEnd = gap.second;
            }
        }
        catch (const std::bad_alloc &)
        {
            return;
        }
        if (gap.first >= gap.second)
        {
            return;
        }
        const uint32_t nCrc =
            AddToCrc(0, paby + (gap.first - nOffset),
                     static_cast<size_t>(gap.second - gap.first));
        std::lock_guard<std::mutex> lock(reader.checkMutex);
        const auto it = reader.aoChecked.find(gap.first);
        it->second.nCrc = nCrc;
        it->second.bReady = true;
        JoinRuns(reader, it);
        nFrom = gap.second;
    }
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
    CountReadBytes(reader, nOffset, static_cast<unsigned char *>(pData), nGot);
    return nGot;
}

// ISA-L's part of RestartStream.
static bool RestartIsal(InflateStream &stream, const RestartPoint *psPoint)
{
    if (!stream.poIsal)
    {
        stream.poIsal.reset(new (std::nothrow) inflate_state);
        if (!stream.poIsal)
        {
            return false;
        }
    }
    if (psPoint == nullptr)
    {
        // Raw deflate data: the member has no header, and its CRC-32 is
        // worked out apart.
        isal_inflate_init(stream.poIsal.get());
        stream.poIsal->crc_flag = 0;
        stream.nIn = 0;
        stream.nOut = 0;
    }
    else
    {
        memcpy(stream.poIsal.get(), psPoint->abyIsalState.data(),
               psPoint->abyIsalState.size());
        stream.nIn = psPoint->nIn;
        stream.nOut = psPoint->nOut;
    }
    stream.poIsal->next_in = nullptr;
    stream.poIsal->avail_in = 0;
    stream.abyInput.resize(INPUT_SIZE);
    stream.bZlib = false;
    stream.bStarted = true;
    return true;
}

// Puts the stream back where the restart point was; without one, at the
// member's start. False when the inflater has no memory for it.
static bool RestartStream(MemberReader &reader, InflateStream &stream,
                          const RestartPoint *psPoint)
{
    if (stream.bStarted && stream.bZlib)
    {
        inflateEnd(&stream.sStream);
    }
    stream.bStarted = false;
    if (!reader.bZlibOnly)
    {
        return RestartIsal(stream, psPoint);
    }
    stream.poIsal.reset();
    memset(&stream.sStream, 0, sizeof(stream.sStream));
    if (psPoint == nullptr)
    {
        // Raw deflate data: the member has no zlib header.
        if (inflateInit2(&stream.sStream, -MAX_WBITS) != Z_OK)
        {
            return false;
        }
        stream.nIn = 0;
        stream.nOut = 0;
    }
    else
    {
        if (inflateCopy(&stream.sStream,
                        const_cast<z_stream *>(&psPoint->sStream)) != Z_OK)
        {
            return false;
        }
        stream.nIn = psPoint->nIn;
        stream.nOut = psPoint->nOut;
    }
    stream.sStream.next_in = nullptr;
    stream.sStream.avail_in = 0;
    stream.abyInput.resize(INPUT_SIZE);
    stream.bZlib = true;
    stream.bStarted = true;
    return true;
}

// Keeps the stream as it is now, exactly at the next restart distance.
static void TakeRestartPoint(MemberReader &reader, InflateStream &stream)
{
    std::unique_ptr<RestartPoint> poPoint(new (std::nothrow) RestartPoint);
    if (!poPoint)
    {
        return;
    }
    if (!stream.bZlib)
    {
        // What of ISA-L's output buffer is in use holds the window; the
        // rest is only written before it is read.
        const inflate_state &sState = *stream.poIsal;
        const size_t nKeep = offsetof(inflate_state, tmp_out_buffer) +
                             static_cast<size_t>(sState.tmp_out_valid);
        try
        {
            poPoint->abyIsalState.resize(nKeep);
        }
        catch (const std::bad_alloc &)
        {
            return;
        }
        memcpy(poPoint->abyIsalState.data(), &sState, nKeep);
        poPoint->nOut = stream.nOut;
        poPoint->nIn = stream.nIn - sState.avail_in;
        reader.apoPoints.push_back(std::move(poPoint));
        return;
    }
    poPoint->bZlib = true;
    memset(&poPoint->sStream, 0, sizeof(poPoint->sStream));
    if (inflateCopy(&poPoint->sStream, &stream.sStream) != Z_OK)
    {
        // Only going back gets slower without it; the next distance
        // cannot be kept either, since points follow each other.
        poPoint->bZlib = false;
        return;
    }
    poPoint->nOut = stream.nOut;
    poPoint->nIn = stream.nIn - stream.sStream.avail_in;
    reader.apoPoints.push_back(std::move(poPoint));
}

// What the next inflate call of a forward pass may make, and the restart
// point it stops at, if one is due before the bytes wanted are made.
struct NextCall
{
    size_t nRoom;
    bool bPointDue;
    uint64_t nNextPoint;
};

// Plans the next call at nOut for nWanted more bytes: never past the next
// restart distance not yet kept, never more than the scratch buffer when the
// bytes are dropped, and within 32 bits.
static NextCall PlanNextCall(const MemberReader &reader, uint64_t nOut,
                             size_t nWanted, bool bDropped, size_t nScratch)
{
    NextCall sCall;
    sCall.nRoom = nWanted;
    sCall.nNextPoint = (reader.apoPoints.size() + 1) * reader.nRestartEvery;
    sCall.bPointDue = nOut < sCall.nNextPoint &&
                      sCall.nNextPoint < reader.nSize &&
                      reader.apoPoints.size() < MAX_RESTART_POINTS;
    if (sCall.bPointDue && sCall.nNextPoint - nOut < sCall.nRoom)
    {
        sCall.nRoom = static_cast<size_t>(sCall.nNextPoint - nOut);
    }
    if (bDropped && sCall.nRoom > nScratch)
    {
        sCall.nRoom = nScratch;
    }
    if (sCall.nRoom > UINT32_MAX)
    {
        sCall.nRoom = UINT32_MAX;
    }
    return sCall;
}

// Reads the stream's next input from the member when it has none left;
// false when the archive gives none, though the member has more.
static bool FillInput(MemberReader &reader, InflateStream &stream,
                      uint8_t *&pabyNext, uint32_t &nAvail)
{
    if (nAvail > 0 || stream.nIn >= reader.nCompressedSize)
    {
        return true;
    }
    const uint64_t nLeft = reader.nCompressedSize - stream.nIn;
    const size_t nWant =
        nLeft < INPUT_SIZE ? static_cast<size_t>(nLeft) : INPUT_SIZE;
    const size_t nGot = ReadFileAt(reader.fd, stream.abyInput.data(), nWant,
                                   reader.nDataOffset + stream.nIn);
    if (nGot == 0)
    {
        return false;
    }
    stream.nIn += nGot;
    pabyNext = stream.abyInput.data();
    nAvail = static_cast<uint32_t>(nGot);
    return true;
}

static void SeeIsalStreamEnd(MemberReader &reader, InflateStream &stream);

// Inflates on from the member's last byte, where the stream must end:
// notes whether it does, or gives more bytes.
static void SeeStreamEnd(MemberReader &reader, InflateStream &stream)
{
    if (!stream.bZlib)
    {
        SeeIsalStreamEnd(reader, stream);
        return;
    }
    z_stream &sStream = stream.sStream;
    unsigned char abyOver[1];
    for (;;)
    {
        if (!FillInput(reader, stream, sStream.next_in, sStream.avail_in))
        {
            reader.bTooLong = true;
            return;
        }
        sStream.next_out = abyOver;
        sStream.avail_out = sizeof(abyOver);
        const int nResult = inflate(&sStream, Z_NO_FLUSH);
        if (sStream.avail_out == 0)
        {
            // The stream is past the member's end now: no block is ever
            // inflated with it again.
            stream.nOut++;
            reader.bTooLong = true;
            return;
        }
        if (nResult == Z_STREAM_END)
        {
            reader.bEndSeen = true;
            return;
        }
        if (nResult != Z_OK &&
            !(nResult == Z_BUF_ERROR && stream.nIn < reader.nCompressedSize))
        {
            reader.bTooLong = true;
            return;
        }
    }
}

// As SeeStreamEnd, with ISA-L: anything but the stream's end right there
// leaves the answer to zlib.
static void SeeIsalStreamEnd(MemberReader &reader, InflateStream &stream)
{
    inflate_state &sState = *stream.poIsal;
    unsigned char abyOver[1];
    while (sState.block_state != ISAL_BLOCK_FINISH)
    {
        if (!FillInput(reader, stream, sState.next_in, sState.avail_in))
        {
            reader.bZlibDue = true;
            return;
        }
        sState.next_out = abyOver;
        sState.avail_out = sizeof(abyOver);
        const uint32_t nInBefore = sState.avail_in;
        const int nResult = isal_inflate(&sState);
        ClearVectorUpperHalves();
        if (nResult != ISAL_DECOMP_OK || sState.avail_out == 0 ||
            (sState.block_state != ISAL_BLOCK_FINISH &&
             sState.avail_in == nInBefore &&
             (nInBefore > 0 || stream.nIn >= reader.nCompressedSize)))
        {
            reader.bZlibDue = true;
            return;
        }
    }
    reader.bEndSeen = true;
}

// As InflateForward, with ISA-L. Where zlib would find the data corrupt or
// cut short, ISA-L may give some bytes more first: on any fault, and on a
// stream that ends before the member does, it stops and leaves the member
// to zlib (bZlibDue).
static size_t InflateIsal(MemberReader &reader, InflateStream &stream,
                          unsigned char *pabyOut, size_t nBytes,
                          unsigned char *pabyScratch, size_t nScratch)
{
    inflate_state &sState = *stream.poIsal;
    size_t nDone = 0;
    while (nDone < nBytes)
    {
        if (!FillInput(reader, stream, sState.next_in, sState.avail_in))
        {
            reader.bZlibDue = true;
            break;
        }
        const NextCall sCall = PlanNextCall(reader, stream.nOut, nBytes - nDone,
                                            pabyOut == nullptr, nScratch);
        const size_t nRoom = sCall.nRoom;
        unsigned char *pabyMade =
            pabyOut != nullptr ? pabyOut + nDone : pabyScratch;
        sState.next_out = pabyMade;
        sState.avail_out = static_cast<uint32_t>(nRoom);
        const uint32_t nInBefore = sState.avail_in;
        const int nResult = isal_inflate(&sState);
        ClearVectorUpperHalves();
        const size_t nMade = nRoom - sState.avail_out;
        if (nResult != ISAL_DECOMP_OK)
        {
            reader.bZlibDue = true;
            break;
        }
        CountReadBytes(reader, stream.nOut, pabyMade, nMade);
        nDone += nMade;
        stream.nOut += nMade;
        reader.nInflated += nMade;
        if (sCall.bPointDue && stream.nOut == sCall.nNextPoint)
        {
            TakeRestartPoint(reader, stream);
        }
        if (stream.nOut == reader.nSize)
        {
            SeeIsalStreamEnd(reader, stream);
            break;
        }
        if (sState.block_state == ISAL_BLOCK_FINISH ||
            (nMade == 0 && sState.avail_in == nInBefore &&
             (nInBefore > 0 || stream.nIn >= reader.nCompressedSize)))
        {
            // Ended before the member's size, or cut short.
            reader.bZlibDue = true;
            break;
        }
    }
    return nDone;
}

// Inflates the next nBytes of the member into pabyOut (or drops them when
// it is null, into pabyScratch); the count inflated, short where the data
// ends, is cut or is corrupt. Every byte counts towards the member's
// CRC-32.
static size_t InflateForward(MemberReader &reader, InflateStream &stream,
                             unsigned char *pabyOut, size_t nBytes,
                             unsigned char *pabyScratch, size_t nScratch)
{
    if (!stream.bZlib)
    {
        return InflateIsal(reader, stream, pabyOut, nBytes, pabyScratch,
                           nScratch);
    }
    z_stream &sStream = stream.sStream;
    size_t nDone = 0;
    while (nDone < nBytes && stream.nOut < reader.nBadFrom)
    {
        // With all the input in, zlib may still hold output: the rest of a
        // match the last call had no room for.
        if (!FillInput(reader, stream, sStream.next_in, sStream.avail_in))
        {
            reader.nBadFrom = stream.nOut;
            break;
        }
        const NextCall sCall = PlanNextCall(reader, stream.nOut, nBytes - nDone,
                                            pabyOut == nullptr, nScratch);
        const size_t nRoom = sCall.nRoom;
        unsigned char *pabyMade =
            pabyOut != nullptr ? pabyOut + nDone : pabyScratch;
        sStream.next_out = pabyMade;
        sStream.avail_out = static_cast<uInt>(nRoom);
        const int nResult = inflate(&sStream, Z_NO_FLUSH);
        const size_t nMade = nRoom - sStream.avail_out;
        CountReadBytes(reader, stream.nOut, pabyMade, nMade);
        nDone += nMade;
        stream.nOut += nMade;
        reader.nInflated += nMade;
        if (sCall.bPointDue && stream.nOut == sCall.nNextPoint)
        {
            TakeRestartPoint(reader, stream);
        }
        if (nResult == Z_STREAM_END)
        {
            // A stream that ends before the size the directory gives is
            // cut short.
            if (stream.nOut < reader.nSize)
            {
                reader.nBadFrom = stream.nOut;
            }
            else
            {
                reader.bEndSeen = true;
            }
            break;
        }
        if (nResult != Z_OK &&
            !(nResult == Z_BUF_ERROR && nMade == 0 && sStream.avail_in == 0 &&
              stream.nIn < reader.nCompressedSize))
        {
            reader.nBadFrom = stream.nOut;
            break;
        }
        if (stream.nOut == reader.nSize)
        {
            SeeStreamEnd(reader, stream);
            break;
        }
    }
    return nDone;
}

// The block holding nOffset, if one is kept (and, with bConfirmed, one
// readers may take).
static InflatedBlock *FindBlock(MemberReader &reader, uint64_t nOffset,
                                bool bConfirmed = true)
{
    for (InflatedBlock &block : reader.aoBlocks)
    {
        if (block.nLength > 0 && (block.bConfirmed || !bConfirmed) &&
            nOffset >= block.nStart && nOffset - block.nStart < block.nLength)
        {
            return &block;
        }
    }
    return nullptr;
}

// The stream to inflate the block at nStart with: the one furthest on but
// not past it, when it is no further back than the nearest restart point
// (psPoint, null for the start); else the least recently used, put back to
// that point. Null when zlib has no memory for it.
static InflateStream *ChooseStream(MemberReader &reader, uint64_t nStart,
                                   const RestartPoint *psPoint)
{
    const uint64_t nPointOut = psPoint == nullptr ? 0 : psPoint->nOut;
    InflateStream *psBefore = nullptr;
    InflateStream *psOldest = &reader.aoStreams[0];
    for (InflateStream &stream : reader.aoStreams)
    {
        if (stream.bStarted && stream.nOut <= nStart &&
            stream.nOut >= nPointOut &&
            (psBefore == nullptr || stream.nOut > psBefore->nOut))
        {
            psBefore = &stream;
        }
        if (stream.nLastUse < psOldest->nLastUse)
        {
            psOldest = &stream;
        }
    }
    InflateStream *psStream = psBefore != nullptr ? psBefore : psOldest;
    if (psBefore == nullptr && !RestartStream(reader, *psStream, psPoint))
    {
        return nullptr;
    }
    psStream->nLastUse = ++reader.nStreamUses;
    return psStream;
}

// Leaves ISA-L for zlib after it found a fault: zlib inflates the member
// again from its start, and its own finding decides what can be read. The
// blocks readers took are kept (ISA-L went on without fault well past
// them); the bytes counted are counted again, from zlib's.
static void FallBackToZlib(MemberReader &reader)
{
    DropStreams(reader);
    reader.bZlibOnly = true;
    reader.bZlibDue = false;
    reader.nBadFrom = UINT64_MAX;
    reader.bEndSeen = false;
    reader.bTooLong = false;
    {
        std::lock_guard<std::mutex> lock(reader.mutex);
        for (InflatedBlock &block : reader.aoBlocks)
        {
            if (!block.bConfirmed)
            {
                block.nLength = 0;
            }
        }
    }
    std::lock_guard<std::mutex> lock(reader.checkMutex);
    reader.aoChecked.clear();
}

// Inflates the block starting at nStart into the least recently used
// place but psKeep, with a stream already between the nearest restart
// point and the block, or one put back to that point. Nullptr when not a
// byte of it can be read, or when ISA-L found a fault (bZlibDue).
static InflatedBlock *FillBlock(MemberReader &reader, uint64_t nStart,
                                const InflatedBlock *psKeep)
{
    InflatedBlock *psBlock = nullptr;
    {
        // Once it holds nothing, no reader looks at its bytes: they are
        // inflated without the lock.
        std::lock_guard<std::mutex> lock(reader.mutex);
        for (InflatedBlock &block : reader.aoBlocks)
        {
            if (&block != psKeep &&
                (psBlock == nullptr || block.nLastUse < psBlock->nLastUse))
            {
                psBlock = &block;
            }
        }
        psBlock->nLength = 0;
        psBlock->bConfirmed = false;
        psBlock->nLastUse = ++reader.nUses;
    }
    const size_t nCapacity = static_cast<size_t>(
        reader.nSize < BLOCK_SIZE ? reader.nSize : BLOCK_SIZE);
    if (psBlock->abyData.size() < nCapacity)
    {
        psBlock->abyData.resize(nCapacity);
    }
    if (nStart >= reader.nBadFrom)
    {
        return nullptr;
    }

    // Point k (from 1) is where k distances have come out.
    const uint64_t nDue = nStart / reader.nRestartEvery;
    const uint64_t nKept = reader.apoPoints.size();
    const uint64_t nUsable = nDue < nKept ? nDue : nKept;
    const RestartPoint *psPoint =
        nUsable == 0 ? nullptr
                     : reader.apoPoints[static_cast<size_t>(nUsable - 1)].get();
    InflateStream *psStream = ChooseStream(reader, nStart, psPoint);
    if (psStream == nullptr)
    {
        return nullptr;
    }
    if (psStream->nOut < nStart)
    {
        const uint64_t nSkip = nStart - psStream->nOut;
        if (InflateForward(reader, *psStream, nullptr,
                           static_cast<size_t>(nSkip), psBlock->abyData.data(),
                           nCapacity) < nSkip)
        {
            return nullptr;
        }
    }
    const uint64_t nLeft = reader.nSize - nStart;
    const size_t nWant =
        nLeft < nCapacity ? static_cast<size_t>(nLeft) : nCapacity;
    const size_t nLength = InflateForward(
        reader, *psStream, psBlock->abyData.data(), nWant, nullptr, 0);
    if (reader.bZlibDue || nLength == 0)
    {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(reader.mutex);
    psBlock->nStart = nStart;
    psBlock->nLength = nLength;
    return psBlock;
}

// Inflates the block starting at nStart for the readers. zlib's blocks are
// theirs at once; ISA-L's once it has inflated the block after it too
// (kept for the readers that ask for it next) without finding fault, or
// seen the stream end right after it: where zlib finds damage, ISA-L gives
// at most some KiB more before it finds fault, so no reader takes a byte
// zlib would not give. Nullptr when not a byte of it can be read.
static InflatedBlock *InflateBlock(MemberReader &reader, uint64_t nStart)
{
    if (reader.aoStreams.empty())
    {
        std::lock_guard<std::mutex> lock(reader.mutex);
        reader.aoBlocks.resize(KEPT_BLOCKS);
        reader.aoStreams.resize(STREAMS);
    }
    // Only the inflater changes where the blocks are, so it looks without
    // the lock.
    InflatedBlock *psBlock = FindBlock(reader, nStart, false);
    if (psBlock == nullptr || psBlock->nStart != nStart)
    {
        psBlock = FillBlock(reader, nStart, nullptr);
    }
    // The block and the ones inflated after it, each given to the readers
    // as the next is made, the last only if the stream was seen to end
    // right after it.
    InflatedBlock *apsMade[AHEAD_BLOCKS + 1] = {psBlock};
    size_t nMade = 1;
    if (psBlock != nullptr && !reader.bZlibOnly)
    {
        {
            std::lock_guard<std::mutex> lock(reader.mutex);
            psBlock->nLastUse = ++reader.nUses;
        }
        while (nMade <= AHEAD_BLOCKS)
        {
            const InflatedBlock *psLast = apsMade[nMade - 1];
            const uint64_t nNext = psLast->nStart + psLast->nLength;
            if (nNext >= reader.nSize)
            {
                break;
            }
            // Each block of the run is the last used when the next is
            // filled, so that it takes none of them.
            InflatedBlock *psNext = FindBlock(reader, nNext, false);
            if (psNext != nullptr)
            {
                std::lock_guard<std::mutex> lock(reader.mutex);
                psNext->nLastUse = ++reader.nUses;
            }
            else
            {
                psNext = FillBlock(reader, nNext, psLast);
            }
            if (psNext == nullptr)
            {
                // Without the next block (no memory for a stream), the
                // block cannot be given as ISA-L's.
                reader.bZlibDue = true;
                break;
            }
            apsMade[nMade++] = psNext;
            {
                std::lock_guard<std::mutex> lock(reader.mutex);
                apsMade[nMade - 2]->bConfirmed = true;
            }
            reader.madeCondition.notify_all();
        }
    }
    else if (!reader.bZlibOnly)
    {
        reader.bZlibDue = true;
    }
    if (reader.bZlibDue)
    {
        FallBackToZlib(reader);
        return InflateBlock(reader, nStart);
    }
    InflatedBlock *psLast = apsMade[nMade - 1];
    if (psLast != nullptr &&
        (reader.bZlibOnly || psLast->nStart + psLast->nLength >= reader.nSize))
    {
        std::lock_guard<std::mutex> lock(reader.mutex);
        psLast->bConfirmed = true;
    }
    return psBlock;
}

// Copies up to nBytes of the member from nOffset out of the kept block
// readers may take that holds it; the count copied, none when no such
// block is kept. Called holding the reader's mutex.
static size_t CopyKept(MemberReader &reader, void *pData, size_t nBytes,
                       uint64_t nOffset)
{
    InflatedBlock *psBlock = FindBlock(reader, nOffset);
    if (psBlock == nullptr)
    {
        return 0;
    }
    psBlock->nLastUse = ++reader.nUses;
    const uint64_t nSkip = nOffset - psBlock->nStart;
    const size_t nAvail = psBlock->nLength - static_cast<size_t>(nSkip);
    const size_t nCopy = nBytes < nAvail ? nBytes : nAvail;
    memcpy(pData, psBlock->abyData.data() + nSkip, nCopy);
    return nCopy;
}

// Copies a deflated member's bytes from the kept blocks, inflating the
// ones missing; while another thread inflates, a reader waits for the
// blocks it gives out, and inflates itself only if its own is not among
// them.
static size_t ReadDeflated(MemberReader &reader, void *pData, size_t nBytes,
                           uint64_t nOffset)
{
    char *pachData = static_cast<char *>(pData);
    size_t nDone = 0;
    bool bInflated = false;
    std::unique_lock<std::mutex> lock(reader.mutex);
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
            reader.madeCondition.wait(lock);
            continue;
        }
        reader.bInflating = true;
        lock.unlock();
        try
        {
            std::lock_guard<std::mutex> lockInflate(reader.inflateMutex);
            InflateBlock(reader, nAt - nAt % BLOCK_SIZE);
        }
        catch (...)
        {
            // Out of memory: the readers waiting go on, and find out alone.
            lock.lock();
            reader.bInflating = false;
            reader.madeCondition.notify_all();
            throw;
        }
        lock.lock();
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

bool MemberIsWhole(MemberReader &reader)
{
    std::vector<unsigned char> abyBuffer(static_cast<size_t>(
        reader.nSize < BLOCK_SIZE ? reader.nSize : BLOCK_SIZE));
    uint64_t nFrom = 0;
    while (nFrom < reader.nSize)
    {
        std::pair<uint64_t, uint64_t> gap;
        {
            std::lock_guard<std::mutex> lock(reader.checkMutex);
            gap = FirstUnchecked(reader, nFrom, reader.nSize);
        }
        if (gap.first >= gap.second)
        {
            break;
        }
        const uint64_t nLength = gap.second - gap.first;
        const size_t nWant = nLength < abyBuffer.size()
                                 ? static_cast<size_t>(nLength)
                                 : abyBuffer.size();
        const size_t nGot =
            ReadMember(reader, abyBuffer.data(), nWant, gap.first);
        if (nGot == 0)
        {
            return false;
        }
        // A kept block was counted when it was inflated, unless there was
        // no memory to count it then.
        CountReadBytes(reader, gap.first, abyBuffer.data(), nGot);
        std::lock_guard<std::mutex> lock(reader.checkMutex);
        if (FirstUnchecked(reader, gap.first, reader.nSize).first == gap.first)
        {
            throw std::bad_alloc();
        }
        // From the start again: a fall back to zlib forgets what was
        // counted.
        nFrom = 0;
    }
    std::lock_guard<std::mutex> lockStreams(reader.inflateMutex);
    if (reader.bDeflated && reader.nSize == 0 && !reader.bEndSeen &&
        !reader.bTooLong)
    {
        // No read inflates an empty member: its stream is looked at here.
        reader.aoStreams.resize(1);
        if (!RestartStream(reader, reader.aoStreams[0], nullptr))
        {
            return false;
        }
        SeeStreamEnd(reader, reader.aoStreams[0]);
        if (reader.bZlibDue)
        {
            FallBackToZlib(reader);
            reader.aoStreams.resize(1);
            if (!RestartStream(reader, reader.aoStreams[0], nullptr))
            {
                return false;
            }
            SeeStreamEnd(reader, reader.aoStreams[0]);
        }
    }
    if (reader.bDeflated &&
        (reader.nBadFrom != UINT64_MAX || !reader.bEndSeen || reader.bTooLong))
    {
        return false;
    }
    std::lock_guard<std::mutex> lock(reader.checkMutex);
    if (reader.nSize == 0)
    {
        return reader.aoChecked.empty() && reader.nExpectedCrc == 0;
    }
    const auto it = reader.aoChecked.begin();
    return reader.aoChecked.size() == 1 && it->first == 0 &&
           it->second.nEnd == reader.nSize && it->second.bReady &&
           it->second.nCrc == reader.nExpectedCrc;
}

size_t RestartPointCount(MemberReader &reader)
{
    std::lock_guard<std::mutex> lock(reader.inflateMutex);
    return reader.apoPoints.size();
}

size_t MaxRestartPoints()
{
    return MAX_RESTART_POINTS;
}
