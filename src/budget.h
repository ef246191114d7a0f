#ifndef LYRDUMP_BUDGET_H
#define LYRDUMP_BUDGET_H

#include "layerdoc.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

// The walk's byte budget: what the chunks in flight hold, the capacity of
// their text and the library's buffers while a large shape is read, stays
// within a limit. A chunk takes bytes before it holds them, in record order:
// the earliest chunk that waits for bytes is served first, and the chunk
// the writer waits for takes what it needs whatever is held, so that the
// walk always moves on. The walk's one lock guards the budget with the rest
// of what its threads share: every function here that changes the budget
// or waits is called with it held.

// A thread waiting for bytes for chunk iSeq, and where it is woken.
struct BytesWaiter
{
    int iSeq;
    std::condition_variable *pcvWake;
};

// The limit, the bytes counted against it, and the chunks that wait.
struct Budget
{
    uint64_t nLimit;
    // The bytes counted as held.
    uint64_t nHeld;
    // The chunks that wait for bytes: the earliest is served first, and
    // woken alone.
    std::vector<BytesWaiter> asWaiting;
};

// A budget of nLimit bytes, none of them held.
void InitBudget(Budget &budget, uint64_t nLimit);

// Whether nMore bytes more fit the budget.
bool BytesFit(const Budget &budget, uint64_t nMore);

// Counts nMore bytes for chunk iSeq now if they fit the budget and no chunk
// waits for bytes, or the chunk is iNextWrite, the one the writer waits
// for; false if it must wait for them.
bool TakeBytesNow(Budget &budget, int iSeq, uint64_t nMore, int iNextWrite);

// Waits, with the lock given up meanwhile, until chunk iSeq may hold nMore
// bytes more: once they fit the budget and no earlier chunk waits for
// bytes, or as soon as it is iNextWrite, the one the writer waits for; then
// counts them and wakes the next waiter. bStop ends the wait at once. Both
// are the walk's, read under the lock. False when the walk stops.
bool WaitForBytes(Budget &budget, std::unique_lock<std::mutex> &lock, int iSeq,
                  uint64_t nMore, const int &iNextWrite, const bool &bStop);

// Counts what a chunk holds, nHolds bytes, in place of the nCounted counted
// for it; wakes the earliest waiter when it holds less.
void CountHeldBytes(Budget &budget, uint64_t nCounted, uint64_t nHolds);

// Gives back nFreed bytes no longer held, without waking anyone.
void GiveBackBytes(Budget &budget, uint64_t nFreed);

// Wakes the thread that waits for bytes for the earliest chunk, if any.
void WakeWaitingForBytes(Budget &budget);

// Wakes every thread that waits for bytes: the walk stops.
void WakeAllWaitingForBytes(Budget &budget);

// How many bytes the text's buffer grows by to hold nText bytes more (see
// ReserveText).
uint64_t TextGrowth(const DocWriter &text, uint64_t nText);

// How many chunks may be in flight at once, with anTextEstimate the text
// each is likely to make: one for each of nThreads threads and spares, but
// no more than half the budget holds at the size they are likely to take,
// however many threads (the budget is for the unusual chunk), at least two,
// and no more than there are.
int ChunksInFlight(const Budget &budget,
                   const std::vector<uint64_t> &anTextEstimate, int nThreads);

#endif
