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

// An exit with -1 reaches the parent as 255, since only the low eight bits of the status are kept.
constexpr int STOP_STATUS = 255;

// The thread counts every archive is run at: one, the default (no option)
// and enough for the further readers that share each member's stream.
const std::vector<std::vector<std::string>> THREAD_ARGS = {
    {"--threads=1"}, {}, {"--threads=8"}};

// Projected polygons in several chunks of records, with names, counts and
// reals; the seed tells two data sets apart.
TinyLayer Parcels(int nRecords, uint64_t nSeed, bool bProjected = true)
{
    // All that varies comes from nSeed, so two calls with the same arguments build the same layer;
    // tests rely on this when they write one set in two places. The order of the draws is part of
    // the result: one more draw in the loop changes every record after it.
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
        // A shapefile ring ends at its first point, so three drawn vertices make a ring of four
        // points.
        oRing.push_back(oRing.front());
        // Initialisers in braces run from left to right, so N is drawn before A with every
        // compiler. The values fit their fields: 99999.125 takes 9 of the 12 characters and has
        // the 3 decimals declared.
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
    // The search goes on behind the text put in, so an osTo that contains osFrom is not replaced
    // again: a to aa turns bab into baab and stops. osFrom must not be empty, as an empty string
    // is found at every place.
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
    // The options come before the path; with an empty aosThreads the path is the only argument,
    // which is the run at the default thread count.
    std::vector<std::string> aosArgs = aosThreads;
    aosArgs.push_back(osPath);
    return RunLyrdumpArgs(aosArgs);
}

// Runs the archived path and the unpacked one at each thread count: the
// same output, status and messages, the unpacked files' folder osUnpacked
// read as the archive osArchive in them.
void ExpectSameAsUnpacked(
    const std::string &osArchived, const std::string &osArchive,
    const std::string &osUnpackedPath, const std::string &osUnpacked,
    const std::vector<std::vector<std::string>> &aaosThreads = THREAD_ARGS)
{
    // Only equality is checked, so two runs that fail alike pass as well. A test that needs a
    // document to be written asserts status 0 for the unpacked files beforehand.
    for (const std::vector<std::string> &aosThreads : aaosThreads)
    {
        SCOPED_TRACE(aosThreads.empty() ? "default threads" : aosThreads[0]);
        const RunResult unpacked = RunWith(aosThreads, osUnpackedPath);
        const RunResult archived = RunWith(aosThreads, osArchived);
        EXPECT_EQ(archived.nStatus, unpacked.nStatus);
        // Compared as a bool because EXPECT_EQ would print both documents, which can be large,
        // when they differ.
        EXPECT_TRUE(archived.osStdout == unpacked.osStdout)
            << "stdout of " << archived.osStdout.size() << " bytes, not "
            << unpacked.osStdout.size();
        // The slash is part of both strings so that only whole folder names are replaced: with
        // /t/ab to replace, /t/abc/roads.shp stays as it is.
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
    // The set at the root, with further .shp files under the names macOS gives its companion
    // files.
    MACOSX_COPY,
    UNPROJECTED
};

// Writes the data set in osStage as the layout has it; returns the
// unpacked .shp's path within osStage and the names to give zip.
std::string WriteLayout(const TempDir &stage, Layout eLayout,
                        std::vector<std::string> &aosFiles)
{
    // Record count and seed are the same for every layout, so the cases differ in names, places
    // and the .prj, not in data.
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
                // Holds for the letters a to z, and the extensions have no others: s is 115, and
                // 115 - 97 + 65 = 83 is S.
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
        // The copies hold the real shapes, so a reader could open them; they have to be passed
        // over by name.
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
    // These two share the code after the switch; they differ in aosExtensions, which already lacks
    // prj for UNPROJECTED.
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

// One archive to make and the path to read it by: the layout's files are zipped with pszOptions
// under the name pszArchive.
struct ArchiveCase
{
    const char *pszName;
    Layout eLayout;
    // Options for zip: -0 stores, -6 deflates, -r takes in folders, -fz forces zip64 records and
    // -fd forces data descriptors.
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
        // The archive gets a folder of its own. Were it made among the files it is zipped from,
        // the loose roads.shp beside it would be read instead, as
        // FilesBesideTheArchiveKeepTheirMeaning shows.
        TempDir dir;
        TempDir stage;
        std::vector<std::string> aosFiles;
        const std::string osShapes =
            WriteLayout(stage, sCase.eLayout, aosFiles);
        const std::string osArchive = dir.Path() + "/" + sCase.pszArchive;
        ASSERT_TRUE(
            RunZip(stage.Path(), sCase.pszOptions, osArchive, aosFiles));
        const std::string osMember = sCase.pszMember;
        // A named member is appended as if the archive were a folder, giving for example
        // roads.zip/data/sub/roads.shp. The unpacked path then ends in the same member name, so
        // the case named by its table opens roads.dbf on both sides.
        const std::string osArchived =
            osMember.empty() ? osArchive : osArchive + "/" + osMember;
        const std::string osUnpackedPath =
            stage.Path() + "/" + (osMember.empty() ? osShapes : osMember);
        const RunResult unpacked = RunLyrdump(osUnpackedPath);
        // Without these two checks a pair of failed or nearly empty runs would compare equal.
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
    // As unpacked: the index, the table, the shapes missing.
    const struct
    {
        const char *pszName;
        std::vector<std::string> aosFiles;
        const char *pszMember;
    } asCases[] = {
        {"no index", {"roads.shp", "roads.dbf"}, "roads.shp"},
        {"no table", {"roads.shp", "roads.shx"}, "roads.shp"},
        {"no shapes", {"roads.dbf", "roads.shx"}, "roads.dbf"},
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
        // The case that is too large is a valid description followed by 1 MiB of spaces, so
        // nothing but its size can have it refused.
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
        // Written with no projection, so the file written next is the only description in the
        // folder.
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
    // Different counts and seeds make the two documents differ, so opening the wrong one of two
    // sets with the same file names is noticed.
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
        // Only the .shp of each set goes into the archive: a set is counted by its shapes, even
        // with no index or table. Seven sets make five names and 2 more.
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
    // A directory whose name ends as shapes do; with -r, zip stores an entry for the folder
    // itself, folder.shp/.
    mkdir((stage.Path() + "/folder.shp").c_str(), 0700);
    mkdir((stage.Path() + "/sub").c_str(), 0700);
    // Each of these holds real shapes, so what rules it out is its name: a leading ._, an
    // extension in mixed case, or nothing before the dot.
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
        // The stage holds a readable roads.shp too. It stays out because zip is given only the
        // case's files; a list naming the whole folder would let it in.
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
        // zip adds to an archive that exists, so after the second call one member alone is
        // encrypted and the message has to name that one.
        ASSERT_TRUE(RunZip(stage.Path(), "", osArchive, aosOthers));
        ASSERT_TRUE(RunZip(stage.Path(), "-P secret", osArchive, {pszMember}));
        ExpectRefused(osArchive, "Encrypted archive member: " + osArchive +
                                     "/" + pszMember +
                                     " (traditional PKWARE)\n");

        // Deflate64, as Windows writes large members, told by its method.
        const std::string osOther = dir.Path() + "/b.zip";
        ASSERT_TRUE(RunZip(stage.Path(), "", osOther, aosAll));
        // The method is set to 9 in both headers, so they agree with each other, while the data
        // stays as zip wrote it. The run must therefore stop at the method number and not on
        // decoding.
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
    // Text, no bytes at all, and an archive short of its last 30 bytes. The end record by which a
    // zip is found takes 22 bytes when it has no comment, so the cut removes it whole, with 8
    // bytes of the directory before it.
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
    // mkfifo and mkdir fail when the name is taken, so what stood there is removed before each.
    ASSERT_EQ(mkfifo(osArchive.c_str(), 0600), 0);
    ExpectRefused(osArchive, "Not a regular file: " + osArchive + "\n");
    ExpectRefused(osArchive + "/roads.shp",
                  "Not a regular file: " + osArchive + "\n");
    remove(osArchive.c_str());
    ASSERT_EQ(mkdir(osArchive.c_str(), 0700), 0);
    // The text has neither path nor line end, and is compared as it is. The folder is still empty
    // here, so there is no table to open.
    ExpectRefused(osArchive, "Failed to open DBF file");
    // The same count and seed as the stage's layer, so files in a folder called roads.zip can be
    // held against the stage's.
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
    // Stands for the archive's contents: it is the run of the same files from the stage, not of
    // the archive.
    const RunResult archived = RunLyrdump(stage.Path() + "/roads.shp");
    ASSERT_EQ(beside.nStatus, 0);
    // Were the two documents equal, the loop could not tell which set had been read.
    ASSERT_NE(beside.osStdout, archived.osStdout);
    for (const std::vector<std::string> &aosThreads : THREAD_ARGS)
    {
        // The archive's name alone gives the loose set beside it, as roads.zip and roads.shp share
        // a stem; the archive's own records do not appear.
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
    // A hard link is the same file under another name, so comparing paths would not catch it.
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
            // Read back after every run, since the exit status alone does not show that nothing
            // was written.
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
    // The member's own header gives the place of its data, and zlib then goes as far as the bytes
    // allow. A member that is not found gives an empty string, which the caller's check for more
    // than 1,000 bytes turns into a failure.
    const std::string osBytes = ReadFile(osArchivePath);
    const MemberHeaders headers = FindMemberHeaders(osBytes, osName);
    if (headers.nLocal < 0)
    {
        return std::string();
    }
    const size_t iLocal = static_cast<size_t>(headers.nLocal);
    // Zip numbers are little-endian. The casts through unsigned char keep a byte of 0x80 or more
    // from turning negative where char is signed: the bytes 09 00 give 9.
    const auto Little16 = [&osBytes](size_t i)
    {
        return static_cast<size_t>(static_cast<unsigned char>(osBytes[i])) |
               static_cast<size_t>(static_cast<unsigned char>(osBytes[i + 1]))
                   << 8;
    };
    // The fixed part of the header is 30 bytes, followed by the name and an extra field whose
    // lengths stand at 26 and 28. With a name of 9 bytes and no extra field the data starts 39
    // bytes after the header's start.
    const size_t iData =
        iLocal + 30 + Little16(iLocal + 26) + Little16(iLocal + 28);
    z_stream sStream = {};
    // Negative window bits select raw deflate; zip members have no zlib header or checksum around
    // the stream.
    inflateInit2(&sStream, -MAX_WBITS);
    std::string osIn = osBytes.substr(iData, nCompressed);
    std::string osOut;
    char achBuf[65536];
    sStream.next_in = reinterpret_cast<Bytef *>(&osIn[0]);
    sStream.avail_in = static_cast<uInt>(osIn.size());
    int nResult = Z_OK;
    // Runs until the stream ends, fails or makes no more bytes. As the input is cut short, the
    // usual end is a call that produces nothing, which leaves avail_out at its full size.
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
    // Both headers get the shorter length, so they do not contradict each other; the bytes after
    // the cut stay in the file but no longer belong to the member.
    ASSERT_TRUE(PatchMember32(osArchive, "roads.shp", LOCAL_COMPRESSED_SIZE,
                              CENTRAL_COMPRESSED_SIZE, nCut));

    // The records before the cut are as in the whole set; zlib itself says
    // how many of the shapes' bytes come before it.
    const std::string osPrefix = InflatePrefix(osArchive, "roads.shp", nCut);
    const std::string osWholeShapes = ReadFile(stage.Path() + "/roads.shp");
    ASSERT_GT(osPrefix.size(), 1000u);
    ASSERT_LT(osPrefix.size(), osWholeShapes.size());
    // Shows that the cut falls inside the stream and that what comes before it is undamaged, so a
    // difference in the document comes from the cut.
    ASSERT_EQ(osPrefix, osWholeShapes.substr(0, osPrefix.size()));
    const RunResult whole = RunLyrdump(stage.Path() + "/roads.shp");
    ASSERT_EQ(whole.nStatus, 0);

    // The run on one thread is the reference; the loop at the end holds the other thread counts
    // against it, from index 1.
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

// The data set's files in osDir, each as a member of its own name deflated
// at nLevel (0 stores it).
std::vector<ZipMember> MembersOf(const std::string &osDir,
                                 const std::vector<std::string> &aosFiles,
                                 int nLevel)
{
    // Order is kept, so a member can be picked by its place in aosFiles. osDeflated is left unset,
    // and a test may fill it to put its own stream in.
    std::vector<ZipMember> aoMembers;
    for (const std::string &osFile : aosFiles)
    {
        aoMembers.push_back({osFile, ReadFile(osDir + "/" + osFile), nLevel});
    }
    return aoMembers;
}

// Tests index members by this order: 0 the shapes, 1 the index, 2 the table, 3 the description.
const std::vector<std::string> ROADS_FILES = {"roads.shp", "roads.shx",
                                              "roads.dbf", "roads.prj"};

// The raw deflate data of osBytes' first nKeep bytes at level 6: flushed,
// with no last block (the member's data cut after them), or else finished.
std::string CutDeflateStream(const std::string &osBytes, size_t nKeep,
                             bool bFinish = false)
{
    z_stream sStream = {};
    deflateInit2(&sStream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // Room for the whole result, so one call to deflate is enough. deflateBound is meant for a
    // finished stream; the 64 bytes more leave space for what the flush adds.
    std::string osOut(deflateBound(&sStream, nKeep) + 64, '\0');
    sStream.next_in =
        reinterpret_cast<Bytef *>(const_cast<char *>(osBytes.data()));
    sStream.avail_in = static_cast<uInt>(nKeep);
    sStream.next_out = reinterpret_cast<Bytef *>(&osOut[0]);
    sStream.avail_out = static_cast<uInt>(osOut.size());
    // Z_SYNC_FLUSH brings out all that was taken in and ends on a whole byte, but marks no last
    // block, so a reader gets every byte and then waits for more.
    deflate(&sStream, bFinish ? Z_FINISH : Z_SYNC_FLUSH);
    osOut.resize(sStream.total_out);
    deflateEnd(&sStream);
    return osOut;
}

// Runs the archive at every thread count: the run ends with the message
// on a damaged member, after the same document and messages at each; with
// --output, the file there is left as it was.
void ExpectDamaged(const std::string &osArchive, const std::string &osMember)
{
    const std::string osMessage =
        "Archive member is damaged: " + osArchive + "/" + osMember + "\n";
    const RunResult first = RunWith(THREAD_ARGS[0], osArchive);
    EXPECT_EQ(first.nStatus, STOP_STATUS);
    // Only searched for, as messages about records may come before it; the runs at the other
    // thread counts must then repeat the whole text.
    EXPECT_NE(first.osStderr.find(osMessage), std::string::npos)
        << first.osStderr;
    for (size_t i = 1; i < THREAD_ARGS.size(); i++)
    {
        SCOPED_TRACE(THREAD_ARGS[i].empty() ? "default threads"
                                            : THREAD_ARGS[i][0]);
        const RunResult run = RunWith(THREAD_ARGS[i], osArchive);
        EXPECT_EQ(run.nStatus, first.nStatus);
        EXPECT_TRUE(run.osStdout == first.osStdout);
        EXPECT_EQ(run.osStderr, first.osStderr);
    }
    TempDir dir;
    const std::string osOutput = dir.Path() + "/out.txt";
    // Old contents to be found again: a failed run must not leave a partial document in their
    // place.
    WriteFile(osOutput, "old\n");
    const RunResult run = RunLyrdumpArgs({osArchive, "-o", osOutput});
    EXPECT_EQ(run.nStatus, STOP_STATUS);
    EXPECT_EQ(run.osStderr, first.osStderr);
    EXPECT_EQ(ReadFile(osOutput), "old\n");
    // The progress line is not finished, and the message stands on a line
    // of its own.
    const RunResult progress =
        RunLyrdumpArgs({"--progress", osArchive, "-o", osOutput});
    EXPECT_EQ(progress.nStatus, STOP_STATUS);
    EXPECT_EQ(progress.osStderr.find("done"), std::string::npos);
    EXPECT_NE(progress.osStderr.find("\n" + osMessage), std::string::npos)
        << progress.osStderr;
    EXPECT_EQ(ReadFile(osOutput), "old\n");
}

// Whether inflating the first MiB of osBytes' level 6 raw deflate stream
// takes in every byte of the stream, with bytes still to come: its last
// match runs over the first MiB.
bool LastMatchRunsOverTheFirstMiB(const std::string &osBytes)
{
    const std::string osDeflated =
        CutDeflateStream(osBytes, osBytes.size(), true);
    z_stream sStream = {};
    inflateInit2(&sStream, -MAX_WBITS);
    // Exactly 1 MiB of room, so inflate has to stop there if the data goes further.
    std::string osOut(1024 * 1024, '\0');
    sStream.next_in =
        reinterpret_cast<Bytef *>(const_cast<char *>(osDeflated.data()));
    sStream.avail_in = static_cast<uInt>(osDeflated.size());
    sStream.next_out = reinterpret_cast<Bytef *>(&osOut[0]);
    sStream.avail_out = static_cast<uInt>(osOut.size());
    const int nResult = inflate(&sStream, Z_NO_FLUSH);
    // Z_OK and not Z_STREAM_END says the stream is not over, no output space says why it stopped,
    // and no input left says the rest of the match is held inside zlib. A reader that stops when
    // its input is used up would lose those bytes.
    const bool bRunsOver =
        nResult == Z_OK && sStream.avail_out == 0 && sStream.avail_in == 0;
    inflateEnd(&sStream);
    return bRunsOver;
}

TEST(ZippedTest, DeflatedMembersAreReadToTheirStreamsEnd)
{
    // 49,930 records of 21 bytes behind a 65-byte header: a table of
    // 1,048,595 bytes, whose level 6 stream, with the table's date set to
    // 1995-01-01, ends in a match that runs over the first MiB.
    TempDir stage;
    // A record is a deletion mark and the 20 characters of NAME, so 49,930 * 21 + 65 = 1,048,595,
    // which is 19 bytes over 1,048,576.
    TinyLayer layer(SHPT_POINT, {{"NAME", 'C', 20, 0}});
    for (int i = 0; i < 49930; i++)
    {
        layer.AddRecord({"ELM"}, {{{100.0 + i * 0.001, 40.0 - i * 0.001}}});
    }
    layer.Write(stage, "roads");
    const std::string osTable = stage.Path() + "/roads.dbf";
    // Takes off the end mark 0x1A that may follow the last record, so the table ends with the
    // record itself and has the length counted above.
    TruncateFile(osTable, 1048595);
    // The date is in the header, which is compressed with the rest; a table dated today could give
    // another stream each day.
    PatchFile(osTable, 1, std::string("\x5f\x01\x01", 3));
    ASSERT_EQ(ReadFile(osTable).size(), 1048595u);
    ASSERT_NE(ReadFile(osTable).back(), '\x1a');
    // How the stream ends depends on the zlib in use, so the premise is checked before the archive
    // is made.
    ASSERT_TRUE(LastMatchRunsOverTheFirstMiB(ReadFile(osTable)));
    TempDir dir;
    const std::string osArchive = dir.Path() + "/roads.zip";
    ASSERT_TRUE(WriteZip(
        osArchive,
        MembersOf(stage.Path(), {"roads.shp", "roads.shx", "roads.dbf"}, 6)));
    ASSERT_EQ(RunLyrdump(stage.Path() + "/roads.shp").nStatus, 0);
    ExpectSameAsUnpacked(osArchive, osArchive, stage.Path() + "/roads.shp",
                         stage.Path());
}

TEST(ZippedTest, DeflateStreamsOfEveryWriterReadAsTheSetUnpacked)
{
    // Python's zipfile's settings at levels 1, 6 and 9 (zlib's raw
    // deflate, memLevel 8), Info-ZIP's zip -9, and streams with stored
    // blocks between coded ones; some MiB of shapes, so that readers on
    // many threads share the streams.
    TempDir stage;
    Parcels(3000, 26).Write(stage, "roads");
    const std::vector<std::string> aosFiles = ROADS_FILES;
    struct
    {
        const char *pszName;
        // Below 0 the archive is made by running zip; otherwise the streams are made by
        // DeflateData at this level.
        int nLevel;
        bool bStoredInside;
    } asCases[] = {{"zipfile level 1", 1, false},
                   {"zipfile level 6", 6, false},
                   {"zipfile level 9", 9, false},
                   {"zip -9", -1, false},
                   {"stored blocks inside", 6, true}};
    for (const auto &sCase : asCases)
    {
        SCOPED_TRACE(sCase.pszName);
        TempDir dir;
        const std::string osArchive = dir.Path() + "/roads.zip";
        if (sCase.nLevel < 0)
        {
            ASSERT_TRUE(RunZip(stage.Path(), "-9", osArchive, aosFiles));
        }
        else
        {
            std::vector<ZipMember> aoMembers =
                MembersOf(stage.Path(), aosFiles, sCase.nLevel);
            for (ZipMember &member : aoMembers)
            {
                // A member with osDeflated set is written with that data in place of a stream of
                // its own, so its blocks can be shaped here.
                member.osDeflated = DeflateData(member.osBytes, sCase.nLevel, 0,
                                                sCase.bStoredInside);
            }
            ASSERT_TRUE(WriteZip(osArchive, aoMembers));
        }
        ASSERT_GT(ReadFile(stage.Path() + "/roads.shp").size(), 2000000u);
        ExpectSameAsUnpacked(
            osArchive, osArchive, stage.Path() + "/roads.shp", stage.Path(),
            {{"--threads=1"}, {"--threads=3"}, {"--threads=16"}});
    }
}

TEST(ZippedTest, MembersWhoseBytesDoNotMatchEndTheRun)
{
    TempDir stage;
    Parcels(3000, 21).Write(stage, "roads");
    // Bytes after the last record, which no record's read takes.
    const std::string osShapes = stage.Path() + "/roads.shp";
    // The lengths inside the .shp are not changed for them, so the unpacked file still reads with
    // status 0, which the next line checks.
    WriteFile(osShapes, ReadFile(osShapes) + std::string(5000, 'x'));
    ASSERT_EQ(RunLyrdump(osShapes).nStatus, 0);
    const struct
    {
        const char *pszName;
        const char *pszMember;
        int nLevel;
        // Where in the member's data bytes are overwritten, in
        // thousandths, and with what; or the directory's CRC-32 changed.
        int nPermille;
        std::string osPatch;
    } asCases[] = {
        {"64 bytes of 0xFF in the shapes' deflate data", "roads.shp", 6, 500,
         std::string(64, '\xff')},
        {"a byte changed in the stored shapes", "roads.shp", 0, 400, "Q"},
        {"a byte changed in the stored table", "roads.dbf", 0, 700, "Q"},
        {"a byte changed after the last record", "roads.shp", 0, 999, "Q"},
        {"the directory's CRC-32 of the deflated index", "roads.shx", 6, -1,
         ""},
        {"the directory's CRC-32 of the stored table", "roads.dbf", 0, -1, ""},
    };
    for (const auto &sCase : asCases)
    {
        SCOPED_TRACE(sCase.pszName);
        TempDir dir;
        const std::string osArchive = dir.Path() + "/roads.zip";
        std::vector<ZipMember> aoMembers =
            MembersOf(stage.Path(), ROADS_FILES, 6);
        for (ZipMember &member : aoMembers)
        {
            // A stored member has no coding that could break, so its changed byte is left to the
            // CRC-32. The members not under test stay at level 6.
            member.nLevel = member.osName == sCase.pszMember ? sCase.nLevel : 6;
        }
        ASSERT_TRUE(WriteZip(osArchive, aoMembers));
        const std::string osBytes = ReadFile(osArchive);
        if (sCase.nPermille < 0)
        {
            // Both headers get the same false value, so they agree and only the data contradicts
            // them.
            ASSERT_TRUE(PatchMember32(osArchive, sCase.pszMember, LOCAL_CRC,
                                      CENTRAL_CRC, 0x12345678));
        }
        else
        {
            const long nData = MemberDataOffset(osBytes, sCase.pszMember);
            const long nLength = static_cast<long>(
                CentralCompressedSize(osArchive, sCase.pszMember));
            ASSERT_GT(nData, 0);
            // Multiplied before it is divided, as whole-number division first would lose the
            // fraction. For 3,000,000 bytes, 999 thousandths is 2,997,000: 3,000 bytes before the
            // end and so within the 5,000 added above.
            PatchFile(osArchive, nData + nLength * sCase.nPermille / 1000,
                      sCase.osPatch);
        }
        // Damage may be met only after much of the document is written, so output before the
        // message is allowed here, as it is not in ExpectRefused.
        ExpectDamaged(osArchive, sCase.pszMember);
    }
}

TEST(ZippedTest, PrjMembersThatDoNotReadWholeStopTheRun)
{
    TempDir stage;
    Parcels(20, 22).Write(stage, "roads");
    const std::string osText = LAMBERT_FEET_PRJ;
    // The text looked for is 15 characters long, so the cut falls just behind the closing quote
    // and before the unit's size. Text cut there can still be split into clauses, so the missing
    // end of the stream has to be what stops the run.
    const size_t nCut = osText.find(",UNIT[\"Foot_US\"") + 15;
    const struct
    {
        const char *pszName;
        // The .prj's deflate data in place of its own, when set.
        std::string osDeflated;
        // Whether the directory's CRC-32, or its offset of the member's
        // own header, is changed instead.
        bool bCrc;
        bool bOffset;
    } asCases[] = {
        {"cut after the unit's name", CutDeflateStream(osText, nCut), false,
         false},
        {"a stream that fails at once", std::string(40, '\xff'), false, false},
        {"a CRC-32 that does not match", "", true, false},
        {"an offset that is not the member's", "", false, true},
    };
    for (const auto &sCase : asCases)
    {
        SCOPED_TRACE(sCase.pszName);
        TempDir dir;
        const std::string osArchive = dir.Path() + "/roads.zip";
        std::vector<ZipMember> aoMembers =
            MembersOf(stage.Path(), ROADS_FILES, 6);
        // Place 3 is roads.prj in ROADS_FILES. An empty osDeflated leaves the member its own
        // stream, as the last two cases need.
        aoMembers[3].osDeflated = sCase.osDeflated;
        ASSERT_TRUE(WriteZip(osArchive, aoMembers));
        if (sCase.bCrc)
        {
            ASSERT_TRUE(PatchMember32(osArchive, "roads.prj", LOCAL_CRC,
                                      CENTRAL_CRC, 0x12345678));
        }
        if (sCase.bOffset)
        {
            const MemberHeaders headers =
                FindMemberHeaders(ReadFile(osArchive), "roads.prj");
            const MemberHeaders table =
                FindMemberHeaders(ReadFile(osArchive), "roads.dbf");
            // The directory is pointed at the table's header, so a well-formed header is found,
            // but with another name. The offset is written lowest byte first with the top byte 0,
            // which holds for offsets under 16 MiB: 0x012345 becomes 45 23 01 00.
            PatchFile(
                osArchive, headers.nCentral + CENTRAL_LOCAL_OFFSET,
                std::string(1, static_cast<char>(table.nLocal)) +
                    std::string(1, static_cast<char>(table.nLocal >> 8)) +
                    std::string(1, static_cast<char>(table.nLocal >> 16)) +
                    std::string(1, '\0'));
        }
        // The description is read before the document begins, so unlike a damaged table it leaves
        // no output at all.
        ExpectRefused(osArchive, "Archive member is damaged: " + osArchive +
                                     "/roads.prj\n");
    }
}

TEST(ZippedTest, MembersWhoseOwnHeaderIsNotTheirsAreRefused)
{
    TempDir stage;
    Parcels(200, 23).Write(stage, "roads");
    // The member's own header has its signature at 0, the name's length at 26 and the name at 30.
    // A length of 8 in place of 9 cuts the name to roads.sh, and a z at 30 + 4 makes it roadz.shp.
    const struct
    {
        const char *pszName;
        // The byte of the shapes' own header changed, or -1 to point the
        // directory at the index's own header.
        long nField;
        char chValue;
    } asCases[] = {
        {"its signature", 2, 'x'},
        {"its name", 30 + 4, 'z'},
        {"its name's length", 26, 8},
        {"another member's header", -1, 0},
    };
    for (const auto &sCase : asCases)
    {
        SCOPED_TRACE(sCase.pszName);
        TempDir dir;
        const std::string osArchive = dir.Path() + "/roads.zip";
        ASSERT_TRUE(
            WriteZip(osArchive, MembersOf(stage.Path(), ROADS_FILES, 0)));
        const MemberHeaders shapes =
            FindMemberHeaders(ReadFile(osArchive), "roads.shp");
        const MemberHeaders index =
            FindMemberHeaders(ReadFile(osArchive), "roads.shx");
        if (sCase.nField >= 0)
        {
            PatchFile(osArchive, shapes.nLocal + sCase.nField,
                      std::string(1, sCase.chValue));
        }
        else
        {
            PatchFile(
                osArchive, shapes.nCentral + CENTRAL_LOCAL_OFFSET,
                std::string(1, static_cast<char>(index.nLocal)) +
                    std::string(1, static_cast<char>(index.nLocal >> 8)) +
                    std::string(1, static_cast<char>(index.nLocal >> 16)) +
                    std::string(1, '\0'));
        }
        ExpectRefused(osArchive, "Archive member is damaged: " + osArchive +
                                     "/roads.shp\n");
    }
}

TEST(ZippedTest, SizesNoMemberCouldHaveAreRefused)
{
    TempDir stage;
    Parcels(50, 24).Write(stage, "roads");
    const unsigned long nShapes = ReadFile(stage.Path() + "/roads.shp").size();
    const struct
    {
        const char *pszName;
        int nLevel;
        // 0 stands for a size worked out from the compressed length in the loop.
        unsigned long nSize;
    } asCases[] = {
        {"3 GB from a deflated member", 6, 3200000000ul},
        {"more than deflate can make", 6, 0},
        {"a stored member longer than its data", 0, nShapes + 1},
        {"a stored member shorter than its data", 0, nShapes - 1},
    };
    for (const auto &sCase : asCases)
    {
        SCOPED_TRACE(sCase.pszName);
        TempDir dir;
        const std::string osArchive = dir.Path() + "/roads.zip";
        std::vector<ZipMember> aoMembers =
            MembersOf(stage.Path(), ROADS_FILES, 6);
        aoMembers[0].nLevel = sCase.nLevel;
        ASSERT_TRUE(WriteZip(osArchive, aoMembers));
        const unsigned long nCompressed =
            CentralCompressedSize(osArchive, "roads.shp");
        // Deflate's best case is a match of 258 bytes in 2 bits, 1032 bytes for each byte of data.
        // For 1,000 compressed bytes the size claimed is 1,033,025, above the 1,032,000 possible.
        const unsigned long nSize =
            sCase.nSize != 0 ? sCase.nSize : nCompressed * 1032 + 1025;
        // Both headers are changed alike. 3,200,000,000 still fits the 32-bit field, so no zip64
        // record is needed to hold it.
        ASSERT_TRUE(PatchMember32(osArchive, "roads.shp", LOCAL_SIZE,
                                  CENTRAL_SIZE, nSize));
        ExpectRefused(osArchive, "Archive member is damaged: " + osArchive +
                                     "/roads.shp\n");
    }
    // As much as deflate can make is not refused for its size.
    TempDir dir;
    const std::string osArchive = dir.Path() + "/roads.zip";
    std::vector<ZipMember> aoMembers = MembersOf(stage.Path(), ROADS_FILES, 6);
    aoMembers.push_back({"zeros.txt", std::string(1032 * 1000, '\0'), 9});
    ASSERT_TRUE(WriteZip(osArchive, aoMembers));
    // Whole-number division must give at least 1001, so the zeros have to shrink to 1,030 bytes or
    // fewer, close to the limit of 1032 to 1.
    ASSERT_GT(1032ul * 1000 / CentralCompressedSize(osArchive, "zeros.txt"),
              1000u);
    ExpectSameAsUnpacked(osArchive, osArchive, stage.Path() + "/roads.shp",
                         stage.Path());
}

TEST(ZippedTest, FilesNamedTwiceInTheArchiveAreRefused)
{
    TempDir stage;
    Parcels(20, 25).Write(stage, "roads");
    TempDir other;
    Parcels(30, 26).Write(other, "roads");
    const std::vector<ZipMember> aoOwn =
        MembersOf(stage.Path(), ROADS_FILES, 6);
    const std::vector<ZipMember> aoOther =
        MembersOf(other.Path(), ROADS_FILES, 6);
    // The foreign table comes before the set's own and the foreign description after it, so
    // neither taking the first nor taking the last of two members would be enough to pass.
    const struct
    {
        const char *pszName;
        std::vector<ZipMember> aoMembers;
        const char *pszTwice;
    } asCases[] = {
        {"the shapes twice",
         {aoOwn[0], aoOwn[0], aoOwn[1], aoOwn[2]},
         "roads.shp"},
        {"another set's table first",
         {aoOther[2], aoOwn[0], aoOwn[1], aoOwn[2], aoOwn[3]},
         "roads.dbf"},
        {"another set's description last",
         {aoOwn[0], aoOwn[1], aoOwn[2], aoOwn[3], aoOther[3]},
         "roads.prj"},
    };
    for (const auto &sCase : asCases)
    {
        SCOPED_TRACE(sCase.pszName);
        TempDir dir;
        const std::string osArchive = dir.Path() + "/roads.zip";
        // Made by WriteZip because zip replaces a member of the same name instead of adding a
        // second.
        ASSERT_TRUE(WriteZip(osArchive, sCase.aoMembers));
        const std::string osMessage =
            "Archive member named more than once: " + osArchive + "/" +
            sCase.pszTwice + "\n";
        ExpectRefused(osArchive, osMessage);
        // Naming the shapes does not settle which table or description belongs to them, so the
        // refusal stays.
        ExpectRefused(osArchive + "/roads.shp", osMessage);
    }
}

} // namespace

// An empty member is a file of no bytes, as the same file unpacked: opened,
// and refused or read as that file is.
TEST(ZippedTest, EmptyMembersAreReadAsEmptyFiles)
{
    // The .prj is left out of the list; an empty one is a case of DescriptionsComeFromTheArchive.
    for (const char *pszEmpty : {"roads.shp", "roads.shx", "roads.dbf"})
    {
        SCOPED_TRACE(pszEmpty);
        TempDir stage;
        Parcels(30, 13).Write(stage, "roads");
        WriteFile(stage.Path() + "/" + pszEmpty, "");
        TempDir dir;
        const std::string osArchive = dir.Path() + "/roads.zip";
        ASSERT_TRUE(
            RunZip(stage.Path(), "-6", osArchive,
                   {"roads.shp", "roads.shx", "roads.dbf", "roads.prj"}));
        ExpectSameAsUnpacked(osArchive, osArchive, stage.Path() + "/roads.shp",
                             stage.Path());
    }
}

// Every other read of each thread fails with EINTR, as when signals come in
// (a preloaded library makes them fail): files, stored and deflated
// members and the .prj are read as ever.
TEST(ZippedTest, ReadsInterruptedBySignalsAreMadeAgain)
{
#if defined(LYRDUMP_SANITIZED_BUILD)
    // GTEST_SKIP returns from the test, so nothing is run with the preloaded library in such a
    // build.
    GTEST_SKIP() << "a sanitizer's runtime must be the first library loaded";
#endif
    TempDir stage;
    Parcels(3000, 14).Write(stage, "roads");
    TempDir dir;
    const std::string osStored = dir.Path() + "/stored.zip";
    const std::string osDeflated = dir.Path() + "/deflated.zip";
    const std::vector<std::string> aosFiles = {"roads.shp", "roads.shx",
                                               "roads.dbf", "roads.prj"};
    ASSERT_TRUE(RunZip(stage.Path(), "-0", osStored, aosFiles));
    ASSERT_TRUE(RunZip(stage.Path(), "-6", osDeflated, aosFiles));
    const std::string osPlain = stage.Path() + "/roads.shp";
    for (const std::string &osPath : {osPlain, osStored, osDeflated})
    {
        SCOPED_TRACE(osPath);
        for (const char *pszThreads : {"1", "8"})
        {
            SCOPED_TRACE(pszThreads);
            const RunResult expected =
                RunLyrdumpArgs({"--threads", pszThreads, osPath});
            ASSERT_EQ(0, expected.nStatus) << expected.osStderr;
            // env sets the variable for this one command; set in the test itself it would act on
            // every later run, the expected ones too.
            const RunResult run = RunCommand(
                {"env", std::string("LD_PRELOAD=") + LYRDUMP_EINTR_SHIM,
                 LYRDUMP_EXE, "--threads", pszThreads, osPath});
            EXPECT_EQ(0, run.nStatus);
            EXPECT_EQ("", run.osStderr);
            EXPECT_TRUE(expected.osStdout == run.osStdout)
                << run.osStdout.size() << " bytes, not "
                << expected.osStdout.size();
        }
    }
}

// A directory of 2,500 entries, some 200 KB, more than the library reads
// with the archive's end: it reads the entries one after another from where
// the last read stopped.
TEST(ZippedTest, ALongDirectoryIsReadInOrder)
{
    TempDir stage;
    Parcels(40, 25).Write(stage, "roads");
    std::vector<ZipMember> aoMembers = MembersOf(stage.Path(), ROADS_FILES, 6);
    // The notes follow the set's members and are no part of it; short and stored, they add to the
    // directory more than to the data. A directory entry takes 46 bytes and its name, so note 1000
    // takes 46 + 45 = 91.
    for (int i = 0; i < 2500; i++)
    {
        aoMembers.push_back({"notes/a_note_with_a_rather_long_name_" +
                                 std::to_string(i) + ".txt",
                             std::to_string(i), 0});
    }
    TempDir dir;
    const std::string osArchive = dir.Path() + "/roads.zip";
    ASSERT_TRUE(WriteZip(osArchive, aoMembers));
    ASSERT_LT(200000u, ReadFile(osArchive).size());
    ExpectSameAsUnpacked(osArchive, osArchive, stage.Path() + "/roads.shp",
                         stage.Path());
}

namespace
{

// The member, named osName.
ZipMember Named(ZipMember member, const std::string &osName)
{
    member.osName = osName;
    return member;
}

// The data set's four files of osDir (.shp, .shx, .dbf, .prj) as members
// named osBase and the extension, in upper case with bUpper.
std::vector<ZipMember> SetNamed(const std::string &osDir,
                                const std::string &osBase, bool bUpper = false)
{
    std::vector<ZipMember> aoMembers = MembersOf(osDir, ROADS_FILES, 6);
    for (ZipMember &member : aoMembers)
    {
        std::string osExtension = member.osName.substr(5);
        for (char &ch : osExtension)
        {
            ch = bUpper && ch != '.' ? static_cast<char>(ch - 'a' + 'A') : ch;
        }
        member.osName = osBase + osExtension;
    }
    return aoMembers;
}

} // namespace

// Two members that unpack to one file, as unzip writes them, are one file
// named twice: which is meant cannot be told.
TEST(ZippedTest, NamesThatUnpackToOneFileAreRefused)
{
    TempDir stage;
    Parcels(20, 31).Write(stage, "roads");
    TempDir other;
    Parcels(30, 32).Write(other, "roads");
    const std::vector<ZipMember> aoOther =
        MembersOf(other.Path(), ROADS_FILES, 6);
    const std::vector<ZipMember> aoTop = SetNamed(stage.Path(), "roads");
    const std::vector<ZipMember> aoData = SetNamed(stage.Path(), "data/roads");
    const std::vector<ZipMember> aoUpper =
        SetNamed(stage.Path(), "ROADS", true);
    const struct
    {
        const char *pszName;
        std::vector<ZipMember> aoSet;
        ZipMember extra;
        bool bExtraFirst;
        const char *pszNamed;
        const char *pszTwice;
    } asCases[] = {
        {"./ before the table", aoTop, Named(aoOther[2], "./roads.dbf"), false,
         "roads.shp", "roads.dbf"},
        {"a leading slash", aoTop, Named(aoOther[2], "/roads.dbf"), false,
         "roads.shp", "roads.dbf"},
        {"two leading slashes, first", aoTop, Named(aoOther[0], "//roads.shp"),
         true, "roads.shp", "roads.shp"},
        {"a doubled slash", aoData, Named(aoOther[2], "data//roads.dbf"), false,
         "data/roads.shp", "data/roads.dbf"},
        {"a .. left out", aoData, Named(aoOther[1], "data/../roads.shx"), false,
         "data/roads.shp", "data/roads.shx"},
        {"a name that climbs out", aoTop, Named(aoOther[3], "../roads.prj"),
         false, "roads.shp", "roads.prj"},
        {"ROADS.SHP twice", aoUpper, Named(aoOther[0], "ROADS.SHP"), false,
         "ROADS.SHP", "ROADS.SHP"},
    };
    for (const auto &sCase : asCases)
    {
        SCOPED_TRACE(sCase.pszName);
        std::vector<ZipMember> aoMembers = sCase.aoSet;
        aoMembers.insert(sCase.bExtraFirst ? aoMembers.begin()
                                           : aoMembers.end(),
                         sCase.extra);
        TempDir dir;
        const std::string osArchive = dir.Path() + "/roads.zip";
        ASSERT_TRUE(WriteZip(osArchive, aoMembers));
        const std::string osMessage =
            "Archive member named more than once: " + osArchive + "/" +
            sCase.pszTwice + "\n";
        ExpectRefused(osArchive, osMessage);
        ExpectRefused(osArchive + "/" + sCase.pszNamed, osMessage);
    }
}

// Members named with ./, leading or doubled slashes are the files unzip
// writes; so are the paths named after the archive.
TEST(ZippedTest, NamesReadAsUnzipWritesThem)
{
    TempDir stage;
    Parcels(40, 33).Write(stage, "roads");
    const std::vector<ZipMember> aoSet =
        MembersOf(stage.Path(), ROADS_FILES, 6);
    TempDir other;
    Parcels(30, 34).Write(other, "roads");
    TempDir dir;
    const std::string osArchive = dir.Path() + "/roads.zip";
    ASSERT_TRUE(WriteZip(osArchive, {Named(aoSet[0], "./roads.shp"),
                                     Named(aoSet[1], "/roads.shx"), aoSet[2],
                                     Named(aoSet[3], "//roads.prj")}));
    ExpectSameAsUnpacked(osArchive, osArchive, stage.Path() + "/roads.shp",
                         stage.Path());
    for (const char *pszNamed : {"/roads.shp", "/./roads.shp", "//roads.dbf"})
    {
        SCOPED_TRACE(pszNamed);
        ExpectSameAsUnpacked(osArchive + pszNamed, osArchive,
                             stage.Path() + "/roads.shp", stage.Path());
    }

    // unzip writes data/../roads.dbf as data/roads.dbf: no second table of
    // the set at the top.
    const std::string osBeside = dir.Path() + "/beside.zip";
    ASSERT_TRUE(
        WriteZip(osBeside, {aoSet[0], aoSet[1], aoSet[2], aoSet[3],
                            Named(MembersOf(other.Path(), {"roads.dbf"}, 6)[0],
                                  "data/../roads.dbf")}));
    ExpectSameAsUnpacked(osBeside, osBeside, stage.Path() + "/roads.shp",
                         stage.Path());

    // In a folder, the set's names spelt in several ways.
    TempDir folder;
    mkdir((folder.Path() + "/data").c_str(), 0700);
    Parcels(40, 33).Write(folder, "data/roads");
    const std::string osFolder = dir.Path() + "/folder.zip";
    ASSERT_TRUE(WriteZip(osFolder, {Named(aoSet[0], "data//roads.shp"),
                                    Named(aoSet[1], "./data/roads.shx"),
                                    Named(aoSet[2], "data/./roads.dbf"),
                                    Named(aoSet[3], "/data/roads.prj")}));
    for (const char *pszNamed : {"", "/data/roads.shp", "/data//./roads.shp"})
    {
        SCOPED_TRACE(pszNamed);
        ExpectSameAsUnpacked(osFolder + pszNamed, osFolder,
                             folder.Path() + "/data/roads.shp", folder.Path());
    }

    // A member's own header may spell its name another way than the
    // directory, as long as both name the same file.
    const std::string osSpelt = dir.Path() + "/spelt.zip";
    ASSERT_TRUE(WriteZip(osSpelt, {Named(aoSet[0], "./roads.shp"), aoSet[1],
                                   aoSet[2], aoSet[3]}));
    const MemberHeaders headers =
        FindMemberHeaders(ReadFile(osSpelt), "./roads.shp");
    ASSERT_GT(headers.nCentral, 0);
    PatchFile(osSpelt, headers.nCentral + 46, "/");
    ExpectSameAsUnpacked(osSpelt, osSpelt, stage.Path() + "/roads.shp",
                         stage.Path());

    // The end check names a damaged member by the file it unpacks to.
    ASSERT_TRUE(PatchMember32(osArchive, "/roads.shx", LOCAL_CRC, CENTRAL_CRC,
                              0x12345678));
    ExpectDamaged(osArchive, "roads.shx");
}

// A path after the archive's name that names no data set there stops the
// run with the data sets there are, as the message on several does, and
// the one most likely meant as the one to name.
TEST(ZippedTest, WrongMemberPathsListTheDataSets)
{
    TempDir stage;
    Parcels(3, 35).Write(stage, "roads");
    const std::vector<ZipMember> aoSet = SetNamed(stage.Path(), "NY8_utm18");
    std::vector<ZipMember> aoFolders = SetNamed(stage.Path(), "other/roads");
    for (const ZipMember &member : SetNamed(stage.Path(), "ny8/NY8_utm18"))
    {
        aoFolders.push_back(member);
    }
    std::vector<ZipMember> aoMany;
    for (const char *pszBase : {"a", "b", "c", "d", "e", "f", "Roads"})
    {
        for (const ZipMember &member : SetNamed(stage.Path(), pszBase))
        {
            aoMany.push_back(member);
        }
    }
    const struct
    {
        const char *pszName;
        std::vector<ZipMember> aoMembers;
        const char *pszNamed;
        // What follows "ARCHIVE/NAMED", each @ standing for ARCHIVE.
        const char *pszTail;
    } asCases[] = {
        {"the wrong letter case", aoSet, "ny8_utm18.shp",
         "; @ holds NY8_utm18.shp; name one, as in @/NY8_utm18.shp\n"},
        {"the folder left out", aoFolders, "NY8_utm18.shp",
         "; @ holds other/roads.shp, ny8/NY8_utm18.shp; name one, as in "
         "@/ny8/NY8_utm18.shp\n"},
        {"a name not there", aoSet, "x.shp",
         "; @ holds NY8_utm18.shp; name one, as in @/NY8_utm18.shp\n"},
        {"by its table, in another case, after five", aoMany, "ROADS.dbf",
         "; @ holds a.shp, b.shp, c.shp, d.shp, e.shp and 2 more; name one, "
         "as in @/Roads.shp\n"},
        {"a path that climbs", aoSet, "x/../NY8_utm18.shp",
         "; @ holds NY8_utm18.shp; name one, as in @/NY8_utm18.shp\n"},
        {"only the index and the description there",
         {aoSet[1], aoSet[3], aoFolders[0], aoFolders[1], aoFolders[2]},
         "NY8_utm18.shp",
         "; @ holds other/roads.shp; name one, as in @/other/roads.shp\n"},
        {"no data set at all", {aoSet[2]}, "x.shp", "\n"},
    };
    for (const auto &sCase : asCases)
    {
        SCOPED_TRACE(sCase.pszName);
        TempDir dir;
        const std::string osArchive = dir.Path() + "/sets.zip";
        ASSERT_TRUE(WriteZip(osArchive, sCase.aoMembers));
        ExpectRefused(osArchive + "/" + sCase.pszNamed,
                      "No such data set in the archive: " + osArchive + "/" +
                          sCase.pszNamed +
                          Replaced(sCase.pszTail, "@", osArchive));
    }
}

// The limits of a member's sizes and the end check, each found where the
// directory puts it: a compressed size past the archive's end, the largest
// size deflate allows, and the index last, as `zip roads.*` orders it.
TEST(ZippedTest, HeaderFieldsAtTheirLimitsAreFound)
{
    TempDir stage;
    Parcels(300, 36).Write(stage, "roads");
    const RunResult unpacked = RunLyrdump(stage.Path() + "/roads.shp");
    ASSERT_EQ(unpacked.nStatus, 0);
    const struct
    {
        const char *pszName;
        const char *pszMember;
        long nLocalField;
        long nCentralField;
        // Refused before any output, or the whole document, then the end
        // check's message.
        bool bBeforeOutput;
    } asCases[] = {
        {"a compressed size past the archive's end", "roads.shp",
         LOCAL_COMPRESSED_SIZE, CENTRAL_COMPRESSED_SIZE, true},
        {"the largest size deflate allows", "roads.shp", LOCAL_SIZE,
         CENTRAL_SIZE, false},
        {"the index's CRC-32, last in the directory", "roads.shx", LOCAL_CRC,
         CENTRAL_CRC, false},
    };
    for (const auto &sCase : asCases)
    {
        SCOPED_TRACE(sCase.pszName);
        TempDir dir;
        const std::string osArchive = dir.Path() + "/roads.zip";
        ASSERT_TRUE(
            RunZip(stage.Path(), "-6", osArchive,
                   {"roads.dbf", "roads.prj", "roads.shp", "roads.shx"}));
        const unsigned long nCompressed =
            CentralCompressedSize(osArchive, sCase.pszMember);
        const unsigned long nArchive = ReadFile(osArchive).size();
        const unsigned long anValues[] = {nArchive, nCompressed * 1032 + 1024,
                                          0x12345678};
        ASSERT_TRUE(PatchMember32(osArchive, sCase.pszMember, sCase.nLocalField,
                                  sCase.nCentralField,
                                  anValues[&sCase - asCases]));
        const std::string osDamaged =
            "Archive member is damaged: " + osArchive + "/" + sCase.pszMember +
            "\n";
        if (sCase.bBeforeOutput)
        {
            ExpectRefused(osArchive, osDamaged);
            continue;
        }
        const RunResult run = RunLyrdump(osArchive);
        EXPECT_EQ(run.nStatus, STOP_STATUS);
        EXPECT_TRUE(run.osStdout == unpacked.osStdout);
        EXPECT_EQ(run.osStderr, osDamaged);
        ExpectDamaged(osArchive, sCase.pszMember);
    }
}

// A member ISA-L finds fault in is inflated again with zlib; where zlib has
// no memory for its stream (a preloaded library refuses it), the run stops
// for want of memory, not on a damaged member.
TEST(ZippedTest, NoMemoryForAStreamIsOutOfMemory)
{
#if defined(LYRDUMP_SANITIZED_BUILD)
    GTEST_SKIP() << "a sanitizer's runtime must be the first library loaded";
#endif
    TempDir stage;
    Parcels(3000, 21).Write(stage, "roads");
    TempDir dir;
    const std::string osArchive = dir.Path() + "/roads.zip";
    ASSERT_TRUE(WriteZip(osArchive, MembersOf(stage.Path(), ROADS_FILES, 6)));
    const long nData = MemberDataOffset(ReadFile(osArchive), "roads.shp");
    const long nLength =
        static_cast<long>(CentralCompressedSize(osArchive, "roads.shp"));
    ASSERT_GT(nData, 0);
    PatchFile(osArchive, nData + nLength / 2, std::string(64, '\xff'));
    for (const char *pszThreads : {"1", "4"})
    {
        SCOPED_TRACE(pszThreads);
        const RunResult run =
            RunCommand({"env", std::string("LD_PRELOAD=") + LYRDUMP_NOZLIB_SHIM,
                        LYRDUMP_EXE, "--threads", pszThreads, osArchive});
        EXPECT_EQ(run.nStatus, STOP_STATUS);
        const std::string osEnd = "Out of memory\n";
        ASSERT_GE(run.osStderr.size(), osEnd.size()) << run.osStderr;
        EXPECT_EQ(run.osStderr.substr(run.osStderr.size() - osEnd.size()),
                  osEnd)
            << run.osStderr;
        EXPECT_EQ(run.osStderr.find("damaged"), std::string::npos)
            << run.osStderr;
    }
}
