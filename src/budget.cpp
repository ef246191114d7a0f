#include "budget.h"

#include <algorithm>
#include <cstdint>

// Chunks beyond one for each thread: room for many to wait for the writer
// while a slower one before them is finished, as when a thread is
// preempted on a busy machine.
constexpr int SPARE_CHUNKS = 64;

void InitBudget(Budget &budget, uint64_t nLimit)
{
    budget.nLimit = nLimit;
    budget.nHeld = 0;
    budget.asWaiting.clear();
}

bool BytesFit(const Budget &budget, uint64_t nMore)
{
    return budget.nHeld + nMore <= budget.nLimit;
}

// The waiter for the earliest chunk, the one to serve next.
static std::vector<BytesWaiter>::iterator EarliestWaiter(Budget &budget)
{
    return std::min_element(budget.asWaiting.begin(), budget.asWaiting.end(),
                            [](const BytesWaiter &a, const BytesWaiter &b)
                            { return a.iSeq < b.iSeq; });
}

void WakeWaitingForBytes(Budget &budget)
{
    if (!budget.asWaiting.empty())
    {
        EarliestWaiter(budget)->pcvWake->notify_one();
    }
}

void WakeAllWaitingForBytes(Budget &budget)
{
    for (const BytesWaiter &sWaiter : budget.asWaiting)
    {
        sWaiter.pcvWake->notify_one();
    }
}

bool TakeBytesNow(Budget &budget, int iSeq, uint64_t nMore, int iNextWrite)
{
    if ((BytesFit(budget, nMore) && budget.asWaiting.empty()) ||
        iSeq == iNextWrite)
    {
        budget.nHeld += nMore;
        return true;
    }
    return false;
}

bool WaitForBytes(Budget &budget, std::unique_lock<std::mutex> &lock, int iSeq,
                  uint64_t nMore, const int &iNextWrite, const bool &bStop)
{
    std::condition_variable cvWake;
    budget.asWaiting.push_back({iSeq, &cvWake});
    cvWake.wait(lock,
                [&budget, iSeq, nMore, &iNextWrite, &bStop]
                {
                    return bStop || iSeq == iNextWrite ||
                           (BytesFit(budget, nMore) &&
                            iSeq == EarliestWaiter(budget)->iSeq);
                });
    budget.asWaiting.erase(std::find_if(
        budget.asWaiting.begin(), budget.asWaiting.end(),
        [iSeq](const BytesWaiter &sWaiter) { return sWaiter.iSeq == iSeq; }));
    budget.nHeld += nMore;
    WakeWaitingForBytes(budget);
    return !bStop;
}

void CountHeldBytes(Budget &budget, uint64_t nCounted, uint64_t nHolds)
{
    budget.nHeld = budget.nHeld + nHolds - nCounted;
    if (nHolds < nCounted)
    {
        WakeWaitingForBytes(budget);
    }
}

void GiveBackBytes(Budget &budget, uint64_t nFreed)
{
    budget.nHeld -= nFreed;
}

uint64_t TextGrowth(const DocWriter &text, uint64_t nText)
{
    if (nText <= text.nCapacity - text.nUsed)
    {
        return 0;
    }
    return text.nUsed + nText - text.nCapacity;
}

int ChunksInFlight(const Budget &budget,
                   const std::vector<uint64_t> &anTextEstimate, int nThreads)
{
    const int nChunks = static_cast<int>(anTextEstimate.size());
    uint64_t nTotalText = 0;
    for (const uint64_t nText : anTextEstimate)
    {
        nTotalText += nText;
    }
    // Twice the mean: half the budget, at the size they are likely to take.
    const uint64_t nMeanText = std::max<uint64_t>(
        4096, 2 * nTotalText / static_cast<uint64_t>(nChunks));
    const int nByBudget = static_cast<int>(
        std::min<uint64_t>(budget.nLimit / nMeanText, INT32_MAX));
    return std::min({nChunks, nThreads + SPARE_CHUNKS, std::max(2, nByBudget)});
}
