#include "crcruns.h"

#include "isalinflater.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <zlib.h>

std::pair<uint64_t, uint64_t> FirstUnchecked(const CrcRuns &aoRuns,
                                             uint64_t nFrom, uint64_t nEnd)
{
    auto it = aoRuns.upper_bound(nFrom);
    if (it != aoRuns.begin())
    {
        const auto itBefore = std::prev(it);
        nFrom = std::max(nFrom, itBefore->second.nEnd);
    }
    while (it != aoRuns.end() && it->first <= nFrom)
    {
        nFrom = std::max(nFrom, it->second.nEnd);
        ++it;
    }
    if (nFrom >= nEnd)
    {
        return {nEnd, nEnd};
    }
    const uint64_t nGapEnd =
        it == aoRuns.end() ? nEnd : std::min(nEnd, it->first);
    return {nFrom, nGapEnd};
}

void ClaimRun(CrcRuns &aoRuns, uint64_t nStart, uint64_t nEnd)
{
    aoRuns[nStart].nEnd = nEnd;
}

// Joins the run at it to the ready runs right before and after it.
static void JoinRuns(CrcRuns &aoRuns, CrcRuns::iterator it)
{
    const auto itNext = std::next(it);
    if (itNext != aoRuns.end() && itNext->second.bReady &&
        itNext->first == it->second.nEnd)
    {
        it->second.nCrc = static_cast<uint32_t>(crc32_combine(
            it->second.nCrc, itNext->second.nCrc,
            static_cast<z_off_t>(itNext->second.nEnd - itNext->first)));
        it->second.nEnd = itNext->second.nEnd;
        aoRuns.erase(itNext);
    }
    if (it != aoRuns.begin())
    {
        const auto itBefore = std::prev(it);
        if (itBefore->second.bReady && itBefore->second.nEnd == it->first)
        {
            itBefore->second.nCrc = static_cast<uint32_t>(crc32_combine(
                itBefore->second.nCrc, it->second.nCrc,
                static_cast<z_off_t>(it->second.nEnd - it->first)));
            itBefore->second.nEnd = it->second.nEnd;
            aoRuns.erase(it);
        }
    }
}

void SetRunCrc(CrcRuns &aoRuns, uint64_t nStart, uint32_t nCrc)
{
    const auto it = aoRuns.find(nStart);
    it->second.nCrc = nCrc;
    it->second.bReady = true;
    JoinRuns(aoRuns, it);
}

bool RunsHoldWhole(const CrcRuns &aoRuns, uint64_t nSize, uint32_t nCrc)
{
    if (nSize == 0)
    {
        return aoRuns.empty() && nCrc == 0;
    }
    const auto it = aoRuns.begin();
    return aoRuns.size() == 1 && it->first == 0 && it->second.nEnd == nSize &&
           it->second.bReady && it->second.nCrc == nCrc;
}

void CountBytes(CountedBytes &counted, uint64_t nOffset,
                const unsigned char *paby, size_t nBytes)
{
    const uint64_t nEnd = nOffset + nBytes;
    uint64_t nFrom = nOffset;
    while (nFrom < nEnd)
    {
        std::pair<uint64_t, uint64_t> gap;
        try
        {
            MutexLock lock(counted.mutex);
            gap = FirstUnchecked(counted.aoRuns, nFrom, nEnd);
            if (gap.first < gap.second)
            {
                ClaimRun(counted.aoRuns, gap.first, gap.second);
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
            IsalCrc32(0, paby + (gap.first - nOffset),
                      static_cast<size_t>(gap.second - gap.first));
        MutexLock lock(counted.mutex);
        SetRunCrc(counted.aoRuns, gap.first, nCrc);
        nFrom = gap.second;
    }
}
