// End-to-end runs of the lyrdump binary on tiny data sets written in each
// test: standard output, standard error and the exit status, as bytes.

#include "runtool.h"
#include "tinylayer.h"

#include <gtest/gtest.h>
#include <shapefil.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{

constexpr int STOP_STATUS = 255;

const char *const DBF_FAILED = "Failed to open DBF file";
const char *const SHP_FAILED = "Failed to open SHP file";
const char *const PRJ_REFUSED =
    "Only Lambert_Conformal_Conic projection is supported";
const char *const COUNT_DIFFERS =
    "Number of DBF records doesn't match number of SHP records";

const char *const TMERC_PRJ =
    "PROJCS[\"NAD_1983_UTM_Zone_10N\",GEOGCS[\"GCS_North_American_1983\","
    "DATUM[\"D_North_American_1983\",SPHEROID[\"GRS_1980\",6378137.0,"
    "298.257222101]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\","
    "0.0174532925199433]],PROJECTION[\"Transverse_Mercator\"],"
    "PARAMETER[\"False_Easting\",500000.0],PARAMETER[\"False_Northing\",0.0],"
    "PARAMETER[\"Central_Meridian\",-123.0],PARAMETER[\"Scale_Factor\","
    "0.9996],PARAMETER[\"Latitude_Of_Origin\",0.0],UNIT[\"Meter\",1.0]]";

const char *const CONIC_PRJ =
    "PROJCS[\"NAD_1983_StatePlane_California_III_FIPS_0403_Feet\","
    "GEOGCS[\"GCS_North_American_1983\",DATUM[\"D_North_American_1983\","
    "SPHEROID[\"GRS_1980\",6378137.0,298.257222101]],PRIMEM[\"Greenwich\","
    "0.0],UNIT[\"Degree\",0.0174532925199433]],"
    "PROJECTION[\"Lambert_Conformal_Conic\"],"
    "PARAMETER[\"False_Easting\",6561666.666666666],"
    "PARAMETER[\"False_Northing\",1640416.666666667],"
    "PARAMETER[\"Central_Meridian\",-120.5],"
    "PARAMETER[\"Standard_Parallel_1\",37.06666666666667],"
    "PARAMETER[\"Standard_Parallel_2\",38.43333333333333],"
    "PARAMETER[\"Latitude_Of_Origin\",36.5],"
    "UNIT[\"Foot_US\",0.3048006096012192]]";

// A conic whose three latitudes are 0: points pass through untouched, the
// false origin, central meridian and foot unit included.
const char *const FLAT_CONIC_PRJ =
    "PROJCS[\"Flat\",GEOGCS[\"GCS_North_American_1983\","
    "DATUM[\"D_North_American_1983\",SPHEROID[\"GRS_1980\",6378137.0,"
    "298.257222101]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\","
    "0.0174532925199433]],PROJECTION[\"Lambert_Conformal_Conic\"],"
    "PARAMETER[\"False_Easting\",1000.0],PARAMETER[\"False_Northing\",2000.0],"
    "PARAMETER[\"Central_Meridian\",-100.0],"
    "PARAMETER[\"Standard_Parallel_1\",0.0],"
    "PARAMETER[\"Standard_Parallel_2\",0.0],"
    "PARAMETER[\"Latitude_Of_Origin\",0.0],"
    "UNIT[\"Foot_US\",0.3048006096012192]]";

const char *const GEOGRAPHIC_PRJ =
    "GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\","
    "6378137.0,298.257223563]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\","
    "0.0174532925199433]]";

// A transverse Mercator that starts only after the first 1024 characters:
// the whole description is read, so it is still refused.
std::string LateMercatorPrj()
{
    return std::string(1030, ' ') + TMERC_PRJ;
}

// The text with its ASCII letters in lower case.
std::string ToLower(std::string osText)
{
    std::transform(osText.begin(), osText.end(), osText.begin(),
                   [](unsigned char ch) { return std::tolower(ch); });
    return osText;
}

// The text with its ASCII letters in upper case.
std::string ToUpper(std::string osText)
{
    std::transform(osText.begin(), osText.end(), osText.begin(),
                   [](unsigned char ch) { return std::toupper(ch); });
    return osText;
}

// Whether osText ends in osEnd.
bool EndsWith(const std::string &osText, const std::string &osEnd)
{
    return osText.size() >= osEnd.size() &&
           osText.compare(osText.size() - osEnd.size(), osEnd.size(), osEnd) ==
               0;
}

// One line layer "roads" with one record: the good data set that the stop
// cases damage.
TinyLayer RoadsLayer()
{
    TinyLayer layer(SHPT_ARC, {{"NAME", 'C', 10, 0}});
    layer.AddRecord({"Elm"}, {{{0, 0}, {1, 1}}});
    return layer;
}

const char *const ROADS_DOC =
    "<layer>\n<shp\n\tNAME=\"Elm\"\n"
    "\txFrom='0.00000' yFrom='0.00000' xTo='1.00000' yTo='1.00000'\n"
    "/>\n</layer>\n";

// Writes a point layer of one field and one record holding osValue, and
// runs lyrdump on it. A point writes no coordinates, so the document shows
// the attribute line alone.
RunResult RunOneValue(const TinyField &field,
                      const std::optional<std::string> &osValue)
{
    TempDir dir;
    TinyLayer layer(SHPT_POINT, {field});
    layer.AddRecord({osValue}, {{{1, 2}}});
    return RunLyrdump(layer.Write(dir, "values"));
}

// The one field of a value case, as TinyField takes it.
struct ValueField
{
    const char *pszName;
    char chType;
    int nWidth;
    int nDecimals;
};

// A row of plain values only: GCC 12 at -O2 and above warns falsely
// (-Wmaybe-uninitialized) about a braced list of rows holding std::string.
struct ValueCase
{
    const char *pszCase;
    ValueField field;
    const char *pszStored; // nullptr: the null that shapelib writes
    const char *pszLine;
};

// Runs each one-value case and compares the whole run with its line.
void RunValueCases(const std::vector<ValueCase> &aoCases)
{
    for (const ValueCase &c : aoCases)
    {
        SCOPED_TRACE(c.pszCase);
        const TinyField field = {c.field.pszName, c.field.chType,
                                 c.field.nWidth, c.field.nDecimals};
        std::optional<std::string> osStored;
        if (c.pszStored != nullptr)
        {
            osStored = c.pszStored;
        }
        const RunResult run = RunOneValue(field, osStored);
        EXPECT_EQ(0, run.nStatus);
        EXPECT_EQ("", run.osStderr);
        EXPECT_EQ(std::string("<layer>\n<shp\n") + c.pszLine + "/>\n</layer>\n",
                  run.osStdout);
    }
}

} // namespace

TEST(LyrdumpTest, NoArgumentPrintsUsage)
{
    const RunResult run = RunLyrdumpArgs({});
    EXPECT_EQ(STOP_STATUS, run.nStatus);
    EXPECT_EQ("lyrdump xbase_file\n", run.osStderr);
    EXPECT_EQ("", run.osStdout);
}

TEST(LyrdumpTest, ArgumentWithoutDotStops)
{
    for (const char *pszArg : {"roads", "no/dot/in/this/roads", ""})
    {
        SCOPED_TRACE(pszArg);
        const RunResult run = RunLyrdump(pszArg);
        EXPECT_EQ(STOP_STATUS, run.nStatus);
        EXPECT_EQ("File name doesnt have an extention", run.osStderr);
        EXPECT_EQ("", run.osStdout);
    }
}

// Each row damages the good roads layer; the run must stop with the first
// failing check's message and write nothing on standard output.
TEST(LyrdumpTest, DamagedDataSetStopsBeforeAnyOutput)
{
    struct StopCase
    {
        const char *pszCase;
        std::vector<const char *> apszRemove; // extensions taken away
        const char *pszCut; // extension of the file cut to 10 bytes
        std::string osPrj;  // .prj written when not empty
        TinyWriteOptions options;
        const char *pszMessage;
    };
    const std::vector<StopCase> aoCases = {
        {"no table", {".dbf"}, nullptr, "", {}, DBF_FAILED},
        {"table header cut", {}, ".dbf", "", {}, DBF_FAILED},
        {"no shape file", {".shp"}, nullptr, "", {}, SHP_FAILED},
        {"no index", {".shx"}, nullptr, "", {}, SHP_FAILED},
        {"shape header cut", {}, ".shp", "", {}, SHP_FAILED},
        {"index header cut", {}, ".shx", "", {}, SHP_FAILED},
        {"transverse Mercator", {}, nullptr, TMERC_PRJ, {}, PRJ_REFUSED},
        {"lower case", {}, nullptr, ToLower(TMERC_PRJ), {}, PRJ_REFUSED},
        {"Mercator past 1024", {}, nullptr, LateMercatorPrj(), {}, PRJ_REFUSED},
        {"one table record more", {}, nullptr, "", {1, 0}, COUNT_DIFFERS},
        {"one shape record more", {}, nullptr, "", {0, 1}, COUNT_DIFFERS},
        {"conic, table longer", {}, nullptr, CONIC_PRJ, {1, 0}, COUNT_DIFFERS},
        // The order of the checks: the earlier one speaks.
        {"no table, no shapes", {".dbf", ".shp"}, nullptr, "", {}, DBF_FAILED},
        {"no shapes, Mercator", {".shp"}, nullptr, TMERC_PRJ, {}, SHP_FAILED},
        {"Mercator, table longer", {}, nullptr, TMERC_PRJ, {1, 0}, PRJ_REFUSED},
    };
    for (const StopCase &c : aoCases)
    {
        SCOPED_TRACE(c.pszCase);
        TempDir dir;
        TinyLayer layer = RoadsLayer();
        if (!c.osPrj.empty())
        {
            layer.SetPrj(c.osPrj);
        }
        const std::string osShp = layer.Write(dir, "roads", c.options);
        const std::string osStem = dir.Path() + "/roads";
        for (const char *pszExt : c.apszRemove)
        {
            ASSERT_EQ(0, remove((osStem + pszExt).c_str()));
        }
        if (c.pszCut != nullptr)
        {
            TruncateFile(osStem + c.pszCut, 10);
        }
        const RunResult run = RunLyrdump(osShp);
        EXPECT_EQ(STOP_STATUS, run.nStatus);
        EXPECT_EQ("", run.osStdout);
        // shapelib may explain a failed open in its own words first.
        if (c.pszMessage == SHP_FAILED || c.pszMessage == DBF_FAILED)
        {
            EXPECT_TRUE(EndsWith(run.osStderr, c.pszMessage)) << run.osStderr;
        }
        else
        {
            EXPECT_EQ(c.pszMessage, run.osStderr);
        }
    }
}

// shapelib's own message on a missing index advises a setting lyrdump does
// not have; the run names the files looked for instead, and still stops
// with its own message.
TEST(LyrdumpTest, MissingIndexIsNamedWithoutTheLibraryAdvice)
{
    // A directory name holding ". " must not cut the names short.
    for (const char *pszSubdir : {"", "v1. old/"})
    {
        SCOPED_TRACE(pszSubdir);
        const std::string osSubdir = pszSubdir;
        TempDir dir;
        if (!osSubdir.empty())
        {
            ASSERT_EQ(0, mkdir((dir.Path() + "/" + osSubdir).c_str(), 0700));
        }
        const std::string osShp = RoadsLayer().Write(dir, osSubdir + "roads");
        const std::string osStem = dir.Path() + "/" + osSubdir + "roads";
        ASSERT_EQ(0, remove((osStem + ".shx").c_str()));
        const RunResult run = RunLyrdump(osShp);
        EXPECT_EQ(STOP_STATUS, run.nStatus);
        EXPECT_EQ("", run.osStdout);
        EXPECT_EQ("Missing index file: " + osStem + ".shx or " + osStem +
                      ".SHX\n" + SHP_FAILED,
                  run.osStderr);
    }
}

TEST(LyrdumpTest, TableWithoutFieldsStops)
{
    // The field check comes before the shape file is opened.
    for (const bool bWithShapes : {true, false})
    {
        SCOPED_TRACE(bWithShapes ? "with shape file" : "without shape file");
        TempDir dir;
        TinyLayer layer(SHPT_POINT, {});
        const std::string osShp = layer.Write(dir, "empty");
        if (!bWithShapes)
        {
            ASSERT_EQ(0, remove(osShp.c_str()));
        }
        const RunResult run = RunLyrdump(osShp);
        EXPECT_EQ(STOP_STATUS, run.nStatus);
        EXPECT_EQ("There are no fields in this table!\n", run.osStderr);
        EXPECT_EQ("", run.osStdout);
    }
}

// Everything from the argument's last dot on is replaced, whatever it was;
// a dot in a directory name counts when the file name has none.
TEST(LyrdumpTest, ArgumentNamesTheDataSetUpToItsLastDot)
{
    TempDir dir;
    const std::vector<std::pair<std::string, std::string>> aoLayers = {
        {"roads", "roads"}, {"roads.tar", "tar"}, {"data", "data"}};
    for (const auto &oLayer : aoLayers)
    {
        TinyLayer layer(SHPT_POINT, {{"NAME", 'C', 10, 0}});
        layer.AddRecord({oLayer.second}, {{{1, 2}}});
        layer.Write(dir, oLayer.first);
    }
    ASSERT_EQ(0, mkdir((dir.Path() + "/data.old").c_str(), 0700));

    struct NameCase
    {
        const char *pszArgument;
        const char *pszName;
    };
    const NameCase aoCases[] = {
        {"roads.shp", "roads"},  {"roads.SHP", "roads"},
        {"roads.dbf", "roads"},  {"roads.prj", "roads"},
        {"roads.x", "roads"},    {"roads.", "roads"},
        {"roads.tar.gz", "tar"}, {"data.old/roads", "data"},
    };
    for (const NameCase &c : aoCases)
    {
        SCOPED_TRACE(c.pszArgument);
        const RunResult run = RunLyrdump(dir.Path() + "/" + c.pszArgument);
        EXPECT_EQ(0, run.nStatus);
        EXPECT_EQ("", run.osStderr);
        EXPECT_EQ(std::string("<layer>\n<shp\n\tNAME=\"") + c.pszName +
                      "\"\n/>\n</layer>\n",
                  run.osStdout);
    }
}

TEST(LyrdumpTest, OnlyTheFirstArgumentCounts)
{
    TempDir dir;
    const std::string osShp = RoadsLayer().Write(dir, "roads");
    const std::string osMissing = dir.Path() + "/missing.shp";

    const RunResult good = RunLyrdumpArgs({osShp, osMissing, "x"});
    EXPECT_EQ(0, good.nStatus);
    EXPECT_EQ("", good.osStderr);
    EXPECT_EQ(ROADS_DOC, good.osStdout);

    const RunResult bad = RunLyrdumpArgs({osMissing, osShp});
    EXPECT_EQ(STOP_STATUS, bad.nStatus);
    EXPECT_TRUE(EndsWith(bad.osStderr, DBF_FAILED)) << bad.osStderr;
    EXPECT_EQ("", bad.osStdout);
}

TEST(LyrdumpTest, PathLongerThanAnyFixedBufferWorks)
{
    TempDir dir;
    std::string osDir = dir.Path();
    for (int i = 0; i < 6; i++)
    {
        osDir += "/" + std::string(60, static_cast<char>('a' + i));
        ASSERT_EQ(0, mkdir(osDir.c_str(), 0700));
    }
    TinyLayer layer = RoadsLayer();
    const std::string osStem = osDir.substr(dir.Path().size() + 1) + "/roads";
    const std::string osShp = layer.Write(dir, osStem);
    ASSERT_GT(osShp.size(), 300u);

    const RunResult run = RunLyrdump(osShp);
    EXPECT_EQ(0, run.nStatus);
    EXPECT_EQ("", run.osStderr);
    EXPECT_EQ(ROADS_DOC, run.osStdout);
}

TEST(LyrdumpTest, EmptyDataSetWritesOpeningAndClosingLines)
{
    TempDir dir;
    TinyLayer layer(SHPT_POLYGON, {{"NAME", 'C', 10, 0}});
    const RunResult run = RunLyrdump(layer.Write(dir, "parks"));
    EXPECT_EQ(0, run.nStatus);
    EXPECT_EQ("", run.osStderr);
    EXPECT_EQ("<layer>\n</layer>\n", run.osStdout);
}

TEST(LyrdumpTest, PolygonWritesItsFirstRingOnly)
{
    TempDir dir;
    TinyLayer layer(SHPT_POLYGON, {{"NAME", 'C', 10, 0}});
    layer.AddRecord({"Park"}, {{{0, 0}, {0, 1}, {1, 1}, {0, 0}},
                               {{5, 5}, {5, 6}, {6, 6}, {5, 5}}});
    const RunResult run = RunLyrdump(layer.Write(dir, "parks"));
    EXPECT_EQ(0, run.nStatus);
    EXPECT_EQ("", run.osStderr);
    EXPECT_EQ("<layer>\n<shp\n\tNAME=\"Park\"\n>\n\t<poly>\n"
              " 0.00000 0.00000 0.00000 1.00000 1.00000 1.00000 0.00000 0.00000"
              "\n\t</poly>\n</shp>\n</layer>\n",
              run.osStdout);
}

// Pair k of the ring is (k, -k). The record's only field is null, so the
// polygon opening follows the record opening directly.
TEST(LyrdumpTest, PolygonBreaksTheLineAfterEveryFifthPair)
{
    struct BreakCase
    {
        int nPairs;
        const char *pszPoly;
    };
    const BreakCase aoCases[] = {
        {0, "\n\t</poly>\n"},
        {3, " 1.00000 -1.00000 2.00000 -2.00000 3.00000 -3.00000"
            "\n\t</poly>\n"},
        {5, " 1.00000 -1.00000 2.00000 -2.00000 3.00000 -3.00000"
            " 4.00000 -4.00000 5.00000 -5.00000\n"
            "\n\t</poly>\n"},
        {7, " 1.00000 -1.00000 2.00000 -2.00000 3.00000 -3.00000"
            " 4.00000 -4.00000 5.00000 -5.00000\n"
            " 6.00000 -6.00000 7.00000 -7.00000"
            "\n\t</poly>\n"},
        {10, " 1.00000 -1.00000 2.00000 -2.00000 3.00000 -3.00000"
             " 4.00000 -4.00000 5.00000 -5.00000\n"
             " 6.00000 -6.00000 7.00000 -7.00000 8.00000 -8.00000"
             " 9.00000 -9.00000 10.00000 -10.00000\n"
             "\n\t</poly>\n"},
    };
    for (const BreakCase &c : aoCases)
    {
        SCOPED_TRACE(c.nPairs);
        TempDir dir;
        TinyLayer layer(SHPT_POLYGON, {{"NAME", 'C', 10, 0}});
        TinyPart ring;
        for (int k = 1; k <= c.nPairs; k++)
        {
            ring.push_back({static_cast<double>(k), static_cast<double>(-k)});
        }
        layer.AddRecord({""}, {ring});
        const RunResult run = RunLyrdump(layer.Write(dir, "parks"));
        EXPECT_EQ(0, run.nStatus);
        EXPECT_EQ("", run.osStderr);
        EXPECT_EQ(std::string("<layer>\n<shp\n>\n\t<poly>\n") + c.pszPoly +
                      "</shp>\n</layer>\n",
                  run.osStdout);
    }
}

// Every shape but the plain polygon: the first and last vertex of the first
// part, and no end-point line when fewer than two vertices count.
TEST(LyrdumpTest, OtherShapesWriteTheEndPointsOfTheirFirstPart)
{
    struct EndCase
    {
        const char *pszCase;
        int nSHPType;
        std::vector<TinyPart> aoParts;
        const char *pszGeometry;
    };
    const std::vector<EndCase> aoCases = {
        {"line of one part",
         SHPT_ARC,
         {{{0.5, -1234567.125}, {3, 4}, {1.234564, 1.234566}}},
         "\txFrom='0.50000' yFrom='-1234567.12500' xTo='1.23456' "
         "yTo='1.23457'\n/>\n"},
        {"line of 3 and 4 vertices",
         SHPT_ARC,
         {{{1, 1}, {2, 2}, {3, 3}}, {{4, 4}, {5, 5}, {6, 6}, {7, 7}}},
         "\txFrom='1.00000' yFrom='1.00000' xTo='3.00000' yTo='3.00000'\n"
         "/>\n"},
        {"line whose first part has one vertex",
         SHPT_ARC,
         {{{1, 1}}, {{2, 2}, {3, 3}}},
         "/>\n"},
        {"multipoint of 4 points",
         SHPT_MULTIPOINT,
         {{{1, 2}, {3, 4}, {5, 6}, {7, 8}}},
         "\txFrom='1.00000' yFrom='2.00000' xTo='7.00000' yTo='8.00000'\n"
         "/>\n"},
        {"point", SHPT_POINT, {{{1, 2}}}, "/>\n"},
        {"polygon with Z of 5 and 4 vertices",
         SHPT_POLYGONZ,
         {{{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}},
          {{20, 20}, {20, 21}, {21, 21}, {20, 20}}},
         "\txFrom='1.00000' yFrom='2.00000' xTo='9.00000' yTo='10.00000'\n"
         "/>\n"},
        {"polygon with M",
         SHPT_POLYGONM,
         {{{1, 2}, {3, 4}, {5, 6}}},
         "\txFrom='1.00000' yFrom='2.00000' xTo='5.00000' yTo='6.00000'\n"
         "/>\n"},
        {"null shape in a polygon layer", SHPT_POLYGON, {}, "/>\n"},
        {"null shape in a line layer", SHPT_ARC, {}, "/>\n"},
    };
    for (const EndCase &c : aoCases)
    {
        SCOPED_TRACE(c.pszCase);
        TempDir dir;
        TinyLayer layer(c.nSHPType, {{"NAME", 'C', 10, 0}});
        layer.AddRecord({"x"}, c.aoParts);
        const RunResult run = RunLyrdump(layer.Write(dir, "shapes"));
        EXPECT_EQ(0, run.nStatus);
        EXPECT_EQ("", run.osStderr);
        EXPECT_EQ(std::string("<layer>\n<shp\n\tNAME=\"x\"\n") + c.pszGeometry +
                      "</layer>\n",
                  run.osStdout);
    }
}

TEST(LyrdumpTest, RecordsOfMixedShapesFollowEachOther)
{
    TempDir dir;
    TinyLayer layer(SHPT_POLYGON, {{"NAME", 'C', 10, 0}});
    layer.AddRecord({"a"}, {{{0, 0}, {0, 1}, {1, 0}}});
    layer.AddRecord({"b"}, {});
    layer.AddRecord({"c"}, {{{2, 2}, {2, 3}, {3, 2}}});
    const RunResult run = RunLyrdump(layer.Write(dir, "parks"));
    EXPECT_EQ(0, run.nStatus);
    EXPECT_EQ("", run.osStderr);
    EXPECT_EQ("<layer>\n"
              "<shp\n\tNAME=\"a\"\n>\n\t<poly>\n"
              " 0.00000 0.00000 0.00000 1.00000 1.00000 0.00000"
              "\n\t</poly>\n</shp>\n"
              "<shp\n\tNAME=\"b\"\n/>\n"
              "<shp\n\tNAME=\"c\"\n>\n\t<poly>\n"
              " 2.00000 2.00000 2.00000 3.00000 3.00000 2.00000"
              "\n\t</poly>\n</shp>\n"
              "</layer>\n",
              run.osStdout);
}

// The kind comes from the type letter and the decimals alone, whatever the
// width: shapelib itself calls a wide N field of 0 decimals a real.
TEST(LyrdumpTest, FieldKindFollowsTypeLetterAndDecimals)
{
    RunValueCases({
        {"C", {"VALUE", 'C', 10, 0}, "abc", "\tVALUE=\"abc\"\n"},
        {"N with decimals",
         {"VALUE", 'N', 8, 2},
         "7.25",
         "\tVALUE='7.250000'\n"},
        {"F with decimals",
         {"VALUE", 'F', 8, 3},
         "-0.5",
         "\tVALUE='-0.500000'\n"},
        {"N without decimals", {"VALUE", 'N', 4, 0}, "-12", "\tVALUE='-12'\n"},
        {"F without decimals", {"VALUE", 'F', 4, 0}, "12", "\tVALUE='12'\n"},
        {"N of width 10 without decimals",
         {"VALUE", 'N', 10, 0},
         "1234567890",
         "\tVALUE='1234567890'\n"},
        {"N of width 19 without decimals",
         {"VALUE", 'N', 19, 0},
         "12",
         "\tVALUE='12'\n"},
        {"D", {"VALUE", 'D', 8, 0}, "20030310", "\tVALUE='20030310'\n"},
        {"L true", {"VALUE", 'L', 1, 0}, "T", ""},
        {"L false", {"VALUE", 'L', 1, 0}, "F", ""},
        {"M", {"VALUE", 'M', 10, 0}, "10", "\tVALUE=\"10\"\n"},
        {"lower-case n", {"VALUE", 'n', 6, 0}, "1.5", "\tVALUE=\"1.5\"\n"},
        {"lower-case d",
         {"VALUE", 'd', 8, 0},
         "20030310",
         "\tVALUE=\"20030310\"\n"},
        {"I", {"VALUE", 'I', 4, 0}, "7", "\tVALUE=\"7\"\n"},
        {"field name keeps its case",
         {"Name_x", 'C', 10, 0},
         "abc",
         "\tName_x=\"abc\"\n"},
    });
}

TEST(LyrdumpTest, NullFieldWritesNothing)
{
    RunValueCases({
        {"N asterisks", {"VALUE", 'N', 6, 0}, "******", ""},
        {"N spaces then asterisks", {"VALUE", 'N', 6, 0}, "  ***", ""},
        {"F asterisk", {"VALUE", 'F', 8, 2}, "*", ""},
        {"N asterisk after a digit",
         {"VALUE", 'N', 6, 0},
         "1*",
         "\tVALUE='1'\n"},
        {"N blank is 0", {"VALUE", 'N', 6, 0}, "", "\tVALUE='0'\n"},
        {"F blank is 0", {"VALUE", 'F', 8, 2}, "     ", "\tVALUE='0.000000'\n"},
        {"D zeros", {"VALUE", 'D', 8, 0}, "00000000", ""},
        {"D blank is 0", {"VALUE", 'D', 8, 0}, "", "\tVALUE='0'\n"},
        {"D single zero is 0", {"VALUE", 'D', 8, 0}, "0", "\tVALUE='0'\n"},
        {"D seven zeros is 0",
         {"VALUE", 'D', 8, 0},
         "0000000",
         "\tVALUE='0'\n"},
        {"C blank", {"VALUE", 'C', 6, 0}, "      ", ""},
        {"C empty", {"VALUE", 'C', 6, 0}, "", ""},
        {"C asterisks are text",
         {"VALUE", 'C', 6, 0},
         "***",
         "\tVALUE=\"***\"\n"},
        {"C zeros are text",
         {"VALUE", 'C', 8, 0},
         "00000000",
         "\tVALUE=\"00000000\"\n"},
        {"C question mark is text",
         {"VALUE", 'C', 3, 0},
         "?",
         "\tVALUE=\"?\"\n"},
        {"N written null by shapelib", {"VALUE", 'N', 6, 0}, nullptr, ""},
        {"F written null by shapelib", {"VALUE", 'F', 8, 2}, nullptr, ""},
        {"D written null by shapelib", {"VALUE", 'D', 8, 0}, nullptr, ""},
        {"C written null by shapelib", {"VALUE", 'C', 6, 0}, nullptr, ""},
    });
}

// A value outside the int range keeps its true digits; the fraction is cut
// toward zero and a zero carries no sign.
TEST(LyrdumpTest, IntegerFieldWritesTheTruncatedNumber)
{
    struct IntegerCase
    {
        const char *pszStored;
        const char *pszLine;
    };
    const IntegerCase aoCases[] = {
        {"42", "\tVALUE='42'\n"},
        {"  -12", "\tVALUE='-12'\n"},
        {"+5", "\tVALUE='5'\n"},
        {"2147483647", "\tVALUE='2147483647'\n"},
        {"-2147483648", "\tVALUE='-2147483648'\n"},
        {"3000000000", "\tVALUE='3000000000'\n"},
        {"-2147483649", "\tVALUE='-2147483649'\n"},
        {"-7.9", "\tVALUE='-7'\n"},
        {"7.9", "\tVALUE='7'\n"},
        {"-0.5", "\tVALUE='0'\n"},
        {"1e5", "\tVALUE='100000'\n"},
        {"1e999", "\tVALUE='inf'\n"},
        {"-1e999", "\tVALUE='-inf'\n"},
        {"0x10", "\tVALUE='0'\n"},
        {"1,5", "\tVALUE='1'\n"},
        {"12abc", "\tVALUE='12'\n"},
        {"abc", "\tVALUE='0'\n"},
    };
    std::vector<ValueCase> aoValues;
    for (const IntegerCase &c : aoCases)
    {
        aoValues.push_back(
            {c.pszStored, {"VALUE", 'N', 12, 0}, c.pszStored, c.pszLine});
    }
    RunValueCases(aoValues);
}

// The longest decimal prefix is the value: no hexadecimal, no inf or nan.
TEST(LyrdumpTest, RealFieldWritesTheDecimalPrefix)
{
    struct RealCase
    {
        const char *pszStored;
        const char *pszLine;
    };
    const RealCase aoCases[] = {
        {"7.25", "\tVALUE='7.250000'\n"},
        {"  -3.5", "\tVALUE='-3.500000'\n"},
        {"0.1234567", "\tVALUE='0.123457'\n"},
        {"2.5e-3", "\tVALUE='0.002500'\n"},
        {"1e5", "\tVALUE='100000.000000'\n"},
        {"1e20", "\tVALUE='100000000000000000000.000000'\n"},
        {"1e+3x", "\tVALUE='1000.000000'\n"},
        {"1e", "\tVALUE='1.000000'\n"},
        {"1,5", "\tVALUE='1.000000'\n"},
        {"0x10", "\tVALUE='0.000000'\n"},
        {"inf", "\tVALUE='0.000000'\n"},
        {"nan", "\tVALUE='0.000000'\n"},
        {"", "\tVALUE='0.000000'\n"},
    };
    std::vector<ValueCase> aoValues;
    for (const RealCase &c : aoCases)
    {
        aoValues.push_back(
            {c.pszStored, {"VALUE", 'N', 24, 3}, c.pszStored, c.pszLine});
    }
    RunValueCases(aoValues);
}

// Only spaces are trimmed; "&", the double quote and bytes above 127 are
// replaced, everything else passes unchanged.
TEST(LyrdumpTest, StringFieldIsTrimmedAndCleaned)
{
    struct StringCase
    {
        const char *pszCase;
        const char *pszStored;
        const char *pszLine;
    };
    const StringCase aoCases[] = {
        {"spaces around", "  Elm  ", "\tVALUE=\"Elm\"\n"},
        {"spaces inside", "Elm  Oak", "\tVALUE=\"Elm  Oak\"\n"},
        {"tab before", "\tElm", "\tVALUE=\"\tElm\"\n"},
        {"tab after", "Elm\t ", "\tVALUE=\"Elm\t\"\n"},
        {"lone tab", "\t", "\tVALUE=\"\t\"\n"},
        {"ampersand and quotes", "Elm & Oak \"Annex\"",
         "\tVALUE=\"Elm / Oak 'Annex'\"\n"},
        {"acute i and o",
         "Mar\xED"
         "a Le\xF3n",
         "\tVALUE=\"Maria Leon\"\n"},
        {"other high bytes", "\xE1\xF1\x80\xFF\xEC\xEE",
         "\tVALUE=\"~~~~~~\"\n"},
        {"markup stays", "<a b='c'>", "\tVALUE=\"<a b='c'>\"\n"},
        {"control bytes stay", "a\x01\x1f\x7f", "\tVALUE=\"a\x01\x1f\x7f\"\n"},
    };
    std::vector<ValueCase> aoValues;
    for (const StringCase &c : aoCases)
    {
        aoValues.push_back(
            {c.pszCase, {"VALUE", 'C', 30, 0}, c.pszStored, c.pszLine});
    }
    RunValueCases(aoValues);
}

TEST(LyrdumpTest, FieldsAreWrittenInOrderAndOnlyWhereNotNull)
{
    TempDir dir;
    TinyLayer layer(SHPT_POINT, {{"NAME", 'C', 10, 0},
                                 {"LANES", 'N', 4, 0},
                                 {"OPEN", 'L', 1, 0},
                                 {"WIDTH", 'N', 8, 2},
                                 {"BUILT", 'D', 8, 0}});
    layer.AddRecord({"Elm", "****", "T", "7.25", "00000000"}, {{{1, 2}}});
    layer.AddRecord({"", "-12", "?", std::nullopt, "20030310"}, {{{3, 4}}});
    layer.AddRecord({"", "****", "F", "********", "00000000"}, {{{5, 6}}});
    const RunResult run = RunLyrdump(layer.Write(dir, "roads"));
    EXPECT_EQ(0, run.nStatus);
    EXPECT_EQ("", run.osStderr);
    EXPECT_EQ("<layer>\n"
              "<shp\n\tNAME=\"Elm\"\n\tWIDTH='7.250000'\n/>\n"
              "<shp\n\tLANES='-12'\n\tBUILT='20030310'\n/>\n"
              "<shp\n/>\n"
              "</layer>\n",
              run.osStdout);
}

TEST(LyrdumpTest, DeletedRecordIsWrittenLikeOthers)
{
    TempDir dir;
    TinyLayer layer(SHPT_ARC, {{"NAME", 'C', 10, 0}});
    layer.AddRecord({"a"}, {{{0, 0}, {1, 1}}});
    layer.AddRecord({"b"}, {{{2, 2}, {3, 3}}});
    layer.AddRecord({"c"}, {{{4, 4}, {5, 5}}});
    layer.MarkDeleted(0);
    layer.MarkDeleted(1);
    const RunResult run = RunLyrdump(layer.Write(dir, "roads"));
    EXPECT_EQ(0, run.nStatus);
    EXPECT_EQ("", run.osStderr);
    EXPECT_EQ(
        "<layer>\n"
        "<shp\n\tNAME=\"a\"\n"
        "\txFrom='0.00000' yFrom='0.00000' xTo='1.00000' yTo='1.00000'\n/>\n"
        "<shp\n\tNAME=\"b\"\n"
        "\txFrom='2.00000' yFrom='2.00000' xTo='3.00000' yTo='3.00000'\n/>\n"
        "<shp\n\tNAME=\"c\"\n"
        "\txFrom='4.00000' yFrom='4.00000' xTo='5.00000' yTo='5.00000'\n/>\n"
        "</layer>\n",
        run.osStdout);
}

// shapelib tries the upper-case extension after the lower-case one, for
// each of the three files on its own.
TEST(LyrdumpTest, UpperCaseExtensionsAreFound)
{
    const std::vector<std::vector<std::string>> aoCases = {
        {".dbf", ".shp", ".shx"}, {".dbf"}, {".shp"}, {".shx"}};
    for (const std::vector<std::string> &aosUpper : aoCases)
    {
        std::string osCase;
        for (const std::string &osExt : aosUpper)
        {
            osCase += osExt;
        }
        SCOPED_TRACE(osCase);
        TempDir dir;
        RoadsLayer().Write(dir, "roads");
        const std::string osStem = dir.Path() + "/roads";
        for (const std::string &osExt : aosUpper)
        {
            ASSERT_EQ(0, rename((osStem + osExt).c_str(),
                                (osStem + ToUpper(osExt)).c_str()));
        }
        const RunResult run = RunLyrdump(osStem + ".shp");
        EXPECT_EQ(0, run.nStatus);
        EXPECT_EQ("", run.osStderr);
        EXPECT_EQ(ROADS_DOC, run.osStdout);
    }
}

// None of these descriptions converts anything: the stored coordinates are
// written as they are.
TEST(LyrdumpTest, DescriptionWithoutUsableConicLeavesCoordinates)
{
    struct PassCase
    {
        const char *pszCase;
        const char *pszPrjName; // none written when null
        std::string osPrj;
    };
    const std::vector<PassCase> aoCases = {
        {"no .prj", nullptr, ""},
        {"empty .prj", "roads.prj", ""},
        {"geographic", "roads.prj", GEOGRAPHIC_PRJ},
        {"conic with zero latitudes", "roads.prj", FLAT_CONIC_PRJ},
    };
    for (const PassCase &c : aoCases)
    {
        SCOPED_TRACE(c.pszCase);
        TempDir dir;
        TinyLayer layer(SHPT_ARC, {{"NAME", 'C', 10, 0}});
        layer.AddRecord({"Elm"}, {{{6561666.5, -1640416.25}, {0, 0}, {-3, 4}}});
        const std::string osShp = layer.Write(dir, "roads");
        if (c.pszPrjName != nullptr)
        {
            WriteFile(dir.Path() + "/" + c.pszPrjName, c.osPrj);
        }
        const RunResult run = RunLyrdump(osShp);
        EXPECT_EQ(0, run.nStatus);
        EXPECT_EQ("", run.osStderr);
        EXPECT_EQ("<layer>\n<shp\n\tNAME=\"Elm\"\n"
                  "\txFrom='6561666.50000' yFrom='-1640416.25000' "
                  "xTo='-3.00000' yTo='4.00000'\n"
                  "/>\n</layer>\n",
                  run.osStdout);
    }
}

// Data sets copied from Windows tools carry ROADS.PRJ: it is read when
// roads.prj cannot be opened, as the library finds the other files. Anything
// but a regular file in the first place opened is unreadable.
TEST(LyrdumpTest, UpperCaseProjectionFileIsRead)
{
    // From the false origin of California III to the same point: its
    // central meridian and latitude of origin.
    const std::string osConverted =
        "<layer>\n<shp\n\tNAME=\"Elm\"\n"
        "\txFrom='-120.50000' yFrom='36.50000' "
        "xTo='-120.50000' yTo='36.50000'\n/>\n</layer>\n";
    const std::string osStored =
        "<layer>\n<shp\n\tNAME=\"Elm\"\n"
        "\txFrom='6561666.66667' yFrom='1640416.66667' "
        "xTo='6561666.66667' yTo='1640416.66667'\n/>\n</layer>\n";
    enum class Lower
    {
        NONE,
        GEOGRAPHIC,
        DIRECTORY,
        FIFO
    };
    const struct
    {
        const char *pszCase;
        Lower eLower;
        const char *pszUpper; // no roads.PRJ when null
        int nStatus;
        std::string osStderr;
        std::string osStdout;
    } aCases[] = {
        {"conic as roads.PRJ", Lower::NONE, CONIC_PRJ, 0, "", osConverted},
        {"transverse Mercator as roads.PRJ", Lower::NONE, TMERC_PRJ,
         STOP_STATUS, PRJ_REFUSED, ""},
        {"roads.prj wins", Lower::GEOGRAPHIC, CONIC_PRJ, 0, "", osStored},
        {"roads.prj a directory", Lower::DIRECTORY, CONIC_PRJ, 0, "", osStored},
        {"roads.prj a FIFO", Lower::FIFO, nullptr, 0, "", osStored},
    };
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(c.pszCase);
        TempDir dir;
        TinyLayer layer(SHPT_ARC, {{"NAME", 'C', 10, 0}});
        layer.AddRecord({"Elm"}, {{{6561666.666666666, 1640416.666666667},
                                   {6561666.666666666, 1640416.666666667}}});
        const std::string osShp = layer.Write(dir, "roads");
        const std::string osLower = dir.Path() + "/roads.prj";
        if (c.eLower == Lower::GEOGRAPHIC)
        {
            WriteFile(osLower, GEOGRAPHIC_PRJ);
        }
        else if (c.eLower == Lower::DIRECTORY)
        {
            ASSERT_EQ(0, mkdir(osLower.c_str(), 0700));
        }
        else if (c.eLower == Lower::FIFO)
        {
            ASSERT_EQ(0, mkfifo(osLower.c_str(), 0600));
        }
        if (c.pszUpper != nullptr)
        {
            WriteFile(dir.Path() + "/roads.PRJ", c.pszUpper);
        }
        const RunResult run = RunLyrdump(osShp);
        EXPECT_EQ(c.nStatus, run.nStatus);
        EXPECT_EQ(c.osStderr, run.osStderr);
        EXPECT_EQ(c.osStdout, run.osStdout);
    }
}

// A point writes no coordinates, so this shows only that a conic
// description in any letter case is accepted.
TEST(LyrdumpTest, ConicDescriptionInAnyLetterCaseIsAccepted)
{
    const std::pair<const char *, std::string> aoCases[] = {
        {"as written", CONIC_PRJ},
        {"lower case", ToLower(CONIC_PRJ)},
        {"upper case", ToUpper(CONIC_PRJ)},
    };
    for (const auto &c : aoCases)
    {
        SCOPED_TRACE(c.first);
        TempDir dir;
        TinyLayer layer(SHPT_POINT, {{"NAME", 'C', 10, 0}});
        layer.AddRecord({"x"}, {{{6561666.5, 1640416.25}}});
        layer.SetPrj(c.second);
        const RunResult run = RunLyrdump(layer.Write(dir, "roads"));
        EXPECT_EQ(0, run.nStatus);
        EXPECT_EQ("", run.osStderr);
        EXPECT_EQ("<layer>\n<shp\n\tNAME=\"x\"\n/>\n</layer>\n", run.osStdout);
    }
}

// A document that could not be written must not end with status 0, whether
// the failure shows during the walk or only at the final flush.
TEST(LyrdumpTest, FailedWriteToStandardOutputStops)
{
    for (const int nRecords : {1, 20000})
    {
        SCOPED_TRACE(nRecords);
        TempDir dir;
        TinyLayer layer(SHPT_ARC, {{"NAME", 'C', 10, 0}});
        for (int i = 0; i < nRecords; i++)
        {
            layer.AddRecord({"Elm"}, {{{0, 0}, {1, 1}}});
        }
        const RunResult run = RunLyrdumpToFullDevice(layer.Write(dir, "roads"));
        EXPECT_EQ(STOP_STATUS, run.nStatus);
        EXPECT_NE("", run.osStderr);
    }
}

// A shape that cannot be read is written without vertices; the walk goes on
// to the closing line and the run ends with a message naming the record.
TEST(LyrdumpTest, UnreadableShapeIsWrittenEmptyAndReported)
{
    struct ReadCase
    {
        const char *pszCase;
        bool bCutShapeFile; // else the index points record 1 past the end
        const char *pszIndex;
        const char *pszDoc;
    };
    const ReadCase aoCases[] = {
        {"shape file cut inside the last record", true, "2",
         "<layer>\n"
         "<shp\n\tNAME=\"a\"\n>\n\t<poly>\n"
         " 0.00000 0.00000 0.00000 1.00000 1.00000 0.00000"
         "\n\t</poly>\n</shp>\n"
         "<shp\n\tNAME=\"b\"\n>\n\t<poly>\n"
         " 2.00000 2.00000 2.00000 3.00000 3.00000 2.00000"
         "\n\t</poly>\n</shp>\n"
         "<shp\n\tNAME=\"c\"\n/>\n"
         "</layer>\n"},
        {"index entry past the end", false, "1",
         "<layer>\n"
         "<shp\n\tNAME=\"a\"\n>\n\t<poly>\n"
         " 0.00000 0.00000 0.00000 1.00000 1.00000 0.00000"
         "\n\t</poly>\n</shp>\n"
         "<shp\n\tNAME=\"b\"\n/>\n"
         "<shp\n\tNAME=\"c\"\n>\n\t<poly>\n"
         " 4.00000 4.00000 4.00000 5.00000 5.00000 4.00000"
         "\n\t</poly>\n</shp>\n"
         "</layer>\n"},
    };
    for (const ReadCase &c : aoCases)
    {
        SCOPED_TRACE(c.pszCase);
        TempDir dir;
        TinyLayer layer(SHPT_POLYGON, {{"NAME", 'C', 10, 0}});
        layer.AddRecord({"a"}, {{{0, 0}, {0, 1}, {1, 0}}});
        layer.AddRecord({"b"}, {{{2, 2}, {2, 3}, {3, 2}}});
        layer.AddRecord({"c"}, {{{4, 4}, {4, 5}, {5, 4}}});
        const std::string osShp = layer.Write(dir, "parks");
        const long nShpSize = static_cast<long>(ReadFile(osShp).size());
        if (c.bCutShapeFile)
        {
            TruncateFile(osShp, nShpSize - 20);
        }
        else
        {
            // Entry 1 of the index: its offset, in 16-bit words, big-endian.
            PatchFile(dir.Path() + "/parks.shx", 100 + 8 * 1,
                      std::string("\x00\x10\x00\x00", 4));
        }
        const RunResult run = RunLyrdump(osShp);
        EXPECT_EQ(STOP_STATUS, run.nStatus);
        EXPECT_NE(std::string::npos, run.osStderr.find(c.pszIndex))
            << run.osStderr;
        EXPECT_EQ(c.pszDoc, run.osStdout);
    }
}

// A table cut inside its last record: the run may stop before the document
// or complete it, but never ends with status 0 or a half document.
TEST(LyrdumpTest, TableShorterThanItsHeaderStops)
{
    TempDir dir;
    TinyLayer layer(SHPT_ARC, {{"NAME", 'C', 10, 0}});
    layer.AddRecord({"a"}, {{{0, 0}, {1, 1}}});
    layer.AddRecord({"b"}, {{{2, 2}, {3, 3}}});
    const std::string osShp = layer.Write(dir, "roads");
    const std::string osDbf = dir.Path() + "/roads.dbf";
    // Header of 65 bytes, records of 11: cut 5 bytes into the second one.
    ASSERT_EQ(65u + 2 * 11 + 1, ReadFile(osDbf).size());
    TruncateFile(osDbf, 65 + 11 + 5);

    const RunResult run = RunLyrdump(osShp);
    EXPECT_EQ(STOP_STATUS, run.nStatus);
    EXPECT_NE("", run.osStderr);
    if (!run.osStdout.empty())
    {
        EXPECT_TRUE(EndsWith(run.osStdout, "</layer>\n")) << run.osStdout;
    }
}

// Files larger than the read hooks' 1 MiB buffer: records straddle the
// buffer's end in both the shape file and the table, and every one of them
// must still be read whole.
TEST(LyrdumpTest, RecordsAcrossTheReadBufferEndAreRead)
{
    const int nRecords = 10000;
    TempDir dir;
    TinyLayer layer(SHPT_POLYGON, {{"ID", 'N', 6, 0}, {"NAME", 'C', 100, 0}});
    std::string osDocument = "<layer>\n";
    for (int i = 0; i < nRecords; i++)
    {
        const std::string osI = std::to_string(i);
        const double d = i;
        layer.AddRecord({osI, "n" + osI},
                        {{{0, d}, {1, d + 1}, {1, d}, {0, d}}});
        osDocument += "<shp\n\tID='" + osI + "'\n\tNAME=\"n" + osI +
                      "\"\n>\n\t<poly>\n 0.00000 " + osI + ".00000 1.00000 " +
                      std::to_string(i + 1) + ".00000 1.00000 " + osI +
                      ".00000 0.00000 " + osI + ".00000\n\t</poly>\n</shp>\n";
    }
    osDocument += "</layer>\n";
    const std::string osShp = layer.Write(dir, "big");
    // Records of 120 and 107 bytes after headers of 100 and 97: neither file
    // lines a record up with the 1 MiB mark.
    const size_t nMiB = 1024 * 1024;
    ASSERT_EQ(100u + 120u * nRecords, ReadFile(osShp).size());
    ASSERT_EQ(97u + 107u * nRecords + 1,
              ReadFile(dir.Path() + "/big.dbf").size());
    ASSERT_NE(0u, (nMiB - 100) % 120);
    ASSERT_NE(0u, (nMiB - 97) % 107);
    ASSERT_GT(100u + 120u * nRecords, nMiB);
    ASSERT_GT(97u + 107u * nRecords, nMiB);

    const RunResult run = RunLyrdump(osShp);
    EXPECT_EQ(0, run.nStatus);
    EXPECT_EQ("", run.osStderr);
    const auto oAt = std::mismatch(run.osStdout.begin(), run.osStdout.end(),
                                   osDocument.begin(), osDocument.end());
    EXPECT_TRUE(run.osStdout == osDocument)
        << "the document of " << run.osStdout.size() << " bytes, not "
        << osDocument.size() << ", differs from byte "
        << (oAt.first - run.osStdout.begin());
}

// Reads of half the read hooks' 1 MiB buffer and more go straight to the
// file; each polygon's record is one read of 56 + 16 n bytes, here on both
// sides of 512 KiB, 1 MiB and 2 MiB, and the 70,001 vertices of an ordinary
// big polygon. Small records between them go through the buffer.
TEST(LyrdumpTest, RecordsOfEveryReadSizeAreReadWhole)
{
    const int anVertices[] = {32764, 32765,  65532, 65533,
                              70001, 131068, 131069};
    TempDir dir;
    TinyLayer layer(SHPT_POLYGON, {{"ID", 'N', 6, 0}});
    std::string osDocument = "<layer>\n";
    int iRecord = 0;
    for (const int nVertices : anVertices)
    {
        for (const int n : {4, nVertices})
        {
            const std::string osI = std::to_string(iRecord);
            TinyPart oRing;
            osDocument += "<shp\n\tID='" + osI + "'\n>\n\t<poly>\n";
            for (int k = 0; k < n; k++)
            {
                const int kVertex = k + 1 < n ? k : 0;
                const int nX = kVertex % 1000;
                const int nY = kVertex / 1000 + iRecord;
                oRing.push_back(
                    {static_cast<double>(nX), static_cast<double>(nY)});
                osDocument += " " + std::to_string(nX) + ".00000 " +
                              std::to_string(nY) + ".00000";
                if ((k + 1) % 5 == 0)
                {
                    osDocument += "\n";
                }
            }
            osDocument += "\n\t</poly>\n</shp>\n";
            layer.AddRecord({osI}, {oRing});
            iRecord++;
        }
    }
    osDocument += "</layer>\n";
    const std::string osShp = layer.Write(dir, "sizes");
    for (const char *pszThreads : {"1", "4"})
    {
        SCOPED_TRACE(pszThreads);
        const RunResult run = RunLyrdumpArgs({"--threads", pszThreads, osShp});
        EXPECT_EQ(0, run.nStatus);
        EXPECT_EQ("", run.osStderr);
        EXPECT_TRUE(run.osStdout == osDocument)
            << "the document of " << run.osStdout.size() << " bytes, not "
            << osDocument.size();
    }
}
