#ifndef LYRDUMP_MEMBER_H
#define LYRDUMP_MEMBER_H

#include "crcruns.h"
#include "inflater.h"
#include "locks.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <vector>

// A deflated member's inflated bytes are kept in blocks of this size.
constexpr uint64_t MEMBER_BLOCK_SIZE = 1024 * 1024;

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
    // which guards the streams, the restart points and what they found:
    // holding it is the inflater's role. The kept blocks are guarded by
    // mutex, which the inflater takes only to pick a block and to give it
    // out, so readers copy from the blocks already made while it inflates,
    // and the ones waiting for a block are woken (madeCondition) as each is
    // given out. inflateMutex is taken before mutex.
    Mutex inflateMutex ACQUIRED_BEFORE(mutex);
    Mutex mutex;
    std::condition_variable madeCondition;
    bool bInflating GUARDED_BY(mutex) = false;
    Inflater inflater GUARDED_BY(inflateMutex);
    // Whether ISA-L found a fault (or the stream ending where it should
    // not) and the member is inflated with zlib.
    bool bZlibOnly GUARDED_BY(inflateMutex) = false;
    // Every byte inflated so far, kept or dropped.
    uint64_t nInflated GUARDED_BY(inflateMutex) = 0;
    // Only the inflater changes a block's start, length and bytes, holding
    // both locks; the readers, holding mutex, only when it was last used.
    std::vector<InflatedBlock> aoBlocks GUARDED_BY(mutex);
    uint64_t nUses GUARDED_BY(mutex) = 0;

    // The CRC-32 the directory gives the member's bytes, and the runs of
    // them read so far.
    uint32_t nExpectedCrc = 0;
    CountedBytes counted;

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

// Whether the member must be inflated again with zlib, the one place that
// decides it: ISA-L found fault (its streams note it, bZlibDue), or made
// no block where one was asked for (no memory for its stream), without
// which the block before cannot be given as ISA-L's.
bool FallBackDue(MemberReader &reader, bool bBlockMissing)
    REQUIRES(reader.inflateMutex);

// Leaves ISA-L for zlib after it found a fault: zlib inflates the member
// again from its start, and its own finding decides what can be read.
// Every kept block is ISA-L's, and is dropped: a block readers took may
// hold bytes past where zlib stops (ISA-L reads some streams zlib
// refuses), and none is given again. The bytes counted are counted again,
// from zlib's.
void FallBackToZlib(MemberReader &reader) REQUIRES(reader.inflateMutex)
    EXCLUDES(reader.mutex);

// What the end check of a member found.
enum class MemberCheck
{
    WHOLE,
    DAMAGED,
    // There was no memory to inflate the member, or to count its bytes.
    NO_MEMORY,
};

// Reads the bytes of the member no read has given yet, and says whether
// all of them came and match the directory's CRC-32: for a deflated member
// the stream must also end right after them. Called once every other read
// is done.
MemberCheck CheckWholeMember(MemberReader &reader);

// As CheckWholeMember, for callers that stop on a failed allocation: throws
// std::bad_alloc when there was no memory to tell.
bool MemberIsWhole(MemberReader &reader);

// How many restart points the reader holds, and the most it will hold.
size_t RestartPointCount(MemberReader &reader);
size_t MaxRestartPoints();

#endif
