#ifndef LYRDUMP_MEMBER_H
#define LYRDUMP_MEMBER_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <isa-l.h>
#include <map>
#include <memory>
#include <mutex>
#include <vector>
#include <zlib.h>

// Where an inflating reader can start again: the stream as it was when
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

// A block of the member's inflated bytes kept for the readers that ask for
// it next.
struct InflatedBlock
{
    uint64_t nStart = 0;
    size_t nLength = 0;
    uint64_t nLastUse = 0;
    // Whether readers may take it: ISA-L's blocks only once it has
    // inflated the next block too without finding fault, or seen the
    // stream end right after it.
    bool bConfirmed = false;
    std::vector<unsigned char> abyData;
};

// One inflating stream over a member: where it is, what it has read.
struct InflateStream
{
    bool bStarted = false;
    // zlib's stream once the member has fallen back to it, else ISA-L's.
    bool bZlib = false;
    z_stream sStream;
    std::unique_ptr<inflate_state> poIsal;
    // What the stream has taken in and given out so far.
    uint64_t nIn = 0;
    uint64_t nOut = 0;
    std::vector<unsigned char> abyInput;
    uint64_t nLastUse = 0;
};

// A run of the member's bytes whose CRC-32 is known, or being worked out.
struct CheckedRun
{
    uint64_t nEnd = 0;
    uint32_t nCrc = 0;
    bool bReady = false;
};

// A member of an archive served as a file: a stored member is read in
// place; a deflated one is inflated forward by a few streams that every
// opening of the member shares (readers far apart each keep one going
// near them), with restart points at even distances so that going back
// never inflates from the start, and the last few blocks kept for readers
// a little behind. Memory is bounded whatever the size. ISA-L inflates
// until it finds a fault; from then on the member is inflated with zlib,
// from its start, so that damaged data ends where zlib finds it.
struct MemberReader
{
    int fd;
    uint64_t nDataOffset;
    uint64_t nCompressedSize;
    uint64_t nSize;
    bool bDeflated;

    // One thread inflates at a time (bInflating), holding inflateMutex,
    // which guards the streams, the restart points and what they found; the
    // kept blocks are guarded by mutex, which the inflater takes only to
    // pick a block and to give it out, so readers copy from the blocks
    // already made while it inflates, and the ones waiting for a block are
    // woken (madeCondition) as each is given out. inflateMutex is taken
    // before mutex.
    std::mutex inflateMutex;
    std::mutex mutex;
    std::condition_variable madeCondition;
    bool bInflating = false;
    std::vector<InflateStream> aoStreams;
    // Where a stream found the data corrupt or cut short: nothing at or
    // after it can be read.
    uint64_t nBadFrom = UINT64_MAX;
    // Whether ISA-L found a fault (or the stream ending where it should
    // not) and the member is inflated with zlib; bZlibDue while that is
    // being done.
    bool bZlibOnly = false;
    bool bZlibDue = false;
    uint64_t nRestartEvery = 0;
    std::vector<std::unique_ptr<RestartPoint>> apoPoints;
    uint64_t nStreamUses = 0;
    // Guarded by mutex: the inflater alone changes a block's start, length
    // and bytes, the readers only when it was last used.
    std::vector<InflatedBlock> aoBlocks;
    uint64_t nUses = 0;
    // Every byte inflated so far, kept or dropped.
    uint64_t nInflated = 0;

    // The CRC-32 the directory gives the member's bytes, and the runs of
    // them read so far by their start, each with its CRC-32; guarded by
    // checkMutex. Adjacent runs are joined, so they stay few.
    uint32_t nExpectedCrc = 0;
    std::mutex checkMutex;
    std::map<uint64_t, CheckedRun> aoChecked;
    // Whether a stream was seen to end right after the member's last byte,
    // and whether one went on past it.
    bool bEndSeen = false;
    bool bTooLong = false;

    MemberReader(int fdArchive, uint64_t nOffset, uint64_t nCompressed,
                 uint64_t nInflatedSize, bool bInflate, uint32_t nCrc = 0);
    ~MemberReader();
    MemberReader(const MemberReader &) = delete;
    MemberReader &operator=(const MemberReader &) = delete;
};

// Reads up to nBytes at nOffset of an open file with pread, which leaves
// its position alone; the count read, short only at its end or on an error.
size_t ReadFileAt(int fd, void *pData, size_t nBytes, uint64_t nOffset);

// Copies up to nBytes of the member from nOffset into pData; the count
// copied, short only at the member's end or where its data is corrupt.
// Safe to call from several threads at once.
size_t ReadMember(MemberReader &reader, void *pData, size_t nBytes,
                  uint64_t nOffset);

// Reads the bytes of the member no read has given yet, and says whether
// all of them came and match the directory's CRC-32: for a deflated member
// the stream must also end right after them. Called once every other read
// is done.
bool MemberIsWhole(MemberReader &reader);

// How many restart points the reader holds, and the most it will hold.
size_t RestartPointCount(MemberReader &reader);
size_t MaxRestartPoints();

#endif
