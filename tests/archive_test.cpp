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
#include <isa-l.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <zlib.h>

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
    // point, the block it is in and the two inflated after it.
    for (const uint64_t nOffset :
         {101 * MIB + 5, 3 * MIB, 150 * MIB, 1000 * uint64_t{1}})
    {
        SCOPED_TRACE(nOffset);
        const uint64_t nBefore = reader.nInflated;
        EXPECT_EQ(ReadAt(reader, nOffset, 5), std::string(5, '\0'));
        EXPECT_LE(reader.nInflated - nBefore, 4 * MIB);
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

// Where the first nOut bytes of osBytes end in their deflate data: the
// count of compressed bytes zlib takes in to give them.
size_t DeflatedOffsetOf(const std::string &osDeflated, size_t nOut)
{
    z_stream sStream = {};
    inflateInit2(&sStream, -MAX_WBITS);
    std::string osOut(nOut, '\0');
    sStream.next_in =
        reinterpret_cast<Bytef *>(const_cast<char *>(osDeflated.data()));
    sStream.avail_in = static_cast<uInt>(osDeflated.size());
    sStream.next_out = reinterpret_cast<Bytef *>(&osOut[0]);
    sStream.avail_out = static_cast<uInt>(nOut);
    inflate(&sStream, Z_NO_FLUSH);
    const size_t nIn = sStream.total_in;
    inflateEnd(&sStream);
    return nIn;
}

// An archive written by WriteZip holding member.txt, whose CRC-32 and size
// are those of osBytes, with osDeflated as its data, opened for reading;
// with bZlibOnly, its reader inflates with zlib alone, as it does once
// ISA-L found a fault.
class GivenMember
{
  public:
    GivenMember(const std::string &osBytes, const std::string &osDeflated,
                bool bZlibOnly)
    {
        const std::string osPath = dir.Path() + "/a.zip";
        bMade = WriteZip(osPath, {{"member.txt", osBytes, 6, osDeflated}});
        const int fd = open(osPath.c_str(), O_RDONLY | O_CLOEXEC);
        bMade = bMade && fd >= 0 && OpenArchive(archive, osPath, fd);
        const ArchiveEntry *psEntry =
            bMade ? FindEntry(archive, "member.txt") : nullptr;
        psReader = psEntry == nullptr ? nullptr : OpenMember(archive, *psEntry);
        if (psReader != nullptr)
        {
            psReader->bZlibOnly = bZlibOnly;
        }
    }

    TempDir dir;
    Archive archive;
    bool bMade = false;
    MemberReader *psReader = nullptr;
};

// What a reader takes of the member, reading forward 300,000 bytes at a
// time until a read comes short (or backward, a MiB at a time from the
// last, each read as far as it goes), and whether the member then reads
// whole.
struct MemberRead
{
    std::string osBytes;
    bool bWhole = false;
};

MemberRead ReadMemberAs(MemberReader &reader, bool bBackward)
{
    MemberRead sRead;
    const uint64_t MIB = 1024 * 1024;
    if (bBackward)
    {
        std::vector<std::string> aosParts;
        for (uint64_t nAt = reader.nSize / MIB * MIB;; nAt -= MIB)
        {
            aosParts.push_back(ReadAt(reader, nAt, MIB));
            if (nAt == 0)
            {
                break;
            }
        }
        // The bytes before the first short part, as a forward reader gets.
        for (size_t i = aosParts.size(); i-- > 0;)
        {
            sRead.osBytes += aosParts[i];
            if (aosParts[i].size() < MIB)
            {
                break;
            }
        }
    }
    else
    {
        for (;;)
        {
            const std::string osPart =
                ReadAt(reader, sRead.osBytes.size(), 300000);
            sRead.osBytes += osPart;
            if (osPart.size() < 300000)
            {
                break;
            }
        }
    }
    sRead.bWhole = MemberIsWhole(reader);
    return sRead;
}

// Reads the member from osDeflated as ISA-L serves it and as zlib alone
// does: the same bytes, and the same finding on whether it is whole,
// which it returns.
bool ExpectAsZlibReadsIt(const std::string &osBytes,
                         const std::string &osDeflated, bool bBackward)
{
    GivenMember isal(osBytes, osDeflated, false);
    GivenMember zlib(osBytes, osDeflated, true);
    EXPECT_NE(isal.psReader, nullptr);
    EXPECT_NE(zlib.psReader, nullptr);
    if (isal.psReader == nullptr || zlib.psReader == nullptr)
    {
        return false;
    }
    const MemberRead sIsal = ReadMemberAs(*isal.psReader, bBackward);
    const MemberRead sZlib = ReadMemberAs(*zlib.psReader, bBackward);
    EXPECT_EQ(sIsal.osBytes.size(), sZlib.osBytes.size());
    EXPECT_TRUE(sIsal.osBytes == sZlib.osBytes);
    EXPECT_EQ(sIsal.bWhole, sZlib.bWhole);
    return sZlib.bWhole;
}

TEST(ArchiveTest, DamagedStreamsEndWhereZlibFindsTheDamage)
{
    // Random flips of 1 to 4 bits anywhere, or within a few KiB before the
    // data of a block boundary (where ISA-L's lead past zlib's finding
    // would reach a block readers take), and cuts; read forward, and every
    // third backward.
    constexpr int CASES_A_LEVEL = 30;
    const std::string osBytes = SampleBytes(3 * 1024 * 1024 + 1234);
    uint64_t nState = 99;
    const auto Next = [&nState](uint64_t nBelow)
    {
        nState = nState * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<size_t>((nState >> 33) % nBelow);
    };
    int nDamaged = 0;
    for (const int nLevel : {1, 6, 9})
    {
        const std::string osDeflated = DeflateData(osBytes, nLevel);
        const size_t anNear[] = {DeflatedOffsetOf(osDeflated, 1024 * 1024),
                                 DeflatedOffsetOf(osDeflated, 2048 * 1024)};
        for (int iCase = 0; iCase < CASES_A_LEVEL; iCase++)
        {
            SCOPED_TRACE("level " + std::to_string(nLevel) + ", case " +
                         std::to_string(iCase));
            std::string osBad = osDeflated;
            const size_t nFlips = 1 + Next(4);
            for (size_t k = 0; k < nFlips; k++)
            {
                const size_t nAt = iCase % 2 == 0
                                       ? Next(osBad.size())
                                       : anNear[Next(2)] - Next(3000);
                osBad[nAt] = static_cast<char>(osBad[nAt] ^ (1 << Next(8)));
            }
            if (iCase % 5 == 4)
            {
                osBad.resize(Next(osBad.size()));
            }
            nDamaged +=
                ExpectAsZlibReadsIt(osBytes, osBad, iCase % 3 == 2) ? 0 : 1;
        }
    }
    // Nearly every case is damaged: the test is not of sound streams.
    EXPECT_GT(nDamaged, CASES_A_LEVEL * 3 * 9 / 10);
}

TEST(ArchiveTest, ThreadsReadingADamagedMemberStopWhereZlibDoes)
{
    // Four threads read forward at once from starts a MiB and a bit apart,
    // so that they wait for the blocks one of them inflates, and one finds
    // the damage and leaves the member to zlib while the others wait: each
    // gets the bytes zlib gives from its start, no more, no fewer.
    const uint64_t MIB = 1024 * 1024;
    const std::string osBytes = SampleBytes(6 * MIB + 777);
    const std::string osDeflated = DeflateData(osBytes, 6);
    std::vector<std::string> aosCases = {osDeflated};
    for (const double dfAt : {0.3, 0.55, 0.8})
    {
        std::string osBad = osDeflated;
        const size_t nAt = static_cast<size_t>(dfAt * osBad.size());
        for (size_t k = 0; k < 8; k++)
        {
            osBad[nAt + k * 97] = static_cast<char>(osBad[nAt + k * 97] ^ 0x5A);
        }
        aosCases.push_back(osBad);
    }
    aosCases.push_back(osDeflated.substr(0, osDeflated.size() * 2 / 3));
    for (size_t iCase = 0; iCase < aosCases.size(); iCase++)
    {
        SCOPED_TRACE("case " + std::to_string(iCase));
        GivenMember zlib(osBytes, aosCases[iCase], true);
        GivenMember isal(osBytes, aosCases[iCase], false);
        ASSERT_NE(zlib.psReader, nullptr);
        ASSERT_NE(isal.psReader, nullptr);
        const MemberRead sZlib = ReadMemberAs(*zlib.psReader, false);
        EXPECT_EQ(sZlib.bWhole, iCase == 0);
        std::vector<std::string> aosGot(4);
        std::vector<std::thread> aoThreads;
        for (size_t iThread = 0; iThread < aosGot.size(); iThread++)
        {
            aoThreads.emplace_back(
                [&isal, &aosGot, iThread, MIB]
                {
                    const uint64_t nStart = iThread * (MIB + 4099);
                    for (;;)
                    {
                        const std::string osPart =
                            ReadAt(*isal.psReader,
                                   nStart + aosGot[iThread].size(), 300000);
                        aosGot[iThread] += osPart;
                        if (osPart.size() < 300000)
                        {
                            break;
                        }
                    }
                });
        }
        for (std::thread &oThread : aoThreads)
        {
            oThread.join();
        }
        for (size_t iThread = 0; iThread < aosGot.size(); iThread++)
        {
            const size_t nStart = iThread * (MIB + 4099);
            const std::string osWanted = nStart < sZlib.osBytes.size()
                                             ? sZlib.osBytes.substr(nStart)
                                             : std::string();
            EXPECT_EQ(aosGot[iThread].size(), osWanted.size()) << iThread;
            EXPECT_TRUE(aosGot[iThread] == osWanted) << iThread;
        }
        EXPECT_EQ(MemberIsWhole(*isal.psReader), sZlib.bWhole);
    }
}

// How many bytes zlib, and ISA-L, give of osDeflated before they stop.
size_t ZlibGives(const std::string &osDeflated, size_t nMost)
{
    z_stream sStream = {};
    inflateInit2(&sStream, -MAX_WBITS);
    std::string osOut(nMost, '\0');
    sStream.next_in =
        reinterpret_cast<Bytef *>(const_cast<char *>(osDeflated.data()));
    sStream.avail_in = static_cast<uInt>(osDeflated.size());
    sStream.next_out = reinterpret_cast<Bytef *>(&osOut[0]);
    sStream.avail_out = static_cast<uInt>(nMost);
    inflate(&sStream, Z_FINISH);
    const size_t nOut = sStream.total_out;
    inflateEnd(&sStream);
    return nOut;
}

size_t IsalGives(const std::string &osDeflated, size_t nMost)
{
    std::unique_ptr<inflate_state> poState(new inflate_state);
    isal_inflate_init(poState.get());
    std::string osOut(nMost, '\0');
    poState->next_in =
        reinterpret_cast<uint8_t *>(const_cast<char *>(osDeflated.data()));
    poState->avail_in = static_cast<uint32_t>(osDeflated.size());
    poState->next_out = reinterpret_cast<uint8_t *>(&osOut[0]);
    poState->avail_out = static_cast<uint32_t>(nMost);
    isal_inflate(poState.get());
    return nMost - poState->avail_out;
}

TEST(ArchiveTest, ABadBlockJustBeforeABlockBoundaryEndsWhereZlibFindsIt)
{
    // A deflate block starts 200 bytes before the first MiB ends; a bit of
    // its header flipped: where zlib stops there at once (a code set it
    // refuses) and ISA-L goes on past the MiB before it finds fault, the
    // readers get no byte of the block.
    const uint64_t MIB = 1024 * 1024;
    const std::string osBytes = SampleBytes(3 * MIB);
    size_t nFlushed = 0;
    const std::string osDeflated =
        DeflateData(osBytes, 6, MIB - 200, false, &nFlushed);
    int nPast = 0;
    for (size_t nByte = nFlushed; nByte < nFlushed + 16; nByte++)
    {
        for (int iBit = 0; iBit < 8; iBit++)
        {
            std::string osBad = osDeflated;
            osBad[nByte] = static_cast<char>(osBad[nByte] ^ (1 << iBit));
            if (ZlibGives(osBad, 2 * MIB) >= MIB ||
                IsalGives(osBad, 2 * MIB) <= MIB)
            {
                continue;
            }
            SCOPED_TRACE("byte " + std::to_string(nByte) + ", bit " +
                         std::to_string(iBit));
            nPast++;
            for (const bool bBackward : {false, true})
            {
                ExpectAsZlibReadsIt(osBytes, osBad, bBackward);
            }
        }
    }
    EXPECT_GT(nPast, 0);
}

TEST(ArchiveTest, StreamsEndingAtABlockBoundaryReadAsZlibReadsThem)
{
    // Members ending at a kept block's end, a byte short of it and a byte
    // past it; deflate blocks ending there, and data cut at such an end,
    // a byte short of it or a byte past it.
    const uint64_t MIB = 1024 * 1024;
    for (const size_t nSize : {2 * MIB - 1, 2 * MIB, 2 * MIB + 1})
    {
        SCOPED_TRACE(nSize);
        const std::string osBytes = SampleBytes(nSize);
        struct
        {
            const char *pszName;
            std::string osDeflated;
            bool bWhole;
        } asCases[] = {
            {"one stream", DeflateData(osBytes, 6), true},
            {"a block ending at 1 MiB", DeflateData(osBytes, 6, MIB), true},
            {"a block ending a byte short of 1 MiB",
             DeflateData(osBytes, 6, MIB - 1), true},
            {"a block ending at the last byte but one",
             DeflateData(osBytes, 6, nSize - 1), true},
        };
        for (const auto &sCase : asCases)
        {
            SCOPED_TRACE(sCase.pszName);
            GivenMember isal(osBytes, sCase.osDeflated, false);
            ASSERT_NE(isal.psReader, nullptr);
            const MemberRead sRead = ReadMemberAs(*isal.psReader, false);
            EXPECT_TRUE(sRead.osBytes == osBytes);
            EXPECT_EQ(sRead.bWhole, sCase.bWhole);
            for (const bool bBackward : {false, true})
            {
                ExpectAsZlibReadsIt(osBytes, sCase.osDeflated, bBackward);
            }
        }
        // The stream cut where its first block ends (after the flush), a
        // byte before and a byte after.
        size_t nEnd = 0;
        const std::string osFlushed =
            DeflateData(osBytes, 6, MIB, false, &nEnd);
        ASSERT_GT(nEnd, 0u);
        for (const size_t nKeep : {nEnd - 1, nEnd, nEnd + 1})
        {
            SCOPED_TRACE("cut after " + std::to_string(nKeep));
            for (const bool bBackward : {false, true})
            {
                ExpectAsZlibReadsIt(osBytes, osFlushed.substr(0, nKeep),
                                    bBackward);
            }
        }
    }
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

TEST(ArchiveTest, AStreamGoingOnPastTheMembersSizeIsDamaged)
{
    // The directory gives the size and CRC-32 of the stream's first bytes:
    // those are read, and the member is not whole, with ISA-L as with zlib.
    const uint64_t MIB = 1024 * 1024;
    const std::string osLonger = SampleBytes(2 * MIB + 5000);
    const std::string osDeflated = DeflateData(osLonger, 6);
    for (const size_t nSize : {static_cast<size_t>(MIB), 2 * MIB,
                               2 * MIB + 4999, static_cast<size_t>(1000)})
    {
        SCOPED_TRACE(nSize);
        const std::string osBytes = osLonger.substr(0, nSize);
        GivenMember isal(osBytes, osDeflated, false);
        ASSERT_NE(isal.psReader, nullptr);
        const MemberRead sRead = ReadMemberAs(*isal.psReader, false);
        EXPECT_TRUE(sRead.osBytes == osBytes);
        EXPECT_FALSE(sRead.bWhole);
        EXPECT_FALSE(ExpectAsZlibReadsIt(osBytes, osDeflated, false));
    }
}

TEST(ArchiveTest, AnEmptyMemberIsWholeOnlyWithTheEmptyCrc)
{
    for (const int nLevel : {0, 6})
    {
        for (const unsigned long nCrc : {0ul, 0x12345678ul, 1ul})
        {
            SCOPED_TRACE("level " + std::to_string(nLevel) + ", CRC-32 " +
                         std::to_string(nCrc));
            TempDir dir;
            const std::string osPath = dir.Path() + "/a.zip";
            ASSERT_TRUE(WriteZip(osPath, {{"empty.txt", "", nLevel}}));
            ASSERT_TRUE(PatchMember32(osPath, "empty.txt", LOCAL_CRC,
                                      CENTRAL_CRC, nCrc));
            Archive archive;
            ASSERT_TRUE(OpenArchive(
                archive, osPath, open(osPath.c_str(), O_RDONLY | O_CLOEXEC)));
            const ArchiveEntry *psEntry = FindEntry(archive, "empty.txt");
            ASSERT_NE(psEntry, nullptr);
            MemberReader *psReader = OpenMember(archive, *psEntry);
            ASSERT_NE(psReader, nullptr);
            EXPECT_EQ(ReadAt(*psReader, 0, 10), "");
            EXPECT_EQ(MemberIsWhole(*psReader), nCrc == 0);
        }
    }
}

// Writes deflate data bit by bit, as the format packs it: values from their
// lowest bit, Huffman codes from their highest.
class BitWriter
{
  public:
    void Put(uint32_t nValue, int nBits)
    {
        for (int i = 0; i < nBits; i++)
        {
            PutBit((nValue >> i) & 1);
        }
    }
    void PutCode(uint32_t nCode, int nBits)
    {
        for (int i = nBits - 1; i >= 0; i--)
        {
            PutBit((nCode >> i) & 1);
        }
    }
    std::string Bytes() const
    {
        std::string osOut = osBytes;
        if (nUsed > 0)
        {
            osOut += static_cast<char>(chByte);
        }
        return osOut;
    }

  private:
    void PutBit(uint32_t nBit)
    {
        chByte = static_cast<unsigned char>(chByte | (nBit << nUsed));
        if (++nUsed == 8)
        {
            osBytes += static_cast<char>(chByte);
            chByte = 0;
            nUsed = 0;
        }
    }
    std::string osBytes;
    unsigned char chByte = 0;
    int nUsed = 0;
};

// A dynamic block, not the last, whose literal code is incomplete: 'a', 'b'
// and the end of the block have 2-bit codes, and the fourth 2-bit code is
// none. zlib refuses it at its header; the format's writers never make one.
// It holds osAb, of 'a' and 'b' only; with bMissingCode, then the code that
// is none, where ISA-L finds fault.
std::string IncompleteCodeBlock(const std::string &osAb, bool bMissingCode)
{
    BitWriter bits;
    bits.Put(0, 1);      // not the last block
    bits.Put(2, 2);      // dynamic codes
    bits.Put(0, 5);      // 257 literal and length codes
    bits.Put(0, 5);      // 1 distance code
    bits.Put(18 - 4, 4); // 18 code length codes
    // The code lengths' code, in the format's order: 0, 1, 2 and 18 at 2
    // bits each, a complete code (0 is 00, 1 is 01, 2 is 10, 18 is 11).
    const int anOrder[] = {16, 17, 18, 0,  8, 7,  9, 6,  10,
                           5,  11, 4,  12, 3, 13, 2, 14, 1};
    for (const int nSymbol : anOrder)
    {
        const bool bUsed =
            nSymbol == 0 || nSymbol == 1 || nSymbol == 2 || nSymbol == 18;
        bits.Put(bUsed ? 2 : 0, 3);
    }
    const auto Zeros = [&bits](uint32_t nCount)
    {
        bits.PutCode(3, 2);
        bits.Put(nCount - 11, 7);
    };
    Zeros(97); // 0 to 96
    bits.PutCode(2, 2);
    bits.PutCode(2, 2); // 'a' and 'b': 2 bits
    Zeros(138);         // 99 to 236
    Zeros(19);          // 237 to 255
    bits.PutCode(2, 2); // the end of the block: 2 bits
    bits.PutCode(1, 2); // the one distance code: 1 bit
    for (const char ch : osAb)
    {
        bits.PutCode(ch == 'a' ? 0 : 1, 2);
    }
    bits.PutCode(bMissingCode ? 3 : 2, 2);
    // Then a last block of the reserved type, which both refuse.
    bits.Put(1, 1);
    bits.Put(3, 2);
    return bits.Bytes();
}

// The deflate data of osPrefix, not ended: a full flush, so that the next
// block starts on a byte.
std::string DeflatedPrefix(const std::string &osPrefix)
{
    z_stream sStream = {};
    deflateInit2(&sStream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string osDeflated(deflateBound(&sStream, osPrefix.size()) + 64, '\0');
    sStream.next_in =
        reinterpret_cast<Bytef *>(const_cast<char *>(osPrefix.data()));
    sStream.avail_in = static_cast<uInt>(osPrefix.size());
    sStream.next_out = reinterpret_cast<Bytef *>(&osDeflated[0]);
    sStream.avail_out = static_cast<uInt>(osDeflated.size());
    deflate(&sStream, Z_FULL_FLUSH);
    osDeflated.resize(sStream.total_out);
    deflateEnd(&sStream);
    return osDeflated;
}

TEST(ArchiveTest, ABlockIsGivenOnlyOnceTheNextInflatedWithoutFault)
{
    // zlib refuses the block that starts 200 bytes before the end of the
    // third MiB at its header; ISA-L goes on 1,000 bytes past the MiB
    // before it finds fault. Read forward on one thread, the member gives
    // what zlib gives: the third MiB is never given as ISA-L's.
    const uint64_t MIB = 1024 * 1024;
    const std::string osPrefix = SampleBytes(3 * MIB - 200);
    const std::string osAb(1200, 'a');
    const std::string osDeflated =
        DeflatedPrefix(osPrefix) + IncompleteCodeBlock(osAb, true);
    const std::string osBytes = osPrefix + osAb + std::string(MIB, 'a');
    const size_t nIsal = IsalGives(osDeflated, osBytes.size());
    ASSERT_EQ(ZlibGives(osDeflated, osBytes.size()), osPrefix.size());
    ASSERT_GT(nIsal, 3 * MIB);
    ASSERT_LT(nIsal, osPrefix.size() + osAb.size() + 100);
    GivenMember isal(osBytes, osDeflated, false);
    ASSERT_NE(isal.psReader, nullptr);
    const MemberRead sRead = ReadMemberAs(*isal.psReader, false);
    EXPECT_EQ(sRead.osBytes.size(), osPrefix.size());
    EXPECT_TRUE(sRead.osBytes == osPrefix);
    EXPECT_FALSE(sRead.bWhole);
}

TEST(ArchiveTest, AfterAFallBackNoBlockOfIsalsIsGivenAgain)
{
    // A stream whose middle block has an incomplete code, which ISA-L
    // inflates where zlib stops, and a fault at its end that leaves the
    // member to zlib: from then on the readers get only what zlib gives.
    const uint64_t MIB = 1024 * 1024;
    const std::string osPrefix = SampleBytes(300000);
    std::string osAb(3 * MIB, 'a');
    uint64_t nState = 5;
    for (char &ch : osAb)
    {
        nState = nState * 6364136223846793005ULL + 1442695040888963407ULL;
        ch = (nState >> 60) % 2 == 0 ? 'a' : 'b';
    }
    std::string osDeflated = DeflatedPrefix(osPrefix);
    osDeflated += IncompleteCodeBlock(osAb, false);
    const std::string osBytes = osPrefix + osAb;
    ASSERT_EQ(ZlibGives(osDeflated, osBytes.size()), osPrefix.size());
    ASSERT_GT(IsalGives(osDeflated, osBytes.size()), osPrefix.size() + 2 * MIB);

    GivenMember isal(osBytes, osDeflated, false);
    ASSERT_NE(isal.psReader, nullptr);
    // The first pass reads until the fault; the second from the start.
    ReadMemberAs(*isal.psReader, false);
    const MemberRead sAgain = ReadMemberAs(*isal.psReader, false);
    EXPECT_EQ(sAgain.osBytes.size(), osPrefix.size());
    EXPECT_TRUE(sAgain.osBytes == osPrefix);
    EXPECT_FALSE(sAgain.bWhole);
}

} // namespace
