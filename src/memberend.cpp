// The end check of a member: the bytes no read gave read and counted, the
// stream seen to end right after the last of them, and their CRC-32.

#include "member.h"

#include <new>

// The finding on a member that is not whole: no memory, where that is why.
static MemberCheck NotWhole(MemberReader &reader) EXCLUDES(reader.inflateMutex)
{
    MutexLock lock(reader.inflateMutex);
    return reader.inflater.bNoMemory ? MemberCheck::NO_MEMORY
                                     : MemberCheck::DAMAGED;
}

// Reads and counts every byte of the member no read has counted; not WHOLE
// when the member gives no more though some are not counted, or when there
// is no memory to count them.
static MemberCheck CountTheRest(MemberReader &reader)
{
    std::vector<unsigned char> abyBuffer;
    try
    {
        abyBuffer.resize(static_cast<size_t>(reader.nSize < MEMBER_BLOCK_SIZE
                                                 ? reader.nSize
                                                 : MEMBER_BLOCK_SIZE));
    }
    catch (const std::bad_alloc &)
    {
        return MemberCheck::NO_MEMORY;
    }
    uint64_t nFrom = 0;
    while (nFrom < reader.nSize)
    {
        std::pair<uint64_t, uint64_t> gap;
        {
            MutexLock lock(reader.counted.mutex);
            gap = FirstUnchecked(reader.counted.aoRuns, nFrom, reader.nSize);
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
            return NotWhole(reader);
        }
        // A kept block was counted when it was inflated, unless there was
        // no memory to count it then.
        CountBytes(reader.counted, gap.first, abyBuffer.data(), nGot);
        MutexLock lock(reader.counted.mutex);
        if (FirstUnchecked(reader.counted.aoRuns, gap.first, reader.nSize)
                .first == gap.first)
        {
            return MemberCheck::NO_MEMORY;
        }
        // From the start again: a fall back to zlib forgets what was
        // counted.
        nFrom = 0;
    }
    return MemberCheck::WHOLE;
}

// Whether the member's stream was seen to end right after its last byte;
// no read inflates an empty member, so its stream is looked at here.
static MemberCheck CheckStreamEnd(MemberReader &reader)
    EXCLUDES(reader.inflateMutex)
{
    MutexLock lock(reader.inflateMutex);
    Inflater &inf = reader.inflater;
    if (reader.nSize == 0 && !inf.bEndSeen && !inf.bEndWrong)
    {
        bool bStarted = SeeEmptyStreamEnd(inf, reader.bZlibOnly);
        if (FallBackDue(reader, !bStarted))
        {
            FallBackToZlib(reader);
            bStarted = SeeEmptyStreamEnd(inf, true);
        }
        if (!bStarted)
        {
            return MemberCheck::NO_MEMORY;
        }
    }
    if (inf.nBadFrom != UINT64_MAX || !inf.bEndSeen || inf.bEndWrong)
    {
        return inf.bNoMemory ? MemberCheck::NO_MEMORY : MemberCheck::DAMAGED;
    }
    return MemberCheck::WHOLE;
}

MemberCheck CheckWholeMember(MemberReader &reader)
{
    const MemberCheck eCounted = CountTheRest(reader);
    if (eCounted != MemberCheck::WHOLE)
    {
        return eCounted;
    }
    if (reader.bDeflated)
    {
        const MemberCheck eEnd = CheckStreamEnd(reader);
        if (eEnd != MemberCheck::WHOLE)
        {
            return eEnd;
        }
    }
    MutexLock lock(reader.counted.mutex);
    return RunsHoldWhole(reader.counted.aoRuns, reader.nSize,
                         reader.nExpectedCrc)
               ? MemberCheck::WHOLE
               : MemberCheck::DAMAGED;
}

bool MemberIsWhole(MemberReader &reader)
{
    const MemberCheck eCheck = CheckWholeMember(reader);
    if (eCheck == MemberCheck::NO_MEMORY)
    {
        throw std::bad_alloc();
    }
    return eCheck == MemberCheck::WHOLE;
}
