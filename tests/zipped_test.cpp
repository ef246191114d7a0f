// Data sets read in place from zip archives: every archive gives the same
// standard output, standard error (with ARCHIVE/NAME for the file's name)
// and exit status as the same files unpacked, on one thread and on
// several; archives that hold no data set, several, or members that cannot
// be read stop the run with one message before any output.

#include "runtool.h"
#include "tinylayer.h"
#include "zipmaker.h"

#include <gtest/gtest.h>
#include <shapefil.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace
{

constexpr int STOP_STATUS = 255;

// The thread counts every archive is run at: one, the default (no option)
// and enough for the further readers that share each member's stream.
const std::vector<std::vector<std::string>> THREAD_ARGS = {
    {"--threads=1"}, {}, {"--threads=8"}};

// Projected polygons in several chunks of records, with names, counts and
// reals; the seed tells two data sets apart.
TinyLayer Parcels(int nRecords, uint64_t nSeed, bool bProjected = true)
{
    Numbers num(nSeed);
    TinyLayer layer(
        SHPT_POLYGON,
        {{"NAME", 'C', 20, 0}, {"N", 'N', 9, 0}, {"A", 'N', 12, 3}});
    for (int i = 0; i < nRecords; i++)
    {
        TinyPart oRing;
        const double dfX = 3000000 + num.Between(-900000, 900000);
        const double dfY = 1000000 + num.Between(-400000, 400000);
        const int nVertices = num.Between(3, 120);
        for (int k = 0; k < nVertices; k++)
        {
            oRing.push_back({dfX + num.Between(-5000, 5000) + 0.25 * k,
                             dfY + num.Between(-5000, 5000) - 0.5 * k});
        }
        oRing.push_back(oRing.front());
        layer.AddRecord({"Lot " + std::to_string(i),
                         std::to_string(num.Between(-5000, 99999)),
                         std::to_string(num.Between(0, 99999)) + ".125"},
                        {oRing});
    }
    if (bProjected)
    {
        layer.SetPrj(LAMBERT_FEET_PRJ);
    }
    return layer;
}

// Replaces every osFrom in osText with osTo.
std::string Replaced(std::string osText, const std::string &osFrom,
                     const std::string &osTo)
{
    for (size_t i = osText.find(osFrom); i != std::string::npos;
         i = osText.find(osFrom, i + osTo.size()))
    {
        osText.replace(i, osFrom.size(), osTo);
    }
    return osText;
}

RunResult RunWith(const std::vector<std::string> &aosThreads,
                  const std::string &osPath)
{
    std::vector<std::string> aosArgs = aosThreads;
    aosArgs.push_back(osPath);
    return RunLyrdumpArgs(aosArgs);
}

// Runs the archived path and the unpacked one at each thread count: the
// same output, status and messages, the unpacked files' folder osUnpacked
// read as the archive osArchive in them.
void ExpectSameAsUnpacked(const std::string &osArchived,
                          const std::string &osArchive,
                          const std::string &osUnpackedPath,
                          const std::string &osUnpacked)
{
    for (const std::vector<std::string> &aosThreads : THREAD_ARGS)
    {
        SCOPED_TRACE(aosThreads.empty() ? "default threads" : aosThreads[0]);
        const RunResult unpacked = RunWith(aosThreads, osUnpackedPath);
        const RunResult archived = RunWith(aosThreads, osArchived);
        EXPECT_EQ(archived.nStatus, unpacked.nStatus);
        EXPECT_TRUE(archived.osStdout == unpacked.osStdout)
            << "stdout of " << archived.osStdout.size() << " bytes, not "
            << unpacked.osStdout.size();
        EXPECT_EQ(
            archived.osStderr,
            Replaced(unpacked.osStderr, osUnpacked + "/", osArchive + "/"));
    }
}

// How an archive's files lie in the folder it is made from.
enum class Layout
{
    TOP,
    SUBFOLDER,
    UPPER_CASE,
    MACOSX_COPY,
    UNPROJECTED
};

// Writes the data set in osStage as the layout has it; returns the
// unpacked .shp's path within osStage and the names to give zip.
std::string WriteLayout(const TempDir &stage, Layout eLayout,
                        std::vector<std::string> &aosFiles)
{
    const TinyLayer layer = Parcels(2000, 1, eLayout != Layout::UNPROJECTED);
    const std::string osStage = stage.Path();
    std::vector<std::string> aosExtensions = {"shp", "shx", "dbf"};
    if (eLayout != Layout::UNPROJECTED)
    {
        aosExtensions.push_back("prj");
    }
    switch (eLayout)
    {
    case Layout::SUBFOLDER:
        mkdir((osStage + "/data").c_str(), 0700);
        mkdir((osStage + "/data/sub").c_str(), 0700);
        layer.Write(stage, "data/sub/roads");
        aosFiles = {"data"};
        return "data/sub/roads.shp";
    case Layout::UPPER_CASE:
        layer.Write(stage, "ROADS");
        aosFiles.clear();
        for (const std::string &osExtension : aosExtensions)
        {
            std::string osUpper;
            for (char ch : osExtension)
            {
                osUpper += static_cast<char>(ch - 'a' + 'A');
            }
            rename((osStage + "/ROADS." + osExtension).c_str(),
                   (osStage + "/ROADS." + osUpper).c_str());
            aosFiles.push_back("ROADS." + osUpper);
        }
        return "ROADS.SHP";
    case Layout::MACOSX_COPY:
    {
        layer.Write(stage, "roads");
        mkdir((osStage + "/__MACOSX").c_str(), 0700);
        const std::string osShapes = ReadFile(osStage + "/roads.shp");
        for (const char *pszCopy :
             {"/__MACOSX/roads.shp", "/__MACOSX/._roads.shp", "/._roads.shp"})
        {
            WriteFile(osStage + pszCopy, osShapes);
        }
        aosFiles = {"roads.shp", "roads.shx", "roads.dbf",
                    "roads.prj", "__MACOSX",  "._roads.shp"};
        return "roads.shp";
    }
    case Layout::TOP:
    case Layout::UNPROJECTED:
        break;
    }
    layer.Write(stage, "roads");
    aosFiles.clear();
    for (const std::string &osExtension : aosExtensions)
    {
        aosFiles.push_back("roads." + osExtension);
    }
    return "roads.shp";
}

struct ArchiveCase
{
    const char *pszName;
    Layout eLayout;
    const char *pszOptions;
    const char *pszArchive;
    // The member named after the archive; none names the archive alone.
    const char *pszMember;
};

TEST(ZippedTest, ArchivesReadAsTheSetUnpacked)
{
    const ArchiveCase asCases[] = {
        {"deflated", Layout::TOP, "-6", "roads.zip", ""},
        {"stored", Layout::TOP, "-0", "roads.zip", ""},
        {"named by its shapes", Layout::TOP, "-6", "roads.zip", "roads.shp"},
        {"named by its table", Layout::TOP, "-0", "roads.zip", "roads.dbf"},
        {"in a subfolder", Layout::SUBFOLDER, "-r -6", "roads.zip", ""},
        {"in a subfolder, named", Layout::SUBFOLDER, "-r", "roads.zip",
         "data/sub/roads.shp"},
        {"upper-case names", Layout::UPPER_CASE, "-6", "ROADS.ZIP", ""},
        {"upper-case names, named", Layout::UPPER_CASE, "-0", "x.zip",
         "ROADS.SHP"},
        {"with a __MACOSX copy", Layout::MACOSX_COPY, "-r -6", "roads.zip", ""},
        {"zip64", Layout::TOP, "-fz -6", "roads.zip", ""},
        {"data descriptors", Layout::TOP, "-fd -6", "roads.zip", ""},
        {"a .shz", Layout::TOP, "-6", "roads.shz", ""},
        {"a .shp.zip", Layout::TOP, "-6", "roads.shp.zip", "roads.shp"},
        {"no .prj", Layout::UNPROJECTED, "-6", "roads.zip", ""},
    };
    for (const ArchiveCase &sCase : asCases)
    {
        SCOPED_TRACE(sCase.pszName);
        TempDir dir;
        TempDir stage;
        std::vector<std::string> aosFiles;
        const std::string osShapes =
            WriteLayout(stage, sCase.eLayout, aosFiles);
        const std::string osArchive = dir.Path() + "/" + sCase.pszArchive;
        ASSERT_TRUE(
            RunZip(stage.Path(), sCase.pszOptions, osArchive, aosFiles));
        const std::string osMember = sCase.pszMember;
        const std::string osArchived =
            osMember.empty() ? osArchive : osArchive + "/" + osMember;
        const std::string osUnpackedPath =
            stage.Path() + "/" + (osMember.empty() ? osShapes : osMember);
        const RunResult unpacked = RunLyrdump(osUnpackedPath);
        ASSERT_EQ(unpacked.nStatus, 0);
        ASSERT_GT(unpacked.osStdout.size(), 100000u);
        ExpectSameAsUnpacked(osArchived, osArchive, osUnpackedPath,
                             stage.Path());
    }
}

TEST(ZippedTest, MissingFilesAreNamedInsideTheArchive)
{
    TempDir stage;
    Parcels(20, 2).Write(stage, "roads");
    // As unpacked: the index, the table, the shapes missing, and a member
    // that is not there at all.
    const struct
    {
        const char *pszName;
        std::vector<std::string> aosFiles;
        const char *pszMember;
    } asCases[] = {
        {"no index", {"roads.shp", "roads.dbf"}, "roads.shp"},
        {"no table", {"roads.shp", "roads.shx"}, "roads.shp"},
        {"no shapes", {"roads.dbf", "roads.shx"}, "roads.dbf"},
        {"no such member", {"roads.shp", "roads.shx", "roads.dbf"}, "x.shp"},
    };
    for (const auto &sCase : asCases)
    {
        SCOPED_TRACE(sCase.pszName);
        TempDir dir;
        TempDir unpacked;
        for (const std::string &osFile : sCase.aosFiles)
        {
            WriteFile(unpacked.Path() + "/" + osFile,
                      ReadFile(stage.Path() + "/" + osFile));
        }
        const std::string osArchive = dir.Path() + "/a.zip";
        ASSERT_TRUE(RunZip(unpacked.Path(), "", osArchive, sCase.aosFiles));
        const std::string osUnpackedPath =
            unpacked.Path() + "/" + sCase.pszMember;
        const RunResult plain = RunLyrdump(osUnpackedPath);
        ASSERT_EQ(plain.nStatus, STOP_STATUS);
        ASSERT_FALSE(plain.osStderr.empty());
        ExpectSameAsUnpacked(osArchive + "/" + sCase.pszMember, osArchive,
                             osUnpackedPath, unpacked.Path());
    }
}

TEST(ZippedTest, DescriptionsComeFromTheArchive)
{
    // The .prj is read from the archive as from its folder: under either
    // spelling, refused when too large or of another projection.
    const struct
    {
        const char *pszName;
        const char *pszFile;
        std::string osText;
    } asCases[] = {
        {"upper-case spelling", "roads.PRJ", LAMBERT_FEET_PRJ},
        {"too large", "roads.prj",
         std::string(LAMBERT_FEET_PRJ) + std::string(1024 * 1024, ' ')},
        {"another projection", "roads.prj",
         "PROJCS[\"UTM\",PROJECTION[\"Transverse_Mercator\"]]"},
        {"empty", "roads.prj", ""},
    };
    for (const auto &sCase : asCases)
    {
        SCOPED_TRACE(sCase.pszName);
        TempDir stage;
        Parcels(30, 12, false).Write(stage, "roads");
        WriteFile(stage.Path() + "/" + sCase.pszFile, sCase.osText);
        TempDir dir;
        const std::string osArchive = dir.Path() + "/roads.zip";
        ASSERT_TRUE(
            RunZip(stage.Path(), "-6", osArchive,
                   {"roads.shp", "roads.shx", "roads.dbf", sCase.pszFile}));
        ExpectSameAsUnpacked(osArchive, osArchive, stage.Path() + "/roads.shp",
                             stage.Path());
    }
}

// Runs the path at every thread count: status -1, the one message, and
// nothing written.
void ExpectRefused(const std::string &osPath, const std::string &osMessage)
{
    for (const std::vector<std::string> &aosThreads : THREAD_ARGS)
    {
        SCOPED_TRACE(aosThreads.empty() ? "default threads" : aosThreads[0]);
        const RunResult run = RunWith(aosThreads, osPath);
        EXPECT_EQ(run.nStatus, STOP_STATUS);
        EXPECT_EQ(run.osStdout, "");
        EXPECT_EQ(run.osStderr, osMessage);
    }
}

TEST(ZippedTest, SeveralDataSetsAreRefusedUnlessOneIsNamed)
{
    TempDir stage;
    mkdir((stage.Path() + "/sub").c_str(), 0700);
    Parcels(30, 3).Write(stage, "roads");
    Parcels(40, 4).Write(stage, "sub/roads");
    TempDir dir;
    const std::string osArchive = dir.Path() + "/two.zip";
    ASSERT_TRUE(
        RunZip(stage.Path(), "-r", osArchive,
               {"roads.shp", "roads.shx", "roads.dbf", "roads.prj", "sub"}));
    ExpectRefused(osArchive, "Several data sets in the archive: " + osArchive +
                                 " holds roads.shp, sub/roads.shp; name one, "
                                 "as in " +
                                 osArchive + "/roads.shp\n");
    ExpectSameAsUnpacked(osArchive + "/sub/roads.shp", osArchive,
                         stage.Path() + "/sub/roads.shp", stage.Path());
    // Slashes after the archive's name lead to the same member.
    ExpectSameAsUnpacked(osArchive + "//sub/roads.shp", osArchive,
                         stage.Path() + "/sub/roads.shp", stage.Path());
    ExpectSameAsUnpacked(osArchive + "/roads.shp", osArchive,
                         stage.Path() + "/roads.shp", stage.Path());

    // Five are named, the rest counted.
    TempDir many;
    std::vector<std::string> aosFiles;
    for (const char *pszBase : {"a", "b", "c", "d", "e", "f", "g"})
    {
        Parcels(3, 5).Write(many, pszBase);
        aosFiles.push_back(std::string(pszBase) + ".shp");
    }
    const std::string osMany = dir.Path() + "/many.zip";
    ASSERT_TRUE(RunZip(many.Path(), "", osMany, aosFiles));
    ExpectRefused(osMany, "Several data sets in the archive: " + osMany +
                              " holds a.shp, b.shp, c.shp, d.shp, e.shp and 2 "
                              "more; name one, as in " +
                              osMany + "/a.shp\n");
}

TEST(ZippedTest, ArchivesWithoutADataSetAreRefused)
{
    TempDir stage;
    Parcels(3, 6).Write(stage, "roads");
    mkdir((stage.Path() + "/__MACOSX").c_str(), 0700);
    WriteFile(stage.Path() + "/__MACOSX/roads.shp",
              ReadFile(stage.Path() + "/roads.shp"));
    mkdir((stage.Path() + "/folder.shp").c_str(), 0700);
    mkdir((stage.Path() + "/sub").c_str(), 0700);
    for (const char *pszCopy :
         {"/._roads.shp", "/roads.Shp", "/sub/._roads.shp", "/sub/.shp"})
    {
        WriteFile(stage.Path() + pszCopy,
                  ReadFile(stage.Path() + "/roads.shp"));
    }
    const struct
    {
        const char *pszName;
        std::vector<std::string> aosFiles;
    } asCases[] = {
        {"only a table", {"roads.dbf"}},
        {"only copies", {"__MACOSX", "._roads.shp", "roads.dbf"}},
        {"mixed case", {"roads.Shp", "roads.dbf", "roads.prj"}},
        {"a folder named as shapes", {"folder.shp", "roads.dbf"}},
        {"a copy in a folder", {"sub/._roads.shp", "roads.dbf"}},
        {"a folder's file named only .shp", {"sub/.shp", "roads.dbf"}},
    };
    for (const auto &sCase : asCases)
    {
        SCOPED_TRACE(sCase.pszName);
        TempDir dir;
        const std::string osArchive = dir.Path() + "/none.zip";
        ASSERT_TRUE(RunZip(stage.Path(), "-r", osArchive, sCase.aosFiles));
        ExpectRefused(osArchive,
                      "No data set in the archive: " + osArchive + "\n");
    }
}

TEST(ZippedTest, MembersThatCannotBeReadAreRefused)
{
    TempDir stage;
    Parcels(50, 7).Write(stage, "roads");
    WriteFile(stage.Path() + "/roads.cpg", "UTF-8");
    const std::vector<std::string> aosAll = {"roads.shp", "roads.shx",
                                             "roads.dbf", "roads.prj"};
    for (const char *pszMember :
         {"roads.dbf", "roads.shp", "roads.shx", "roads.prj"})
    {
        SCOPED_TRACE(pszMember);
        TempDir dir;
        const std::string osArchive = dir.Path() + "/a.zip";
        std::vector<std::string> aosOthers;
        for (const std::string &osFile : aosAll)
        {
            if (osFile != pszMember)
            {
                aosOthers.push_back(osFile);
            }
        }
        ASSERT_TRUE(RunZip(stage.Path(), "", osArchive, aosOthers));
        ASSERT_TRUE(RunZip(stage.Path(), "-P secret", osArchive, {pszMember}));
        ExpectRefused(osArchive, "Encrypted archive member: " + osArchive +
                                     "/" + pszMember +
                                     " (traditional PKWARE)\n");

        // Deflate64, as Windows writes large members, told by its method.
        const std::string osOther = dir.Path() + "/b.zip";
        ASSERT_TRUE(RunZip(stage.Path(), "", osOther, aosAll));
        ASSERT_TRUE(
            PatchMember16(osOther, pszMember, LOCAL_METHOD, CENTRAL_METHOD, 9));
        ExpectRefused(osOther + "/roads.shp",
                      "Archive member compressed by a method that cannot be "
                      "read: " +
                          osOther + "/" + pszMember + " (Deflate64)\n");
    }

    // The code page file is only a hint: one that cannot be read is not
    // read, as one that is not a regular file.
    TempDir dir;
    const std::string osArchive = dir.Path() + "/a.zip";
    ASSERT_TRUE(RunZip(stage.Path(), "", osArchive, aosAll));
    ASSERT_TRUE(RunZip(stage.Path(), "-P secret", osArchive, {"roads.cpg"}));
    ExpectSameAsUnpacked(osArchive, osArchive, stage.Path() + "/roads.shp",
                         stage.Path());
}

TEST(ZippedTest, FilesThatAreNoZipArchiveAreRefused)
{
    TempDir stage;
    Parcels(5, 8).Write(stage, "roads");
    TempDir dir;
    const std::string osGood = dir.Path() + "/good.zip";
    ASSERT_TRUE(RunZip(stage.Path(), "", osGood,
                       {"roads.shp", "roads.shx", "roads.dbf"}));
    const std::string osWhole = ReadFile(osGood);
    const std::string osArchive = dir.Path() + "/roads.zip";
    for (const std::string &osBytes : {std::string("roads\n"), std::string(),
                                       osWhole.substr(0, osWhole.size() - 30)})
    {
        SCOPED_TRACE(std::to_string(osBytes.size()) + " bytes");
        WriteFile(osArchive, osBytes);
        ExpectRefused(osArchive, "Not a zip archive: " + osArchive + "\n");
        ExpectRefused(osArchive + "/roads.shp",
                      "Not a zip archive: " + osArchive + "\n");
    }

    // A FIFO in the archive's place would block; a directory named as an
    // archive is a directory.
    remove(osArchive.c_str());
    ASSERT_EQ(mkfifo(osArchive.c_str(), 0600), 0);
    ExpectRefused(osArchive, "Not a regular file: " + osArchive + "\n");
    ExpectRefused(osArchive + "/roads.shp",
                  "Not a regular file: " + osArchive + "\n");
    remove(osArchive.c_str());
    ASSERT_EQ(mkdir(osArchive.c_str(), 0700), 0);
    ExpectRefused(osArchive, "Failed to open DBF file");
    Parcels(5, 8).Write(dir, "roads.zip/roads");
    ExpectSameAsUnpacked(osArchive + "/roads.shp", osArchive,
                         stage.Path() + "/roads.shp", stage.Path());
}

TEST(ZippedTest, FilesBesideTheArchiveKeepTheirMeaning)
{
    TempDir dir;
    TempDir stage;
    Parcels(10, 9).Write(stage, "roads");
    const std::string osArchive = dir.Path() + "/roads.zip";
    ASSERT_TRUE(RunZip(stage.Path(), "", osArchive,
                       {"roads.shp", "roads.shx", "roads.dbf", "roads.prj"}));
    // Another data set, unpacked beside it under the archive's stem.
    Parcels(12, 10).Write(dir, "roads");
    const RunResult beside = RunLyrdump(dir.Path() + "/roads.shp");
    const RunResult archived = RunLyrdump(stage.Path() + "/roads.shp");
    ASSERT_EQ(beside.nStatus, 0);
    ASSERT_NE(beside.osStdout, archived.osStdout);
    for (const std::vector<std::string> &aosThreads : THREAD_ARGS)
    {
        const RunResult run = RunWith(aosThreads, osArchive);
        EXPECT_EQ(run.nStatus, 0);
        EXPECT_TRUE(run.osStdout == beside.osStdout);
        EXPECT_EQ(run.osStderr, "");
    }
}

TEST(ZippedTest, OutputNeverReplacesTheArchive)
{
    TempDir dir;
    TempDir stage;
    Parcels(10, 13).Write(stage, "roads");
    const std::string osArchive = dir.Path() + "/roads.zip";
    ASSERT_TRUE(RunZip(stage.Path(), "", osArchive,
                       {"roads.shp", "roads.shx", "roads.dbf", "roads.prj"}));
    const std::string osBytes = ReadFile(osArchive);
    const std::string osLink = dir.Path() + "/link.txt";
    ASSERT_EQ(link(osArchive.c_str(), osLink.c_str()), 0);
    for (const std::string &osOutput : {osArchive, osLink})
    {
        SCOPED_TRACE(osOutput);
        for (const std::string &osPath : {osArchive, osArchive + "/roads.shp"})
        {
            const RunResult run = RunLyrdumpArgs({osPath, "-o", osOutput});
            EXPECT_EQ(run.nStatus, STOP_STATUS);
            EXPECT_EQ(run.osStderr,
                      "Output is a file of the data set: " + osOutput + "\n");
            EXPECT_EQ(ReadFile(osArchive), osBytes);
        }
    }
    // Elsewhere the document is written as to standard output.
    const std::string osOut = dir.Path() + "/roads.txt";
    const RunResult run = RunLyrdumpArgs({osArchive, "-o", osOut});
    EXPECT_EQ(run.nStatus, 0);
    EXPECT_TRUE(ReadFile(osOut) == RunLyrdump(osArchive).osStdout);
    EXPECT_GT(ReadFile(osOut).size(), 1000u);
}

// The bytes inflated from the first nCompressed bytes of the member's raw
// deflate data, as far as they go.
std::string InflatePrefix(const std::string &osArchivePath,
                          const std::string &osName, size_t nCompressed)
{
    const std::string osBytes = ReadFile(osArchivePath);
    const MemberHeaders headers = FindMemberHeaders(osBytes, osName);
    if (headers.nLocal < 0)
    {
        return std::string();
    }
    const size_t iLocal = static_cast<size_t>(headers.nLocal);
    const auto Little16 = [&osBytes](size_t i)
    {
        return static_cast<size_t>(static_cast<unsigned char>(osBytes[i])) |
               static_cast<size_t>(static_cast<unsigned char>(osBytes[i + 1]))
                   << 8;
    };
    const size_t iData =
        iLocal + 30 + Little16(iLocal + 26) + Little16(iLocal + 28);
    z_stream sStream = {};
    inflateInit2(&sStream, -MAX_WBITS);
    std::string osIn = osBytes.substr(iData, nCompressed);
    std::string osOut;
    char achBuf[65536];
    sStream.next_in = reinterpret_cast<Bytef *>(&osIn[0]);
    sStream.avail_in = static_cast<uInt>(osIn.size());
    int nResult = Z_OK;
    while (nResult == Z_OK)
    {
        sStream.next_out = reinterpret_cast<Bytef *>(achBuf);
        sStream.avail_out = sizeof(achBuf);
        nResult = inflate(&sStream, Z_NO_FLUSH);
        osOut.append(achBuf, sizeof(achBuf) - sStream.avail_out);
        if (sStream.avail_out == sizeof(achBuf))
        {
            break;
        }
    }
    inflateEnd(&sStream);
    return osOut;
}

TEST(ZippedTest, MemberCutShortInsideItsDeflateStreamEndsInUnreadableRecords)
{
    TempDir stage;
    Parcels(2000, 11).Write(stage, "roads");
    TempDir dir;
    const std::string osArchive = dir.Path() + "/roads.zip";
    ASSERT_TRUE(RunZip(stage.Path(), "-6", osArchive,
                       {"roads.shp", "roads.shx", "roads.dbf", "roads.prj"}));
    // The directory says the shapes' data ends at two thirds.
    const unsigned long nCut =
        CentralCompressedSize(osArchive, "roads.shp") * 2 / 3;
    ASSERT_GT(nCut, 10000u);
    ASSERT_TRUE(PatchMember32(osArchive, "roads.shp", LOCAL_COMPRESSED_SIZE,
                              CENTRAL_COMPRESSED_SIZE, nCut));

    // The records before the cut are as in the whole set; zlib itself says
    // how many of the shapes' bytes come before it.
    const std::string osPrefix = InflatePrefix(osArchive, "roads.shp", nCut);
    const std::string osWholeShapes = ReadFile(stage.Path() + "/roads.shp");
    ASSERT_GT(osPrefix.size(), 1000u);
    ASSERT_LT(osPrefix.size(), osWholeShapes.size());
    ASSERT_EQ(osPrefix, osWholeShapes.substr(0, osPrefix.size()));
    const RunResult whole = RunLyrdump(stage.Path() + "/roads.shp");
    ASSERT_EQ(whole.nStatus, 0);

    const RunResult first = RunWith(THREAD_ARGS[0], osArchive);
    EXPECT_EQ(first.nStatus, STOP_STATUS);
    const std::vector<std::string> aosLines = SplitLines(first.osStderr);
    ASSERT_FALSE(aosLines.empty());
    EXPECT_NE(aosLines.back().find(" records could not be read in full"),
              std::string::npos);
    // The document is complete, the same up to the first record cut.
    const std::vector<std::string> aosWhole = SplitLines(whole.osStdout);
    const std::vector<std::string> aosCut = SplitLines(first.osStdout);
    ASSERT_GT(aosCut.size(), 100u);
    EXPECT_EQ(aosCut.back(), aosWhole.back());
    EXPECT_EQ(
        std::vector<std::string>(aosCut.begin(), aosCut.begin() + 100),
        std::vector<std::string>(aosWhole.begin(), aosWhole.begin() + 100));
    EXPECT_NE(first.osStdout, whole.osStdout);
    for (size_t i = 1; i < THREAD_ARGS.size(); i++)
    {
        const RunResult run = RunWith(THREAD_ARGS[i], osArchive);
        EXPECT_EQ(run.nStatus, first.nStatus);
        EXPECT_TRUE(run.osStdout == first.osStdout);
        EXPECT_EQ(run.osStderr, first.osStderr);
    }
}

} // namespace
