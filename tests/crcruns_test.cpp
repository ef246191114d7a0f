// The runs of a member's bytes counted towards its CRC-32: the gaps between
// them, their joining as they meet, and the finding on the whole member.

#include "crcruns.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>
#include <zlib.h>

namespace
{

// The CRC-32 of osBytes from nFrom up to nTo, by zlib's plain function.
uint32_t CrcOf(const std::string &osBytes, size_t nFrom, size_t nTo)
{
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef *>(osBytes.data()) + nFrom,
              static_cast<uInt>(nTo - nFrom)));
}

std::string SomeBytes(size_t nSize)
{
    std::string osBytes(nSize, '\0');
    uint32_t nState = 12345;
    for (char &ch : osBytes)
    {
        nState = nState * 1103515245u + 12345u;
        ch = static_cast<char>(nState >> 24);
    }
    return osBytes;
}

TEST(CrcRunsTest, FirstUncheckedGivesTheGapsBetweenRuns)
{
    CrcRuns aoRuns;
    ClaimRun(aoRuns, 10, 20);
    ClaimRun(aoRuns, 20, 25);
    ClaimRun(aoRuns, 40, 50);
    const struct
    {
        uint64_t nFrom;
        uint64_t nEnd;
        uint64_t nGapStart;
        uint64_t nGapEnd;
    } asCases[] = {{0, 100, 0, 10},   {10, 100, 25, 40}, {15, 100, 25, 40},
                   {25, 30, 25, 30},  {40, 50, 50, 50},  {45, 100, 50, 100},
                   {12, 22, 22, 22},  {30, 45, 30, 40},  {0, 5, 0, 5},
                   {60, 100, 60, 100}};
    for (const auto &c : asCases)
    {
        SCOPED_TRACE(std::to_string(c.nFrom) + " to " + std::to_string(c.nEnd));
        const std::pair<uint64_t, uint64_t> gap =
            FirstUnchecked(aoRuns, c.nFrom, c.nEnd);
        EXPECT_EQ(gap.first, c.nGapStart);
        EXPECT_EQ(gap.second, c.nGapEnd);
    }
}

TEST(CrcRunsTest, ARunIsJoinedOnlyToReadyRuns)
{
    // Three adjacent runs claimed, then made ready last, first and middle:
    // the first must not take the middle one in while its CRC-32 is still
    // being worked out.
    const std::string osBytes = SomeBytes(3000);
    CrcRuns aoRuns;
    ClaimRun(aoRuns, 0, 1000);
    ClaimRun(aoRuns, 1000, 2000);
    ClaimRun(aoRuns, 2000, 3000);
    SetRunCrc(aoRuns, 2000, CrcOf(osBytes, 2000, 3000));
    EXPECT_EQ(aoRuns.size(), 3u);
    SetRunCrc(aoRuns, 0, CrcOf(osBytes, 0, 1000));
    ASSERT_EQ(aoRuns.size(), 3u);
    EXPECT_EQ(aoRuns.at(0).nEnd, 1000u);
    EXPECT_FALSE(RunsHoldWhole(aoRuns, 3000, CrcOf(osBytes, 0, 3000)));
    SetRunCrc(aoRuns, 1000, CrcOf(osBytes, 1000, 2000));
    ASSERT_EQ(aoRuns.size(), 1u);
    EXPECT_TRUE(RunsHoldWhole(aoRuns, 3000, CrcOf(osBytes, 0, 3000)));
    EXPECT_FALSE(RunsHoldWhole(aoRuns, 3000, CrcOf(osBytes, 0, 2999)));
    EXPECT_FALSE(RunsHoldWhole(aoRuns, 3001, CrcOf(osBytes, 0, 3000)));
}

TEST(CrcRunsTest, AnEmptyMemberIsWholeOnlyWithTheEmptyCrc)
{
    const CrcRuns aoNone;
    EXPECT_TRUE(RunsHoldWhole(aoNone, 0, 0));
    EXPECT_FALSE(RunsHoldWhole(aoNone, 0, 0x12345678));
    EXPECT_FALSE(RunsHoldWhole(aoNone, 1, 0));
}

TEST(CrcRunsTest, ThreadsCountingAdjacentPiecesMakeOneRun)
{
    // Each round, eight threads count pieces of one buffer that meet, and
    // overlap, in an order of their own: every byte counted once, and the
    // runs joined into one whose CRC-32 is the whole buffer's.
    const std::string osBytes = SomeBytes(64 * 1024 + 17);
    const uint32_t nWhole = CrcOf(osBytes, 0, osBytes.size());
    const unsigned char *paby =
        reinterpret_cast<const unsigned char *>(osBytes.data());
    for (int iRound = 0; iRound < 40; iRound++)
    {
        SCOPED_TRACE("round " + std::to_string(iRound));
        CountedBytes counted;
        std::vector<std::thread> aoThreads;
        for (size_t iThread = 0; iThread < 8; iThread++)
        {
            aoThreads.emplace_back(
                [&counted, paby, &osBytes, iThread, iRound]
                {
                    const size_t nPiece = 997 + 31 * iThread;
                    const size_t nStep = 8 * 701;
                    for (size_t nAt = (iThread * 701 + iRound * 13) % nStep;
                         nAt < osBytes.size(); nAt += nStep)
                    {
                        const size_t nEnd = nAt + nPiece < osBytes.size()
                                                ? nAt + nPiece
                                                : osBytes.size();
                        CountBytes(counted, nAt, paby + nAt, nEnd - nAt);
                    }
                });
        }
        for (std::thread &oThread : aoThreads)
        {
            oThread.join();
        }
        // What no thread happened to count, counted at the end.
        for (;;)
        {
            std::pair<uint64_t, uint64_t> gap;
            {
                MutexLock lock(counted.mutex);
                gap = FirstUnchecked(counted.aoRuns, 0, osBytes.size());
            }
            if (gap.first >= gap.second)
            {
                break;
            }
            CountBytes(counted, gap.first, paby + gap.first,
                       static_cast<size_t>(gap.second - gap.first));
        }
        MutexLock lock(counted.mutex);
        EXPECT_TRUE(RunsHoldWhole(counted.aoRuns, osBytes.size(), nWhole));
    }
}

} // namespace
