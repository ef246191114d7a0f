#include "projection.h"

#include "prjfile.h"
#include "runtool.h"
#include "tinylayer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <shapefil.h>
#include <string>
#include <sys/wait.h>
#include <vector>

// Reads the derived constants, which only the projection itself uses.
class ProjectionProbe
{
  public:
    static double N(const Projection &conv)
    {
        return conv.sCone.dfN;
    }
    static double F(const Projection &conv)
    {
        return conv.sCone.dfF;
    }
    static double Rho0(const Projection &conv)
    {
        return conv.sCone.dfRho0;
    }
    static double UnitToMeter(const Projection &conv)
    {
        return conv.sCone.dfUnitToMeter;
    }
};

namespace
{

const char *const GEOGCS =
    "GEOGCS[\"GCS_North_American_1983\",DATUM[\"D_North_American_1983\","
    "SPHEROID[\"GRS_1980\",6378137.0,298.257222101]],PRIMEM[\"Greenwich\",0.0],"
    "UNIT[\"Degree\",0.0174532925199433]]";

// An ESRI Lambert description with the given parameter clauses and unit.
std::string LambertPrj(const std::string &osParameters,
                       const std::string &osUnit)
{
    return std::string("PROJCS[\"Test_Lambert\",") + GEOGCS +
           ",PROJECTION[\"Lambert_Conformal_Conic\"]," + osParameters + "," +
           osUnit + "]";
}

const std::string METRES_PARAMETERS =
    "PARAMETER[\"False_Easting\",0.0],PARAMETER[\"False_Northing\",0.0],"
    "PARAMETER[\"Central_Meridian\",-96.0],"
    "PARAMETER[\"Standard_Parallel_1\",33.0],"
    "PARAMETER[\"Standard_Parallel_2\",45.0],"
    "PARAMETER[\"Latitude_Of_Origin\",39.0]";
const std::string FEET_PARAMETERS = "PARAMETER[\"False_Easting\",2000000.0],"
                                    "PARAMETER[\"False_Northing\",500000.0],"
                                    "PARAMETER[\"Central_Meridian\",-96.0],"
                                    "PARAMETER[\"Standard_Parallel_1\",33.0],"
                                    "PARAMETER[\"Standard_Parallel_2\",45.0],"
                                    "PARAMETER[\"Latitude_Of_Origin\",39.0]";
const char *const METRE_UNIT = "UNIT[\"Meter\",1.0]";
const char *const FOOT_US_UNIT = "UNIT[\"Foot_US\",0.3048006096012192]";

// Loads a projection from a .prj holding osText (none when null).
Projection LoadFrom(const TempDir &dir, const char *pszText)
{
    std::string osPath = dir.Path() + "/layer.shp";
    if (pszText != nullptr)
    {
        WriteFile(dir.Path() + "/layer.prj", pszText);
    }
    Projection conv;
    conv.Load(osPath);
    EXPECT_EQ(dir.Path() + "/layer.prj", osPath);
    return conv;
}

// A converted point as the document writes it.
std::string Converted(const Projection &conv, double dfX, double dfY)
{
    conv.Convert(&dfX, &dfY);
    char ach[128];
    snprintf(ach, sizeof(ach), "%.5f %.5f", dfX, dfY);
    return ach;
}

struct PointCase
{
    double dfX;
    double dfY;
    const char *pszExpected;
};

TEST(ProjectionTest, WorkedExampleInMetres)
{
    TempDir dir;
    const Projection conv =
        LoadFrom(dir, LambertPrj(METRES_PARAMETERS, METRE_UNIT).c_str());
    EXPECT_NEAR(0.6304962826, ProjectionProbe::N(conv), 1e-10);
    EXPECT_NEAR(1.952408068, ProjectionProbe::F(conv), 1e-9);
    EXPECT_NEAR(7829138.403, ProjectionProbe::Rho0(conv), 1e-3);
    const PointCase aCases[] = {
        {0, 0, "-96.00000 39.00000"},
        {1000000, 500000, "-83.67708 42.90938"},
        {-1500000, -800000, "-111.64033 30.60637"},
    };
    for (const PointCase &c : aCases)
    {
        SCOPED_TRACE(c.pszExpected);
        EXPECT_EQ(c.pszExpected, Converted(conv, c.dfX, c.dfY));
    }
    // The loop stops within its tolerance, short of the latitude of origin.
    double dfX = 0;
    double dfY = 0;
    conv.Convert(&dfX, &dfY);
    EXPECT_NEAR(38.9999999874, dfY, 1e-9);
    EXPECT_LT(dfY, 39.0);
}

TEST(ProjectionTest, WorkedExampleInUsFeet)
{
    TempDir dir;
    const Projection conv =
        LoadFrom(dir, LambertPrj(FEET_PARAMETERS, FOOT_US_UNIT).c_str());
    const PointCase aCases[] = {
        {2000000, 500000, "-96.00000 39.00000"},
        {5000000, 2000000, "-84.78542 42.62589"},
    };
    for (const PointCase &c : aCases)
    {
        SCOPED_TRACE(c.pszExpected);
        EXPECT_EQ(c.pszExpected, Converted(conv, c.dfX, c.dfY));
    }
    // On the false easting theta is 0: the central meridian, exactly.
    for (double dfY : {-900000.0, 1700000.0, 4000000.0})
    {
        double dfX = 2000000;
        conv.Convert(&dfX, &dfY);
        EXPECT_NEAR(-96.0, dfX, 1e-12);
    }
}

TEST(ProjectionTest, DescriptionsWithoutALambertConePassPointsThrough)
{
    const std::string osZeroLatitudes =
        LambertPrj("PARAMETER[\"False_Easting\",2000000.0],"
                   "PARAMETER[\"False_Northing\",500000.0],"
                   "PARAMETER[\"Central_Meridian\",-96.0],"
                   "PARAMETER[\"Standard_Parallel_1\",0.0],"
                   "PARAMETER[\"Standard_Parallel_2\",-0.0],"
                   "PARAMETER[\"Latitude_Of_Origin\",0.0]",
                   FOOT_US_UNIT);
    const std::string osLong =
        std::string(5000, ' ') + GEOGCS + " and nothing else";
    const struct
    {
        const char *pszCase;
        const char *pszText;
    } aCases[] = {
        {"no file", nullptr},
        {"empty file", ""},
        {"geographic", GEOGCS},
        {"long geographic", osLong.c_str()},
        {"all three latitudes 0", osZeroLatitudes.c_str()},
    };
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(c.pszCase);
        TempDir dir;
        const Projection conv = LoadFrom(dir, c.pszText);
        EXPECT_EQ("1234567.12500 -7654321.00000",
                  Converted(conv, 1234567.125, -7654321.0));
    }
    // The text ends at its first NUL byte, however many follow: a conic
    // after the first would convert.
    const std::string osConic = LambertPrj(METRES_PARAMETERS, METRE_UNIT);
    const std::string aosAfterNul[] = {
        std::string("GEOGCS[\"x\"]\0PROJECTION[\"Mercator\"]", 34),
        std::string("GEOGCS[\"x\"]\0", 12) + osConic + std::string("\0x", 2),
        std::string("\0", 1) + osConic + std::string("\0\0", 2) + osConic +
            std::string("\0", 1),
    };
    for (const std::string &osText : aosAfterNul)
    {
        SCOPED_TRACE(osText.size());
        TempDir dir;
        WriteFile(dir.Path() + "/layer.prj", osText);
        const Projection conv = LoadFrom(dir, nullptr);
        EXPECT_EQ("1.00000 2.00000", Converted(conv, 1, 2));
    }
}

TEST(ProjectionTest, ParameterNamesAndKeywordsIgnoreLetterCase)
{
    TempDir dir;
    const std::string osText =
        "projcs[\"x\",projection[\"LAMBERT_conformal_CONIC\"],"
        "parameter[\"false_easting\",2000000.0],"
        "PARAMETER[\"FALSE_NORTHING\",500000.0],"
        "Parameter[\"central_MERIDIAN\",-96.0],"
        "parameter[\"standard_parallel_1\",33.0],"
        "parameter[\"STANDARD_PARALLEL_2\",45.0],"
        "parameter[\"latitude_of_origin\",39.0],unit[\"foot_us\","
        "0.3048006096012192]]";
    const Projection conv = LoadFrom(dir, osText.c_str());
    EXPECT_EQ("-84.78542 42.62589", Converted(conv, 5000000, 2000000));
}

TEST(ProjectionTest, ValuesReadAsTheirLeadingNumberAndRepeatsTakeTheLast)
{
    TempDir dir;
    // Central meridian given twice, a value with text after its number, and
    // a false northing that does not begin with a number (so 0).
    const std::string osText =
        LambertPrj("PARAMETER[\"Central_Meridian\",10.0],"
                   "PARAMETER[\"False_Easting\",0.0 metres],"
                   "PARAMETER[\"False_Northing\",none],"
                   "PARAMETER[\"Central_Meridian\",-96.0],"
                   "PARAMETER[\"Standard_Parallel_1\",33.0],"
                   "PARAMETER[\"Standard_Parallel_2\",45.0],"
                   "PARAMETER[\"Latitude_Of_Origin\",39.0]",
                   METRE_UNIT);
    const Projection conv = LoadFrom(dir, osText.c_str());
    EXPECT_EQ("-83.67708 42.90938", Converted(conv, 1000000, 500000));
}

TEST(ProjectionTest, TheProjectedUnitSetsMetresPerUnitWhateverItsName)
{
    const struct
    {
        const char *pszUnit;
        double dfUnitToMeter;
    } aCases[] = {
        {"UNIT[\"Foot_US\",0.3048006096012192]", 0.3048006096012192},
        {"UNIT[\"US survey foot\",0.3048006096012192]", 0.3048006096012192},
        {"UNIT[\"Foot\",0.3048]", 0.3048},
        {"UNIT[\"Meter\",1.0]", 1.0},
        {"UNIT[\"Kilometer\",1000.0]", 1000.0},
        {"UNIT[\"metre\",1,AUTHORITY[\"EPSG\",\"9001\"]]", 1.0},
        {"UNIT[\"Foot\",0.3048],UNIT[\"Meter\",1.0]", 1.0},
    };
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(c.pszUnit);
        TempDir dir;
        const Projection conv =
            LoadFrom(dir, LambertPrj(FEET_PARAMETERS, c.pszUnit).c_str());
        EXPECT_EQ(c.dfUnitToMeter, ProjectionProbe::UnitToMeter(conv));
    }
    // Without a projected unit the geographic part's degree is not taken.
    TempDir dir;
    const std::string osNoUnit = std::string("PROJCS[\"x\",") + GEOGCS +
                                 ",PROJECTION[\"Lambert_Conformal_Conic\"]," +
                                 METRES_PARAMETERS + "]";
    const Projection conv = LoadFrom(dir, osNoUnit.c_str());
    EXPECT_EQ(1.0, ProjectionProbe::UnitToMeter(conv));
}

TEST(ProjectionTest, ALongDescriptionIsReadWhole)
{
    TempDir dir;
    // The parameters start well past the first few kilobytes.
    const std::string osText = std::string("PROJCS[\"x\",") + GEOGCS + "," +
                               std::string(70000, ' ') +
                               "PROJECTION[\"Lambert_Conformal_Conic\"]," +
                               FEET_PARAMETERS + "," + FOOT_US_UNIT + "]";
    const Projection conv = LoadFrom(dir, osText.c_str());
    EXPECT_EQ("-84.78542 42.62589", Converted(conv, 5000000, 2000000));
}

// Loads the description in a child, which must stop with the message.
void ExpectLoadStops(const std::string &osText, const char *pszMessage)
{
    TempDir dir;
    WriteFile(dir.Path() + "/layer.prj", osText);
    std::string osPath = dir.Path() + "/layer.shp";
    EXPECT_EXIT(
        {
            Projection conv;
            conv.Load(osPath);
            exit(0);
        },
        ::testing::ExitedWithCode(255), pszMessage);
}

TEST(ProjectionTest, OtherProjectionsStopTheRun)
{
    const char *apszTexts[] = {
        "PROJCS[\"UTM\",PROJECTION[\"Transverse_Mercator\"]]",
        "PROJCS[\"x\",PROJECTION[\"Lambert_Azimuthal_Equal_Area\"]]",
        "projection",
    };
    for (const char *pszText : apszTexts)
    {
        SCOPED_TRACE(pszText);
        ExpectLoadStops(pszText, "^Only Lambert_Conformal_Conic projection is "
                                 "supported$");
    }
}

TEST(ProjectionTest, ParametersTheConeCannotServeStopTheRun)
{
    const struct
    {
        const char *pszCase;
        const char *pszParameters;
    } aCases[] = {
        {"parallels symmetric about the equator",
         "PARAMETER[\"Standard_Parallel_1\",30.0],"
         "PARAMETER[\"Standard_Parallel_2\",-30.0],"
         "PARAMETER[\"Latitude_Of_Origin\",0.0]"},
        {"no parallels", "PARAMETER[\"Latitude_Of_Origin\",39.0]"},
        {"one parallel at the equator",
         "PARAMETER[\"Standard_Parallel_1\",0.0],"
         "PARAMETER[\"Scale_Factor\",0.9999],"
         "PARAMETER[\"Latitude_Of_Origin\",10.0]"},
        {"scale factor 0", "PARAMETER[\"Standard_Parallel_1\",33.0],"
                           "PARAMETER[\"Standard_Parallel_2\",45.0],"
                           "PARAMETER[\"Scale_Factor\",0.0],"
                           "PARAMETER[\"Latitude_Of_Origin\",39.0]"},
        {"negative scale factor", "PARAMETER[\"Standard_Parallel_1\",39.0],"
                                  "PARAMETER[\"Scale_Factor\",-1.0],"
                                  "PARAMETER[\"Latitude_Of_Origin\",39.0]"},
        {"NaN parallel", "PARAMETER[\"Standard_Parallel_1\",nan],"
                         "PARAMETER[\"Standard_Parallel_2\",45.0],"
                         "PARAMETER[\"Latitude_Of_Origin\",39.0]"},
    };
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(c.pszCase);
        ExpectLoadStops(LambertPrj(c.pszParameters, METRE_UNIT),
                        "^Unsupported Lambert_Conformal_Conic parameters$");
    }
}

TEST(ProjectionTest, AScaleFactorOfOneChangesNothing)
{
    TempDir dir;
    const Projection conv = LoadFrom(
        dir, LambertPrj(METRES_PARAMETERS + ",PARAMETER[\"Scale_Factor\",1.0]",
                        METRE_UNIT)
                 .c_str());
    EXPECT_EQ("-83.67708 42.90938", Converted(conv, 1000000, 500000));
}

TEST(ProjectionTest, ExtremePointsEndTheLoop)
{
    TempDir dir;
    const Projection conv =
        LoadFrom(dir, LambertPrj(METRES_PARAMETERS, METRE_UNIT).c_str());
    const double adfCoords[] = {0.0,       1e-300,      -1e-300,     1e300,
                                -1e300,    1e308,       7829138.403, HUGE_VAL,
                                -HUGE_VAL, std::nan("")};
    for (double dfX : adfCoords)
    {
        for (double dfY : adfCoords)
        {
            double dfLon = dfX;
            double dfLat = dfY;
            conv.Convert(&dfLon, &dfLat);
            EXPECT_TRUE(std::isnan(dfLat) || std::fabs(dfLat) <= 180.0)
                << dfX << " " << dfY << " gave " << dfLat;
        }
    }
}

// A parameter set as the .prj spells it and as PROJ's invproj takes it.
struct ProjCase
{
    const char *pszCase;
    std::string osPrj;
    const char *pszProjArgs;
    double dfX0;
    double dfY0;
    double dfStep;
};

// Runs invproj over the points; false when it is not installed.
bool RunInvproj(const char *pszArgs, const std::vector<double> &adfXY,
                std::vector<double> &adfLonLat)
{
    TempDir dir;
    std::string osInput;
    char ach[128];
    for (size_t i = 0; i < adfXY.size(); i += 2)
    {
        snprintf(ach, sizeof(ach), "%.6f %.6f\n", adfXY[i], adfXY[i + 1]);
        osInput += ach;
    }
    WriteFile(dir.Path() + "/in.txt", osInput);
    const std::string osCommand = std::string("invproj -f %.10f ") + pszArgs +
                                  " " + dir.Path() + "/in.txt 2>/dev/null";
    FILE *fp = popen(osCommand.c_str(), "r");
    if (fp == nullptr)
    {
        return false;
    }
    double dfLon;
    double dfLat;
    while (fscanf(fp, "%lf %lf", &dfLon, &dfLat) == 2)
    {
        adfLonLat.push_back(dfLon);
        adfLonLat.push_back(dfLat);
    }
    const int nStatus = pclose(fp);
    return WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0 &&
           adfLonLat.size() == adfXY.size();
}

// Expects the conversion of c's description within dfTolerance degrees of
// invproj's over an 11 by 11 grid from (dfX0, dfY0) in steps of dfStep; a
// NaN counts as the worst deviation. Skips when invproj is not installed.
void ExpectAgreesWithProj(const ProjCase &c, double dfTolerance)
{
    SCOPED_TRACE(c.pszCase);
    TempDir dir;
    const Projection conv = LoadFrom(dir, c.osPrj.c_str());
    std::vector<double> adfXY;
    for (int i = 0; i <= 10; i++)
    {
        for (int j = 0; j <= 10; j++)
        {
            adfXY.push_back(c.dfX0 + i * c.dfStep);
            adfXY.push_back(c.dfY0 + j * c.dfStep);
        }
    }
    std::vector<double> adfExpected;
    if (!RunInvproj(c.pszProjArgs, adfXY, adfExpected))
    {
        GTEST_SKIP() << "invproj is not installed";
    }
    double dfWorst = 0;
    for (size_t i = 0; i < adfXY.size(); i += 2)
    {
        double dfLon = adfXY[i];
        double dfLat = adfXY[i + 1];
        conv.Convert(&dfLon, &dfLat);
        // Written so that a NaN counts as the worst deviation: fmax would
        // pass over it.
        for (const double dfOff : {std::fabs(dfLon - adfExpected[i]),
                                   std::fabs(dfLat - adfExpected[i + 1])})
        {
            if (!(dfOff <= dfWorst))
            {
                dfWorst = dfOff;
            }
        }
    }
    EXPECT_LT(dfWorst, dfTolerance);
    ::testing::Test::RecordProperty(c.pszCase, std::to_string(dfWorst));
    printf("%s: largest deviation from PROJ %.2e degrees\n", c.pszCase,
           dfWorst);
}

// A second opinion from an implementation written elsewhere: the rounded
// constants move results by about 1e-5 degrees, a real fault by far more.
TEST(ProjectionTest, AgreesWithProjOverAStatePlaneSizedGrid)
{
    const ProjCase aCases[] = {
        {"northern, metres", LambertPrj(METRES_PARAMETERS, METRE_UNIT),
         "+proj=lcc +lat_1=33 +lat_2=45 +lat_0=39 +lon_0=-96 +x_0=0 +y_0=0 "
         "+a=6378137 +e=0.0818879 +units=m",
         -300000, -300000, 60000},
        {"northern, US feet", LambertPrj(FEET_PARAMETERS, FOOT_US_UNIT),
         "+proj=lcc +lat_1=33 +lat_2=45 +lat_0=39 +lon_0=-96 "
         "+x_0=609601.2192024384 +y_0=152400.3048006096 +a=6378137 "
         "+e=0.0818879 +units=us-ft",
         1000000, 0, 200000},
        {"Colorado North, international feet",
         LambertPrj("PARAMETER[\"False_Easting\",3000000.0],"
                    "PARAMETER[\"False_Northing\",1000000.0],"
                    "PARAMETER[\"Central_Meridian\",-105.5],"
                    "PARAMETER[\"Standard_Parallel_1\",39.71666666666667],"
                    "PARAMETER[\"Standard_Parallel_2\",40.78333333333333],"
                    "PARAMETER[\"Latitude_Of_Origin\",39.33333333333334]",
                    "UNIT[\"Foot\",0.3048]"),
         "+proj=lcc +lat_1=39.71666666666667 +lat_2=40.78333333333333 "
         "+lat_0=39.33333333333334 +lon_0=-105.5 +x_0=914400 +y_0=304800 "
         "+a=6378137 +e=0.0818879 +units=ft",
         2000000, 800000, 150000},
        {"southern cone, metres",
         LambertPrj("PARAMETER[\"False_Easting\",0.0],"
                    "PARAMETER[\"False_Northing\",0.0],"
                    "PARAMETER[\"Central_Meridian\",134.0],"
                    "PARAMETER[\"Standard_Parallel_1\",-18.0],"
                    "PARAMETER[\"Standard_Parallel_2\",-36.0],"
                    "PARAMETER[\"Latitude_Of_Origin\",0.0]",
                    METRE_UNIT),
         "+proj=lcc +lat_1=-18 +lat_2=-36 +lat_0=0 +lon_0=134 +x_0=0 +y_0=0 "
         "+a=6378137 +e=0.0818879 +units=m",
         -1500000, -4500000, 300000},
    };
    for (const ProjCase &c : aCases)
    {
        ExpectAgreesWithProj(c, 1e-4);
    }
}

// Digits that move with the constants and the loop's limit. They were worked
// out from the formulas step by step in double precision, apart from this
// code, and each is within 1e-5 degrees of PROJ's invproj on the same
// ellipsoid (which gives 177.80066 for the -182.19934 below: the
// one-argument arctangent leaves it a turn away). A limit of 2e-6 moves the
// fifth decimal of the points near the equator, pi/2 in place of HALF_PI
// that of the points near the poles, and a radius without the cone's sign
// makes every point of the southern cone NaN.
TEST(ProjectionTest, PointsNearTheEquatorAndThePolesKeepTheirDigits)
{
    struct DigitsCase
    {
        const char *pszCase;
        std::string osParameters;
        std::vector<TinyPoint> aoPoints;
        const char *pszPairs;
    };
    const DigitsCase aCases[] = {
        {"northern cone 33/45",
         METRES_PARAMETERS,
         {{7000, -4498000},
          {63000, -4499000},
          {-141000, 7705000},
          {-88000, 7659000}},
         " -95.94840 0.92730 -95.53561 0.91870 -173.14375 89.85299"
         " -139.37722 89.84838"},
        {"southern cone -18/-36",
         "PARAMETER[\"False_Easting\",0.0],"
         "PARAMETER[\"False_Northing\",0.0],"
         "PARAMETER[\"Central_Meridian\",134.0],"
         "PARAMETER[\"Standard_Parallel_1\",-18.0],"
         "PARAMETER[\"Standard_Parallel_2\",-36.0],"
         "PARAMETER[\"Latitude_Of_Origin\",0.0]",
         {{-2000000, -65000},
          {-1993000, -25000},
          {-430000, 41150},
          {-147000, -15341000}},
         " 117.68230 0.53375 117.78066 0.85082 130.49704 0.38718"
         " -29.70217 -89.99542"},
    };
    for (const DigitsCase &c : aCases)
    {
        SCOPED_TRACE(c.pszCase);
        TempDir dir;
        TinyLayer layer(SHPT_POLYGON, {{"ID", 'N', 4, 0}});
        layer.AddRecord({"1"}, {c.aoPoints});
        layer.SetPrj(LambertPrj(c.osParameters, METRE_UNIT));
        const RunResult run = RunLyrdump(layer.Write(dir, "points"));
        EXPECT_EQ(0, run.nStatus);
        EXPECT_EQ("", run.osStderr);
        EXPECT_EQ(std::string("<layer>\n<shp\n\tID='1'\n>\n\t<poly>\n") +
                      c.pszPairs + "\n\t</poly>\n</shp>\n</layer>\n",
                  run.osStdout);
    }
}

// Both written forms carry converted coordinates.
TEST(ProjectionTest, BothDocumentFormsAreConverted)
{
    TempDir dir;
    TinyLayer lines(SHPT_ARC, {{"ID", 'N', 4, 0}});
    lines.AddRecord(
        {"1"}, {{{2000000, 500000}, {3000000, 1000000}, {5000000, 2000000}}});
    lines.SetPrj(LambertPrj(FEET_PARAMETERS, FOOT_US_UNIT));
    const RunResult runLines = RunLyrdump(lines.Write(dir, "roads"));
    EXPECT_EQ(0, runLines.nStatus);
    EXPECT_EQ("<layer>\n<shp\n\tID='1'\n\txFrom='-96.00000' yFrom='39.00000' "
              "xTo='-84.78542' yTo='42.62589'\n/>\n</layer>\n",
              runLines.osStdout);

    TinyLayer parks(SHPT_POLYGON, {{"ID", 'N', 4, 0}});
    parks.AddRecord({"2"},
                    {{{0, 0}, {1000000, 500000}, {-1500000, -800000}, {0, 0}}});
    parks.SetPrj(LambertPrj(METRES_PARAMETERS, METRE_UNIT));
    const RunResult runParks = RunLyrdump(parks.Write(dir, "parks"));
    EXPECT_EQ(0, runParks.nStatus);
    EXPECT_EQ("<layer>\n<shp\n\tID='2'\n>\n\t<poly>\n"
              " -96.00000 39.00000 -83.67708 42.90938 -111.64033 30.60637"
              " -96.00000 39.00000\n\t</poly>\n</shp>\n</layer>\n",
              runParks.osStdout);
}

// Descriptions as GDAL writes them into a .prj, for systems whose cone,
// unit or meridian a simpler reading gets wrong.
// A description GDAL wrote, as kept beside the tests (see data/prj).
std::string StoredPrj(const char *pszName)
{
    return ReadFile(std::string(LYRDUMP_TEST_DATA) + "/prj/" + pszName);
}

const std::string BELGE_72_PRJ = StoredPrj("31370.prj");
const std::string BELGE_50_PRJ = StoredPrj("21500.prj");
const std::string SCAR_SP19_20_PRJ = StoredPrj("3204.prj");
// New York Long Island in US feet over NAVD88 heights in metres, as ESRI and
// OGC well-known text.
const std::string NY_FEET_OVER_METRES_ESRI = StoredPrj("2263+5703.esri.prj");
const std::string NY_FEET_OVER_METRES_OGC = StoredPrj("2263+5703.ogc.prj");
// Statistics Canada Lambert in metres over NAVD88 heights in US feet.
const std::string CANADA_METRES_OVER_FEET_ESRI =
    StoredPrj("3347+6360.esri.prj");
const std::string CANADA_METRES_OVER_FEET_OGC = StoredPrj("3347+6360.ogc.prj");

// The description as the source of a bound one, whose target is WGS 84.
std::string BoundToWgs84(const std::string &osSource)
{
    return "BOUNDCRS[SOURCECRS[" + osSource +
           "],TARGETCRS[GEOGCRS[\"WGS 84\",DATUM[\"World Geodetic System "
           "1984\",ELLIPSOID[\"WGS 84\",6378137,298.257223563]],"
           "PRIMEM[\"Greenwich\",0],CS[ellipsoidal,2],"
           "AXIS[\"latitude\",north],AXIS[\"longitude\",east],"
           "ANGLEUNIT[\"degree\",0.0174532925199433]]],"
           "ABRIDGEDTRANSFORMATION[\"NAD83 to WGS 84\",METHOD[\"Geocentric "
           "translations\",ID[\"EPSG\",9603]],PARAMETER[\"X-axis "
           "translation\",0,ID[\"EPSG\",8605]]]]";
}

// A vertical description's unit beside the projected one once put every
// point of New York about 130 km off.
TEST(ProjectionTest, OnlyTheProjectedDescriptionsOwnUnitCounts)
{
    const struct
    {
        const char *pszCase;
        const char *pszPrj;
        double dfUnitToMeter;
    } aCases[] = {
        {"ESRI, feet over metres", NY_FEET_OVER_METRES_ESRI.c_str(),
         0.304800609601219},
        {"OGC, feet over metres", NY_FEET_OVER_METRES_OGC.c_str(),
         0.304800609601219},
        {"ESRI, metres over feet", CANADA_METRES_OVER_FEET_ESRI.c_str(), 1.0},
        {"OGC, metres over feet", CANADA_METRES_OVER_FEET_OGC.c_str(), 1.0},
    };
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(c.pszCase);
        TempDir dir;
        const Projection conv = LoadFrom(dir, c.pszPrj);
        EXPECT_EQ(c.dfUnitToMeter, ProjectionProbe::UnitToMeter(conv));
    }
    // With the feet taken, a point of Long Island lands on Long Island
    // (invproj: -73.94311493 40.79796145); the metre put it at sea near
    // -65.548, 41.933.
    TempDir dir;
    const Projection conv = LoadFrom(dir, NY_FEET_OVER_METRES_ESRI.c_str());
    EXPECT_EQ("-73.94311 40.79796", Converted(conv, 1000000, 230000));
}

TEST(ProjectionTest, AUnitNestedElsewhereNeverSetsTheProjectedOne)
{
    const struct
    {
        const char *pszCase;
        std::string osPrj;
        double dfUnitToMeter;
    } aCases[] = {
        // A Foot_US inside a vertical description is not the projected unit.
        {"Foot_US in a vertical part",
         LambertPrj(METRES_PARAMETERS, METRE_UNIT) +
             ",VERTCS[\"v\",VDATUM[\"d\"],UNIT[\"Foot_US\",0.3048006096012192]"
             "]",
         1.0},
        {"no projected unit",
         LambertPrj(METRES_PARAMETERS, "PARAMETER[\"x\",0]") +
             ",VERTCS[\"v\",VDATUM[\"d\"],UNIT[\"Foot\",0.3048]]",
         1.0},
        // Without a PROJCS clause the last unit after PROJECTION still counts.
        {"no PROJCS",
         std::string("PROJECTION[\"Lambert_Conformal_Conic\"],") +
             METRES_PARAMETERS + ",UNIT[\"Foot\",0.3048]",
         0.3048},
        {"no PROJCS, Foot_US clause",
         std::string("PROJECTION[\"Lambert_Conformal_Conic\"],") +
             METRES_PARAMETERS + ",PARAMETER[\"Foot_US\",0.3048006096012192]",
         0.3048006096012192},
    };
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(c.pszCase);
        TempDir dir;
        const Projection conv = LoadFrom(dir, c.osPrj.c_str());
        EXPECT_EQ(c.dfUnitToMeter, ProjectionProbe::UnitToMeter(conv));
    }
}

// With the rounded constants, t() at 90 degrees is 4.5e-12 rather than 0, so
// the cone's apex lies 2 cm from the pole: 1.9e-7 degrees of latitude.
constexpr double NORTH_POLE_TOLERANCE = 2.5e-7;

// Latitudes of origin at a pole once gave a NaN cone and were refused; the
// prime meridian of Brussels once put Belgium 4.37 degrees west.
TEST(ProjectionTest, RealDescriptionsAgreeWithProj)
{
    const struct
    {
        ProjCase oCase;
        double dfTolerance;
    } aCases[] = {
        {{"Belgian Lambert 72, origin at the north pole", BELGE_72_PRJ,
          "+proj=lcc +lat_1=51.1666672333333 +lat_2=49.8333339 +lat_0=90 "
          "+lon_0=4.36748666666667 +x_0=150000.013 +y_0=5400088.438 "
          "+a=6378137 +e=0.0818879 +units=m",
          20000, 20000, 26000},
         NORTH_POLE_TOLERANCE},
        {{"Belgian Lambert 50, Brussels meridian", BELGE_50_PRJ,
          "+proj=lcc +lat_1=49.8333333333333 +lat_2=51.1666666666667 +lat_0=90 "
          "+lon_0=4.367975 +x_0=150000 +y_0=5400000 +a=6378137 +e=0.0818879 "
          "+units=m",
          20000, 20000, 26000},
         NORTH_POLE_TOLERANCE},
        {{"SCAR SP19-20, origin at the south pole", SCAR_SP19_20_PRJ,
          "+proj=lcc +lat_1=-60.6666666666667 +lat_2=-63.3333333333333 "
          "+lat_0=-90 +lon_0=-66 +x_0=0 +y_0=0 +a=6378137 +e=0.0818879 "
          "+units=m",
          -300000, 3100000, 60000},
         1e-7},
        {{"New York Long Island over NAVD88", NY_FEET_OVER_METRES_OGC,
          "+proj=lcc +lat_1=41.0333333333333 +lat_2=40.6666666666667 "
          "+lat_0=40.1666666666667 +lon_0=-74 +x_0=300000 +y_0=0 +a=6378137 "
          "+e=0.0818879 +units=us-ft",
          800000, 0, 60000},
         1e-7},
    };
    for (const auto &c : aCases)
    {
        ExpectAgreesWithProj(c.oCase, c.dfTolerance);
    }
}

// The prime meridian only moves converted longitudes.
TEST(ProjectionTest, APrimeMeridianLeavesPassedPointsAlone)
{
    const char *const PARIS_GEOGCS =
        "GEOGCS[\"GCS_NTF_Paris\",DATUM[\"D_NTF\",SPHEROID[\"Clarke_1880_IGN\","
        "6378249.2,293.4660212936269]],PRIMEM[\"Paris\",2.337229166666667],"
        "UNIT[\"Grad\",0.01570796326794897]]";
    const std::string osFlat =
        std::string("PROJCS[\"Flat\",") + PARIS_GEOGCS +
        ",PROJECTION[\"Lambert_Conformal_Conic\"],"
        "PARAMETER[\"Central_Meridian\",0.0],UNIT[\"Meter\",1.0]]";
    for (const std::string &osText : {std::string(PARIS_GEOGCS), osFlat})
    {
        SCOPED_TRACE(osText);
        TempDir dir;
        const Projection conv = LoadFrom(dir, osText.c_str());
        EXPECT_EQ("600000.00000 2200000.00000",
                  Converted(conv, 600000, 2200000));
    }
}

// France's Lambert zone II: one parallel with a scale factor, angles in
// grads from the Paris meridian. GDAL writes the ESRI text into a .prj; the
// OGC text is what other writers give.
const std::string NTF_ZONE_II_ESRI = StoredPrj("27572.prj");
const std::string NTF_ZONE_II_OGC = StoredPrj("27572.ogc.prj");
const std::string NORD_MAROC_PRJ = StoredPrj("26191.prj");
// NAD27 Michigan: two parallels and a scale factor, in US feet.
const std::string MICHIGAN_CENTRAL_PRJ = StoredPrj("6201.prj");

// These forms were refused once, and a cone that ignored their scale factor
// or their grads would be kilometres off.
TEST(ProjectionTest, OneParallelScaleFactorAndGradsAgreeWithProj)
{
    const std::string osTangent =
        LambertPrj("PARAMETER[\"False_Easting\",0.0],"
                   "PARAMETER[\"False_Northing\",0.0],"
                   "PARAMETER[\"Central_Meridian\",-96.0],"
                   "PARAMETER[\"Standard_Parallel_1\",39.0],"
                   "PARAMETER[\"Latitude_Of_Origin\",36.0]",
                   METRE_UNIT);
    const std::string osNoParallel =
        LambertPrj("PARAMETER[\"False_Easting\",0.0],"
                   "PARAMETER[\"False_Northing\",0.0],"
                   "PARAMETER[\"Central_Meridian\",-96.0],"
                   "PARAMETER[\"Scale_Factor\",0.9996],"
                   "PARAMETER[\"Latitude_Of_Origin\",-30.0]",
                   METRE_UNIT);
    // Two equal parallels, or two a rounding apart, are the tangent cone.
    const std::string osEqual =
        LambertPrj("PARAMETER[\"Central_Meridian\",-96.0],"
                   "PARAMETER[\"Standard_Parallel_1\",40.0],"
                   "PARAMETER[\"Standard_Parallel_2\",40.0],"
                   "PARAMETER[\"Latitude_Of_Origin\",38.0]",
                   METRE_UNIT);
    const std::string osNearlyEqual =
        LambertPrj("PARAMETER[\"Central_Meridian\",-96.0],"
                   "PARAMETER[\"Standard_Parallel_1\",40.0],"
                   "PARAMETER[\"Standard_Parallel_2\",40.000000000001],"
                   "PARAMETER[\"Latitude_Of_Origin\",38.0]",
                   METRE_UNIT);
    const ProjCase aCases[] = {
        {"equal parallels", osEqual,
         "+proj=lcc +lat_1=40 +lat_0=38 +lon_0=-96 +k_0=1 +x_0=0 +y_0=0 "
         "+a=6378137 +e=0.0818879 +units=m",
         -500000, -500000, 100000},
        {"parallels 1e-12 degrees apart", osNearlyEqual,
         "+proj=lcc +lat_1=40 +lat_0=38 +lon_0=-96 +k_0=1 +x_0=0 +y_0=0 "
         "+a=6378137 +e=0.0818879 +units=m",
         -500000, -500000, 100000},
        {"NTF Lambert zone II, ESRI", NTF_ZONE_II_ESRI,
         "+proj=lcc +lat_1=46.8 +lat_0=46.8 +lon_0=2.33722917 "
         "+k_0=0.99987742 +x_0=600000 +y_0=2200000 +a=6378137 +e=0.0818879 "
         "+units=m",
         100000, 1600000, 100000},
        {"NTF Lambert zone II, OGC", NTF_ZONE_II_OGC,
         "+proj=lcc +lat_1=46.8 +lat_0=46.8 +lon_0=2.33722917 "
         "+k_0=0.99987742 +x_0=600000 +y_0=2200000 +a=6378137 +e=0.0818879 "
         "+units=m",
         100000, 1600000, 100000},
        {"Nord Maroc, one parallel in degrees", NORD_MAROC_PRJ,
         "+proj=lcc +lat_1=33.3 +lat_0=33.3 +lon_0=-5.4 +k_0=0.999625769 "
         "+x_0=500000 +y_0=300000 +a=6378137 +e=0.0818879 +units=m",
         200000, 50000, 60000},
        {"NAD27 Michigan Central", MICHIGAN_CENTRAL_PRJ,
         "+proj=lcc +lat_1=44.1833333333333 +lat_2=45.7 "
         "+lat_0=43.3166666666667 +lon_0=-84.3333333333333 +k_0=1.0000382 "
         "+x_0=609601.2192024384 +y_0=0 +a=6378137 +e=0.0818879 "
         "+units=us-ft",
         1200000, 0, 100000},
        {"one parallel, no scale factor", osTangent,
         "+proj=lcc +lat_1=39 +lat_0=36 +lon_0=-96 +k_0=1 +x_0=0 +y_0=0 "
         "+a=6378137 +e=0.0818879 +units=m",
         -500000, -500000, 100000},
        {"no parallel, a scale factor, southern", osNoParallel,
         "+proj=lcc +lat_1=-30 +lat_0=-30 +lon_0=-96 +k_0=0.9996 +x_0=0 "
         "+y_0=0 +a=6378137 +e=0.0818879 +units=m",
         -500000, -500000, 100000},
    };
    for (const ProjCase &c : aCases)
    {
        ExpectAgreesWithProj(c, 1e-7);
    }
}

// The angles are in grads, so the origin is at 52 grads (46.8 degrees); the
// Paris meridian lies 2.33722917 degrees east of Greenwich.
TEST(ProjectionTest, GradsGiveTheOriginInDegrees)
{
    TempDir dir;
    const Projection conv = LoadFrom(dir, NTF_ZONE_II_ESRI.c_str());
    EXPECT_EQ("2.33723 46.80000", Converted(conv, 600000, 2200000));
}

// osText with every occurrence of osFrom replaced by osTo; osFrom must occur.
std::string ReplaceAll(std::string osText, const std::string &osFrom,
                       const std::string &osTo)
{
    EXPECT_NE(std::string::npos, osText.find(osFrom)) << osFrom;
    for (size_t i = osText.find(osFrom); i != std::string::npos;
         i = osText.find(osFrom, i + osTo.size()))
    {
        osText.replace(i, osFrom.size(), osTo);
    }
    return osText;
}

// New York Long Island in US feet: (1000000, 200000) lies at -73.94319
// 40.71562 however the description is written. Spacing, a title, the
// order of the clauses or WKT2 once gave points 140 km off, or the feet
// written as degrees, with status 0.
TEST(ProjectionTest, EveryWayOfWritingADescriptionReadsTheSame)
{
    const std::string osEsri = StoredPrj("2263.wkt1_esri.prj");
    const std::string osFoot = "UNIT[\"US survey foot\",0.304800609601219]";
    const std::string osWkt2 = StoredPrj("2263.wkt2_2019.prj");
    const std::string osWkt2Pretty = StoredPrj("2263.wkt2_2019.pretty.prj");
    std::string osLower = StoredPrj("2263.wkt1_gdal.pretty.prj");
    for (char &ch : osLower)
    {
        ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    }
    // The Foot_US unit moved ahead of the projection, as GDAL accepts.
    const std::string osUnitFirst =
        ReplaceAll(ReplaceAll(osEsri, "," + osFoot + "]", "]"), ",PROJECTION[",
                   "," + osFoot + ",PROJECTION[");
    // WKT2 by parameter names alone, and by EPSG codes alone.
    std::string osNamesOnly = osWkt2;
    for (const char *pszId :
         {",ID[\"EPSG\",9802]", ",ID[\"EPSG\",8821]", ",ID[\"EPSG\",8822]",
          ",ID[\"EPSG\",8823]", ",ID[\"EPSG\",8824]", ",ID[\"EPSG\",8826]",
          ",ID[\"EPSG\",8827]"})
    {
        osNamesOnly = ReplaceAll(osNamesOnly, pszId, "");
    }
    std::string osCodesOnly = osWkt2;
    for (const char *pszName :
         {"Lambert Conic Conformal (2SP)", "Latitude of false origin",
          "Longitude of false origin", "Latitude of 1st standard parallel",
          "Latitude of 2nd standard parallel", "Easting at false origin",
          "Northing at false origin"})
    {
        osCodesOnly = ReplaceAll(osCodesOnly, pszName, "x");
    }
    const struct
    {
        const char *pszCase;
        std::string osText;
    } aCases[] = {
        {"ESRI", osEsri},
        {"ESRI, Foot_US",
         ReplaceAll(osEsri, osFoot, "UNIT[\"Foot_US\",0.3048006096012192]")},
        {"a space before the unit's bracket",
         ReplaceAll(osEsri, "UNIT[", "UNIT [")},
        {"a line break before every bracket", ReplaceAll(osEsri, "[", "\n[")},
        {"a space after the parameter's bracket",
         ReplaceAll(osEsri, "PARAMETER[", "PARAMETER[ ")},
        {"a space before the parameter's comma",
         ReplaceAll(osEsri, "\",", "\" ,")},
        {"white space around every token",
         ReplaceAll(
             ReplaceAll(ReplaceAll(osEsri, "[", " \r\n[\t"), ",", "\t, "), "]",
             "\n]  ")},
        {"projection and Lambert_Conformal_Conic in the title",
         ReplaceAll(osEsri, "NAD_1983_StatePlane",
                    "Projection_Transverse_Mercator_not_"
                    "Lambert_Conformal_Conic")},
        {"the unit ahead of the projection", osUnitFirst},
        {"a byte-order mark", "\xEF\xBB\xBF" + osEsri},
        {"ESRI, pretty", StoredPrj("2263.wkt1_esri.pretty.prj")},
        {"OGC", StoredPrj("2263.wkt1_gdal.prj")},
        {"OGC, pretty, CRLF",
         ReplaceAll(StoredPrj("2263.wkt1_gdal.pretty.prj"), "\n", "\r\n")},
        {"OGC, pretty, lower case", osLower},
        {"OGC over NAVD88", StoredPrj("2263+5703.ogc.prj")},
        {"WKT2 2019", osWkt2},
        {"WKT2 2019, pretty", osWkt2Pretty},
        {"WKT2 2015", StoredPrj("2263.wkt2_2015.prj")},
        {"WKT2 2015, pretty", StoredPrj("2263.wkt2_2015.pretty.prj")},
        {"WKT2, parameter names alone", osNamesOnly},
        {"WKT2, EPSG codes alone", osCodesOnly},
        {"WKT2, the false easting in metres",
         ReplaceAll(osWkt2,
                    "984250,LENGTHUNIT[\"US survey foot\",0.304800609601219]",
                    "300000,LENGTHUNIT[\"metre\",1]")},
        {"WKT2, one unit for both axes",
         ReplaceAll(ReplaceAll(osWkt2,
                               ",ORDER[1],LENGTHUNIT[\"US survey foot\","
                               "0.304800609601219]",
                               ""),
                    ",ORDER[2],LENGTHUNIT[\"US survey foot\","
                    "0.304800609601219]]",
                    "],LENGTHUNIT[\"US survey foot\",0.304800609601219]")},
        {"WKT2, keywords of 2015 and lower case",
         ReplaceAll(ReplaceAll(osWkt2, "PROJCRS[", "projectedcrs["),
                    "BASEGEOGCRS[", "basegeodcrs[")},
        {"WKT2 in a bound description", BoundToWgs84(osWkt2)},
    };
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(c.pszCase);
        TempDir dir;
        const Projection conv = LoadFrom(dir, c.osText.c_str());
        EXPECT_EQ("-73.94319 40.71562", Converted(conv, 1000000, 200000));
    }
}

// France's Lambert zone II in grads from Paris, in every form: the origin at
// 52 grads, 46.8 degrees, though "projection" stands in the title.
TEST(ProjectionTest, GradsAndParisInEveryForm)
{
    const std::string osEsri = StoredPrj("27572.prj");
    for (const std::string &osText :
         {ReplaceAll(osEsri, "NTF_Paris_Lambert_Zone_II",
                     "NTF_Paris_Lambert_Zone_II_projection"),
          StoredPrj("27572.wkt1_gdal.prj"), StoredPrj("27572.wkt2_2015.prj"),
          StoredPrj("27572.wkt2_2019.pretty.prj"),
          StoredPrj("27572.bound.wkt2_2019.pretty.prj")})
    {
        SCOPED_TRACE(osText.substr(0, 60));
        TempDir dir;
        const Projection conv = LoadFrom(dir, osText.c_str());
        EXPECT_EQ("2.33723 46.80000", Converted(conv, 600000, 2200000));
    }
}

TEST(ProjectionTest, OtherProjectionsInEveryFormStopTheRun)
{
    const std::string osWkt2 = StoredPrj("2263.wkt2_2019.prj");
    std::vector<std::string> aosTexts = {
        // A transverse Mercator, whatever its title says.
        ReplaceAll(StoredPrj("32633.wkt1_esri.prj"), "WGS_1984_UTM_Zone_33N",
                   "Lambert_Conformal_Conic"),
        ReplaceAll(ReplaceAll(osWkt2, "Lambert Conic Conformal (2SP)",
                              "Transverse Mercator"),
                   "9802", "9807"),
        ReplaceAll(osWkt2,
                   "METHOD[\"Lambert Conic Conformal (2SP)\",ID[\"EPSG\","
                   "9802]],",
                   ""),
        "PROJCS [\"UTM\", PROJECTION [\"Transverse_Mercator\"]]",
    };
    for (const char *pszForm :
         {"wkt1_esri", "wkt1_esri.pretty", "wkt1_gdal", "wkt1_gdal.pretty",
          "wkt2_2015", "wkt2_2015.pretty", "wkt2_2019", "wkt2_2019.pretty"})
    {
        aosTexts.push_back(
            StoredPrj((std::string("32633.") + pszForm + ".prj").c_str()));
    }
    for (const std::string &osText : aosTexts)
    {
        SCOPED_TRACE(osText.substr(0, 100));
        ExpectLoadStops(osText, "^Only Lambert_Conformal_Conic projection is "
                                "supported$");
    }
}

// A geographic description passes points through in either version, and
// so does a projected one that names no projection.
TEST(ProjectionTest, GeographicDescriptionsPassPointsThrough)
{
    for (const char *pszText :
         {"GEOGCRS[\"NAD83\",DATUM[\"North American Datum 1983\","
          "ELLIPSOID[\"GRS 1980\",6378137,298.257222101]],"
          "PRIMEM[\"Greenwich\",0],CS[ellipsoidal,2],"
          "AXIS[\"latitude\",north],AXIS[\"longitude\",east],"
          "ANGLEUNIT[\"degree\",0.0174532925199433],ID[\"EPSG\",4269]]",
          "GEOGCS [\"GCS_North_American_1983\", DATUM "
          "[\"D_North_American_1983\""
          ", SPHEROID [\"GRS_1980\",6378137.0,298.257222101]]]",
          "PROJCS[\"a projection yet to be named\",GEOGCS[\"g\"],"
          "UNIT[\"Foot_US\",0.3048006096012192]]"})
    {
        SCOPED_TRACE(pszText);
        TempDir dir;
        const Projection conv = LoadFrom(dir, pszText);
        EXPECT_EQ("1000000.00000 200000.00000",
                  Converted(conv, 1000000, 200000));
    }
}

// The .prj texts GDAL wrote, in every form, against invproj's answers on the
// same fixed ellipsoid, both kept beside the tests; this runs where PROJ is
// absent too.
TEST(ProjectionTest, StoredDescriptionsAgreeWithStoredReferences)
{
    struct Block
    {
        std::string osCode;
        std::vector<std::string> aosFiles;
        std::vector<double> adfPoints; // x, y, longitude, latitude
    };
    const std::string osData = std::string(LYRDUMP_TEST_DATA) + "/prj/";
    std::vector<Block> aoBlocks;
    for (const std::string &osLine :
         SplitLines(ReadFile(osData + "invproj_reference.txt")))
    {
        char achCode[64];
        double dfX = 0;
        double dfY = 0;
        double dfLon = 0;
        double dfLat = 0;
        if (sscanf(osLine.c_str(), "EPSG:%63s (", achCode) == 1)
        {
            Block oBlock;
            oBlock.osCode = achCode;
            const size_t iOpen = osLine.find('(');
            const size_t iClose = osLine.find(')');
            std::string osFiles = osLine.substr(iOpen + 1, iClose - iOpen - 1);
            size_t iStart = 0;
            while (iStart < osFiles.size())
            {
                size_t iEnd = osFiles.find(' ', iStart);
                if (iEnd == std::string::npos)
                {
                    iEnd = osFiles.size();
                }
                oBlock.aosFiles.push_back(
                    osFiles.substr(iStart, iEnd - iStart));
                iStart = iEnd + 1;
            }
            aoBlocks.push_back(oBlock);
        }
        else if (!aoBlocks.empty() &&
                 sscanf(osLine.c_str(), "%lf %lf -> %lf %lf", &dfX, &dfY,
                        &dfLon, &dfLat) == 4)
        {
            aoBlocks.back().adfPoints.insert(aoBlocks.back().adfPoints.end(),
                                             {dfX, dfY, dfLon, dfLat});
        }
    }
    int nChecked = 0;
    for (const Block &oBlock : aoBlocks)
    {
        for (const std::string &osFile : oBlock.aosFiles)
        {
            SCOPED_TRACE(oBlock.osCode + ", " + osFile);
            TempDir dir;
            const Projection conv =
                LoadFrom(dir, ReadFile(osData + osFile).c_str());
            for (size_t i = 0; i < oBlock.adfPoints.size(); i += 4)
            {
                double dfX = oBlock.adfPoints[i];
                double dfY = oBlock.adfPoints[i + 1];
                conv.Convert(&dfX, &dfY);
                // The cones through the north pole are 2 cm off it.
                const double dfTolerance =
                    oBlock.adfPoints[i + 3] > 0 && (oBlock.osCode == "31370" ||
                                                    oBlock.osCode == "21500")
                        ? NORTH_POLE_TOLERANCE
                        : 1e-7;
                EXPECT_NEAR(oBlock.adfPoints[i + 2], dfX, dfTolerance)
                    << oBlock.adfPoints[i] << " " << oBlock.adfPoints[i + 1];
                EXPECT_NEAR(oBlock.adfPoints[i + 3], dfY, dfTolerance)
                    << oBlock.adfPoints[i] << " " << oBlock.adfPoints[i + 1];
                nChecked++;
            }
        }
    }
    // Nine systems, nine points each, in 58 descriptions.
    EXPECT_EQ(9u, aoBlocks.size());
    EXPECT_EQ(58 * 9, nChecked);
}

// Bytes before a description other than white space and one byte-order
// mark: a text after them is read as it is read without them.
const struct
{
    const char *pszCase;
    const char *pszBytes;
} STRAY_BYTES[] = {
    {"a space before the mark", " \xEF\xBB\xBF"},
    {"two marks", "\xEF\xBB\xBF\xEF\xBB\xBF"},
    {"a stray x", "x"},
    {"a line feed before the mark", "\n\xEF\xBB\xBF"},
};

TEST(ProjectionTest, StrayBytesBeforeADescriptionChangeNothing)
{
    for (const auto &c : STRAY_BYTES)
    {
        SCOPED_TRACE(c.pszCase);
        for (const char *pszForm :
             {"2263.wkt1_esri.prj", "2263.wkt1_gdal.pretty.prj",
              "2263.wkt2_2015.prj", "2263.wkt2_2019.prj",
              "2263.wkt2_2019.pretty.prj"})
        {
            SCOPED_TRACE(pszForm);
            TempDir dir;
            const std::string osText = c.pszBytes + StoredPrj(pszForm);
            const Projection conv = LoadFrom(dir, osText.c_str());
            EXPECT_EQ("-73.94319 40.71562", Converted(conv, 1000000, 200000));
        }
        TempDir dir;
        const std::string osBound =
            c.pszBytes + StoredPrj("27572.bound.wkt2_2019.pretty.prj");
        const Projection conv = LoadFrom(dir, osBound.c_str());
        EXPECT_EQ("2.33723 46.80000", Converted(conv, 600000, 2200000));
    }
}

TEST(ProjectionTest, OtherProjectionsAfterStrayBytesStopTheRun)
{
    for (const auto &c : STRAY_BYTES)
    {
        SCOPED_TRACE(c.pszCase);
        for (const char *pszForm :
             {"32633.wkt1_esri.prj", "32633.wkt1_gdal.prj",
              "32633.wkt2_2015.prj", "32633.wkt2_2019.pretty.prj"})
        {
            SCOPED_TRACE(pszForm);
            ExpectLoadStops(c.pszBytes + StoredPrj(pszForm),
                            "^Only Lambert_Conformal_Conic projection is "
                            "supported$");
        }
    }
}

// New York Long Island moved by an affine conversion, in WKT2.
std::string DerivedFromLongIsland()
{
    const std::string osWkt2 = StoredPrj("2263.wkt2_2019.prj");
    return "DERIVEDPROJCRS[\"Derived from NY Long Island\",BASE" +
           osWkt2.substr(0, osWkt2.find(",CS[")) +
           "],DERIVINGCONVERSION[\"Affine\",METHOD[\"Affine parametric "
           "transformation\",ID[\"EPSG\",9624]],PARAMETER[\"A0\",1000,"
           "LENGTHUNIT[\"metre\",1],ID[\"EPSG\",8623]],PARAMETER[\"A1\",1,"
           "SCALEUNIT[\"coefficient\",1],ID[\"EPSG\",8624]],PARAMETER[\"A2\",0,"
           "SCALEUNIT[\"coefficient\",1],ID[\"EPSG\",8625]],PARAMETER[\"B0\","
           "2000,LENGTHUNIT[\"metre\",1],ID[\"EPSG\",8639]],PARAMETER[\"B1\",0,"
           "SCALEUNIT[\"coefficient\",1],ID[\"EPSG\",8640]],PARAMETER[\"B2\",1,"
           "SCALEUNIT[\"coefficient\",1],ID[\"EPSG\",8641]]],CS[Cartesian,2],"
           "AXIS[\"easting (X)\",east,ORDER[1],LENGTHUNIT[\"metre\",1]],"
           "AXIS[\"northing (Y)\",north,ORDER[2],LENGTHUNIT[\"metre\",1]]]";
}

// A projected system derived from another by a further conversion: its
// coordinates are in neither system's, so it is not read, though its base
// is a Lambert cone.
TEST(ProjectionTest, DerivedProjectedSystemsStopTheRun)
{
    const std::string osDerived = DerivedFromLongIsland();
    for (const std::string &osText :
         {osDerived, ReplaceAll(osDerived, ",", ",\n    "), "x" + osDerived,
          BoundToWgs84(osDerived)})
    {
        SCOPED_TRACE(osText.substr(0, 60));
        ExpectLoadStops(osText, "^Only Lambert_Conformal_Conic projection is "
                                "supported$");
    }
}

// WKT2 after bytes that hide its keyword from the reader (a stray byte
// glued to it, or a quote that pairs with the description's own) is read
// from the keyword on, wherever the keyword is followed by a bracket of
// either kind after any white space, and a derived system there is
// refused as it is without the bytes.
TEST(ProjectionTest, Wkt2AfterStrayBytesIsReadFromItsKeyword)
{
    const std::string osWkt2 = StoredPrj("2263.wkt2_2019.prj");
    const struct
    {
        const char *pszCase;
        std::string osText;
        // The converted point of (1000000, 200000); none when the run
        // stops.
        const char *pszExpected;
    } aCases[] = {
        {"two spaces before the bracket",
         "x" + ReplaceAll(osWkt2, "PROJCRS[\"NAD83", "PROJCRS  [\"NAD83"),
         "-73.94319 40.71562"},
        {"a line end and a tab before the bracket",
         "x" + ReplaceAll(osWkt2, "PROJCRS[\"NAD83", "PROJCRS\r\n\t[\"NAD83"),
         "-73.94319 40.71562"},
        {"a parenthesis for the bracket",
         "x" + ReplaceAll(osWkt2, "PROJCRS[\"NAD83", "PROJCRS(\"NAD83"),
         "-73.94319 40.71562"},
        {"a derived system after a quote", "\"" + DerivedFromLongIsland(),
         nullptr},
        {"a derived system after a stray byte", "x" + DerivedFromLongIsland(),
         nullptr},
    };
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(c.pszCase);
        if (c.pszExpected == nullptr)
        {
            ExpectLoadStops(c.osText, "^Only Lambert_Conformal_Conic "
                                      "projection is supported$");
            continue;
        }
        TempDir dir;
        const Projection conv = LoadFrom(dir, c.osText.c_str());
        EXPECT_EQ(c.pszExpected, Converted(conv, 1000000, 200000));
    }
}

// Where the description starts for PROJ: at the keyword of the first
// clause, the longest known one that ends it, past white space, marks and
// stray bytes glued to it; past the white space and marks alone when the
// first clause's keyword is none a description starts with.
TEST(ProjectionTest, TheDescriptionStartsAtItsFirstKeyword)
{
    const struct
    {
        const char *pszText;
        size_t iStart;
    } aCases[] = {
        {"", 0},
        {" \t\r\n", 4},
        {"PROJCS[\"x\"]", 0},
        {"\n PROJCS[\"x\"]", 2},
        {"\xEF\xBB\xBFPROJCS[\"x\"]", 3},
        {"\n\xEF\xBB\xBF \xEF\xBB\xBFGEOGCS[\"x\"]", 8},
        {"xPROJCS[\"x\"]", 1},
        {"\x01\x02 projcrs  (\"x\")", 3},
        {"junkCOMPD_CS[PROJCS[\"x\"]]", 4},
        {"xDERIVEDPROJCRS[\"x\"]", 1},
        {"BASEGEOGCRS[\"x\"]", 0},
        {" CONCATENATEDOPERATION[SOURCECRS[PROJCRS[\"x\"]]]", 1},
        {"x(1) PROJCS[\"x\"]", 0},
        {"  PROJECTION[\"Lambert_Conformal_Conic\"]", 2},
        {"\xEF\xBB\xBF no clause at all", 4},
    };
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(c.pszText);
        EXPECT_EQ(c.iStart, DescriptionStart(c.pszText));
    }
}

} // namespace

namespace
{

// Points around France's Lambert zone II origin, in metres.
const double ZONE_II_POINTS[][2] = {
    {600000, 2200000}, {700000, 2300000}, {450000, 2050000}};

// The converted points of ZONE_II_POINTS under the description osText.
std::vector<std::string> ZoneIIPoints(const std::string &osText)
{
    TempDir dir;
    const Projection conv = LoadFrom(dir, osText.c_str());
    std::vector<std::string> aosPoints;
    for (const auto &adfPoint : ZONE_II_POINTS)
    {
        aosPoints.push_back(Converted(conv, adfPoint[0], adfPoint[1]));
    }
    return aosPoints;
}

} // namespace

// Texts that write France's Lambert zone II otherwise than GDAL does read as
// the stored description: a bare list of clauses (no projected description
// around them) with the prime meridian of Paris in degrees and the angles in
// grads, with or without a projected unit; WKT2 names with underscores and
// no IDs; the method's EPSG code under another name; a scale factor in parts
// per million.
TEST(ProjectionTest, UnusualFormsOfZoneIIReadAsTheStoredOne)
{
    const std::string osEsri = StoredPrj("27572.prj");
    const std::vector<std::string> aosExpected = ZoneIIPoints(osEsri);
    ASSERT_EQ("2.33723 46.80000", aosExpected[0]);
    const std::string osBare = ReplaceAll(
        ReplaceAll(osEsri, "PROJCS[\"NTF_Paris_Lambert_Zone_II\",", ""),
        "UNIT[\"Meter\",1.0]]", "UNIT[\"Meter\",1.0]");
    const std::string osWkt2 = StoredPrj("27572.wkt2_2019.prj");
    std::string osUnderscores = osWkt2;
    for (const char *pszId :
         {",ID[\"EPSG\",9801]", ",ID[\"EPSG\",8801]", ",ID[\"EPSG\",8802]",
          ",ID[\"EPSG\",8805]", ",ID[\"EPSG\",8806]", ",ID[\"EPSG\",8807]"})
    {
        osUnderscores = ReplaceAll(osUnderscores, pszId, "");
    }
    for (const char *pszName :
         {"Lambert Conic Conformal (1SP)", "Latitude of natural origin",
          "Longitude of natural origin", "Scale factor at natural origin",
          "False easting", "False northing"})
    {
        std::string osName = pszName;
        std::replace(osName.begin(), osName.end(), ' ', '_');
        osUnderscores = ReplaceAll(osUnderscores, pszName, osName);
    }
    const struct
    {
        const char *pszCase;
        std::string osText;
    } aCases[] = {
        {"a bare list", osBare},
        {"a bare list without a projected unit",
         ReplaceAll(osBare, ",UNIT[\"Meter\",1.0]", "")},
        {"WKT2, names with underscores and no IDs", osUnderscores},
        {"WKT2, the method's code under another name",
         ReplaceAll(osWkt2, "Lambert Conic Conformal (1SP)", "Lambert zone")},
        {"WKT2, the scale factor in parts per million",
         ReplaceAll(osWkt2, "0.99987742,SCALEUNIT[\"unity\",1]",
                    "999877.42,SCALEUNIT[\"parts per million\",1E-06]")},
    };
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(c.pszCase);
        EXPECT_EQ(aosExpected, ZoneIIPoints(c.osText));
    }
}

// Axes in two units: the first axis's unit is the coordinates' unit.
TEST(ProjectionTest, TheFirstAxisUnitIsTheCoordinatesUnit)
{
    const std::string osWkt2 = StoredPrj("2263.wkt2_2019.prj");
    TempDir dir;
    const Projection conv =
        LoadFrom(dir, ReplaceAll(osWkt2,
                                 "ORDER[2],LENGTHUNIT[\"US survey foot\","
                                 "0.304800609601219]",
                                 "ORDER[2],LENGTHUNIT[\"metre\",1]")
                          .c_str());
    EXPECT_EQ("-73.94319 40.71562", Converted(conv, 1000000, 200000));
}
