#include "projection.h"

#include "runtool.h"
#include "tinylayer.h"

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
        return conv.dfN;
    }
    static double F(const Projection &conv)
    {
        return conv.dfF;
    }
    static double Rho0(const Projection &conv)
    {
        return conv.dfRho0;
    }
    static double UnitToMeter(const Projection &conv)
    {
        return conv.dfUnitToMeter;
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
        {"equal parallels", "PARAMETER[\"Standard_Parallel_1\",40.0],"
                            "PARAMETER[\"Standard_Parallel_2\",40.0],"
                            "PARAMETER[\"Latitude_Of_Origin\",40.0]"},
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
    const ProjCase aCases[] = {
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

// The .prj texts GDAL wrote, against invproj's answers on the same fixed
// ellipsoid, both kept beside the tests; this runs where PROJ is absent too.
TEST(ProjectionTest, StoredDescriptionsAgreeWithStoredReferences)
{
    const std::string osData = std::string(LYRDUMP_TEST_DATA) + "/prj/";
    FILE *fp = fopen((osData + "invproj_reference.txt").c_str(), "r");
    ASSERT_NE(nullptr, fp);
    char achLine[1024];
    std::string osCase;
    Projection conv;
    int nPoints = 0;
    while (fgets(achLine, sizeof(achLine), fp) != nullptr)
    {
        char achCode[64];
        char achFile[256];
        double dfX = 0;
        double dfY = 0;
        double dfLon = 0;
        double dfLat = 0;
        if (sscanf(achLine, "EPSG:%63s (%255[^)])", achCode, achFile) == 2)
        {
            osCase = achCode;
            TempDir dir;
            conv = LoadFrom(dir, ReadFile(osData + achFile).c_str());
        }
        else if (sscanf(achLine, "%lf %lf -> %lf %lf", &dfX, &dfY, &dfLon,
                        &dfLat) == 4)
        {
            SCOPED_TRACE(osCase + ": " + achLine);
            conv.Convert(&dfX, &dfY);
            // The cones through the north pole are 2 cm off it.
            const double dfTolerance =
                dfLat > 0 && (osCase == "31370" || osCase == "21500")
                    ? NORTH_POLE_TOLERANCE
                    : 1e-7;
            EXPECT_NEAR(dfLon, dfX, dfTolerance);
            EXPECT_NEAR(dfLat, dfY, dfTolerance);
            nPoints++;
        }
    }
    fclose(fp);
    EXPECT_GE(nPoints, 40);
}

} // namespace
