#ifndef LYRDUMP_CRCRUNS_H
#define LYRDUMP_CRCRUNS_H

#include "locks.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>

// A run of a member's bytes whose CRC-32 is known, or being worked out.
struct CheckedRun
{
    uint64_t nEnd = 0;
    uint32_t nCrc = 0;
    bool bReady = false;
};

// The runs of a member's bytes counted so far, by their start. A run is
// claimed first, then given its CRC-32; adjacent ready runs are joined, so
// they stay few.
typedef std::map<uint64_t, CheckedRun> CrcRuns;

// The first run of offsets from nFrom up to nEnd that no run holds, as its
// start and end; nEnd for both when there is none.
std::pair<uint64_t, uint64_t> FirstUnchecked(const CrcRuns &aoRuns,
                                             uint64_t nFrom, uint64_t nEnd);

// Claims the offsets from nStart up to nEnd, which no run holds, as a run
// whose CRC-32 is being worked out. May throw std::bad_alloc.
void ClaimRun(CrcRuns &aoRuns, uint64_t nStart, uint64_t nEnd);

// Gives the run claimed at nStart its CRC-32, and joins it to the ready
// runs right before and after it.
void SetRunCrc(CrcRuns &aoRuns, uint64_t nStart, uint32_t nCrc);

// Whether one ready run holds every offset below nSize, with nCrc as its
// CRC-32; for nSize 0, whether there is no run and nCrc is 0.
bool RunsHoldWhole(const CrcRuns &aoRuns, uint64_t nSize, uint32_t nCrc);

// The bytes of a member counted towards its CRC-32, by every thread that
// reads it.
struct CountedBytes
{
    Mutex mutex;
    CrcRuns aoRuns GUARDED_BY(mutex);
};

// Counts the member's nBytes at nOffset, just read into paby, for those of
// them no other read has counted. A thread first claims a run, then works
// out its CRC-32 without holding the lock, so that threads reading apart
// do it at once. Nothing is thrown: a run that cannot be kept is read
// again at the end.
void CountBytes(CountedBytes &counted, uint64_t nOffset,
                const unsigned char *paby, size_t nBytes)
    EXCLUDES(counted.mutex);

#endif
