// Hostile and broken data sets: files that are not what their names say,
// headers that lie, records cut short. A run either stops before its first
// byte of output or writes the whole document and names what it could not
// read; it never hangs, crashes, floods standard error or writes its inputs.

#include "runtool.h"
#include "tinylayer.h"

#include <gtest/gtest.h>
#include <shapefil.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

constexpr int STOP_STATUS = 255;

// Every file shapelib writes starts with a 100-byte header; a closed
// triangle record is an 8-byte header and 112 bytes of content (type, box,
// part and vertex counts, one part start, four vertices), 56 words.
constexpr long SHP_HEADER = 100;
constexpr long TRIANGLE_RECORD = 120;
constexpr uint32_t TRIANGLE_WORDS = 56;
// Within a record, from its start: the content length (big-endian words),
// then the part count and the vertex count (little-endian).
constexpr long RECORD_LENGTH_AT = 4;
constexpr long PART_COUNT_AT = 8 + 36;
constexpr long VERTEX_COUNT_AT = 8 + 40;

// The table of one numeric field ID of width 4: a 32-byte header, one
// 32-byte descriptor, the terminator, then records of 5 bytes.
constexpr long ID_TABLE_HEADER = 65;
constexpr long ID_RECORD = 5;

const char *const SHAPE_EXTENSIONS[] = {".shp", ".shx", ".dbf", ".prj"};

std::string LittleEndian32(uint32_t nValue)
{
    std::string osBytes(4, '\0');
    for (int i = 0; i < 4; i++)
    {
        osBytes[static_cast<size_t>(i)] =
            static_cast<char>((nValue >> (8 * i)) & 0xFF);
    }
    return osBytes;
}

std::string LittleEndian16(uint32_t nValue)
{
    return LittleEndian32(nValue).substr(0, 2);
}

bool EndsWith(const std::string &osText, const std::string &osEnd)
{
    return osText.size() >= osEnd.size() &&
           osText.compare(osText.size() - osEnd.size(), osEnd.size(), osEnd) ==
               0;
}

size_t CountOf(const std::string &osText, const std::string &osPiece)
{
    size_t nCount = 0;
    for (size_t i = osText.find(osPiece); i != std::string::npos;
         i = osText.find(osPiece, i + 1))
    {
        nCount++;
    }
    return nCount;
}

// The path of the data set's shape file without its ".shp".
std::string StemOf(const std::string &osShpPath)
{
    return osShpPath.substr(0, osShpPath.size() - 4);
}

// The record element of the closed triangle (0, i) (1, i + 1) (1, i) with
// ID i, as the document writes it without a projection.
std::string TriangleElement(int i)
{
    const std::string osI = std::to_string(i);
    const std::string osCorner = "0.00000 " + osI + ".00000";
    return "<shp\n\tID='" + osI + "'\n>\n\t<poly>\n " + osCorner + " 1.00000 " +
           std::to_string(i + 1) + ".00000 1.00000 " + osI + ".00000 " +
           osCorner + "\n\t</poly>\n</shp>\n";
}

// The element of a triangle record whose shape could not be read.
std::string UnreadElement(int i)
{
    return "<shp\n\tID='" + std::to_string(i) + "'\n/>\n";
}

// The x of each triangle's corner: the tiny double whose eight bytes read as
// the part starts 1 and 2 when a part count is raised from 1 to 3, so that
// the library takes those starts as valid. It is written as 0.00000.
double CornerX()
{
    const uint64_t nBits = (uint64_t{2} << 32) | 1;
    double dfX = 0;
    memcpy(&dfX, &nBits, sizeof(dfX));
    return dfX;
}

// Writes nRecords closed triangles, record i with ID i, as BASE.shp, .shx
// and .dbf in dir; returns the path of the .shp.
std::string WriteTriangles(const TempDir &dir, int nRecords)
{
    TinyLayer layer(SHPT_POLYGON, {{"ID", 'N', 4, 0}});
    const double dfX = CornerX();
    for (int i = 0; i < nRecords; i++)
    {
        const double d = i;
        layer.AddRecord({std::to_string(i)},
                        {{{dfX, d}, {1, d + 1}, {1, d}, {dfX, d}}});
    }
    return layer.Write(dir, "tri");
}

// Where a .shp record of the triangle layer starts.
long TriangleAt(int iRecord)
{
    return SHP_HEADER + TRIANGLE_RECORD * iRecord;
}

// Where the length of an entry of the triangle layer's index lies.
long IndexLengthAt(int iRecord)
{
    return SHP_HEADER + 8 * iRecord + 4;
}

enum class NotRegular
{
    FIFO,
    DIRECTORY,
    LINK_TO_FIFO
};

struct NotRegularCase
{
    const char *pszCase;
    const char *pszExt;
    // The data set's file that goes first, so that the library would open
    // the upper-case name.
    const char *pszRemoved;
    NotRegular eKind;
};

// Puts a file that is not regular at osPath; false when it cannot.
bool MakeNotRegular(const TempDir &dir, const std::string &osPath,
                    NotRegular eKind)
{
    if (eKind == NotRegular::FIFO)
    {
        return mkfifo(osPath.c_str(), 0600) == 0;
    }
    if (eKind == NotRegular::DIRECTORY)
    {
        return mkdir(osPath.c_str(), 0700) == 0;
    }
    const std::string osFifo = dir.Path() + "/elsewhere";
    return mkfifo(osFifo.c_str(), 0600) == 0 &&
           symlink(osFifo.c_str(), osPath.c_str()) == 0;
}

} // namespace

// A FIFO nobody writes to would block a plain open for ever, so a run that
// returns at all shows that it never waited on one.
TEST(HostileTest, FileThatIsNotRegularStopsBeforeOutput)
{
    const NotRegularCase aCases[] = {
        {"index FIFO", ".shx", ".shx", NotRegular::FIFO},
        {"upper-case index FIFO", ".SHX", ".shx", NotRegular::FIFO},
        {"table directory", ".dbf", ".dbf", NotRegular::DIRECTORY},
        {"upper-case table directory", ".DBF", ".dbf", NotRegular::DIRECTORY},
        {"upper-case shape file FIFO", ".SHP", ".shp", NotRegular::FIFO},
        {"shape file directory", ".shp", ".shp", NotRegular::DIRECTORY},
        {"table linked to a FIFO", ".dbf", ".dbf", NotRegular::LINK_TO_FIFO},
        {"index linked to a FIFO", ".shx", ".shx", NotRegular::LINK_TO_FIFO},
    };
    for (const NotRegularCase &c : aCases)
    {
        SCOPED_TRACE(c.pszCase);
        TempDir dir;
        const std::string osShp = WriteTriangles(dir, 1);
        const std::string osStem = StemOf(osShp);
        const std::string osPath = osStem + c.pszExt;
        unlink((osStem + c.pszRemoved).c_str());
        ASSERT_TRUE(MakeNotRegular(dir, osPath, c.eKind));
        const RunResult run = RunLyrdump(osShp);
        EXPECT_EQ(STOP_STATUS, run.nStatus);
        EXPECT_EQ("", run.osStdout);
        EXPECT_EQ("Not a regular file: " + osPath + "\n", run.osStderr);
    }
}

// The library opens the first of a file's two spellings that exists, and
// only that one is judged; a code page file is never applied, and a
// projection file that is not regular is unreadable, so nothing converts.
TEST(HostileTest, FilesTheLibraryWouldNotOpenAreLeftAlone)
{
    const struct
    {
        const char *pszCase;
        const char *pszExt;
        NotRegular eKind;
    } aCases[] = {
        {"table directory beside the table", ".DBF", NotRegular::DIRECTORY},
        {"index directory beside the index", ".SHX", NotRegular::DIRECTORY},
        {"shape file FIFO beside the shape file", ".SHP", NotRegular::FIFO},
        {"code page directory", ".cpg", NotRegular::DIRECTORY},
        {"code page FIFO", ".cpg", NotRegular::FIFO},
        {"upper-case code page FIFO", ".CPG", NotRegular::FIFO},
        {"projection FIFO", ".prj", NotRegular::FIFO},
        {"projection linked to a FIFO", ".prj", NotRegular::LINK_TO_FIFO},
    };
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(c.pszCase);
        TempDir dir;
        const std::string osShp = WriteTriangles(dir, 1);
        const std::string osPath = StemOf(osShp) + c.pszExt;
        ASSERT_TRUE(MakeNotRegular(dir, osPath, c.eKind));
        const RunResult run = RunLyrdump(osShp);
        EXPECT_EQ(0, run.nStatus);
        EXPECT_EQ("", run.osStderr);
        EXPECT_EQ("<layer>\n" + TriangleElement(0) + "</layer>\n",
                  run.osStdout);
    }
}

// A projection file that fails to read stops the run, rather than being
// read as the text before the failure. /proc/self/mem is a regular file
// whose first page is never mapped: every read of it fails.
TEST(HostileTest, AProjectionFileThatCannotBeReadStopsTheRun)
{
    const int fd = open("/proc/self/mem", O_RDONLY);
    char ch = 0;
    const bool bFails = fd >= 0 && read(fd, &ch, 1) < 0;
    if (fd >= 0)
    {
        close(fd);
    }
    if (!bFails)
    {
        GTEST_SKIP() << "/proc/self/mem reads or cannot be opened here";
    }
    for (const char *pszExt : {".prj", ".PRJ"})
    {
        SCOPED_TRACE(pszExt);
        TempDir dir;
        const std::string osShp = WriteTriangles(dir, 1);
        const std::string osPrj = StemOf(osShp) + pszExt;
        ASSERT_EQ(0, symlink("/proc/self/mem", osPrj.c_str()));
        const RunResult run = RunLyrdump(osShp);
        EXPECT_EQ(STOP_STATUS, run.nStatus);
        EXPECT_EQ("", run.osStdout);
        EXPECT_EQ("Cannot read projection file: " + osPrj + "\n", run.osStderr);
    }
}

// The message names the file as the library spelled it when it opened it.
TEST(HostileTest, TheRefusedFileIsNamedAsOpened)
{
    TempDir dir;
    const std::string osShp = WriteTriangles(dir, 1);
    ASSERT_EQ(0, unlink((StemOf(osShp) + ".shx").c_str()));
    ASSERT_EQ(0, mkdir((StemOf(osShp) + ".SHX").c_str(), 0700));
    const std::string osArgument = dir.Path() + "/./tri.x";
    const RunResult run = RunLyrdump(osArgument);
    EXPECT_EQ(STOP_STATUS, run.nStatus);
    EXPECT_EQ("", run.osStdout);
    EXPECT_EQ("Not a regular file: " + dir.Path() + "/./tri.SHX\n",
              run.osStderr);
}

TEST(HostileTest, LinksToRegularFilesAreRead)
{
    TempDir dir;
    const std::string osShp = WriteTriangles(dir, 1);
    const std::string osStem = StemOf(osShp);
    const std::string osStore = dir.Path() + "/store";
    ASSERT_EQ(0, mkdir(osStore.c_str(), 0700));
    for (const char *pszExt : {".shp", ".shx", ".dbf"})
    {
        const std::string osTarget = osStore + "/real" + pszExt;
        ASSERT_EQ(0, rename((osStem + pszExt).c_str(), osTarget.c_str()));
        ASSERT_EQ(0, symlink(osTarget.c_str(), (osStem + pszExt).c_str()));
    }
    const RunResult run = RunLyrdump(osShp);
    EXPECT_EQ(0, run.nStatus);
    EXPECT_EQ("", run.osStderr);
    EXPECT_EQ("<layer>\n" + TriangleElement(0) + "</layer>\n", run.osStdout);
}

namespace
{

// A damage to one file of a data set: cut to nCutTo bytes (or grown with
// zeros, sparse) when not negative, then osBytes written at nOffset.
struct Damage
{
    const char *pszExt;
    long nCutTo;
    long nOffset;
    std::string osBytes;
};

void ApplyDamage(const std::string &osStem, const Damage &oDamage)
{
    const std::string osPath = osStem + oDamage.pszExt;
    if (oDamage.nCutTo >= 0)
    {
        TruncateFile(osPath, oDamage.nCutTo);
    }
    if (!oDamage.osBytes.empty())
    {
        PatchFile(osPath, oDamage.nOffset, oDamage.osBytes);
    }
}

struct StopCase
{
    const char *pszCase;
    Damage oDamage;
    const char *pszMessage;
};

} // namespace

// The layer: record 0 a ring of 40 vertices (content 688 bytes, 344 words),
// then two triangles; its .shp holds 936 bytes after the header, room for
// 78 of the smallest records of 12 bytes.
TEST(HostileTest, HeaderThatLiesStopsBeforeOutput)
{
    const char *const SHORT_TABLE =
        "DBF file is shorter than its header says\n";
    const char *const TOO_MANY = "SHX file lists more records than the SHP "
                                 "file can hold\n";
    const char *const TOO_LONG = "SHX file entries add up to more than the "
                                 "SHP file holds\n";
    // Entries 1 and 2 made copies of entry 0: offset 50 words, 344 words.
    const std::string osRepeat =
        BigEndian32(50) + BigEndian32(344) + BigEndian32(50) + BigEndian32(344);
    const StopCase aCases[] = {
        {"table cut one byte into its last record",
         {".dbf", ID_TABLE_HEADER + 3 * ID_RECORD - 1, 0, ""},
         SHORT_TABLE},
        {"table record length one more",
         {".dbf", -1, 10, LittleEndian16(6)},
         SHORT_TABLE},
        {"table record count one less",
         {".dbf", -1, 4, LittleEndian32(2)},
         "Number of DBF records doesn't match number of SHP records"},
        {"sparse index of 2 GiB",
         {".shx", 2147483648L, 24, BigEndian32(0x40000000)},
         TOO_MANY},
        {"index entries all read the largest record",
         {".shx", -1, SHP_HEADER + 8, osRepeat},
         TOO_LONG},
    };
    for (const StopCase &c : aCases)
    {
        SCOPED_TRACE(c.pszCase);
        TempDir dir;
        TinyLayer layer(SHPT_POLYGON, {{"ID", 'N', 4, 0}});
        TinyPart oRing;
        for (int k = 0; k < 39; k++)
        {
            oRing.push_back(
                {static_cast<double>(k), static_cast<double>(k % 2)});
        }
        oRing.push_back({0, 0});
        layer.AddRecord({"0"}, {oRing});
        layer.AddRecord({"1"}, {{{1, 1}, {2, 2}, {2, 1}, {1, 1}}});
        layer.AddRecord({"2"}, {{{2, 2}, {3, 3}, {3, 2}, {2, 2}}});
        const std::string osShp = layer.Write(dir, "big");
        ASSERT_EQ(SHP_HEADER + 8 + 688 + 2 * TRIANGLE_RECORD,
                  static_cast<long>(ReadFile(osShp).size()));
        ApplyDamage(StemOf(osShp), c.oDamage);
        const RunResult run = RunLyrdump(osShp);
        EXPECT_EQ(STOP_STATUS, run.nStatus);
        EXPECT_EQ("", run.osStdout);
        EXPECT_EQ(c.pszMessage, run.osStderr);
    }
}

// An index whose header claims more records than the index itself holds is
// refused by the library, which allocates nothing for them first; the count
// check is for indexes that really are that long.
TEST(HostileTest, IndexShorterThanItsCountIsLeftToTheLibrary)
{
    const struct
    {
        const char *pszCase;
        uint32_t nWords;
    } aCases[] = {
        // 360 bytes after the .shp header: room for 30 records of 12 bytes,
        // and a length of (100 + 30 * 8) / 2 words.
        {"30 records, as many as the shapes could hold", 170},
        {"79 records, more than the shapes could hold", 366},
        // The largest count the library still reads the index for: 8 MB
        // that the read does not fill, which must stay untouched.
        {"a million records", 4000050},
        {"length at its largest", 0xFFFFFFFF},
    };
    TempDir wholeDir;
    const RunResult whole = RunLyrdump(WriteTriangles(wholeDir, 3));
    ASSERT_EQ(0, whole.nStatus);
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(c.pszCase);
        TempDir dir;
        const std::string osShp = WriteTriangles(dir, 3);
        ApplyDamage(StemOf(osShp), {".shx", -1, 24, BigEndian32(c.nWords)});
        const RunResult run = RunLyrdump(osShp);
        EXPECT_EQ(STOP_STATUS, run.nStatus);
        EXPECT_EQ("", run.osStdout);
        EXPECT_TRUE(EndsWith(run.osStderr, "Failed to open SHP file"))
            << run.osStderr;
        EXPECT_EQ(std::string::npos, run.osStderr.find("SHX file lists"));
#if !defined(LYRDUMP_SANITIZED_BUILD)
        EXPECT_GT(whole.nMaxResidentKiB + 4096, run.nMaxResidentKiB);
#endif
    }
}

// The library masks the top bit of the index's length; so does the check.
TEST(HostileTest, IndexLengthWithItsTopBitSetIsRead)
{
    TempDir dir;
    const std::string osShp = WriteTriangles(dir, 2);
    ApplyDamage(StemOf(osShp),
                {".shx", -1, 24, BigEndian32(0x80000000u | (100 + 2 * 8) / 2)});
    const RunResult run = RunLyrdump(osShp);
    EXPECT_EQ(0, run.nStatus);
    EXPECT_EQ("", run.osStderr);
    EXPECT_EQ("<layer>\n" + TriangleElement(0) + TriangleElement(1) +
                  "</layer>\n",
              run.osStdout);
}

// Null shapes take 12 bytes each, the least a record can: a .shp of 50
// holds 50 records exactly, even with 11 bytes to spare after them, and an
// index of 51 claims one too many, whether or not the top bit of its
// length is set, which the library masks.
TEST(HostileTest, IndexCountIsCheckedAtItsBoundaryAndWithItsTopBitMasked)
{
    const char *const TOO_MANY = "SHX file lists more records than the SHP "
                                 "file can hold\n";
    constexpr int NULLS = 50;
    const struct
    {
        const char *pszCase;
        int nEntries;
        long nSpare;
        uint32_t nTopBit;
        const char *pszStderr;
    } aCases[] = {
        {"as many as the shapes can hold", NULLS, 0, 0, ""},
        {"as many, 11 bytes to spare", NULLS, 11, 0, ""},
        {"as many, the top bit set", NULLS, 0, 0x80000000u, ""},
        {"one more", NULLS + 1, 0, 0, TOO_MANY},
        {"one more, 11 bytes to spare", NULLS + 1, 11, 0, TOO_MANY},
        {"one more, the top bit set", NULLS + 1, 0, 0x80000000u, TOO_MANY},
    };
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(c.pszCase);
        TempDir dir;
        TinyLayer layer(SHPT_POINT, {{"ID", 'N', 4, 0}});
        std::string osDocument = "<layer>\n";
        for (int i = 0; i < NULLS; i++)
        {
            layer.AddRecord({std::to_string(i)}, {});
            osDocument += "<shp\n\tID='" + std::to_string(i) + "'\n/>\n";
        }
        osDocument += "</layer>\n";
        const std::string osShp = layer.Write(dir, "nulls");
        ASSERT_EQ(SHP_HEADER + NULLS * 12,
                  static_cast<long>(ReadFile(osShp).size()));
        TruncateFile(osShp, SHP_HEADER + NULLS * 12 + c.nSpare);
        const std::string osShx = StemOf(osShp) + ".shx";
        std::string osIndex = ReadFile(osShx);
        // The extra entry repeats the first.
        for (int i = NULLS; i < c.nEntries; i++)
        {
            osIndex += osIndex.substr(SHP_HEADER, 8);
        }
        WriteFile(osShx, osIndex);
        ApplyDamage(StemOf(osShp),
                    {".shx", -1, 24,
                     BigEndian32(c.nTopBit |
                                 static_cast<uint32_t>(osIndex.size() / 2))});
        const RunResult run = RunLyrdump(osShp);
        EXPECT_EQ(c.pszStderr, run.osStderr);
        if (c.pszStderr[0] == '\0')
        {
            EXPECT_EQ(0, run.nStatus);
            EXPECT_EQ(osDocument, run.osStdout);
        }
        else
        {
            EXPECT_EQ(STOP_STATUS, run.nStatus);
            EXPECT_EQ("", run.osStdout);
        }
    }
}

// Index entries that share an offset read the same record, each whole: the
// next entry's start bounds a record only when it lies beyond it.
TEST(HostileTest, EntriesWithTheSameOffsetReadTheSameRecord)
{
    const struct
    {
        const char *pszCase;
        int iCopied;
        int iCopy;
    } aCases[] = {
        {"the second entry the first's", 0, 1},
        {"the third entry the second's", 1, 2},
        {"the third entry the first's", 0, 2},
    };
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(c.pszCase);
        TempDir dir;
        const std::string osShp = WriteTriangles(dir, 3);
        const std::string osEntry = ReadFile(StemOf(osShp) + ".shx")
                                        .substr(SHP_HEADER + 8 * c.iCopied, 8);
        ApplyDamage(StemOf(osShp),
                    {".shx", -1, SHP_HEADER + 8 * c.iCopy, osEntry});
        std::string osDocument = "<layer>\n";
        for (int i = 0; i < 3; i++)
        {
            // The element of record i with the triangle of the entry's record.
            const std::string osShape =
                TriangleElement(i == c.iCopy ? c.iCopied : i);
            osDocument += "<shp\n\tID='" + std::to_string(i) + "'\n" +
                          osShape.substr(osShape.find("'\n") + 2);
        }
        const RunResult run = RunLyrdump(osShp);
        EXPECT_EQ(0, run.nStatus);
        EXPECT_EQ("", run.osStderr);
        EXPECT_EQ(osDocument + "</layer>\n", run.osStdout);
    }
}

// Some writers count the 4-word record header in each index entry; the
// entries then add up to exactly what the .shp holds after its header.
TEST(HostileTest, IndexEntriesCountingRecordHeadersAreRead)
{
    TempDir dir;
    const std::string osShp = WriteTriangles(dir, 2);
    for (int i = 0; i < 2; i++)
    {
        ApplyDamage(StemOf(osShp), {".shx", -1, IndexLengthAt(i),
                                    BigEndian32(TRIANGLE_WORDS + 4)});
    }
    const RunResult run = RunLyrdump(osShp);
    EXPECT_EQ(0, run.nStatus);
    EXPECT_EQ("", run.osStderr);
    EXPECT_EQ("<layer>\n" + TriangleElement(0) + TriangleElement(1) +
                  "</layer>\n",
              run.osStdout);
}

TEST(HostileTest, TableWithoutEndOfFileByteIsComplete)
{
    TempDir dir;
    const std::string osShp = WriteTriangles(dir, 2);
    const std::string osDbf = StemOf(osShp) + ".dbf";
    const long nRecordsEnd = ID_TABLE_HEADER + 2 * ID_RECORD;
    ASSERT_EQ(std::string(1, '\x1A'), ReadFile(osDbf).substr(nRecordsEnd));
    TruncateFile(osDbf, nRecordsEnd);
    const RunResult run = RunLyrdump(osShp);
    EXPECT_EQ(0, run.nStatus);
    EXPECT_EQ("", run.osStderr);
    EXPECT_EQ("<layer>\n" + TriangleElement(0) + TriangleElement(1) +
                  "</layer>\n",
              run.osStdout);
}

TEST(HostileTest, ProjectionFileIsReadWholeUpToOneMebibyte)
{
    struct PrjCase
    {
        const char *pszCase;
        size_t nSize;
        long nGrowTo;
        int nStatus;
        const char *pszStderr;
    };
    const char *const TOO_LARGE = "Projection file is too large\n";
    const PrjCase aCases[] = {
        {"exactly 1 MiB", 1024 * 1024, -1, 0, ""},
        {"one byte more", 1024 * 1024 + 1, -1, STOP_STATUS, TOO_LARGE},
        {"sparse 2 GiB", 1024 * 1024, 2147483648L, STOP_STATUS, TOO_LARGE},
    };
    for (const PrjCase &c : aCases)
    {
        SCOPED_TRACE(c.pszCase);
        TempDir dir;
        // The conic ends the text, so only a whole read converts the point
        // (to -105.5, about 40.5).
        TinyLayer layer(SHPT_MULTIPOINT, {{"ID", 'N', 4, 0}});
        layer.AddRecord({"0"}, {{{3000000.000316083, 1450000}, {0, 0}}});
        const std::string osPrj = LAMBERT_FEET_PRJ;
        layer.SetPrj(std::string(c.nSize - osPrj.size(), ' ') + osPrj);
        const std::string osShp = layer.Write(dir, "pts");
        if (c.nGrowTo >= 0)
        {
            TruncateFile(StemOf(osShp) + ".prj", c.nGrowTo);
        }
        const RunResult run = RunLyrdump(osShp);
        EXPECT_EQ(c.nStatus, run.nStatus);
        EXPECT_EQ(c.pszStderr, run.osStderr);
        if (c.nStatus == 0)
        {
            EXPECT_EQ(0u, run.osStdout.find("<layer>\n<shp\n\tID='0'\n"
                                            "\txFrom='-105.50000' yFrom='40."))
                << run.osStdout;
        }
        else
        {
            EXPECT_EQ("", run.osStdout);
        }
    }
}

namespace
{

struct WalkCase
{
    const char *pszCase;
    std::vector<Damage> aoDamages;
    int iBroken;
    // Whether the library lets the shape through, so that our own message
    // is all of standard error.
    bool bLibraryQuiet;
};

} // namespace

// Each damage leaves one record of two triangles with counts that reach
// past the bytes the record really has; its element is written without
// vertices, never with vertices made up from other bytes.
TEST(HostileTest, ShapeBeyondItsRecordIsWrittenEmptyAndReported)
{
    const std::string osLonger = BigEndian32(TRIANGLE_WORDS + 4);
    const WalkCase aCases[] = {
        // The library takes an entry 4 words longer than the record at the
        // end of the file as one that counts the record header; the two
        // extra part starts then push the last y 8 bytes past the end.
        {"last record two parts more, its entry 4 words longer",
         {{".shx", -1, IndexLengthAt(1), osLonger},
          {".shp", -1, TriangleAt(1) + PART_COUNT_AT, LittleEndian32(3)}},
         1,
         true},
        {"last record one vertex more, its entry 4 words longer",
         {{".shx", -1, IndexLengthAt(1), osLonger},
          {".shp", -1, TriangleAt(1) + VERTEX_COUNT_AT, LittleEndian32(5)}},
         1,
         false},
        // Here the library reads the next record's header as vertex bytes.
        {"first record two parts more, its entry 4 words longer",
         {{".shx", -1, IndexLengthAt(0), osLonger},
          {".shp", -1, TriangleAt(0) + PART_COUNT_AT, LittleEndian32(3)}},
         0,
         true},
        {"first record two parts more, reaching into the next record",
         {{".shp", -1, TriangleAt(0) + PART_COUNT_AT, LittleEndian32(3)}},
         0,
         false},
        {"one vertex more",
         {{".shp", -1, TriangleAt(0) + VERTEX_COUNT_AT, LittleEndian32(5)}},
         0,
         false},
        {"negative vertex count",
         {{".shp", -1, TriangleAt(1) + VERTEX_COUNT_AT,
           LittleEndian32(0xFFFFFFFF)}},
         1,
         false},
        {"a million parts",
         {{".shp", -1, TriangleAt(0) + PART_COUNT_AT, LittleEndian32(1000000)}},
         0,
         false},
    };
    for (const WalkCase &c : aCases)
    {
        SCOPED_TRACE(c.pszCase);
        TempDir dir;
        const std::string osShp = WriteTriangles(dir, 2);
        for (const Damage &oDamage : c.aoDamages)
        {
            ApplyDamage(StemOf(osShp), oDamage);
        }
        const RunResult run = RunLyrdump(osShp);
        EXPECT_EQ(STOP_STATUS, run.nStatus);
        std::string osDocument = "<layer>\n";
        for (int i = 0; i < 2; i++)
        {
            osDocument +=
                i == c.iBroken ? UnreadElement(i) : TriangleElement(i);
        }
        EXPECT_EQ(osDocument + "</layer>\n", run.osStdout);
        const std::string osOurs = "Unreadable shape in record " +
                                   std::to_string(c.iBroken) +
                                   "\n1 records could not be read in full\n";
        if (c.bLibraryQuiet)
        {
            EXPECT_EQ(osOurs, run.osStderr);
        }
        else
        {
            EXPECT_TRUE(EndsWith(run.osStderr, osOurs)) << run.osStderr;
            EXPECT_EQ(std::string::npos, run.osStderr.find("more messages"));
        }
    }
}

// A multipatch stores its part starts, then its part types, then its x and
// y. Record 0, of four parts of two vertices, takes 284 bytes (with its z);
// its vertex count raised to 14 and its entry to 214 words, the library
// reads its x and y from the bytes after it and lets it through. Its own
// bytes hold 13 pairs after the part types, not 14: it is written without
// vertices. At 13 its ends are those of its first part.
TEST(HostileTest, MultipatchBeyondItsRecordIsWrittenEmpty)
{
    const struct
    {
        const char *pszCase;
        uint32_t nVertices;
        const char *pszFirst;
        const char *pszStderr;
    } aCases[] = {
        {"as written", 8,
         "\txFrom='0.00000' yFrom='0.00000' xTo='0.00000' yTo='1.00000'\n", ""},
        {"13 vertices, as many as its bytes hold", 13,
         "\txFrom='0.00000' yFrom='0.00000' xTo='0.00000' yTo='1.00000'\n", ""},
        {"14 vertices, one more than its bytes hold", 14, "",
         "Unreadable shape in record 0\n1 records could not be read in "
         "full\n"},
    };
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(c.pszCase);
        TempDir dir;
        TinyLayer layer(SHPT_MULTIPATCH, {{"ID", 'N', 4, 0}});
        layer.AddRecord({"0"}, {{{0, 0}, {0, 1}},
                                {{1, 0}, {1, 1}},
                                {{2, 0}, {2, 1}},
                                {{3, 0}, {3, 1}}});
        layer.AddRecord({"1"}, {{{5, 5}, {6, 6}, {7, 7}}});
        const std::string osShp = layer.Write(dir, "patches");
        ASSERT_EQ(SHP_HEADER + 8 + 284 + 8 + 140,
                  static_cast<long>(ReadFile(osShp).size()));
        if (c.nVertices != 8)
        {
            // Room after the records, so that the entries still add up to
            // no more than the file holds.
            TruncateFile(osShp, SHP_HEADER + 8 + 284 + 8 + 140 + 200);
            ApplyDamage(StemOf(osShp),
                        {".shp", -1, SHP_HEADER + VERTEX_COUNT_AT,
                         LittleEndian32(c.nVertices)});
            ApplyDamage(StemOf(osShp),
                        {".shx", -1, IndexLengthAt(0), BigEndian32(214)});
        }
        const RunResult run = RunLyrdump(osShp);
        EXPECT_EQ(c.pszStderr[0] == '\0' ? 0 : STOP_STATUS, run.nStatus);
        EXPECT_EQ(c.pszStderr, run.osStderr);
        EXPECT_EQ(std::string("<layer>\n<shp\n\tID='0'\n") + c.pszFirst +
                      "/>\n<shp\n\tID='1'\n\txFrom='5.00000' yFrom='5.00000' "
                      "xTo='7.00000' yTo='7.00000'\n/>\n</layer>\n",
                  run.osStdout);
    }
}

// The library, and other readers, ignore the content length in a record's
// own header, and writers get it wrong; a shape that fits its index entry
// and its place in the file is read whatever that length says.
TEST(HostileTest, RecordHeaderLengthIsIgnored)
{
    const struct
    {
        const char *pszCase;
        int iRecord;
        uint32_t nWords;
    } aCases[] = {
        {"zero on the first record", 0, 0},
        {"too small on a middle record", 1, TRIANGLE_WORDS - 4},
        {"too small on the last record", 2, 2},
        {"too large on a middle record", 1, TRIANGLE_WORDS + 100},
        {"too large on the last record", 2, 0xFFFFFFFF},
    };
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(c.pszCase);
        TempDir dir;
        const std::string osShp = WriteTriangles(dir, 3);
        ApplyDamage(StemOf(osShp),
                    {".shp", -1, TriangleAt(c.iRecord) + RECORD_LENGTH_AT,
                     BigEndian32(c.nWords)});
        const RunResult run = RunLyrdump(osShp);
        EXPECT_EQ(0, run.nStatus);
        EXPECT_EQ("", run.osStderr);
        EXPECT_EQ("<layer>\n" + TriangleElement(0) + TriangleElement(1) +
                      TriangleElement(2) + "</layer>\n",
                  run.osStdout);
    }
}

// A shape type the library does not parse gives a shape without vertices,
// whether the record holds a whole triangle or only its type.
TEST(HostileTest, UnknownShapeTypesAreWrittenWithoutVertices)
{
    for (const uint32_t nType : {2u, 4u, 6u, 7u, 9u, 33u, 255u, 0x7FFFFFFFu})
    {
        SCOPED_TRACE(nType);
        TempDir dir;
        // Record 1 a triangle, or a null shape: a record of only its type.
        const std::string osWhole = WriteTriangles(dir, 3);
        TinyLayer layer(SHPT_POLYGON, {{"ID", 'N', 4, 0}});
        layer.AddRecord({"0"}, {{{0, 0}, {1, 1}, {1, 0}, {0, 0}}});
        layer.AddRecord({"1"}, {});
        layer.AddRecord({"2"}, {{{0, 2}, {1, 3}, {1, 2}, {0, 2}}});
        const std::string osShort = layer.Write(dir, "short");
        for (const std::string &osShp : {osWhole, osShort})
        {
            SCOPED_TRACE(osShp);
            ApplyDamage(StemOf(osShp),
                        {".shp", -1, TriangleAt(1) + 8, LittleEndian32(nType)});
            const RunResult run = RunLyrdump(osShp);
            EXPECT_EQ(0, run.nStatus);
            EXPECT_EQ("", run.osStderr);
            EXPECT_EQ("<layer>\n" + TriangleElement(0) +
                          "<shp\n\tID='1'\n/>\n" + TriangleElement(2) +
                          "</layer>\n",
                      run.osStdout);
        }
    }
}

// Twenty records, each with a part count the library refuses: every record
// is still written, but standard error stays a few lines long.
TEST(HostileTest, ManyBrokenRecordsGiveFewMessages)
{
    const int nRecords = 20;
    TempDir dir;
    const std::string osShp = WriteTriangles(dir, nRecords);
    std::string osDocument = "<layer>\n";
    for (int i = 0; i < nRecords; i++)
    {
        ApplyDamage(StemOf(osShp), {".shp", -1, TriangleAt(i) + PART_COUNT_AT,
                                    LittleEndian32(1000000)});
        osDocument += UnreadElement(i);
    }
    const RunResult run = RunLyrdump(osShp);
    EXPECT_EQ(STOP_STATUS, run.nStatus);
    EXPECT_EQ(osDocument + "</layer>\n", run.osStdout);
    // The library complains once about each record, before our line for
    // it; its first 5 messages are shown and the other 15 counted.
    ASSERT_TRUE(EndsWith(run.osStderr, "\n")) << run.osStderr;
    const std::vector<std::string> aosLines = SplitLines(run.osStderr);
    ASSERT_EQ(17u, aosLines.size()) << run.osStderr;
    for (int i = 0; i < 10; i++)
    {
        const std::string osOurs =
            "Unreadable shape in record " + std::to_string(i);
        if (i < 5)
        {
            const std::string &osLibrary = aosLines[2 * i];
            EXPECT_EQ(std::string::npos, osLibrary.find("Unreadable"))
                << osLibrary;
            EXPECT_NE(std::string::npos,
                      osLibrary.find(" " + std::to_string(i) + ","))
                << osLibrary;
            EXPECT_EQ(osOurs, aosLines[2 * i + 1]);
        }
        else
        {
            EXPECT_EQ(osOurs, aosLines[5 + i]);
        }
    }
    EXPECT_EQ("(15 more messages from the shapefile library)", aosLines[15]);
    EXPECT_EQ("20 records could not be read in full", aosLines[16]);
}

namespace
{

// The data set of the sweep, as the bytes of its four files: three parcels
// in Colorado state plane feet, one with a hole, and three fields.
struct SweepSet
{
    std::string aosFiles[4];
};

SweepSet MakeSweepSet()
{
    TempDir dir;
    TinyLayer layer(
        SHPT_POLYGON,
        {{"NAME", 'C', 12, 0}, {"AREA", 'N', 9, 2}, {"CODE", 'N', 4, 0}});
    layer.AddRecord({"North", "12.50", "7"}, {{{3100000, 1450000},
                                               {3100000, 1451000},
                                               {3101000, 1451000},
                                               {3101000, 1450000},
                                               {3100000, 1450000}}});
    layer.AddRecord({"Ring", "3.25", "12"}, {{{3102000, 1450000},
                                              {3102000, 1452000},
                                              {3104000, 1452000},
                                              {3102000, 1450000}},
                                             {{3102500, 1450800},
                                              {3103000, 1451500},
                                              {3102500, 1451500},
                                              {3102500, 1450800}}});
    layer.AddRecord({"South", "0.75", "-3"}, {{{3100000, 1440000},
                                               {3100500, 1440500},
                                               {3101000, 1440000},
                                               {3100000, 1440000}}});
    layer.SetPrj(LAMBERT_FEET_PRJ);
    const std::string osStem = StemOf(layer.Write(dir, "parcels"));
    SweepSet oSet;
    for (size_t i = 0; i < 4; i++)
    {
        oSet.aosFiles[i] = ReadFile(osStem + SHAPE_EXTENSIONS[i]);
    }
    return oSet;
}

// Writes the data set's files, each as given, under osStem.
void WriteSweepSet(const std::string &osStem, const SweepSet &oSet)
{
    for (size_t i = 0; i < 4; i++)
    {
        WriteFile(osStem + SHAPE_EXTENSIONS[i], oSet.aosFiles[i]);
    }
}

// What is wrong with a run on a damaged data set of nRecords records; empty
// when it stopped cleanly before its output, or wrote the whole document
// and either said nothing or named what it could not read.
std::string RunFault(const RunResult &run, size_t nRecords)
{
    if (run.nStatus != 0 && run.nStatus != STOP_STATUS)
    {
        return "status " + std::to_string(run.nStatus);
    }
    if (!run.osStdout.empty())
    {
        if (run.osStdout.compare(0, 8, "<layer>\n") != 0 ||
            !EndsWith(run.osStdout, "</layer>\n"))
        {
            return "a cut document";
        }
        if (CountOf(run.osStdout, "<shp\n") != nRecords)
        {
            return "a document of the wrong number of records";
        }
    }
    if (run.nStatus == 0)
    {
        if (run.osStdout.empty())
        {
            return "status 0 without a document";
        }
        if (!run.osStderr.empty())
        {
            return "status 0 with messages";
        }
    }
    else if (run.osStdout.empty()
                 ? run.osStderr.empty()
                 : !EndsWith(run.osStderr, " could not be read in full\n"))
    {
        return "a stop without its message";
    }
    return "";
}

} // namespace

// Every prefix of each file, and two values at every header byte of the
// .shp, the .shx and the .dbf (its 32 bytes, descriptors and terminator).
TEST(HostileTest, EveryCutAndHeaderByteEndsCleanly)
{
    const SweepSet oGood = MakeSweepSet();
    const size_t nTableHeader = 32 + 3 * 32 + 1;
    ASSERT_EQ(nTableHeader + 3 * 26 + 1, oGood.aosFiles[2].size());
    TempDir dir;
    const std::string osStem = dir.Path() + "/parcels";
    {
        WriteSweepSet(osStem, oGood);
        const RunResult run = RunLyrdump(osStem + ".shp");
        ASSERT_EQ(0, run.nStatus) << run.osStderr;
        ASSERT_EQ("", RunFault(run, 3));
    }
    const size_t anHeader[4] = {100, 100, nTableHeader, 0};
    int nRuns = 0;
    for (size_t iFile = 0; iFile < 4; iFile++)
    {
        const std::string &osBytes = oGood.aosFiles[iFile];
        for (size_t nCut = 0; nCut < osBytes.size(); nCut++)
        {
            SweepSet oSet = oGood;
            oSet.aosFiles[iFile] = osBytes.substr(0, nCut);
            WriteSweepSet(osStem, oSet);
            const RunResult run = RunLyrdump(osStem + ".shp");
            nRuns++;
            EXPECT_EQ("", RunFault(run, 3))
                << SHAPE_EXTENSIONS[iFile] << " cut to " << nCut
                << " bytes: " << run.osStderr;
        }
        for (size_t iByte = 0; iByte < anHeader[iFile]; iByte++)
        {
            const char achNew[2] = {static_cast<char>(osBytes[iByte] ^ 0xFF),
                                    '\x7F'};
            for (const char chNew : achNew)
            {
                SweepSet oSet = oGood;
                oSet.aosFiles[iFile][iByte] = chNew;
                WriteSweepSet(osStem, oSet);
                const RunResult run = RunLyrdump(osStem + ".shp");
                nRuns++;
                EXPECT_EQ("", RunFault(run, 3))
                    << SHAPE_EXTENSIONS[iFile] << " byte " << iByte
                    << " set to " << (static_cast<unsigned char>(chNew) + 0)
                    << ": " << run.osStderr;
            }
        }
    }
    EXPECT_LT(nRuns, 3000);
}

namespace
{

// FNV-1a over the bytes.
uint64_t Fnv1a(const std::string &osBytes)
{
    uint64_t nHash = 14695981039346656037ULL;
    for (const char ch : osBytes)
    {
        nHash ^= static_cast<unsigned char>(ch);
        nHash *= 1099511628211ULL;
    }
    return nHash;
}

// The names in a directory, sorted.
std::vector<std::string> ListDirectory(const std::string &osPath)
{
    std::vector<std::string> aosNames;
    DIR *psDir = opendir(osPath.c_str());
    if (psDir == nullptr)
    {
        ADD_FAILURE() << "cannot list " << osPath;
        return aosNames;
    }
    while (const dirent *psEntry = readdir(psDir))
    {
        aosNames.push_back(psEntry->d_name);
    }
    closedir(psDir);
    std::sort(aosNames.begin(), aosNames.end());
    return aosNames;
}

} // namespace

TEST(HostileTest, InputsAreNeverWritten)
{
    const SweepSet oGood = MakeSweepSet();
    struct ReadCase
    {
        const char *pszCase;
        Damage oDamage;
    };
    const ReadCase aCases[] = {
        {"good", {".shp", -1, 0, ""}},
        {"shape file cut into its last record",
         {".shp", static_cast<long>(oGood.aosFiles[0].size()) - 9, 0, ""}},
        {"vertex count beyond the record",
         {".shp", -1, SHP_HEADER + VERTEX_COUNT_AT, LittleEndian32(6)}},
        {"index claims too many records", {".shx", -1, 24, BigEndian32(9999)}},
        {"table cut into its header", {".dbf", 40, 0, ""}},
        {"table record count off", {".dbf", -1, 4, LittleEndian32(4)}},
    };
    for (const ReadCase &c : aCases)
    {
        SCOPED_TRACE(c.pszCase);
        TempDir dir;
        const std::string osStem = dir.Path() + "/parcels";
        WriteSweepSet(osStem, oGood);
        ApplyDamage(osStem, c.oDamage);
        uint64_t anBefore[4];
        for (size_t i = 0; i < 4; i++)
        {
            anBefore[i] = Fnv1a(ReadFile(osStem + SHAPE_EXTENSIONS[i]));
        }
        const std::vector<std::string> aosBefore = ListDirectory(dir.Path());
        const RunResult run = RunLyrdump(osStem + ".shp");
        EXPECT_EQ(
            c.oDamage.osBytes.empty() && c.oDamage.nCutTo < 0 ? 0 : STOP_STATUS,
            run.nStatus);
        for (size_t i = 0; i < 4; i++)
        {
            EXPECT_EQ(anBefore[i],
                      Fnv1a(ReadFile(osStem + SHAPE_EXTENSIONS[i])))
                << SHAPE_EXTENSIONS[i];
        }
        EXPECT_EQ(aosBefore, ListDirectory(dir.Path()));
    }
}
