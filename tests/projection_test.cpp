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
    // The text ends at its first NUL byte.
    TempDir dir;
    WriteFile(dir.Path() + "/layer.prj",
              std::string("GEOGCS[\"x\"]\0PROJECTION[\"Mercator\"]", 34));
    const Projection conv = LoadFrom(dir, nullptr);
    EXPECT_EQ("1.00000 2.00000", Converted(conv, 1, 2));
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
        {"one parallel", "PARAMETER[\"Standard_Parallel_1\",39.0],"
                         "PARAMETER[\"Latitude_Of_Origin\",39.0]"},
        {"scale factor not 1", "PARAMETER[\"Standard_Parallel_1\",33.0],"
                               "PARAMETER[\"Standard_Parallel_2\",45.0],"
                               "PARAMETER[\"Scale_Factor\",0.9999],"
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
            // Written so that a NaN counts as the worst deviation: fmax
            // would pass over it.
            for (const double dfOff : {std::fabs(dfLon - adfExpected[i]),
                                       std::fabs(dfLat - adfExpected[i + 1])})
            {
                if (!(dfOff <= dfWorst))
                {
                    dfWorst = dfOff;
                }
            }
        }
        EXPECT_LT(dfWorst, 1e-4);
        RecordProperty(c.pszCase, std::to_string(dfWorst));
        printf("%s: largest deviation from PROJ %.2e degrees\n", c.pszCase,
               dfWorst);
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

} // namespace
