// --exact and --to: PROJ converts from the .prj's system, onto its own
// geographic system or to the one given. The expected positions are PROJ's
// cs2cs on the same points, from the EPSG code to the geographic system
// with Greenwich as its prime meridian, written to five decimals.

#include "runtool.h"
#include "tinylayer.h"

#include <gtest/gtest.h>
#include <shapefil.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

constexpr int STOP_STATUS = 255;

// NAD83 / Florida East (ftUS), EPSG:2236: a transverse Mercator in US feet.
const char *const FLORIDA_FEET_ESRI =
    "PROJCS[\"NAD_1983_StatePlane_Florida_East_FIPS_0901_Feet\","
    "GEOGCS[\"GCS_North_American_1983\",DATUM[\"D_North_American_1983\","
    "SPHEROID[\"GRS_1980\",6378137.0,298.257222101]],PRIMEM[\"Greenwich\",0.0],"
    "UNIT[\"Degree\",0.0174532925199433]],PROJECTION[\"Transverse_Mercator\"],"
    "PARAMETER[\"False_Easting\",656166.667],PARAMETER[\"False_Northing\",0.0],"
    "PARAMETER[\"Central_Meridian\",-81.0],"
    "PARAMETER[\"Scale_Factor\",0.999941177],"
    "PARAMETER[\"Latitude_Of_Origin\",24.3333333333333],"
    "UNIT[\"US survey foot\",0.304800609601219]]";

// NTF (Paris) / Lambert zone II, EPSG:27572, in WKT2: angles in grads from
// the Paris meridian.
const char *const PARIS_GRADS_WKT2 =
    "PROJCRS[\"NTF (Paris) / Lambert zone II\",BASEGEOGCRS[\"NTF (Paris)\","
    "DATUM[\"Nouvelle Triangulation Francaise (Paris)\","
    "ELLIPSOID[\"Clarke 1880 (IGN)\",6378249.2,293.466021293627,"
    "LENGTHUNIT[\"metre\",1]]],"
    "PRIMEM[\"Paris\",2.5969213,ANGLEUNIT[\"grad\",0.0157079632679489]],"
    "ID[\"EPSG\",4807]],CONVERSION[\"Lambert zone II\","
    "METHOD[\"Lambert Conic Conformal (1SP)\",ID[\"EPSG\",9801]],"
    "PARAMETER[\"Latitude of natural origin\",52,"
    "ANGLEUNIT[\"grad\",0.0157079632679489],ID[\"EPSG\",8801]],"
    "PARAMETER[\"Longitude of natural origin\",0,"
    "ANGLEUNIT[\"grad\",0.0157079632679489],ID[\"EPSG\",8802]],"
    "PARAMETER[\"Scale factor at natural origin\",0.99987742,"
    "SCALEUNIT[\"unity\",1],ID[\"EPSG\",8805]],"
    "PARAMETER[\"False easting\",600000,LENGTHUNIT[\"metre\",1],"
    "ID[\"EPSG\",8806]],"
    "PARAMETER[\"False northing\",2200000,LENGTHUNIT[\"metre\",1],"
    "ID[\"EPSG\",8807]]],CS[Cartesian,2],"
    "AXIS[\"easting (X)\",east,ORDER[1],LENGTHUNIT[\"metre\",1]],"
    "AXIS[\"northing (Y)\",north,ORDER[2],LENGTHUNIT[\"metre\",1]],"
    "ID[\"EPSG\",27572]]";

// Hartebeesthoek94 / Lo29, EPSG:2053: a south-orientated transverse
// Mercator, x the westing and y the southing.
const char *const SOUTH_ORIENTATED_ESRI =
    "PROJCS[\"Hartebeesthoek94_Lo29\",GEOGCS[\"GCS_Hartebeesthoek_1994\","
    "DATUM[\"D_Hartebeesthoek_1994\","
    "SPHEROID[\"WGS_1984\",6378137.0,298.257223563]],"
    "PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]],"
    "PROJECTION[\"Transverse_Mercator_South_Orientated\"],"
    "PARAMETER[\"latitude_of_origin\",0.0],"
    "PARAMETER[\"central_meridian\",29.0],PARAMETER[\"scale_factor\",1.0],"
    "PARAMETER[\"false_easting\",0.0],PARAMETER[\"false_northing\",0.0],"
    "UNIT[\"Meter\",1.0]]";

// ETRS89 / UTM zone 32N + NN2000 height, EPSG:5972, as GDAL writes a
// compound system in WKT1.
const char *const COMPOUND_WKT1 =
    "COMPD_CS[\"ETRS89 / UTM zone 32N + NN2000 height\","
    "PROJCS[\"ETRS89 / UTM zone 32N\",GEOGCS[\"ETRS89\","
    "DATUM[\"European_Terrestrial_Reference_System_1989\","
    "SPHEROID[\"GRS 1980\",6378137,298.257222101]],PRIMEM[\"Greenwich\",0],"
    "UNIT[\"degree\",0.0174532925199433]],"
    "PROJECTION[\"Transverse_Mercator\"],"
    "PARAMETER[\"latitude_of_origin\",0],PARAMETER[\"central_meridian\",9],"
    "PARAMETER[\"scale_factor\",0.9996],PARAMETER[\"false_easting\",500000],"
    "PARAMETER[\"false_northing\",0],UNIT[\"metre\",1],"
    "AXIS[\"Easting\",EAST],AXIS[\"Northing\",NORTH]],"
    "VERT_CS[\"NN2000 height\",VERT_DATUM[\"Norway Normal Null 2000\",2005],"
    "UNIT[\"metre\",1],AXIS[\"Gravity-related height\",UP]]]";

// The same UTM zone with a transformation to WGS 84 that --exact must not
// apply: a bound system.
const char *const BOUND_WKT1 =
    "PROJCS[\"ETRS89 / UTM zone 32N\",GEOGCS[\"ETRS89\","
    "DATUM[\"European_Terrestrial_Reference_System_1989\","
    "SPHEROID[\"GRS 1980\",6378137,298.257222101],"
    "TOWGS84[100,200,300,0,0,0,0]],PRIMEM[\"Greenwich\",0],"
    "UNIT[\"degree\",0.0174532925199433]],"
    "PROJECTION[\"Transverse_Mercator\"],"
    "PARAMETER[\"latitude_of_origin\",0],PARAMETER[\"central_meridian\",9],"
    "PARAMETER[\"scale_factor\",0.9996],PARAMETER[\"false_easting\",500000],"
    "PARAMETER[\"false_northing\",0],UNIT[\"metre\",1]]";

// WGS 84 / UTM zone 31N, EPSG:32631.
const char *const UTM31_ESRI =
    "PROJCS[\"WGS_1984_UTM_Zone_31N\",GEOGCS[\"GCS_WGS_1984\","
    "DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137.0,298.257223563]],"
    "PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]],"
    "PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"False_Easting\",500000.0],"
    "PARAMETER[\"False_Northing\",0.0],PARAMETER[\"Central_Meridian\",3.0],"
    "PARAMETER[\"Scale_Factor\",0.9996],"
    "PARAMETER[\"Latitude_Of_Origin\",0.0],UNIT[\"Meter\",1.0]]";

// Qornoq 1927 / Greenland zone 5 west, EPSG:2304: a Lambert conic that
// PROJ has no inverse for.
const char *const WEST_ORIENTATED_ESRI =
    "PROJCS[\"Qornoq_1927_Greenland_zone_5_west\",GEOGCS[\"GCS_Qornoq_1927\","
    "DATUM[\"D_Qornoq_1927\",SPHEROID[\"International_1924\",6378388.0,297.0]],"
    "PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]],"
    "PROJECTION[\"Lambert_Conic_Conformal_(West_Orientated)\"],"
    "PARAMETER[\"Latitude of natural origin\",70.5],"
    "PARAMETER[\"Longitude of natural origin\",-52.0],"
    "PARAMETER[\"Scale factor at natural origin\",1.0],"
    "PARAMETER[\"False easting\",0.0],PARAMETER[\"False northing\",0.0],"
    "UNIT[\"Meter\",1.0]]";

// NTF (Paris), EPSG:4807: a geographic system in grads from the Paris
// meridian.
const char *const PARIS_GRADS_GEOGRAPHIC =
    "GEOGCS[\"GCS_NTF_Paris\",DATUM[\"D_NTF\","
    "SPHEROID[\"Clarke_1880_IGN\",6378249.2,293.466021293627]],"
    "PRIMEM[\"Paris\",2.33722917],UNIT[\"Grad\",0.0157079632679489]]";

// EPSG:32631 with no PRIMEM in its GEOGCS, which only PROJ's lax reading
// takes.
const char *const UTM31_WITHOUT_PRIMEM =
    "PROJCS[\"WGS_1984_UTM_Zone_31N\",GEOGCS[\"GCS_WGS_1984\","
    "DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137.0,298.257223563]],"
    "UNIT[\"Degree\",0.0174532925199433]],"
    "PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"False_Easting\",500000.0],"
    "PARAMETER[\"False_Northing\",0.0],PARAMETER[\"Central_Meridian\",3.0],"
    "PARAMETER[\"Scale_Factor\",0.9996],"
    "PARAMETER[\"Latitude_Of_Origin\",0.0],UNIT[\"Meter\",1.0]]";

// Tananarive (Paris) / Laborde Grid, EPSG:29701: far west of its centre
// PROJ gives a finite longitude beside a NaN latitude.
const char *const LABORDE_ESRI =
    "PROJCS[\"Tananarive_1925_Paris_Laborde_Grid\","
    "GEOGCS[\"GCS_Tananarive_1925_Paris\",DATUM[\"D_Tananarive_1925\","
    "SPHEROID[\"International_1924\",6378388.0,297.0]],"
    "PRIMEM[\"Paris\",2.33722917],UNIT[\"Grad\",0.0157079632679489]],"
    "PROJECTION[\"Laborde_Oblique_Mercator\"],"
    "PARAMETER[\"False_Easting\",400000.0],"
    "PARAMETER[\"False_Northing\",800000.0],"
    "PARAMETER[\"Scale_Factor\",0.9995],PARAMETER[\"Azimuth\",21.0],"
    "PARAMETER[\"Longitude_Of_Center\",49.0],"
    "PARAMETER[\"Latitude_Of_Center\",-21.0],UNIT[\"Meter\",1.0]]";

const char *const WGS84_GEOGRAPHIC =
    "GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\","
    "SPHEROID[\"WGS_1984\",6378137.0,298.257223563]],"
    "PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]]";

// The document of one polygon whose ring is the pairs given, as text.
std::string PolygonDocument(const std::string &osPairs)
{
    return "<layer>\n<shp\n\tID='1'\n>\n\t<poly>\n" + osPairs +
           "\n\t</poly>\n</shp>\n</layer>\n";
}

// A data set of one polygon through (dfX0, dfY0) and (dfX1, dfY1) and back,
// with the .prj text given (none when nullptr).
std::string WriteTwoPointRing(const TempDir &dir, const char *pszPrj,
                              double dfX0, double dfY0, double dfX1,
                              double dfY1)
{
    TinyLayer layer(SHPT_POLYGON, {{"ID", 'N', 4, 0}});
    layer.AddRecord({"1"}, {{{dfX0, dfY0}, {dfX1, dfY1}, {dfX0, dfY0}}});
    if (pszPrj != nullptr)
    {
        layer.SetPrj(pszPrj);
    }
    return layer.Write(dir, "ring");
}

struct ExactCase
{
    const char *pszCase;
    const char *pszPrj;
    double adfPoint[4];
    // The ring's three pairs as --exact writes them.
    const char *pszExpected;
};

TEST(ExactTest, ConvertsOntoTheSystemsOwnGeographicSystem)
{
    const ExactCase aCases[] = {
        {"transverse Mercator in US feet",
         FLORIDA_FEET_ESRI,
         {700000, 800000, 600000, 1000000},
         " -80.86593 26.53453 -81.17262 27.08470 -80.86593 26.53453"},
        {"grads from the Paris meridian, WKT2",
         PARIS_GRADS_WKT2,
         {600000, 2200000, 700000, 2500000},
         " 2.33723 46.80000 3.71608 49.48945 2.33723 46.80000"},
        {"south-orientated transverse Mercator",
         SOUTH_ORIENTATED_ESRI,
         {-50000, 3000000, 20000, 2500000},
         " 29.50424 -27.11073 28.80549 -22.59771 29.50424 -27.11073"},
        {"compound system",
         COMPOUND_WKT1,
         {500000, 5500000, 400000, 6000000},
         " 9.00000 49.65254 7.46930 54.13837 9.00000 49.65254"},
        {"bound system, no datum shift",
         BOUND_WKT1,
         {500000, 5500000, 400000, 6000000},
         " 9.00000 49.65254 7.46930 54.13837 9.00000 49.65254"},
        {"geographic system, points as stored",
         WGS84_GEOGRAPHIC,
         {1.5, 2.5, -3.25, 4},
         " 1.50000 2.50000 -3.25000 4.00000 1.50000 2.50000"},
        {"geographic system in grads from Paris, points as stored",
         PARIS_GRADS_GEOGRAPHIC,
         {1.5, 2.5, -3.25, 4},
         " 1.50000 2.50000 -3.25000 4.00000 1.50000 2.50000"},
        {"a .prj only the lax reading takes",
         UTM31_WITHOUT_PRIMEM,
         {500000, 5000000, 400000, 4000000},
         " 3.00000 45.15348 1.88852 36.13956 3.00000 45.15348"},
    };
    for (const ExactCase &c : aCases)
    {
        SCOPED_TRACE(c.pszCase);
        TempDir dir;
        const std::string osShp =
            WriteTwoPointRing(dir, c.pszPrj, c.adfPoint[0], c.adfPoint[1],
                              c.adfPoint[2], c.adfPoint[3]);
        const RunResult run = RunLyrdumpArgs({"--exact", osShp});
        EXPECT_EQ(0, run.nStatus);
        EXPECT_EQ("", run.osStderr);
        EXPECT_EQ(PolygonDocument(c.pszExpected), run.osStdout);
    }
}

// Without an option the same UTM data set is refused, as it always was:
// the options change nothing for a run that does not give them.
TEST(ExactTest, TheDefaultStillRefusesWhatOnlyPROJConverts)
{
    TempDir dir;
    const std::string osShp =
        WriteTwoPointRing(dir, UTM31_ESRI, 500000, 5000000, 500000, 5000000);
    const RunResult run = RunLyrdumpArgs({osShp});
    EXPECT_EQ(STOP_STATUS, run.nStatus);
    EXPECT_EQ("Only Lambert_Conformal_Conic projection is supported",
              run.osStderr);
    EXPECT_EQ("", run.osStdout);
}

TEST(ExactTest, LinesConvertTheirEndPoints)
{
    TempDir dir;
    TinyLayer layer(SHPT_ARC, {{"ID", 'N', 4, 0}});
    layer.AddRecord(
        {"1"}, {{{500000, 5000000}, {123456, 1234567}, {500000, 5500000}}});
    layer.SetPrj(UTM31_ESRI);
    const RunResult run =
        RunLyrdumpArgs({"--exact", layer.Write(dir, "roads")});
    EXPECT_EQ(0, run.nStatus);
    EXPECT_EQ("", run.osStderr);
    EXPECT_EQ("<layer>\n<shp\n\tID='1'\n\txFrom='3.00000' yFrom='45.15348' "
              "xTo='3.00000' yTo='49.65254'\n/>\n</layer>\n",
              run.osStdout);
}

// A point outside the projection's domain is written as the format writes
// infinities, the document is completed, and the run says how many points
// failed.
TEST(ExactTest, APointOutsideTheDomainIsCountedAndTheDocumentCompleted)
{
    TempDir dir;
    TinyLayer layer(SHPT_POLYGON, {{"ID", 'N', 4, 0}});
    layer.AddRecord({"1"}, {{{500000, 5000000}, {5e7, 0}, {500000, 5000000}}});
    layer.AddRecord({"2"}, {{{5e7, 1}, {500000, 5000000}, {5e7, 1}}});
    layer.SetPrj(UTM31_ESRI);
    const std::string osShp = layer.Write(dir, "far");
    for (const char *pszOption : {"--exact", "--to=EPSG:4326"})
    {
        SCOPED_TRACE(pszOption);
        const RunResult run = RunLyrdumpArgs({pszOption, osShp});
        EXPECT_EQ(STOP_STATUS, run.nStatus);
        EXPECT_EQ("3 coordinates could not be converted\n", run.osStderr);
        EXPECT_EQ("<layer>\n<shp\n\tID='1'\n>\n\t<poly>\n"
                  " 3.00000 45.15348 inf inf 3.00000 45.15348"
                  "\n\t</poly>\n</shp>\n<shp\n\tID='2'\n>\n\t<poly>\n"
                  " inf inf 3.00000 45.15348 inf inf"
                  "\n\t</poly>\n</shp>\n</layer>\n",
                  run.osStdout);
    }
}

// A point PROJ converts only in part is written and counted as one it
// could not convert: the centre of the Laborde grid is 49 grads east of
// Paris and 21 grads south.
TEST(ExactTest, APointConvertedInPartIsNotConverted)
{
    TempDir dir;
    const std::string osShp =
        WriteTwoPointRing(dir, LABORDE_ESRI, 400000, 800000, -1e9, 800000);
    const RunResult run = RunLyrdumpArgs({"--exact", osShp});
    EXPECT_EQ(STOP_STATUS, run.nStatus);
    EXPECT_EQ("1 coordinate could not be converted\n", run.osStderr);
    EXPECT_EQ(PolygonDocument(" 46.43723 -18.90000 inf inf 46.43723 -18.90000"),
              run.osStdout);
}

struct StopCase
{
    const char *pszCase;
    const char *pszPrj;
    std::vector<std::string> aosOptions;
    // How the message starts, "@" standing for the .prj's path, and how it
    // ends: PROJ's reason, where it is the same in every release.
    const char *pszStart;
    const char *pszEnd;
};

// Whether osText starts with osStart and ends with osEnd, apart.
bool StartsAndEnds(const std::string &osText, const std::string &osStart,
                   const std::string &osEnd)
{
    return osText.size() >= osStart.size() + osEnd.size() &&
           osText.compare(0, osStart.size(), osStart) == 0 &&
           osText.compare(osText.size() - osEnd.size(), osEnd.size(), osEnd) ==
               0;
}

TEST(ExactTest, StopsBeforeOutputWhenPROJCannotConvert)
{
    const StopCase aCases[] = {
        {"no inverse (EPSG:2304)",
         WEST_ORIENTATED_ESRI,
         {"--exact"},
         "PROJ has no inverse for the projection of @: ",
         "No inverse operation\n"},
        {"no inverse under --to",
         WEST_ORIENTATED_ESRI,
         {"--to", "EPSG:4326"},
         "PROJ ",
         "\n"},
        {"unreadable description",
         "PROJCS[\"broken\",GEOGCS[",
         {"--exact"},
         "PROJ cannot read @: ",
         "\n"},
        {"not a description",
         "GARBAGE",
         {"--to", "EPSG:4326"},
         "PROJ cannot read @: ",
         "\n"},
        {"no .prj under --to",
         nullptr,
         {"--to", "EPSG:4326"},
         "--to needs the data set's .prj, and @ is not there\n",
         ""},
        {"unknown --to system",
         UTM31_ESRI,
         {"--to=EPSG:99999"},
         "PROJ cannot read the --to system EPSG:99999: ",
         "crs not found\n"},
        {"--to is no system",
         UTM31_ESRI,
         {"--to", "+proj=pipeline +step +proj=axisswap +order=2,1"},
         "PROJ cannot read the --to system +proj=pipeline +step "
         "+proj=axisswap +order=2,1: ",
         "\n"},
        {"both options",
         UTM31_ESRI,
         {"--exact", "--to", "EPSG:4326"},
         "--exact and --to cannot be used together\n",
         ""},
        {"--to without a value",
         UTM31_ESRI,
         {"--to="},
         "--to takes a coordinate reference system\n",
         ""},
    };
    for (const StopCase &c : aCases)
    {
        SCOPED_TRACE(c.pszCase);
        TempDir dir;
        const std::string osShp =
            WriteTwoPointRing(dir, c.pszPrj, 500000, 5000000, 1, 2);
        std::string osStart = c.pszStart;
        const size_t iPrj = osStart.find('@');
        if (iPrj != std::string::npos)
        {
            osStart.replace(iPrj, 1, dir.Path() + "/ring.prj");
        }
        std::vector<std::string> aosArgs = c.aosOptions;
        aosArgs.push_back(osShp);
        const RunResult run = RunLyrdumpArgs(aosArgs);
        EXPECT_EQ(STOP_STATUS, run.nStatus);
        EXPECT_EQ("", run.osStdout);
        EXPECT_TRUE(StartsAndEnds(run.osStderr, osStart, c.pszEnd))
            << run.osStderr;
        // One message, ours, with PROJ's reason in it and nothing else.
        EXPECT_EQ(run.osStderr.size() - 1, run.osStderr.find('\n'));
    }
}

// The --to values a user may type by mistake, each refused before output
// with the whole message: ours, or PROJ's reason without the name of
// PROJ's function that it starts with.
TEST(ExactTest, RefusesATargetWithAMessageThatSaysWhy)
{
    struct TargetCase
    {
        const char *pszCase;
        const char *pszTo;
        // "@" stands for the data set's directory.
        const char *pszMessage;
    };
    const TargetCase aCases[] = {
        {"a bare number", "4326",
         "--to takes a code with its authority: EPSG:4326, not 4326\n"},
        {"a number PROJ finds a name with", "84",
         "--to takes a code with its authority: EPSG:84, not 84\n"},
        {"a path to no file", "@/nothere.wkt", "No such file: @/nothere.wkt\n"},
        {"a file name with an extension", "nothere.wkt",
         "No such file: nothere.wkt\n"},
        {"geocentric", "EPSG:4978",
         "--to needs a two-dimensional system, and EPSG:4978 is 3-dimensional:"
         " the document holds x and y only\n"},
        {"geographic with heights", "EPSG:4979",
         "--to needs a two-dimensional system, and EPSG:4979 is 3-dimensional:"
         " the document holds x and y only\n"},
        {"compound", "EPSG:5972",
         "--to needs a two-dimensional system, and EPSG:5972 is 3-dimensional:"
         " the document holds x and y only\n"},
        {"an unknown code", "EPSG:99999",
         "PROJ cannot read the --to system EPSG:99999: crs not found\n"},
        {"an unknown name with a slash is no path", "NAD83 / UTM zone 99N",
         "PROJ cannot read the --to system NAD83 / UTM zone 99N: unrecognized"
         " format / unknown name\n"},
    };
    TempDir dir;
    const std::string osShp =
        WriteTwoPointRing(dir, UTM31_ESRI, 500000, 5000000, 1, 2);
    for (const TargetCase &c : aCases)
    {
        SCOPED_TRACE(c.pszCase);
        std::string osTo = c.pszTo;
        std::string osMessage = c.pszMessage;
        for (std::string *posText : {&osTo, &osMessage})
        {
            for (size_t i = posText->find('@'); i != std::string::npos;
                 i = posText->find('@'))
            {
                posText->replace(i, 1, dir.Path());
            }
        }
        const RunResult run = RunLyrdumpArgs({"--to", osTo, osShp});
        EXPECT_EQ(STOP_STATUS, run.nStatus);
        EXPECT_EQ("", run.osStdout);
        EXPECT_EQ(osMessage, run.osStderr);
    }
}

// The --to conversion with a datum shift, against cs2cs from EPSG:32631,
// and from a bound system, whose transformation to WGS 84 PROJ applies.
TEST(ExactTest, ConvertsToTheSystemGiven)
{
    struct ToCase
    {
        const char *pszCase;
        const char *pszPrj;
        const char *pszTo;
        double adfPoint[4];
        const char *pszExpected;
    };
    const ToCase aCases[] = {
        {"UTM to WGS 84",
         UTM31_ESRI,
         "EPSG:4326",
         {500000, 5000000, 400000, 4000000},
         " 3.00000 45.15348 1.88852 36.13956 3.00000 45.15348"},
        {"a PROJ string",
         UTM31_ESRI,
         "+proj=longlat +datum=WGS84",
         {500000, 5000000, 400000, 4000000},
         " 3.00000 45.15348 1.88852 36.13956 3.00000 45.15348"},
        {"a PROJ string without its leading +",
         UTM31_ESRI,
         "proj=longlat +datum=WGS84",
         {500000, 5000000, 400000, 4000000},
         " 3.00000 45.15348 1.88852 36.13956 3.00000 45.15348"},
        {"+init=, as cs2cs takes it",
         UTM31_ESRI,
         "+init=epsg:4326",
         {500000, 5000000, 400000, 4000000},
         " 3.00000 45.15348 1.88852 36.13956 3.00000 45.15348"},
        {"a system's name with a slash in it",
         UTM31_ESRI,
         "NAD83 / UTM zone 18N",
         {500000, 5000000, 400000, 4000000},
         " 5910085.36235 8697483.24295 7273698.48500 8081676.84095"
         " 5910085.36235 8697483.24295"},
        {"compound system, from its horizontal part",
         COMPOUND_WKT1,
         "EPSG:4326",
         {500000, 5500000, 400000, 6000000},
         " 9.00000 49.65254 7.46930 54.13837 9.00000 49.65254"},
        {"to another projection",
         UTM31_ESRI,
         "EPSG:32632",
         {500000, 5000000, 400000, 4000000},
         " 28377.02620 5017540.25062 -140311.75793 4022933.35193"
         " 28377.02620 5017540.25062"},
        {"bound system, shifted to WGS 84",
         BOUND_WKT1,
         "EPSG:4326",
         {500000, 5500000, 400000, 6000000},
         " 9.00252 49.65340 7.47213 54.13904 9.00252 49.65340"},
    };
    for (const ToCase &c : aCases)
    {
        SCOPED_TRACE(c.pszCase);
        TempDir dir;
        const std::string osShp =
            WriteTwoPointRing(dir, c.pszPrj, c.adfPoint[0], c.adfPoint[1],
                              c.adfPoint[2], c.adfPoint[3]);
        const RunResult run = RunLyrdumpArgs({"--to", c.pszTo, osShp});
        EXPECT_EQ(0, run.nStatus);
        EXPECT_EQ("", run.osStderr);
        EXPECT_EQ(PolygonDocument(c.pszExpected), run.osStdout);
    }
}

// The system of --to may be a file of well-known text.
TEST(ExactTest, TakesTheSystemFromAFile)
{
    TempDir dir;
    const std::string osShp =
        WriteTwoPointRing(dir, UTM31_ESRI, 500000, 5000000, 400000, 4000000);
    const std::string osTo = dir.Path() + "/wgs84.prj";
    FILE *fp = fopen(osTo.c_str(), "wb");
    ASSERT_NE(nullptr, fp);
    fputs(WGS84_GEOGRAPHIC, fp);
    fclose(fp);
    const RunResult run = RunLyrdumpArgs({osShp, "--to", osTo});
    EXPECT_EQ(0, run.nStatus);
    EXPECT_EQ("", run.osStderr);
    EXPECT_EQ(
        PolygonDocument(" 3.00000 45.15348 1.88852 36.13956 3.00000 45.15348"),
        run.osStdout);
}

// Records over many chunks, some with points outside the domain, give the
// same bytes, messages and status on every thread count.
TEST(ExactTest, SameBytesOnEveryThreadCount)
{
    TempDir dir;
    Numbers num(24);
    TinyLayer layer(SHPT_POLYGON, {{"ID", 'N', 6, 0}});
    for (int i = 0; i < 6000; i++)
    {
        TinyPart oRing;
        const int nVertices = num.Between(3, 40);
        const double dfX = 300000 + num.Between(0, 400000);
        const double dfY = 4000000 + num.Between(0, 2000000);
        for (int k = 0; k < nVertices; k++)
        {
            oRing.push_back({dfX + num.Between(-5000, 5000),
                             dfY + num.Between(-5000, 5000)});
        }
        if (i % 997 == 0)
        {
            oRing.push_back({9e7, dfY});
        }
        oRing.push_back(oRing.front());
        layer.AddRecord({std::to_string(i)}, {oRing});
    }
    layer.SetPrj(UTM31_ESRI);
    const std::string osShp = layer.Write(dir, "many");
    for (const char *pszOption : {"--exact", "--to=EPSG:3857"})
    {
        SCOPED_TRACE(pszOption);
        const RunResult one =
            RunLyrdumpArgs({pszOption, "--threads", "1", osShp});
        EXPECT_EQ(STOP_STATUS, one.nStatus);
        EXPECT_EQ("7 coordinates could not be converted\n", one.osStderr);
        EXPECT_GT(one.osStdout.size(), 6000u * 40);
        for (const char *pszThreads : {"2", "8", "64"})
        {
            SCOPED_TRACE(pszThreads);
            const RunResult run =
                RunLyrdumpArgs({pszOption, "--threads", pszThreads, osShp});
            EXPECT_EQ(one.nStatus, run.nStatus);
            EXPECT_EQ(one.osStderr, run.osStderr);
            EXPECT_TRUE(one.osStdout == run.osStdout);
        }
    }
}

} // namespace

namespace
{

// S-JTSK [JTSK03] / Krovak, EPSG:8352, as projinfo writes it in ESRI's
// WKT1. Read as OGC's WKT1, its names mean other things: the point lands
// twelve degrees away.
const char *const KROVAK_ESRI =
    "PROJCS[\"S-JTSK_[JTSK03]_Krovak\",GEOGCS[\"S-JTSK_[JTSK03]\","
    "DATUM[\"S-JTSK_[JTSK03]\",SPHEROID[\"Bessel_1841\",6377397.155,"
    "299.1528128]],PRIMEM[\"Greenwich\",0.0],"
    "UNIT[\"Degree\",0.0174532925199433]],PROJECTION[\"Krovak\"],"
    "PARAMETER[\"False_Easting\",0.0],PARAMETER[\"False_Northing\",0.0],"
    "PARAMETER[\"Pseudo_Standard_Parallel_1\",78.5],"
    "PARAMETER[\"Scale_Factor\",0.9999],"
    "PARAMETER[\"Azimuth\",30.2881397527778],"
    "PARAMETER[\"Longitude_Of_Center\",24.8333333333333],"
    "PARAMETER[\"Latitude_Of_Center\",49.5],PARAMETER[\"X_Scale\",1.0],"
    "PARAMETER[\"Y_Scale\",1.0],PARAMETER[\"XY_Plane_Rotation\",0.0],"
    "UNIT[\"Meter\",1.0]]";

} // namespace

// White space, byte-order marks or stray bytes before a description change
// nothing: PROJ is given the text from its first keyword on, under both
// options.
TEST(ExactTest, BytesBeforeTheDescriptionChangeNothing)
{
    const ExactCase aTexts[] = {
        {"Krovak, ESRI",
         KROVAK_ESRI,
         {1263462.12, 296198.17, 1263462.12, 296198.17},
         " 20.82330 48.49140 20.82330 48.49140 20.82330 48.49140"},
        {"grads from the Paris meridian, WKT2",
         PARIS_GRADS_WKT2,
         {600000, 2200000, 700000, 2500000},
         " 2.33723 46.80000 3.71608 49.48945 2.33723 46.80000"},
    };
    const char *const apszBytes[] = {"\n",
                                     " ",
                                     "\r\n\t ",
                                     "\xEF\xBB\xBF",
                                     "\xEF\xBB\xBF\n",
                                     "\n\xEF\xBB\xBF",
                                     "\xEF\xBB\xBF\xEF\xBB\xBF",
                                     "x",
                                     "\x01\x02 "};
    for (const ExactCase &c : aTexts)
    {
        SCOPED_TRACE(c.pszCase);
        TempDir dirPlain;
        const std::string osPlain =
            WriteTwoPointRing(dirPlain, c.pszPrj, c.adfPoint[0], c.adfPoint[1],
                              c.adfPoint[2], c.adfPoint[3]);
        const RunResult to = RunLyrdumpArgs({"--to", "EPSG:4326", osPlain});
        ASSERT_EQ(0, to.nStatus) << to.osStderr;
        for (const char *pszBytes : apszBytes)
        {
            SCOPED_TRACE(pszBytes);
            TempDir dir;
            const std::string osText = std::string(pszBytes) + c.pszPrj;
            const std::string osShp =
                WriteTwoPointRing(dir, osText.c_str(), c.adfPoint[0],
                                  c.adfPoint[1], c.adfPoint[2], c.adfPoint[3]);
            const RunResult run = RunLyrdumpArgs({"--exact", osShp});
            EXPECT_EQ(0, run.nStatus);
            EXPECT_EQ("", run.osStderr);
            EXPECT_EQ(PolygonDocument(c.pszExpected), run.osStdout);
            const RunResult runTo =
                RunLyrdumpArgs({"--to", "EPSG:4326", osShp});
            EXPECT_EQ(0, runTo.nStatus);
            EXPECT_EQ("", runTo.osStderr);
            EXPECT_EQ(to.osStdout, runTo.osStdout);
        }
    }
}

namespace
{

// What stands in place of a data set's .prj.
enum class PrjPlace
{
    MISSING,
    DIRECTORY,
    FIFO,
    // A file of mode 000, as ring.prj or as ring.PRJ.
    UNREADABLE,
    UNREADABLE_UPPER
};

struct PlaceCase
{
    const char *pszCase;
    PrjPlace ePlace;
    // The option given, or none.
    const char *pszOption;
    // The whole of standard error, "@" standing for the data set's
    // directory; with none, the points are written as stored.
    const char *pszStderr;
};

// The points of WriteTwoPointRing(dir, nullptr, 500000, 5000000, 1, 2)
// as stored.
const char *const STORED_RING = " 500000.00000 5000000.00000 1.00000 2.00000 "
                                "500000.00000 5000000.00000";

// The command that runs lyrdump as a user for whom a file's mode counts:
// lyrdump itself when the tests do not run as root, else lyrdump through
// setpriv as the user and group "nobody" (65534); empty when that cannot
// be arranged here.
std::vector<std::string> UnprivilegedLyrdump()
{
    if (geteuid() != 0)
    {
        return {LYRDUMP_EXE};
    }
    const std::vector<std::string> aosCommand = {"setpriv", "--reuid=65534",
                                                 "--regid=65534",
                                                 "--clear-groups", LYRDUMP_EXE};
    std::vector<std::string> aosVersion = aosCommand;
    aosVersion.push_back("--version");
    return RunCommand(aosVersion).nStatus == 0 ? aosCommand
                                               : std::vector<std::string>();
}

// Runs each case on a data set in a directory anyone may read, with its
// .prj made as the case says, through aosCommand (lyrdump and any
// arguments before the case's own).
void RunPlaceCases(const std::vector<PlaceCase> &aCases,
                   const std::vector<std::string> &aosCommand)
{
    for (const PlaceCase &c : aCases)
    {
        SCOPED_TRACE(c.pszCase);
        TempDir dir;
        ASSERT_EQ(0, chmod(dir.Path().c_str(), 0755));
        const std::string osShp =
            WriteTwoPointRing(dir, nullptr, 500000, 5000000, 1, 2);
        for (const char *pszExtension : {".shp", ".shx", ".dbf"})
        {
            ASSERT_EQ(
                0, chmod((dir.Path() + "/ring" + pszExtension).c_str(), 0644));
        }
        const std::string osPrj =
            dir.Path() + (c.ePlace == PrjPlace::UNREADABLE_UPPER ? "/ring.PRJ"
                                                                 : "/ring.prj");
        if (c.ePlace == PrjPlace::DIRECTORY)
        {
            ASSERT_EQ(0, mkdir(osPrj.c_str(), 0755));
        }
        else if (c.ePlace == PrjPlace::FIFO)
        {
            ASSERT_EQ(0, mkfifo(osPrj.c_str(), 0644));
        }
        else if (c.ePlace != PrjPlace::MISSING)
        {
            WriteFile(osPrj, UTM31_ESRI);
            ASSERT_EQ(0, chmod(osPrj.c_str(), 0));
        }
        std::vector<std::string> aosRun = aosCommand;
        if (c.pszOption != nullptr)
        {
            aosRun.push_back(c.pszOption);
        }
        aosRun.push_back(osShp);
        const RunResult run = RunCommand(aosRun);
        std::string osStderr = c.pszStderr == nullptr ? "" : c.pszStderr;
        const size_t iDir = osStderr.find('@');
        if (iDir != std::string::npos)
        {
            osStderr.replace(iDir, 1, dir.Path());
        }
        EXPECT_EQ(osStderr, run.osStderr);
        EXPECT_EQ(c.pszStderr == nullptr ? 0 : STOP_STATUS, run.nStatus);
        EXPECT_EQ(c.pszStderr == nullptr ? PolygonDocument(STORED_RING) : "",
                  run.osStdout);
    }
}

} // namespace

// Under --exact a data set whose .prj cannot be read stops before output:
// its points would be written as stored, as though they were degrees. A
// .prj that is there and cannot be read is not "not there" under --to.
// Without an option a directory or FIFO is still no .prj.
TEST(ExactTest, AConversionAskedForNeedsAPrjThatCanBeRead)
{
    const std::vector<PlaceCase> aCases = {
        {"missing, --exact", PrjPlace::MISSING, "--exact",
         "--exact needs the data set's .prj: @/ring.prj\n"},
        {"a directory, --exact", PrjPlace::DIRECTORY, "--exact",
         "--exact needs the data set's .prj: @/ring.prj\n"},
        {"a FIFO, --exact", PrjPlace::FIFO, "--exact",
         "--exact needs the data set's .prj: @/ring.prj\n"},
        {"a directory, --to", PrjPlace::DIRECTORY, "--to=EPSG:4326",
         "--to needs the data set's .prj, and @/ring.prj cannot be read\n"},
        {"a FIFO, --to", PrjPlace::FIFO, "--to=EPSG:4326",
         "--to needs the data set's .prj, and @/ring.prj cannot be read\n"},
        {"a directory, no option", PrjPlace::DIRECTORY, nullptr, nullptr},
        {"a FIFO, no option", PrjPlace::FIFO, nullptr, nullptr},
        {"missing, no option", PrjPlace::MISSING, nullptr, nullptr},
    };
    RunPlaceCases(aCases, {LYRDUMP_EXE});
}

// A .prj of mode 000, run by a user it keeps out: every path stops, the
// default one too, which took it for no .prj.
TEST(ExactTest, APrjThatCannotBeOpenedStopsEveryPath)
{
    const std::vector<std::string> aosCommand = UnprivilegedLyrdump();
    if (aosCommand.empty())
    {
        GTEST_SKIP() << "lyrdump cannot be run as a user a file's mode "
                        "keeps out (setpriv, as nobody)";
    }
    const std::vector<PlaceCase> aCases = {
        {"--exact", PrjPlace::UNREADABLE, "--exact",
         "--exact needs the data set's .prj: @/ring.prj\n"},
        {"--exact, .PRJ", PrjPlace::UNREADABLE_UPPER, "--exact",
         "--exact needs the data set's .prj: @/ring.PRJ\n"},
        {"--to", PrjPlace::UNREADABLE, "--to=EPSG:4326",
         "--to needs the data set's .prj, and @/ring.prj cannot be read\n"},
        {"no option", PrjPlace::UNREADABLE, nullptr,
         "Cannot read projection file: @/ring.prj\n"},
        {"no option, .PRJ", PrjPlace::UNREADABLE_UPPER, nullptr,
         "Cannot read projection file: @/ring.PRJ\n"},
    };
    RunPlaceCases(aCases, aosCommand);
}
