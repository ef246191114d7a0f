// lyrgen: writes a deterministic shapefile data set for timing lyrdump.
//
//   lyrgen polygons|lines|points N OUTBASE [--no-prj]
//   lyrgen rings N OUTBASE VERTICES [--no-prj]
//
// Writes OUTBASE.shp, .shx, .dbf and, unless --no-prj, OUTBASE.prj. rings
// writes N polygons of one ring of VERTICES vertices each, to measure the
// memory that huge shapes take.  The
// coordinates lie in a Lambert conformal conic state plane in US survey feet.
// The same KIND and N give the same bytes, with or without the .prj, on any
// machine whose sin and cos round alike.

#include <shapefil.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

const char *const PRJ_TEXT =
    "PROJCS[\"NAD_1983_StatePlane_Colorado_North_FIPS_0501_Feet\","
    "GEOGCS[\"GCS_North_American_1983\",DATUM[\"D_North_American_1983\","
    "SPHEROID[\"GRS_1980\",6378137.0,298.257222101]],PRIMEM[\"Greenwich\",0.0],"
    "UNIT[\"Degree\",0.0174532925199433]],"
    "PROJECTION[\"Lambert_Conformal_Conic\"],"
    "PARAMETER[\"False_Easting\",3000000.000316083],"
    "PARAMETER[\"False_Northing\",999999.999996],"
    "PARAMETER[\"Central_Meridian\",-105.5],"
    "PARAMETER[\"Standard_Parallel_1\",39.71666666666667],"
    "PARAMETER[\"Standard_Parallel_2\",40.78333333333333],"
    "PARAMETER[\"Latitude_Of_Origin\",39.33333333333334],"
    "UNIT[\"Foot_US\",0.3048006096012192]]";

// The extent that records are scattered over, in US survey feet.
constexpr double MIN_EASTING = 1000000.0;
constexpr double MAX_EASTING = 3000000.0;
constexpr double MIN_NORTHING = 200000.0;
constexpr double MAX_NORTHING = 1500000.0;

// One record in this many has a null in a given field.
constexpr unsigned NULL_ONE_IN = 33;

constexpr double TWO_PI = 6.283185307179586;

// splitmix64: small, fast and the same on every platform.
class Random
{
  public:
    explicit Random(uint64_t nSeed) : nState(nSeed)
    {
    }

    // Returns the next 64 random bits.
    uint64_t Next()
    {
        uint64_t z = (nState += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

    // Returns a whole number in [nLow, nHigh].
    int Between(int nLow, int nHigh)
    {
        const uint64_t nSpan = static_cast<uint64_t>(nHigh - nLow) + 1;
        return nLow + static_cast<int>(Next() % nSpan);
    }

    // Returns a double in [dfLow, dfHigh).
    double Uniform(double dfLow, double dfHigh)
    {
        const double dfUnit = static_cast<double>(Next() >> 11) * 0x1.0p-53;
        return dfLow + (dfHigh - dfLow) * dfUnit;
    }

    // Returns true once in nOneIn calls, on average.
    bool OneIn(unsigned nOneIn)
    {
        return Next() % nOneIn == 0;
    }

  private:
    uint64_t nState;
};

// The vertices and part starts of one shape being built.
struct Shape
{
    std::vector<double> adfX;
    std::vector<double> adfY;
    std::vector<int> anPartStart;
};

// Appends a closed ring of nVertices (the last repeats the first) around
// (dfCX, dfCY), clockwise for an outer ring and counter-clockwise for a hole.
void AddRing(Shape &shape, Random &rng, double dfCX, double dfCY,
             double dfRadius, int nVertices, bool bHole)
{
    shape.anPartStart.push_back(static_cast<int>(shape.adfX.size()));
    const int nCorners = nVertices - 1;
    const double dfStep = (bHole ? TWO_PI : -TWO_PI) / nCorners;
    const double dfStart = rng.Uniform(0.0, TWO_PI);
    const size_t iFirst = shape.adfX.size();
    for (int i = 0; i < nCorners; i++)
    {
        const double dfAngle = dfStart + dfStep * i;
        const double dfR = dfRadius * rng.Uniform(0.75, 1.0);
        shape.adfX.push_back(dfCX + dfR * cos(dfAngle));
        shape.adfY.push_back(dfCY + dfR * sin(dfAngle));
    }
    shape.adfX.push_back(shape.adfX[iFirst]);
    shape.adfY.push_back(shape.adfY[iFirst]);
}

// Builds a polygon: one outer ring of 20 to 200 vertices, sometimes with a
// hole, sometimes with a second outer ring beside it.
Shape MakePolygon(Random &rng)
{
    Shape shape;
    const double dfRadius = rng.Uniform(50.0, 5000.0);
    const double dfCX =
        rng.Uniform(MIN_EASTING + 3 * dfRadius, MAX_EASTING - 3 * dfRadius);
    const double dfCY =
        rng.Uniform(MIN_NORTHING + 3 * dfRadius, MAX_NORTHING - 3 * dfRadius);
    AddRing(shape, rng, dfCX, dfCY, dfRadius, rng.Between(20, 200), false);
    if (rng.OneIn(6))
        AddRing(shape, rng, dfCX, dfCY, dfRadius * 0.3, rng.Between(5, 40),
                true);
    if (rng.OneIn(12))
        AddRing(shape, rng, dfCX + 2.5 * dfRadius, dfCY, dfRadius * 0.4,
                rng.Between(5, 60), false);
    return shape;
}

// Builds a polygon of one ring of nVertices.
Shape MakeRing(Random &rng, int nVertices)
{
    Shape shape;
    const double dfRadius = rng.Uniform(5000.0, 50000.0);
    const double dfCX =
        rng.Uniform(MIN_EASTING + 3 * dfRadius, MAX_EASTING - 3 * dfRadius);
    const double dfCY =
        rng.Uniform(MIN_NORTHING + 3 * dfRadius, MAX_NORTHING - 3 * dfRadius);
    AddRing(shape, rng, dfCX, dfCY, dfRadius, nVertices, false);
    return shape;
}

// Builds a line: one to four arcs, each a random walk of 2 to 60 vertices.
Shape MakeLine(Random &rng)
{
    Shape shape;
    // The longest walk (four arcs of 59 steps of 500 ft) stays in the margin.
    double dfX = rng.Uniform(MIN_EASTING + 120000, MAX_EASTING - 120000);
    double dfY = rng.Uniform(MIN_NORTHING + 120000, MAX_NORTHING - 120000);
    double dfHeading = rng.Uniform(0.0, TWO_PI);
    const int nParts = rng.OneIn(3) ? rng.Between(2, 4) : 1;
    for (int iPart = 0; iPart < nParts; iPart++)
    {
        shape.anPartStart.push_back(static_cast<int>(shape.adfX.size()));
        const int nVertices = rng.Between(2, 60);
        for (int i = 0; i < nVertices; i++)
        {
            shape.adfX.push_back(dfX);
            shape.adfY.push_back(dfY);
            dfHeading += rng.Uniform(-0.6, 0.6);
            const double dfStep = rng.Uniform(10.0, 500.0);
            dfX += dfStep * cos(dfHeading);
            dfY += dfStep * sin(dfHeading);
        }
        // The next arc starts a little way off, as at a gap in a road.
        dfX += rng.Uniform(-300.0, 300.0);
        dfY += rng.Uniform(-300.0, 300.0);
    }
    return shape;
}

// Appends one shape of the given type; returns false if the write failed.
bool WriteShape(SHPHandle hSHP, int nSHPType, const Shape &shape)
{
    SHPObject *psShape = SHPCreateObject(
        nSHPType, -1, static_cast<int>(shape.anPartStart.size()),
        shape.anPartStart.data(), nullptr, static_cast<int>(shape.adfX.size()),
        shape.adfX.data(), shape.adfY.data(), nullptr, nullptr);
    const int iShape = SHPWriteObject(hSHP, -1, psShape);
    SHPDestroyObject(psShape);
    return iShape >= 0;
}

// Appends one point record; returns false if the write failed.
bool WritePoint(SHPHandle hSHP, Random &rng)
{
    double dfX = rng.Uniform(MIN_EASTING, MAX_EASTING);
    double dfY = rng.Uniform(MIN_NORTHING, MAX_NORTHING);
    SHPObject *psShape =
        SHPCreateSimpleObject(SHPT_POINT, 1, &dfX, &dfY, nullptr);
    const int iShape = SHPWriteObject(hSHP, -1, psShape);
    SHPDestroyObject(psShape);
    return iShape >= 0;
}

enum Field
{
    F_NAME,
    F_COUNT,
    F_BIGID,
    F_AREA,
    F_RATIO,
    F_SURVEYED,
    F_ACTIVE,
    F_CODE,
    N_FIELDS
};

// Adds the eight attribute fields; returns false if shapelib refused one.
bool AddFields(DBFHandle hDBF)
{
    struct FieldDef
    {
        const char *pszName;
        char chType;
        int nWidth;
        int nDecimals;
    };
    const FieldDef asFields[N_FIELDS] = {
        {"NAME", 'C', 40, 0},  {"COUNT", 'N', 9, 0},  {"BIGID", 'N', 12, 0},
        {"AREA", 'N', 12, 3},  {"RATIO", 'F', 15, 6}, {"SURVEYED", 'D', 8, 0},
        {"ACTIVE", 'L', 1, 0}, {"CODE", 'C', 4, 0},
    };
    for (const FieldDef &def : asFields)
    {
        if (DBFAddNativeFieldType(hDBF, def.pszName, def.chType, def.nWidth,
                                  def.nDecimals) < 0)
            return false;
    }
    return true;
}

// Builds a place name with the characters a document writer must escape
// or pass through: "&", double quotes and Latin-1 accented letters.
std::string MakeName(Random &rng, int iRecord)
{
    static const char *const apszFirst[] = {
        "Caf\xe9",          "R\xedo",        "Le\xf3n", "Smith & Sons",
        "\"Big\" Thompson", "Ca\xf1on City", "Main",    "O'Brien",
        "Cache la Poudre",  "Jos\xe9's",     "A&B",     "Cr\xe8me \"Hill\"",
    };
    static const char *const apszSecond[] = {
        "Park", "Road", "Lake", "Trail", "Ditch", "Mesa", "Gulch", "Canal",
    };
    const size_t nFirst = sizeof(apszFirst) / sizeof(apszFirst[0]);
    const size_t nSecond = sizeof(apszSecond) / sizeof(apszSecond[0]);
    std::string osName = apszFirst[rng.Next() % nFirst];
    osName += ' ';
    osName += apszSecond[rng.Next() % nSecond];
    osName += ' ';
    osName += std::to_string(iRecord + 1);
    return osName;
}

// Writes the attribute values of record iRecord; a few percent are null.
void WriteAttributes(DBFHandle hDBF, Random &rng, int iRecord)
{
    static const char *const apszCodes[] = {"RES", "COM", "IND", "AGR",
                                            "OS",  "ROW", "WTR", "X1"};
    for (int iField = 0; iField < N_FIELDS; iField++)
    {
        if (rng.OneIn(NULL_ONE_IN))
        {
            // Empty text, "*" numbers, "00000000" dates and "?" logicals.
            DBFWriteNULLAttribute(hDBF, iRecord, iField);
            continue;
        }
        switch (iField)
        {
        case F_NAME:
            DBFWriteStringAttribute(hDBF, iRecord, iField,
                                    MakeName(rng, iRecord).c_str());
            break;
        case F_COUNT:
            DBFWriteIntegerAttribute(hDBF, iRecord, iField,
                                     rng.Between(-5000, 99999999));
            break;
        case F_BIGID:
            // Wider than an int: 12 digits do not fit in 32 bits.
            DBFWriteDoubleAttribute(
                hDBF, iRecord, iField,
                static_cast<double>(rng.Next() % 999999999999ULL));
            break;
        case F_AREA:
            DBFWriteDoubleAttribute(hDBF, iRecord, iField,
                                    rng.Uniform(0.0, 9999999.0));
            break;
        case F_RATIO:
            DBFWriteDoubleAttribute(hDBF, iRecord, iField,
                                    rng.Uniform(-99999.0, 99999.0));
            break;
        case F_SURVEYED:
        {
            // A date field holds its text; the double writer would not do.
            char szDate[16];
            snprintf(szDate, sizeof(szDate), "%04d%02d%02d",
                     rng.Between(1950, 2024), rng.Between(1, 12),
                     rng.Between(1, 28));
            DBFWriteAttributeDirectly(hDBF, iRecord, iField, szDate);
            break;
        }
        case F_ACTIVE:
            DBFWriteLogicalAttribute(hDBF, iRecord, iField,
                                     rng.OneIn(3) ? 'F' : 'T');
            break;
        case F_CODE:
            DBFWriteStringAttribute(hDBF, iRecord, iField,
                                    apszCodes[rng.Next() % 8]);
            break;
        default:
            break;
        }
    }
}

// Writes the projection description beside the shape file.
bool WritePrj(const std::string &osBase)
{
    FILE *fp = fopen((osBase + ".prj").c_str(), "wb");
    if (fp == nullptr)
        return false;
    const bool bOk = fputs(PRJ_TEXT, fp) >= 0;
    return fclose(fp) == 0 && bOk;
}

// Names of places, a fifth of the text set's values: Latin letters
// outside ASCII for half of them, other scripts for the rest.
const char *const apszWorldNames[] = {
    "M\xC3\xBCnchen",
    "Z\xC3\xBCrich",
    "Krak\xC3\xB3w",
    "S\xC3\xA3o Paulo",
    "\xC3\x85lesund",
    "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0",
    "\xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1",
    "\xE6\x9D\xB1\xE4\xBA\xAC",
    "\xEC\x84\x9C\xEC\x9A\xB8",
    "\xD0\x9A\xD0\xB8\xD1\x97\xD0\xB2",
};
const char *const apszPlainNames[] = {"Main Street", "Oak Avenue",
                                      "Elm & Pine",  "Harbour Road",
                                      "North Gate",  "Mill Lane"};

// Writes the text set: N points whose table has four string fields of
// distinct values, about a fifth of them outside ASCII, in UTF-8 as the
// .cpg says.
int WriteTextSet(long nRecords, const std::string &osBase)
{
    SHPHandle hSHP = SHPCreate((osBase + ".shp").c_str(), SHPT_POINT);
    DBFHandle hDBF = DBFCreate((osBase + ".dbf").c_str());
    if (hSHP == nullptr || hDBF == nullptr)
    {
        fprintf(stderr, "lyrgen: cannot create %s.shp/.dbf\n", osBase.c_str());
        return 1;
    }
    for (const char *pszName : {"NAME", "STREET", "CITY", "REGION"})
    {
        DBFAddField(hDBF, pszName, FTString, 40, 0);
    }
    Random rng(0x74657874);
    for (int iRecord = 0; iRecord < nRecords; iRecord++)
    {
        if (!WritePoint(hSHP, rng))
        {
            fprintf(stderr, "lyrgen: cannot write record %d of %s.shp\n",
                    iRecord, osBase.c_str());
            return 1;
        }
        for (int iField = 0; iField < 4; iField++)
        {
            const std::string osValue =
                std::string(rng.OneIn(5) ? apszWorldNames[rng.Next() % 10]
                                         : apszPlainNames[rng.Next() % 6]) +
                " " + std::to_string(iRecord * 4 + iField);
            DBFWriteStringAttribute(hDBF, iRecord, iField, osValue.c_str());
        }
    }
    SHPClose(hSHP);
    DBFClose(hDBF);
    FILE *fp = fopen((osBase + ".cpg").c_str(), "wb");
    if (fp == nullptr || fputs("UTF-8\n", fp) < 0 || fclose(fp) != 0)
    {
        fprintf(stderr, "lyrgen: cannot write %s.cpg\n", osBase.c_str());
        return 1;
    }
    remove((osBase + ".prj").c_str());
    return 0;
}

// Explains the arguments and stops.
void Usage()
{
    fprintf(stderr, "usage: lyrgen polygons|lines|points N OUTBASE "
                    "[--no-prj]\n"
                    "       lyrgen rings N OUTBASE VERTICES [--no-prj]\n"
                    "       lyrgen text N OUTBASE\n");
    exit(2);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4)
        Usage();
    const std::string osKind = argv[1];
    char *pszEnd = nullptr;
    const long nRecords = strtol(argv[2], &pszEnd, 10);
    const std::string osBase = argv[3];
    int iArg = 4;
    long nRingVertices = 0;
    if (osKind == "rings")
    {
        if (argc < 5)
            Usage();
        char *pszVerticesEnd = nullptr;
        nRingVertices = strtol(argv[4], &pszVerticesEnd, 10);
        if (*pszVerticesEnd != '\0' || nRingVertices < 4 ||
            nRingVertices > 100000000)
            Usage();
        iArg = 5;
    }
    bool bPrj = true;
    if (argc == iArg + 1)
    {
        if (strcmp(argv[iArg], "--no-prj") != 0)
            Usage();
        bPrj = false;
    }
    else if (argc > iArg + 1)
        Usage();
    if (pszEnd == argv[2] || *pszEnd != '\0' || nRecords < 0 ||
        nRecords > 100000000)
        Usage();

    if (osKind == "text")
    {
        if (argc != 4)
            Usage();
        return WriteTextSet(nRecords, osBase);
    }
    int nSHPType = 0;
    uint64_t nSeed = 0;
    if (osKind == "polygons")
    {
        nSHPType = SHPT_POLYGON;
        nSeed = 0x706f6c79;
    }
    else if (osKind == "lines")
    {
        nSHPType = SHPT_ARC;
        nSeed = 0x6c696e65;
    }
    else if (osKind == "rings")
    {
        nSHPType = SHPT_POLYGON;
        nSeed = 0x72696e67;
    }
    else if (osKind == "points")
    {
        nSHPType = SHPT_POINT;
        nSeed = 0x706f696e;
    }
    else
        Usage();

    SHPHandle hSHP = SHPCreate((osBase + ".shp").c_str(), nSHPType);
    DBFHandle hDBF = DBFCreate((osBase + ".dbf").c_str());
    if (hSHP == nullptr || hDBF == nullptr || !AddFields(hDBF))
    {
        fprintf(stderr, "lyrgen: cannot create %s.shp/.dbf\n", osBase.c_str());
        return 1;
    }

    // Shapes and attributes draw from separate streams, so that a change to
    // one leaves the other's values alone.
    Random rngShape(nSeed);
    Random rngAttr(nSeed ^ 0xA77B);
    for (int iRecord = 0; iRecord < nRecords; iRecord++)
    {
        bool bOk = false;
        if (nSHPType == SHPT_POINT)
            bOk = WritePoint(hSHP, rngShape);
        else if (nRingVertices > 0)
            bOk =
                WriteShape(hSHP, nSHPType,
                           MakeRing(rngShape, static_cast<int>(nRingVertices)));
        else if (nSHPType == SHPT_POLYGON)
            bOk = WriteShape(hSHP, nSHPType, MakePolygon(rngShape));
        else
            bOk = WriteShape(hSHP, nSHPType, MakeLine(rngShape));
        if (!bOk)
        {
            fprintf(stderr, "lyrgen: cannot write record %d of %s.shp\n",
                    iRecord, osBase.c_str());
            return 1;
        }
        WriteAttributes(hDBF, rngAttr, iRecord);
    }
    SHPClose(hSHP);
    DBFClose(hDBF);

    const std::string osPrj = osBase + ".prj";
    if (bPrj)
    {
        if (!WritePrj(osBase))
        {
            fprintf(stderr, "lyrgen: cannot write %s\n", osPrj.c_str());
            return 1;
        }
    }
    else
        remove(osPrj.c_str()); // a stale .prj would change the run
    return 0;
}
