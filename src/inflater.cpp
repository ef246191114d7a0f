#include "inflater.h"

#include "crcruns.h"
#include "isalinflater.h"
#include "zlibinflater.h"

#include <new>
#include <unistd.h>
#include <utility>

size_t ReadFileAt(int fd, void *pData, size_t nBytes, uint64_t nOffset);

// A restart point every so many bytes, and never more than about so many
// for a member: each holds ISA-L's state, its tables and its 32 KiB window
// (at most 54.4 KB; zlib's took 40), so a member's points take at most
// 4.4 MB, and going back inflates at most one distance again. The
// distance is a whole number of 1 MiB blocks, so that a block never starts
// before a point it could have started from.
constexpr uint64_t RESTART_UNIT = 1024 * 1024;
constexpr uint64_t MAX_RESTART_POINTS = 80;

// The compressed bytes are read from the archive this many at a time.
constexpr size_t INPUT_SIZE = 64 * 1024;

void SetUpInflater(Inflater &inf, int fd, uint64_t nDataOffset,
                   uint64_t nCompressedSize, uint64_t nSize,
                   CountedBytes &counted)
{
    inf.fd = fd;
    inf.nDataOffset = nDataOffset;
    inf.nCompressedSize = nCompressedSize;
    inf.nSize = nSize;
    inf.psCounted = &counted;
    const uint64_t nEven =
        (nSize + MAX_RESTART_POINTS - 1) / MAX_RESTART_POINTS;
    const uint64_t nDistance = nEven < RESTART_UNIT ? RESTART_UNIT : nEven;
    inf.nRestartEvery =
        (nDistance + RESTART_UNIT - 1) / RESTART_UNIT * RESTART_UNIT;
}

size_t MaxRestartPoints()
{
    return MAX_RESTART_POINTS;
}

// The face of the two libraries: each of these calls the one the stream
// inflates with.

// Starts the stream with zlib or ISA-L (bZlib), from the member's start or
// the restart point; false when there is no memory for it.
static bool StartStream(Inflater &inf, InflateStream &stream, bool bZlib,
                        const RestartPoint *psPoint)
{
    if (stream.bStarted && stream.bZlib)
    {
        EndZlib(stream.sStream);
    }
    stream.bStarted = false;
    if (bZlib)
    {
        stream.poIsal.reset();
    }
    if (!(bZlib ? StartZlib(stream, psPoint) : StartIsal(stream, psPoint)))
    {
        inf.bNoMemory = inf.bNoMemory || bZlib;
        return false;
    }
    stream.nIn = psPoint == nullptr ? 0 : psPoint->nIn;
    stream.nOut = psPoint == nullptr ? 0 : psPoint->nOut;
    stream.pabyNext = nullptr;
    stream.nAvail = 0;
    stream.abyInput.resize(INPUT_SIZE);
    stream.bZlib = bZlib;
    stream.bEnded = false;
    stream.bStarted = true;
    return true;
}

// One call into the stream's library with nRoom bytes of room at pabyOut.
static InflateStep Inflate(InflateStream &stream, unsigned char *pabyOut,
                           size_t nRoom)
{
    const InflateStep sStep = stream.bZlib
                                  ? InflateZlib(stream, pabyOut, nRoom)
                                  : InflateIsal(stream, pabyOut, nRoom);
    stream.bEnded = stream.bEnded || sStep.bEnded;
    return sStep;
}

// Keeps the stream as it is now, exactly at the next restart distance.
// Only going back gets slower without it; the next distance cannot be kept
// either, since points follow each other.
static void TakeRestartPoint(Inflater &inf, const InflateStream &stream)
{
    std::unique_ptr<RestartPoint> poPoint(new (std::nothrow) RestartPoint);
    if (!poPoint || !(stream.bZlib ? KeepZlibState(stream, *poPoint)
                                   : KeepIsalState(stream, *poPoint)))
    {
        return;
    }
    poPoint->nOut = stream.nOut;
    poPoint->nIn = stream.nIn - stream.nAvail;
    inf.apoPoints.push_back(std::move(poPoint));
}

void DropStreams(Inflater &inf)
{
    for (InflateStream &stream : inf.aoStreams)
    {
        if (stream.bStarted && stream.bZlib)
        {
            EndZlib(stream.sStream);
        }
        stream.bStarted = false;
    }
    for (std::unique_ptr<RestartPoint> &poPoint : inf.apoPoints)
    {
        if (poPoint->bZlib)
        {
            EndZlib(poPoint->sStream);
        }
    }
    inf.apoPoints.clear();
    inf.bZlibDue = false;
    inf.nBadFrom = UINT64_MAX;
    inf.bEndSeen = false;
    inf.bEndWrong = false;
}

// What a fault a stream found means, the one place that decides it: ISA-L
// leaves the member to zlib, which inflates it again from its start and
// finds where the damage is; zlib's fault is where the readable bytes end.
static void NoteFault(Inflater &inf, const InflateStream &stream)
{
    if (!stream.bZlib)
    {
        inf.bZlibDue = true;
    }
    else
    {
        inf.nBadFrom = stream.nOut;
    }
}

// As NoteFault, for a stream that does not end right after the member's
// last byte: with zlib, the bytes before it are still read.
static void NoteEndWrong(Inflater &inf, const InflateStream &stream)
{
    if (!stream.bZlib)
    {
        inf.bZlibDue = true;
    }
    else
    {
        inf.bEndWrong = true;
    }
}

// Reads the stream's next input from the member when it has none left;
// false when the archive gives none, though the member has more.
static bool FillInput(const Inflater &inf, InflateStream &stream)
{
    if (stream.nAvail > 0 || stream.nIn >= inf.nCompressedSize)
    {
        return true;
    }
    const uint64_t nLeft = inf.nCompressedSize - stream.nIn;
    const size_t nWant =
        nLeft < INPUT_SIZE ? static_cast<size_t>(nLeft) : INPUT_SIZE;
    const size_t nGot = ReadFileAt(inf.fd, stream.abyInput.data(), nWant,
                                   inf.nDataOffset + stream.nIn);
    if (nGot == 0)
    {
        return false;
    }
    stream.nIn += nGot;
    stream.pabyNext = stream.abyInput.data();
    stream.nAvail = static_cast<uint32_t>(nGot);
    return true;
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
static NextCall PlanNextCall(const Inflater &inf, uint64_t nOut, size_t nWanted,
                             bool bDropped, size_t nScratch)
{
    NextCall sCall;
    sCall.nRoom = nWanted;
    sCall.nNextPoint = (inf.apoPoints.size() + 1) * inf.nRestartEvery;
    sCall.bPointDue = nOut < sCall.nNextPoint && sCall.nNextPoint < inf.nSize &&
                      inf.apoPoints.size() < MAX_RESTART_POINTS;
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

// Inflates on from the member's last byte, where the stream must end:
// notes whether it does, or gives more bytes.
static void SeeStreamEnd(Inflater &inf, InflateStream &stream)
{
    unsigned char abyOver[1];
    while (!stream.bEnded)
    {
        if (!FillInput(inf, stream))
        {
            NoteEndWrong(inf, stream);
            return;
        }
        const InflateStep sStep = Inflate(stream, abyOver, sizeof(abyOver));
        // A byte past the member's end: no block is ever inflated with the
        // stream again.
        stream.nOut += sStep.nMade;
        if (sStep.bFault || sStep.nMade > 0)
        {
            NoteEndWrong(inf, stream);
            return;
        }
        if (!sStep.bEnded && sStep.bStalled)
        {
            NoteEndWrong(inf, stream);
            return;
        }
    }
    inf.bEndSeen = true;
}

// Inflates the next nBytes of the member into pabyOut (or drops them when
// it is null, into pabyScratch); the count inflated, short where the data
// ends, is cut or is corrupt. Every byte counts towards the member's
// CRC-32. Where zlib would find the data corrupt or cut short, ISA-L may
// give some bytes more first: on any fault, and on a stream that ends
// before the member does, it stops and leaves the member to zlib.
static size_t InflateForward(Inflater &inf, InflateStream &stream,
                             unsigned char *pabyOut, size_t nBytes,
                             unsigned char *pabyScratch, size_t nScratch)
{
    size_t nDone = 0;
    while (nDone < nBytes && stream.nOut < inf.nBadFrom)
    {
        // With all the input in, zlib may still hold output: the rest of a
        // match the last call had no room for.
        if (!FillInput(inf, stream))
        {
            NoteFault(inf, stream);
            break;
        }
        const NextCall sCall = PlanNextCall(inf, stream.nOut, nBytes - nDone,
                                            pabyOut == nullptr, nScratch);
        unsigned char *pabyMade =
            pabyOut != nullptr ? pabyOut + nDone : pabyScratch;
        const InflateStep sStep = Inflate(stream, pabyMade, sCall.nRoom);
        CountBytes(*inf.psCounted, stream.nOut, pabyMade, sStep.nMade);
        nDone += sStep.nMade;
        stream.nOut += sStep.nMade;
        if (sCall.bPointDue && stream.nOut == sCall.nNextPoint)
        {
            TakeRestartPoint(inf, stream);
        }
        // A stream that ends before the size the directory gives is cut
        // short; one that goes on past it is seen to by SeeStreamEnd.
        if (sStep.bFault || (sStep.bEnded && stream.nOut < inf.nSize))
        {
            NoteFault(inf, stream);
            break;
        }
        if (sStep.bEnded)
        {
            inf.bEndSeen = true;
            break;
        }
        if (stream.nOut == inf.nSize)
        {
            SeeStreamEnd(inf, stream);
            break;
        }
        if (sStep.bStalled)
        {
            NoteFault(inf, stream);
            break;
        }
    }
    return nDone;
}

// The stream to inflate the block at nStart with: the one furthest on but
// not past it, when it is no further back than the nearest restart point
// (psPoint, null for the start); else the least recently used, put back to
// that point. Null when there is no memory for it.
static InflateStream *ChooseStream(Inflater &inf, bool bZlib, uint64_t nStart,
                                   const RestartPoint *psPoint)
{
    const uint64_t nPointOut = psPoint == nullptr ? 0 : psPoint->nOut;
    InflateStream *psBefore = nullptr;
    InflateStream *psOldest = &inf.aoStreams[0];
    for (InflateStream &stream : inf.aoStreams)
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
    if (psBefore == nullptr && !StartStream(inf, *psStream, bZlib, psPoint))
    {
        return nullptr;
    }
    psStream->nLastUse = ++inf.nStreamUses;
    return psStream;
}

InflatedRange InflateRange(Inflater &inf, bool bZlib, uint64_t nStart,
                           unsigned char *pabyOut, size_t nWant,
                           size_t nCapacity)
{
    InflatedRange sRange;
    if (nStart >= inf.nBadFrom)
    {
        return sRange;
    }
    // Point k (from 1) is where k distances have come out.
    const uint64_t nDue = nStart / inf.nRestartEvery;
    const uint64_t nKept = inf.apoPoints.size();
    const uint64_t nUsable = nDue < nKept ? nDue : nKept;
    const RestartPoint *psPoint =
        nUsable == 0 ? nullptr
                     : inf.apoPoints[static_cast<size_t>(nUsable - 1)].get();
    InflateStream *psStream = ChooseStream(inf, bZlib, nStart, psPoint);
    if (psStream == nullptr)
    {
        return sRange;
    }
    if (psStream->nOut < nStart)
    {
        const uint64_t nSkip = nStart - psStream->nOut;
        const size_t nSkipped =
            InflateForward(inf, *psStream, nullptr, static_cast<size_t>(nSkip),
                           pabyOut, nCapacity);
        sRange.nMade += nSkipped;
        if (nSkipped < nSkip)
        {
            return sRange;
        }
    }
    const size_t nLength =
        InflateForward(inf, *psStream, pabyOut, nWant, nullptr, 0);
    sRange.nMade += nLength;
    if (!inf.bZlibDue)
    {
        sRange.nLength = nLength;
    }
    return sRange;
}

bool SeeEmptyStreamEnd(Inflater &inf, bool bZlib)
{
    inf.aoStreams.resize(1);
    if (!StartStream(inf, inf.aoStreams[0], bZlib, nullptr))
    {
        return false;
    }
    SeeStreamEnd(inf, inf.aoStreams[0]);
    return true;
}
