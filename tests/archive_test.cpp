// A member of a zip archive read as a file: every byte at every offset as
// the file held it, forwards, backwards and from several threads, stored
// or deflated, and the archive's directory as libzip reads it.

#include "archive.h"
#include "member.h"
#include "tinylayer.h"
#include "zipmaker.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fcntl.h>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Text that deflates to about a third: numbered lines of pseudo-random
// digits, so that every offset holds bytes of its own.
std::string SampleBytes(size_t nSize)
{
    std::string osBytes;
    osBytes.reserve(nSize + 64);
    uint64_t nState = 7;
    for (int iLine = 0; osBytes.size() < nSize; iLine++)
    {
        osBytes += std::to_string(iLine) + ":";
        for (int k = 0; k < 12; k++)
        {
            nState = nState * 6364136223846793005ULL + 1442695040888963407ULL;
            osBytes += " " + std::to_string((nState >> 40) % 100000);
        }
        osBytes += "\n";
    }
    osBytes.resize(nSize);
    return osBytes;
}

// An archive holding one member, opened for reading.
class OneMember
{
  public:
    OneMember(const std::string &osOptions, const std::string &osBytes)
    {
        WriteFile(dir.Path() + "/member.txt", osBytes);
        bMade = RunZip(dir.Path(), osOptions, "a.zip", {"member.txt"});
        const std::string osPath = dir.Path() + "/a.zip";
        const int fd = open(osPath.c_str(), O_RDONLY | O_CLOEXEC);
        bMade = bMade && fd >= 0 && OpenArchive(archive, osPath, fd);
        const ArchiveEntry *psEntry =
            bMade ? FindEntry(archive, "member.txt") : nullptr;
        psReader = psEntry == nullptr ? nullptr : OpenMember(archive, *psEntry);
    }

    TempDir dir;
    Archive archive;
    bool bMade = false;
    MemberReader *psReader = nullptr;
};

// The member's bytes at nOffset, as many as it gives of nBytes.
std::string ReadAt(MemberReader &reader, uint64_t nOffset, size_t nBytes)
{
    std::string osBytes(nBytes, '\0');
    osBytes.resize(ReadMember(reader, &osBytes[0], nBytes, nOffset));
    return osBytes;
}

// Reads at offsets going forward, back to the start, into the middle, over
// block boundaries, up to the last byte and past the end.
void CheckReads(MemberReader &reader, const std::string &osBytes)
{
    const uint64_t nSize = osBytes.size();
    const uint64_t MIB = 1024 * 1024;
    const struct
    {
        uint64_t nOffset;
        size_t nBytes;
    } asReads[] = {{0, 100},
                   {nSize - 10, 10},
                   {5, 3},
                   {3 * MIB - 7, 20},
                   {MIB, 2 * MIB + 5},
                   {nSize / 2, 4096},
                   {nSize - 4096, 8192},
                   {100, 1},
                   {4 * MIB + 1, 1000},
                   {nSize - 1, 1},
                   {nSize, 10},
                   {nSize + 1000, 10},
                   {0, static_cast<size_t>(nSize)}};
    for (const auto &read : asReads)
    {
        SCOPED_TRACE("offset " + std::to_string(read.nOffset) + ", " +
                     std::to_string(read.nBytes) + " bytes");
        const std::string osExpected =
            read.nOffset >= nSize ? std::string()
                                  : osBytes.substr(read.nOffset, read.nBytes);
        const std::string osGot = ReadAt(reader, read.nOffset, read.nBytes);
        ASSERT_EQ(osGot.size(), osExpected.size());
        EXPECT_TRUE(osGot == osExpected);
    }
}

TEST(ArchiveTest, MembersReadAtEveryOffset)
{
    const std::string osBytes = SampleBytes(6 * 1024 * 1024 + 12345);
    for (const char *pszOptions : {"-6", "-0", "-1 -fz", "-9 -fd"})
    {
        SCOPED_TRACE(pszOptions);
        OneMember one(pszOptions, osBytes);
        ASSERT_TRUE(one.bMade);
        ASSERT_NE(one.psReader, nullptr);
        EXPECT_EQ(one.psReader->nSize, osBytes.size());
        CheckReads(*one.psReader, osBytes);
        // Twice: the second pass starts from the kept restart points.
        CheckReads(*one.psReader, osBytes);
    }
}

TEST(ArchiveTest, GoingBackInflatesFromTheNearestRestartPoint)
{
    // Zeros deflate a thousandfold: a member far larger than the archive,
    // with restart points 2 MiB apart.
    const uint64_t MIB = 1024 * 1024;
    const std::string osBytes(160 * MIB, '\0');
    OneMember one("-6", osBytes);
    ASSERT_TRUE(one.bMade);
    ASSERT_NE(one.psReader, nullptr);
    MemberReader &reader = *one.psReader;
    EXPECT_EQ(ReadAt(reader, osBytes.size() - 3, 10), std::string(3, '\0'));
    const size_t nPoints = RestartPointCount(reader);
    EXPECT_GT(nPoints, 50u);
    EXPECT_LE(nPoints, MaxRestartPoints());
    // Each read back inflates no more than the distance from its nearest
    // point and the block it is in.
    for (const uint64_t nOffset :
         {101 * MIB + 5, 3 * MIB, 150 * MIB, 1000 * uint64_t{1}})
    {
        SCOPED_TRACE(nOffset);
        const uint64_t nBefore = reader.nInflated;
        EXPECT_EQ(ReadAt(reader, nOffset, 5), std::string(5, '\0'));
        EXPECT_LE(reader.nInflated - nBefore, 3 * MIB);
        EXPECT_GT(reader.nInflated, nBefore);
    }
    EXPECT_EQ(RestartPointCount(reader), nPoints);
}

TEST(ArchiveTest, ThreadsReadOneMemberAtOnce)
{
    const std::string osBytes = SampleBytes(5 * 1024 * 1024);
    OneMember one("-6", osBytes);
    ASSERT_TRUE(one.bMade);
    ASSERT_NE(one.psReader, nullptr);
    std::vector<int> anWrong(4, 0);
    std::vector<std::thread> aoThreads;
    for (int iThread = 0; iThread < 4; iThread++)
    {
        aoThreads.emplace_back(
            [&one, &osBytes, &anWrong, iThread]
            {
                // Each thread walks forward from its own start, so that
                // the shared stream is pulled back and forth.
                uint64_t nOffset = static_cast<uint64_t>(iThread) * 1000003;
                for (int k = 0; k < 60; k++)
                {
                    nOffset = (nOffset + 180001) % osBytes.size();
                    if (ReadAt(*one.psReader, nOffset, 5000) !=
                        osBytes.substr(nOffset, 5000))
                    {
                        anWrong[static_cast<size_t>(iThread)]++;
                    }
                }
            });
    }
    for (std::thread &oThread : aoThreads)
    {
        oThread.join();
    }
    EXPECT_EQ(anWrong, std::vector<int>(4, 0));
}

TEST(ArchiveTest, DirectoryGivesNamesSizesMethodsAndEncryption)
{
    TempDir dir;
    WriteFile(dir.Path() + "/plain.txt", SampleBytes(1000));
    WriteFile(dir.Path() + "/secret.txt", SampleBytes(2000));
    ASSERT_TRUE(RunZip(dir.Path(), "-0", "a.zip", {"plain.txt"}));
    ASSERT_TRUE(RunZip(dir.Path(), "-P pw", "a.zip", {"secret.txt"}));
    const std::string osPath = dir.Path() + "/a.zip";
    Archive archive;
    ASSERT_TRUE(OpenArchive(archive, osPath,
                            open(osPath.c_str(), O_RDONLY | O_CLOEXEC)));
    ASSERT_EQ(archive.aoEntries.size(), 2u);
    const ArchiveEntry *psPlain = FindEntry(archive, "plain.txt");
    const ArchiveEntry *psSecret = FindEntry(archive, "secret.txt");
    ASSERT_NE(psPlain, nullptr);
    ASSERT_NE(psSecret, nullptr);
    EXPECT_EQ(FindEntry(archive, "PLAIN.TXT"), nullptr);
    EXPECT_EQ(psPlain->nSize, 1000u);
    EXPECT_EQ(psPlain->nMethod, 0);
    EXPECT_FALSE(IsEncrypted(*psPlain));
    EXPECT_EQ(psSecret->nSize, 2000u);
    EXPECT_EQ(psSecret->nMethod, 8);
    EXPECT_TRUE(IsEncrypted(*psSecret));
    EXPECT_EQ(EncryptionName(psSecret->nEncryption), "traditional PKWARE");
    EXPECT_EQ(MethodName(9), "Deflate64");
    EXPECT_EQ(MethodName(77), "method 77");
}

TEST(ArchiveTest, FilesThatAreNoZipArchiveAreRefused)
{
    TempDir dir;
    WriteFile(dir.Path() + "/x.txt", SampleBytes(3000));
    ASSERT_TRUE(RunZip(dir.Path(), "", "whole.zip", {"x.txt"}));
    const std::string osWhole = ReadFile(dir.Path() + "/whole.zip");
    const std::string aosBytes[] = {"", "PK\x05\x06", std::string(100, 'x'),
                                    osWhole.substr(0, osWhole.size() / 2)};
    for (const std::string &osBytes : aosBytes)
    {
        SCOPED_TRACE(std::to_string(osBytes.size()) + " bytes");
        const std::string osPath = dir.Path() + "/bad.zip";
        WriteFile(osPath, osBytes);
        Archive archive;
        EXPECT_FALSE(OpenArchive(archive, osPath,
                                 open(osPath.c_str(), O_RDONLY | O_CLOEXEC)));
    }
}

} // namespace
