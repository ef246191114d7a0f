#ifndef LYRDUMP_INFLATER_H
#define LYRDUMP_INFLATER_H

#include <cstddef>
#include <cstdint>
#include <isa-l.h>
#include <memory>
#include <vector>
#include <zlib.h>

struct CountedBytes;

// Where an inflating stream can start again: the stream as it was when
// exactly nOut bytes had come out and nIn bytes of the member had gone in.
// ISA-L's state is kept without the unused end of its output buffer; zlib's
// once the member has fallen back to it.
struct RestartPoint
{
    uint64_t nOut;
    uint64_t nIn;
    bool bZlib = false;
    z_stream sStream;
    std::vector<unsigned char> abyIsalState;
};

// One inflating stream over a member: which library, where it is, what it
// has read.
struct InflateStream
{
    bool bStarted = false;
    // zlib's stream once the member has fallen back to it, else ISA-L's.
    bool bZlib = false;
    z_stream sStream;
    std::unique_ptr<inflate_state> poIsal;
    // Whether the library said the stream's last block is done.
    bool bEnded = false;
    // What the stream has taken in and given out so far, and the input
    // read but not yet taken.
    uint64_t nIn = 0;
    uint64_t nOut = 0;
    std::vector<unsigned char> abyInput;
    const unsigned char *pabyNext = nullptr;
    uint32_t nAvail = 0;
    uint64_t nLastUse = 0;
};

// What one call into an inflate library did: the bytes it gave, and
// whether it found fault (ISA-L: anything but going on), saw the stream's
// last block end, or took no input and gave nothing.
struct InflateStep
{
    size_t nMade = 0;
    bool bFault = false;
    bool bEnded = false;
    bool bStalled = false;
};

// A member's inflating streams and what they found. The member's data is
// fd's nCompressedSize bytes at nDataOffset, nSize bytes once inflated;
// every byte made is counted in *psCounted.
struct Inflater
{
    int fd = -1;
    uint64_t nDataOffset = 0;
    uint64_t nCompressedSize = 0;
    uint64_t nSize = 0;
    CountedBytes *psCounted = nullptr;
    // A restart point every so many bytes, the ones kept so far.
    uint64_t nRestartEvery = 0;
    std::vector<std::unique_ptr<RestartPoint>> apoPoints;
    std::vector<InflateStream> aoStreams;
    uint64_t nStreamUses = 0;
    // Where zlib found the data corrupt or cut short: nothing at or after
    // it can be read.
    uint64_t nBadFrom = UINT64_MAX;
    // ISA-L found a fault (or the stream ending where it should not): the
    // member must be inflated again with zlib.
    bool bZlibDue = false;
    // Whether a stream was seen to end right after the member's last byte,
    // and whether zlib's end is wrong: the stream goes on past the last
    // byte, or is cut or corrupt right after it.
    bool bEndSeen = false;
    bool bEndWrong = false;
    // zlib had no memory for a stream.
    bool bNoMemory = false;
};

// Sets the inflater up for a member, with no stream started yet.
void SetUpInflater(Inflater &inf, int fd, uint64_t nDataOffset,
                   uint64_t nCompressedSize, uint64_t nSize,
                   CountedBytes &counted);

// The most restart points an inflater keeps.
size_t MaxRestartPoints();

// Ends every stream and restart point, and forgets what the streams found,
// so that the member is inflated again from its start.
void DropStreams(Inflater &inf);

// What InflateRange made: the bytes given at its start, and every byte
// inflated for them, those dropped before included.
struct InflatedRange
{
    size_t nLength = 0;
    uint64_t nMade = 0;
};

// Inflates up to nWant bytes of the member from nStart into pabyOut (of
// nCapacity bytes, also the scratch for the bytes dropped before nStart),
// with bZlib's library: a stream already between the nearest restart point
// and nStart, or one put back to that point. Nothing when not a byte of it
// can be read, or when ISA-L found a fault (bZlibDue).
InflatedRange InflateRange(Inflater &inf, bool bZlib, uint64_t nStart,
                           unsigned char *pabyOut, size_t nWant,
                           size_t nCapacity);

// Looks at the stream of an empty member, which no read inflates: whether
// it ends at once. False when there is no memory for it.
bool SeeEmptyStreamEnd(Inflater &inf, bool bZlib);

#endif
