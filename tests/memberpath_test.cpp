// Members' names read as Info-ZIP's unzip writes the files: the folders it
// leaves out, the names it takes for one file, and what it does with a
// name that climbs.

#include "memberpath.h"
#include "runtool.h"
#include "tinylayer.h"
#include "zipmaker.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace
{

// Where unzip 6.0 writes members of these names, as it told and did.
const struct
{
    const char *pszName;
    const char *pszPath;
    bool bClimbed;
} MEMBER_PATHS[] = {
    {"d.dbf", "d.dbf", false},
    {"./d.dbf", "d.dbf", false},
    {"/d.dbf", "d.dbf", false},
    {"//d.dbf", "d.dbf", false},
    {"dir//d.dbf", "dir/d.dbf", false},
    {"dir/./d.dbf", "dir/d.dbf", false},
    {"dir/../d.dbf", "dir/d.dbf", true},
    {"../x.dbf", "x.dbf", true},
    {"./../x.dbf", "x.dbf", true},
    {"dir/../../y.dbf", "dir/y.dbf", true},
    {"a/b/c.shp", "a/b/c.shp", false},
    {"D.DBF", "D.DBF", false},
    {"..d.dbf", "..d.dbf", false},
    {"dir/.d.dbf", "dir/.d.dbf", false},
    {"dir/", "dir/", false},
    {"./dir//", "dir/", false},
};

TEST(MemberPathTest, NamesReadAsUnzipWritesThem)
{
    for (const auto &sCase : MEMBER_PATHS)
    {
        SCOPED_TRACE(sCase.pszName);
        const MemberPath path = ReadMemberPath(sCase.pszName);
        EXPECT_EQ(path.osPath, sCase.pszPath);
        EXPECT_EQ(path.bClimbed, sCase.bClimbed);
    }
    EXPECT_TRUE(IsSameMember("./roads.dbf", "roads.dbf"));
    EXPECT_TRUE(IsSameMember("data//roads.dbf", "/data/roads.dbf"));
    EXPECT_FALSE(IsSameMember("roads.dbf", "ROADS.dbf"));
    EXPECT_FALSE(IsSameMember("dir/../roads.dbf", "roads.dbf"));
    EXPECT_FALSE(IsSameMember("roads.dbf/", "roads.dbf"));
    // unzip takes a backslash for a slash only in names without one, of
    // archives made on MS-DOS, which the name alone does not tell: kept.
    EXPECT_EQ(ReadMemberPath("dir\\e.dbf").osPath, "dir\\e.dbf");
}

// The table again, from the unzip installed: each file's name made, in
// order, into an archive and unpacked; the file at each path holds the
// last member of that path.
TEST(MemberPathTest, UnzipWritesEachMemberWhereItsPathSays)
{
    if (RunCommand({"unzip", "-v"}).nStatus != 0)
    {
        GTEST_SKIP() << "no unzip";
    }
    TempDir dir;
    std::vector<ZipMember> aoMembers;
    std::map<std::string, std::string> oLast;
    for (const auto &sCase : MEMBER_PATHS)
    {
        const std::string osName = sCase.pszName;
        if (osName.back() == '/')
        {
            continue;
        }
        aoMembers.push_back({osName, "member " + osName + "\n", 0});
        oLast[ReadMemberPath(osName).osPath] = aoMembers.back().osBytes;
    }
    const std::string osArchive = dir.Path() + "/names.zip";
    ASSERT_TRUE(WriteZip(osArchive, aoMembers));
    const std::string osOut = dir.Path() + "/out";
    const RunResult run =
        RunCommand({"unzip", "-qq", "-o", osArchive, "-d", osOut});
    // 1 is unzip's status for a run with warnings: here, on the names it
    // stripped.
    ASSERT_LE(run.nStatus, 1) << run.osStderr;
    for (const auto &sLast : oLast)
    {
        SCOPED_TRACE(sLast.first);
        EXPECT_EQ(ReadFile(osOut + "/" + sLast.first), sLast.second);
    }
    // Nothing climbed out of the folder.
    EXPECT_EQ(ReadFile(dir.Path() + "/x.dbf"), "");
    EXPECT_EQ(ReadFile(dir.Path() + "/y.dbf"), "");
}

} // namespace
