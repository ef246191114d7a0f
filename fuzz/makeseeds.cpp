// Writes the seed corpus of fuzz_dataset into the directory given: small data
// sets of every shape kind and field type, written with shapelib's own writer
// and joined into inputs (see fuzzinput.h), and a few damaged variants.
//   makeseeds DIR
#include "fuzzinput.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <optional>
#include <shapefil.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// The projection of examples/roads.prj: a conic on US survey feet.
const char *const LAMBERT_FEET_PRJ =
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

// A conic on metres, its unit named in the projected part only.
const char *const LAMBERT_METRES_PRJ =
    "PROJCS[\"USA_Contiguous_Lambert_Conformal_Conic\","
    "GEOGCS[\"GCS_North_American_1983\",DATUM[\"D_North_American_1983\","
    "SPHEROID[\"GRS_1980\",6378137.0,298.257222101]],PRIMEM[\"Greenwich\",0.0],"
    "UNIT[\"Degree\",0.0174532925199433]],"
    "PROJECTION[\"Lambert_Conformal_Conic\"],"
    "PARAMETER[\"False_Easting\",0.0],PARAMETER[\"False_Northing\",0.0],"
    "PARAMETER[\"Central_Meridian\",-96.0],"
    "PARAMETER[\"Standard_Parallel_1\",33.0],"
    "PARAMETER[\"Standard_Parallel_2\",45.0],"
    "PARAMETER[\"Latitude_Of_Origin\",39.0],UNIT[\"Meter\",1.0]]";

// A cone with both parallels south of the equator, in lower case.
const char *const LAMBERT_SOUTH_PRJ =
    "projcs[\"south\",geogcs[\"gcs\",unit[\"degree\",0.0174532925199433]],"
    "projection[\"lambert_conformal_conic\"],"
    "parameter[\"false_easting\",500000],parameter[\"false_northing\",0],"
    "parameter[\"central_meridian\",25],"
    "parameter[\"standard_parallel_1\",-20],"
    "parameter[\"standard_parallel_2\",-30],"
    "parameter[\"latitude_of_origin\",-25],unit[\"metre\",1]]";

// The one-parallel form, which the program refuses.
const char *const LAMBERT_ONE_PARALLEL_PRJ =
    "PROJCS[\"one\",GEOGCS[\"GCS_WGS_1984\","
    "UNIT[\"Degree\",0.0174532925199433]],"
    "PROJECTION[\"Lambert_Conformal_Conic\"],"
    "PARAMETER[\"False_Easting\",0.0],PARAMETER[\"False_Northing\",0.0],"
    "PARAMETER[\"Central_Meridian\",10.0],"
    "PARAMETER[\"Standard_Parallel_1\",50.0],"
    "PARAMETER[\"Scale_Factor\",0.9996],"
    "PARAMETER[\"Latitude_Of_Origin\",50.0],UNIT[\"Meter\",1.0]]";

// A projected system that is not a conic, so the projection name is what sets it apart from the
// texts above.
const char *const TRANSVERSE_MERCATOR_PRJ =
    "PROJCS[\"WGS_1984_UTM_Zone_33N\",GEOGCS[\"GCS_WGS_1984\","
    "DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137.0,298.257223563]],"
    "PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]],"
    "PROJECTION[\"Transverse_Mercator\"],"
    "PARAMETER[\"False_Easting\",500000.0],"
    "PARAMETER[\"False_Northing\",0.0],"
    "PARAMETER[\"Central_Meridian\",15.0],"
    "PARAMETER[\"Scale_Factor\",0.9996],"
    "PARAMETER[\"Latitude_Of_Origin\",0.0],UNIT[\"Meter\",1.0]]";

// Longitude and latitude in degrees, with no PROJCS part and so no projection or linear unit to
// find.
const char *const GEOGRAPHIC_PRJ =
    "GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\","
    "SPHEROID[\"WGS_1984\",6378137.0,298.257223563]],"
    "PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]]";

// One table column, in the terms DBFAddNativeFieldType takes. The width is also the length to
// which WriteTable brings each stored text.
struct SeedField
{
    const char *pszName;
    char chType;
    int nWidth;
    int nDecimals;
};

struct SeedVertex
{
    double dfX;
    double dfY;
    // Handed to shapelib both as Z and as the measure M; a shape type that has neither drops it.
    double dfZ;
};

using SeedPart = std::vector<SeedVertex>;

// One record: each value is the field's exact stored text (nullptr stores
// what DBFWriteNULLAttribute writes); no parts make a null shape.
struct SeedRecord
{
    std::vector<const char *> apszValues;
    std::vector<SeedPart> asParts;
    // A deleted record still gets its shape and its values; only the table's deletion mark is
    // added.
    bool bDeleted;
};

// One data set to write. The name becomes the file name in the corpus, and a null pszPrj leaves
// the .prj absent.
struct Seed
{
    const char *pszName;
    int nSHPType;
    std::vector<SeedField> asFields;
    std::vector<SeedRecord> asRecords;
    const char *pszPrj;
};

// Reads in binary mode, since the files hold zero bytes and are joined byte for byte. A file that
// cannot be opened ends the program: each caller has just had it written.
static std::string ReadWhole(const std::string &osPath)
{
    std::string osBytes;
    FILE *fp = fopen(osPath.c_str(), "rb");
    if (fp == nullptr)
    {
        fprintf(stderr, "makeseeds: cannot read %s\n", osPath.c_str());
        exit(1);
    }
    char achBuf[4096];
    size_t nGot;
    while ((nGot = fread(achBuf, 1, sizeof(achBuf), fp)) > 0)
    {
        osBytes.append(achBuf, nGot);
    }
    fclose(fp);
    return osBytes;
}

static void WriteWhole(const std::string &osPath, const std::string &osBytes)
{
    FILE *fp = fopen(osPath.c_str(), "wb");
    // The tests run in this order on purpose: nothing touches a null fp, and fclose comes last
    // because buffered bytes may reach the disk only then, so a full disk can show up there first.
    if (fp == nullptr ||
        fwrite(osBytes.data(), 1, osBytes.size(), fp) != osBytes.size() ||
        fclose(fp) != 0)
    {
        fprintf(stderr, "makeseeds: cannot write %s\n", osPath.c_str());
        exit(1);
    }
}

// Tells the types whose records have no part table, multipoints included, from lines, polygons and
// multipatches.
static bool IsPointType(int nType)
{
    return nType == SHPT_POINT || nType == SHPT_POINTZ ||
           nType == SHPT_POINTM || nType == SHPT_MULTIPOINT ||
           nType == SHPT_MULTIPOINTZ || nType == SHPT_MULTIPOINTM;
}

// Writes one record's shape, its parts' vertices one after the other.
static void WriteShape(SHPHandle hSHP, int nType, const SeedRecord &sRecord)
{
    std::vector<int> anPartStart;
    std::vector<double> adfX;
    std::vector<double> adfY;
    std::vector<double> adfZ;
    for (const SeedPart &sPart : sRecord.asParts)
    {
        // A part starts at the number of vertices gathered before it: two parts of three vertices
        // each give the starts 0 and 3. This has to be taken before the part's own vertices are
        // added.
        anPartStart.push_back(static_cast<int>(adfX.size()));
        for (const SeedVertex &sVertex : sPart)
        {
            adfX.push_back(sVertex.dfX);
            adfY.push_back(sVertex.dfY);
            adfZ.push_back(sVertex.dfZ);
        }
    }
    SHPObject *psShape = nullptr;
    // A null shape still takes a record in the .shp and .shx, which keeps the shapes in step with
    // the table's rows.
    if (sRecord.asParts.empty())
    {
        psShape = SHPCreateObject(SHPT_NULL, -1, 0, nullptr, nullptr, 0,
                                  nullptr, nullptr, nullptr, nullptr);
    }
    else
    {
        // Point types pass no parts, yet the vertices of their parts are still handed over, so a
        // multipoint is written as one SeedPart with several vertices.
        const int nParts =
            IsPointType(nType) ? 0 : static_cast<int>(anPartStart.size());
        // The id -1 leaves the number to shapelib, and the -1 given to SHPWriteObject below
        // appends. The null part types make each part of a multipatch a plain ring. adfZ goes in
        // twice, as Z and as M: the vertex {5, 6, 7} of a measured point gets the measure 7.
        psShape =
            SHPCreateObject(nType, -1, nParts, anPartStart.data(), nullptr,
                            static_cast<int>(adfX.size()), adfX.data(),
                            adfY.data(), adfZ.data(), adfZ.data());
    }
    if (SHPWriteObject(hSHP, -1, psShape) < 0)
    {
        fprintf(stderr, "makeseeds: shapelib did not write a shape\n");
        exit(1);
    }
    SHPDestroyObject(psShape);
}

static void WriteTable(const std::string &osPath, const Seed &sSeed)
{
    DBFHandle hDBF = DBFCreate(osPath.c_str());
    if (hDBF == nullptr)
    {
        fprintf(stderr, "makeseeds: cannot create %s\n", osPath.c_str());
        exit(1);
    }
    for (const SeedField &sField : sSeed.asFields)
    {
        DBFAddNativeFieldType(hDBF, sField.pszName, sField.chType,
                              sField.nWidth, sField.nDecimals);
    }
    const int nFields = static_cast<int>(sSeed.asFields.size());
    for (size_t iRecord = 0; iRecord < sSeed.asRecords.size(); iRecord++)
    {
        const SeedRecord &sRecord = sSeed.asRecords[iRecord];
        const int nRecord = static_cast<int>(iRecord);
        // A row with fewer values than there are fields has nulls for the rest. With no fields at
        // all this loop writes nothing, so the table then has no row for the shape.
        for (int iField = 0; iField < nFields; iField++)
        {
            const size_t i = static_cast<size_t>(iField);
            const char *pszValue =
                i < sRecord.apszValues.size() ? sRecord.apszValues[i] : nullptr;
            if (pszValue == nullptr)
            {
                DBFWriteNULLAttribute(hDBF, nRecord, iField);
                continue;
            }
            // The stored text is padded with spaces to the field's width.
            std::string osValue = pszValue;
            // resize also cuts: text longer than the width loses its end. "Main St" in a field of
            // 16 gets 9 spaces after it, and an empty string becomes 16 spaces, which is not the
            // same case as nullptr.
            osValue.resize(static_cast<size_t>(sSeed.asFields[i].nWidth), ' ');
            // The direct writer stores the bytes without formatting them as a number, which is
            // what lets "*****", "1e400" or "+12x" into a numeric field.
            DBFWriteAttributeDirectly(hDBF, nRecord, iField, &osValue[0]);
        }
        if (sRecord.bDeleted)
        {
            // Marking comes after the values because shapelib marks only a record that exists, and
            // writing the values is what creates it.
            DBFMarkRecordDeleted(hDBF, nRecord, 1);
        }
    }
    DBFClose(hDBF);
}

// The data set's files as written by shapelib, .shp .shx .dbf .prj.
struct SeedFiles
{
    std::optional<std::string> aosFiles[DATASET_FILES];
};

// Writes one data set through real files and gives back their bytes. The same stem serves each
// seed in turn, so the files are removed once read and nothing is carried into the next.
static SeedFiles WriteSeed(const std::string &osWorkDir, const Seed &sSeed)
{
    const std::string osStem = osWorkDir + "/seed";
    SHPHandle hSHP = SHPCreate((osStem + ".shp").c_str(), sSeed.nSHPType);
    if (hSHP == nullptr)
    {
        fprintf(stderr, "makeseeds: cannot create %s.shp\n", osStem.c_str());
        exit(1);
    }
    for (const SeedRecord &sRecord : sSeed.asRecords)
    {
        WriteShape(hSHP, sSeed.nSHPType, sRecord);
    }
    // The close has to come before the reading below: shapelib completes the .shp header and
    // writes out the index only then.
    SHPClose(hSHP);
    WriteTable(osStem + ".dbf", sSeed);

    SeedFiles sFiles;
    // The loop leaves out the last file, the .prj, which shapelib does not write; its text comes
    // straight from the seed.
    for (int iFile = 0; iFile < DATASET_FILES - 1; iFile++)
    {
        const std::string osPath = osStem + DATASET_EXTENSIONS[iFile];
        sFiles.aosFiles[iFile] = ReadWhole(osPath);
        unlink(osPath.c_str());
    }
    if (sSeed.pszPrj != nullptr)
    {
        sFiles.aosFiles[DATASET_FILES - 1] = std::string(sSeed.pszPrj);
    }
    return sFiles;
}

static void PutSeed(const std::string &osOutDir, const std::string &osName,
                    const SeedFiles &sFiles)
{
    WriteWhole(osOutDir + "/" + osName, JoinDataset(sFiles.aosFiles));
}

// Stores a 32-bit big-endian value, as the shape file's headers hold them.
static void PutBigEndian32(std::string &osBytes, size_t iOffset,
                           uint32_t nValue)
{
    // Overwrites four bytes in place, the highest first: 0x7FFFFFFF is stored as 7F FF FF FF. The
    // string must already reach to iOffset + 4, for it is not lengthened.
    for (int iByte = 0; iByte < 4; iByte++)
    {
        osBytes[iOffset + static_cast<size_t>(iByte)] =
            static_cast<char>((nValue >> (8 * (3 - iByte))) & 0xFF);
    }
}

// The field list that every kind of value goes through.
static std::vector<SeedField> AllFieldTypes()
{
    // The values of the field-types-and-nulls seed match this list by position, so a field added
    // or moved here means changing its rows too. WIDE holds 30 digits, more than a 64-bit integer
    // or a double can keep exactly, and EXPO is wide enough for exponent forms.
    return {{"NAME", 'C', 12, 0},  {"COUNT", 'N', 6, 0}, {"LENGTH", 'N', 12, 3},
            {"RATIO", 'F', 10, 4}, {"BUILT", 'D', 8, 0}, {"OPEN", 'L', 1, 0},
            {"NOTE", 'M', 10, 0},  {"WIDE", 'N', 30, 0}, {"EXPO", 'N', 20, 0}};
}

// Builds the descriptions only; nothing is written until main passes them to WriteSeed. Names must
// differ, since a later seed would overwrite an earlier one of the same name.
static std::vector<Seed> SeedList()
{
    // Runs clockwise, as an outer ring does in a shape file, and repeats its first vertex to
    // close. The Z values differ from corner to corner, so a mixed-up order would show in the Z
    // seed.
    const SeedPart sSquare = {
        {0, 0, 1}, {0, 10, 2}, {10, 10, 3}, {10, 0, 4}, {0, 0, 1}};
    // Runs counter-clockwise, as a hole does, and lies inside the square.
    const SeedPart sHole = {
        {2, 2, 0}, {4, 2, 0}, {4, 4, 0}, {2, 4, 0}, {2, 2, 0}};
    const SeedPart sFeetLine = {{3100000.5, 1200000.25, 0},
                                {3105000.0, 1210000.0, 0},
                                {3110000.75, 1215000.5, 0}};
    const SeedPart sMetreLine = {
        {-100000, 50000, 0}, {0, 0, 0}, {250000.125, -75000.5, 0}};
    const std::vector<SeedField> asNameOnly = {{"NAME", 'C', 20, 0}};

    std::vector<Seed> asSeeds;
    asSeeds.push_back(
        {"point-lambert-feet",
         SHPT_POINT,
         {{"NAME", 'C', 16, 0}, {"ID", 'N', 5, 0}, {"LEN", 'N', 10, 2}},
         {{{"Main St", "1", "12.50"}, {{{3100000, 1200000, 0}}}, false},
          {{"Oak & \"Elm\"", "-22", "*****"}, {{{3200000, 1100000, 0}}}, false},
          {{"  padded  ", "", ""}, {{{2900000.5, 900000.5, 0}}}, false}},
         LAMBERT_FEET_PRJ});
    // main looks this seed up by name as the base of the damaged sets and the archives. Its first
    // record has two parts and six vertices, and PutDamaged's offsets need a shape type with a
    // part count. The last record is a line of one vertex, which has no length.
    asSeeds.push_back({"arc-two-parts-lambert-metres",
                       SHPT_ARC,
                       asNameOnly,
                       {{{"first"}, {sMetreLine, sFeetLine}, false},
                        {{"second"}, {sMetreLine}, false},
                        {{"single vertex"}, {{{1, 1, 0}}}, false}},
                       LAMBERT_METRES_PRJ});
    asSeeds.push_back({"arc-lambert-south",
                       SHPT_ARC,
                       asNameOnly,
                       {{{"south"}, {sMetreLine}, false}},
                       LAMBERT_SOUTH_PRJ});
    // The second record is a lone counter-clockwise ring, a hole with no outer ring around it.
    asSeeds.push_back({"polygon-two-rings",
                       SHPT_POLYGON,
                       {{"NAME", 'C', 10, 0}, {"AREA", 'N', 12, 4}},
                       {{{"Park", "100.0000"}, {sSquare, sHole}, false},
                        {{"Hole", "4"}, {sHole}, false}},
                       nullptr});
    asSeeds.push_back({"polygon-z-transverse-mercator",
                       SHPT_POLYGONZ,
                       asNameOnly,
                       {{{"zed"}, {sSquare}, false}},
                       TRANSVERSE_MERCATOR_PRJ});
    asSeeds.push_back({"polygon-lambert-one-parallel",
                       SHPT_POLYGON,
                       asNameOnly,
                       {{{"one"}, {sSquare}, false}},
                       LAMBERT_ONE_PARALLEL_PRJ});
    // The accented letters are single Latin-1 bytes, not valid UTF-8. The other row starts its
    // text with a tab and has "*" for a number.
    asSeeds.push_back(
        {"multipoint-geographic",
         SHPT_MULTIPOINT,
         {{"CITY", 'C', 24, 0}, {"POP", 'N', 9, 0}},
         {{{"M\xe9xico \xedo\xf3", "8918653"},
           {{{-99.13, 19.43, 0}, {-98.2, 19.0, 0}, {-100.3, 25.67, 0}}},
           false},
          {{"\tTab", "*"}, {{{10, 20, 0}}}, false}},
         GEOGRAPHIC_PRJ});
    asSeeds.push_back({"arc-z-point-m-lambert-metres",
                       SHPT_ARCZ,
                       asNameOnly,
                       {{{"zline"}, {sMetreLine}, false}},
                       LAMBERT_METRES_PRJ});
    asSeeds.push_back({"point-m",
                       SHPT_POINTM,
                       asNameOnly,
                       {{{"m"}, {{{5, 6, 7}}}, false}},
                       nullptr});
    // Two null shapes come before a real one, the second with null attributes as well, so shape
    // and row numbers have to stay matched across the gaps.
    asSeeds.push_back({"null-shapes",
                       SHPT_POLYGON,
                       {{"NAME", 'C', 8, 0}, {"N", 'N', 4, 0}},
                       {{{"empty", "1"}, {}, false},
                        {{nullptr, nullptr}, {}, false},
                        {{"ring", "3"}, {sSquare}, false}},
                       nullptr});
    // The rows are, in order: ordinary values, null markers spelled out as text, blanks, nulls
    // written by shapelib, a deleted row, and malformed text. In the last, "0x1F" and "inf" are
    // forms that strtod accepts though they are not plain decimals, and "2000" is too short for a
    // date.
    asSeeds.push_back(
        {"field-types-and-nulls",
         SHPT_POINT,
         AllFieldTypes(),
         {{{"text", "42", "-3.142", "1.5e3", "19991231", "T", "12",
            "123456789012345678901234567890", "1e300"},
           {{{1, 2, 0}}},
           false},
          {{"", "*", "******", "**********", "00000000", "?", "", "*", "1e400"},
           {{{3, 4, 0}}},
           false},
          {{"   ", "      ", "   ", "  ", "        ", " ", " ", "   -0",
            "-1.9e1"},
           {{{5, 6, 0}}},
           false},
          {{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
            nullptr, nullptr},
           {{{7, 8, 0}}},
           false},
          {{"deleted", "7", "7.000", "7.0", "20000101", "F", "", "7", "7"},
           {{{9, 10, 0}}},
           true},
          {{"abc", "+12x", ".5", "-.", "2000", "y", "m", "0x1F", "inf"},
           {{{11, 12, 0}}},
           false}},
         LAMBERT_FEET_PRJ});

    // A polygon ring long enough for several pair-line breaks.
    SeedPart sLongRing;
    // The 11 points lie on one straight line, from (100000, 200000) to (110000, 195000), so the
    // closed ring has 12 vertices and encloses no area.
    for (int i = 0; i < 11; i++)
    {
        sLongRing.push_back({100000.0 + 1000 * i, 200000.0 - 500 * i, 0});
    }
    sLongRing.push_back(sLongRing.front());
    asSeeds.push_back(
        {"polygon-long-ring-lambert-metres",
         SHPT_POLYGON,
         {{"NAME", 'C', 254, 0}},
         {{{"a long string field of the greatest width"}, {sLongRing}, false}},
         LAMBERT_METRES_PRJ});
    asSeeds.push_back({"multipatch",
                       SHPT_MULTIPATCH,
                       asNameOnly,
                       {{{"patch"}, {sSquare, sHole}, false}},
                       LAMBERT_METRES_PRJ});

    // A document larger than the writer's buffer: every value of 1e308
    // gives a line of over 300 digits.
    Seed sBig = {"document-beyond-buffer", SHPT_POINT, {}, {}, nullptr};
    static const char *const apszNames[] = {"A", "B", "C", "D", "E",
                                            "F", "G", "H", "I", "J"};
    // Each letter names two fields, one N and one F, so the table has 20 fields and duplicate
    // names as well.
    for (const char *pszName : apszNames)
    {
        sBig.asFields.push_back({pszName, 'N', 5, 0});
        sBig.asFields.push_back({pszName, 'F', 5, 2});
    }
    for (int i = 0; i < 60; i++)
    {
        SeedRecord sRecord = {{}, {{{1.0 * i, 2.0 * i, 0}}}, false};
        // The fields must be complete by now, for their number sets how many values a row gets. 60
        // rows of 20 values make 1200 numbers, over 360,000 digits when written out in full.
        // "1e308" just fills the width of 5.
        sRecord.apszValues.assign(sBig.asFields.size(), "1e308");
        sBig.asRecords.push_back(sRecord);
    }
    asSeeds.push_back(sBig);
    asSeeds.push_back(
        {"no-records", SHPT_ARC, asNameOnly, {}, LAMBERT_FEET_PRJ});
    asSeeds.push_back(
        {"no-fields", SHPT_POINT, {}, {{{}, {{{1, 1, 0}}}, false}}, nullptr});
    return asSeeds;
}

// Damaged variants of a good data set, each with the fault it carries.
static int PutDamaged(const std::string &osOutDir, const SeedFiles &sGood)
{
    // Positions in aosFiles, in the order of DATASET_EXTENSIONS. Each variant starts from a fresh
    // copy of sGood, so no fault is carried over from the one before.
    const int SHP = 0;
    const int SHX = 1;
    const int DBF = 2;

    SeedFiles sFiles = sGood;
    sFiles.aosFiles[SHX].reset();
    PutSeed(osOutDir, "damaged-no-index", sFiles);

    sFiles = sGood;
    sFiles.aosFiles[DBF].reset();
    PutSeed(osOutDir, "damaged-no-table", sFiles);

    sFiles = sGood;
    // The last record ends with its only vertex, 16 bytes of X and Y, so the cut takes all of Y
    // and two bytes of X. The length in the file's header stays as it was.
    sFiles.aosFiles[SHP]->resize(sFiles.aosFiles[SHP]->size() - 10);
    PutSeed(osOutDir, "damaged-short-shapes", sFiles);

    sFiles = sGood;
    // A row takes 21 bytes, the deletion flag and the 20 of NAME, so the cut falls inside the last
    // of the three rows.
    sFiles.aosFiles[DBF]->resize(sFiles.aosFiles[DBF]->size() - 20);
    PutSeed(osOutDir, "damaged-short-table", sFiles);

    // The index claims a record more than there is.
    sFiles = sGood;
    std::string &osIndex = *sFiles.aosFiles[SHX];
    // Shape files count lengths in 16-bit words. Three entries after the 100-byte header make 124
    // bytes or 62 words, and the 4 added are the 8 bytes appended below, giving 66 for the length
    // at byte 24.
    const uint32_t nWords = static_cast<uint32_t>(osIndex.size() / 2 + 4);
    PutBigEndian32(osIndex, 24, nWords);
    // The entry points at word 50, byte 100, where the first record begins, with a length of 16
    // words. The explicit 8 is needed because the text starts with a zero byte.
    osIndex.append("\0\0\0\x32\0\0\0\x10", 8);
    PutSeed(osOutDir, "damaged-index-extra-entry", sFiles);

    // The first record's content length is far beyond the file.
    sFiles = sGood;
    // The first record follows the 100-byte header: its number is at 100 and its content length at
    // 104.
    PutBigEndian32(*sFiles.aosFiles[SHP], 104, 0x7FFFFFFF);
    PutSeed(osOutDir, "damaged-record-length", sFiles);

    // The first record's part count is far beyond its record.
    sFiles = sGood;
    std::string &osShapes = *sFiles.aosFiles[SHP];
    // Past the file header and the 8-byte record header, the content has a 4-byte type and a
    // 32-byte box before the part count. This is the low byte of a little-endian number, so 2
    // parts become 127, whose starts alone would take 508 bytes of a 148-byte record.
    osShapes[100 + 8 + 36] = '\x7F';
    PutSeed(osOutDir, "damaged-part-count", sFiles);

    // The table claims one record more than its shapes.
    sFiles = sGood;
    (*sFiles.aosFiles[DBF])[4] =
        static_cast<char>((*sFiles.aosFiles[DBF])[4] + 1);
    // Byte 4 is the low byte of the table's little-endian row count, so 3 has become 4.
    PutSeed(osOutDir, "damaged-record-count", sFiles);

    // The second record's entry points at a record header of content
    // length 0 that ends the file: the library's read comes back 8 bytes
    // short, and it parses what it was not given.
    sFiles = sGood;
    std::string &osEnd = *sFiles.aosFiles[SHP];
    // Taken before the 8 bytes are added, so it is the word offset of the new header: 432 bytes
    // give 216.
    const uint32_t nEndWords = static_cast<uint32_t>(osEnd.size() / 2);
    osEnd.append(8, '\0');
    PutBigEndian32(osEnd, osEnd.size() - 8, 9);
    // Index entries are 8 bytes long, offset then length, so the second one begins at 108. Its
    // length of 4 words promises 8 bytes of content that the file does not have.
    PutBigEndian32(*sFiles.aosFiles[SHX], 100 + 8, nEndWords);
    PutBigEndian32(*sFiles.aosFiles[SHX], 100 + 8 + 4, 4);
    PutSeed(osOutDir, "damaged-entry-at-file-end", sFiles);
    // The number of PutSeed calls above, which main adds to its total; a new variant must raise
    // it.
    return 9;
}

// Writes the data set as zip archives made by Info-ZIP's zip: stored,
// deflated, zip64, in a subfolder beside a second set, and encrypted; the
// number written. None when zip is not there.
static int PutArchives(const std::string &osOutDir,
                       const std::string &osWorkDir, const SeedFiles &sFiles)
{
    const std::string osSets = osWorkDir + "/zipped";
    mkdir(osSets.c_str(), 0700);
    mkdir((osSets + "/sub").c_str(), 0700);
    for (int iFile = 0; iFile < DATASET_FILES; iFile++)
    {
        // An absent file is left out of both folders. The copy in sub has the same names, so the
        // zip-two-sets archive holds two sets that differ only in their folder.
        if (sFiles.aosFiles[iFile])
        {
            WriteWhole(osSets + "/in" + DATASET_EXTENSIONS[iFile],
                       *sFiles.aosFiles[iFile]);
            WriteWhole(osSets + "/sub/in" + DATASET_EXTENSIONS[iFile],
                       *sFiles.aosFiles[iFile]);
        }
    }
    const struct
    {
        const char *pszName;
        const char *pszArguments;
    } asArchives[] = {
        {"zip-stored", "-0 a.zip in.*"},
        {"zip-deflated", "-6 a.zip in.*"},
        {"zip-zip64", "-fz -1 a.zip in.*"},
        {"zip-subfolder", "-r a.zip sub"},
        {"zip-two-sets", "-r a.zip in.* sub"},
        {"zip-encrypted", "-P pw a.zip in.*"},
    };
    int nPut = 0;
    for (const auto &sArchive : asArchives)
    {
        // The old a.zip goes first because zip adds to an archive that exists, which would mix one
        // variant's entries into the next. The pattern in.* is left to the shell and matches
        // neither a.zip nor sub.
        const std::string osCommand = "cd '" + osSets +
                                      "' && rm -f a.zip && zip -q -X " +
                                      sArchive.pszArguments + " >/dev/null";
        if (system(osCommand.c_str()) != 0)
        {
            fprintf(stderr, "makeseeds: zip failed; no %s seed\n",
                    sArchive.pszName);
            continue;
        }
        // An archive is stored as it is, without JoinDataset's lengths: IsArchiveInput knows it by
        // its first four bytes.
        WriteWhole(osOutDir + "/" + sArchive.pszName,
                   ReadWhole(osSets + "/a.zip"));
        nPut++;
    }
    return nPut;
}

// Called by nftw for each entry; a result other than 0 ends the walk, so a failed removal leaves
// the rest in place.
static int RemoveEntry(const char *pszPath, const struct stat *, int,
                       struct FTW *)
{
    return remove(pszPath);
}

int main(int argc, char **argv)
{
    if (argc != 2)
    {
        fprintf(stderr, "usage: makeseeds DIR\n");
        return 1;
    }
    const std::string osOutDir = argv[1];
    // A directory that is already there is accepted, so seeds can be added to a corpus; files with
    // the same names are overwritten.
    if (mkdir(osOutDir.c_str(), 0777) != 0 && errno != EEXIST)
    {
        perror(osOutDir.c_str());
        return 1;
    }
    const char *pszTmp = getenv("TMPDIR");
    std::string osWorkDir =
        std::string(pszTmp != nullptr && pszTmp[0] != '\0' ? pszTmp : "/tmp") +
        "/lyrdump-seeds-XXXXXX";
    // mkdtemp replaces the six X's in the string itself, so osWorkDir holds the real path from
    // here on.
    if (mkdtemp(&osWorkDir[0]) == nullptr)
    {
        perror(osWorkDir.c_str());
        return 1;
    }

    int nSeeds = 0;
    SeedFiles sBase;
    for (const Seed &sSeed : SeedList())
    {
        const SeedFiles sFiles = WriteSeed(osWorkDir, sSeed);
        PutSeed(osOutDir, sSeed.pszName, sFiles);
        nSeeds++;
        // If no seed had this name, sBase would hold no files and PutDamaged would have nothing to
        // alter, so a rename in SeedList has to be made here too.
        if (strcmp(sSeed.pszName, "arc-two-parts-lambert-metres") == 0)
        {
            sBase = sFiles;
        }
    }
    nSeeds += PutDamaged(osOutDir, sBase);
    nSeeds += PutArchives(osOutDir, osWorkDir, sBase);
    // FTW_DEPTH visits what a directory holds before the directory, which remove can delete only
    // when empty. FTW_PHYS keeps the walk from following symbolic links out of the tree.
    nftw(osWorkDir.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    printf("makeseeds: %d seeds in %s\n", nSeeds, osOutDir.c_str());
    return 0;
}
