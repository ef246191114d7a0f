/*
 * Builds small shapefile layers for the tests inside a temporary directory that goes away with its
 * TempDir. A TinyLayer only gathers fields and records in memory; Write then turns them into
 * files, shapes and table through shapelib and the projection as plain text. WriteManyPoints takes
 * another path and assembles the bytes of all three files itself, using the byte-order helpers.
 * The remaining functions read, split or alter files and text. Most failures are reported with
 * ADD_FAILURE, which fails the test but lets it run on, so callers get control back either way.
 */
#include "tinylayer.h"

#include <gtest/gtest.h>
#include <shapefil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <unistd.h>

// mkdtemp fills in the six X's in place, so it needs a writable string. osPath is set only once
// the directory exists; the destructor takes an empty path to mean that there is nothing to
// remove.
TempDir::TempDir()
{
    const char *pszBase = getenv("TMPDIR");
    // An empty TMPDIR counts as unset, as the template would otherwise lie directly under the root
    // directory.
    if (pszBase == nullptr || pszBase[0] == '\0')
    {
        pszBase = "/tmp";
    }
    std::string osTemplate = std::string(pszBase) + "/lyrdump-test-XXXXXX";
    if (mkdtemp(&osTemplate[0]) == nullptr)
    {
        ADD_FAILURE() << "cannot make a directory from " << osTemplate;
        return;
    }
    osPath = osTemplate;
}

// Removes one entry of the tree; nftw visits the contents first.
static int RemoveEntry(const char *pszPath, const struct stat *, int,
                       struct FTW *)
{
    // remove deletes files and empty directories alike. A nonzero result ends the walk, leaving
    // the rest of the tree in place.
    return remove(pszPath);
}

TempDir::~TempDir()
{
    if (!osPath.empty())
    {
        // FTW_DEPTH is needed because a directory can be removed only after its contents; FTW_PHYS
        // keeps the walk from following symbolic links out of the tree. At most 16 directories are
        // held open at once.
        nftw(osPath.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
}

const std::string &TempDir::Path() const
{
    return osPath;
}

TinyLayer::TinyLayer(int nSHPTypeIn, std::vector<TinyField> aoFieldsIn)
    : nSHPType(nSHPTypeIn), aoFields(std::move(aoFieldsIn))
{
}

// Values are in field order, and one without content is stored as NULL. A record without parts
// gets a null shape. The number of values is not checked until WriteTable.
void TinyLayer::AddRecord(std::vector<std::optional<std::string>> aosValues,
                          std::vector<TinyPart> aoParts)
{
    aoRecords.push_back({std::move(aosValues), std::move(aoParts), false});
}

void TinyLayer::MarkDeleted(int iRecord)
{
    // Only the table carries the mark: the record's shape is still written. An index that was
    // never added makes at() throw.
    aoRecords.at(iRecord).bDeleted = true;
}

void TinyLayer::SetPrj(const std::string &osText)
{
    osPrj = osText;
}

std::string TinyLayer::Write(const TempDir &dir, const std::string &osBase,
                             const TinyWriteOptions &options) const
{
    const std::string osStem = dir.Path() + "/" + osBase;
    WriteShapes(osStem + ".shp", options);
    WriteTable(osStem + ".dbf", options);
    // Tests whether SetPrj was called, not whether its text is empty: an empty text still makes a
    // .prj file.
    if (osPrj)
    {
        WriteFile(osStem + ".prj", *osPrj);
    }
    return osStem + ".shp";
}

// Whether shapes of this type carry vertices but no parts.
static bool IsPointType(int nType)
{
    return nType == SHPT_POINT || nType == SHPT_POINTZ ||
           nType == SHPT_POINTM || nType == SHPT_MULTIPOINT ||
           nType == SHPT_MULTIPOINTZ || nType == SHPT_MULTIPOINTM;
}

// Writes one shape in the stored order of its parts and vertices.
static void WriteShape(SHPHandle hSHP, int nType,
                       const std::vector<TinyPart> &aoParts)
{
    std::vector<int> anPartStart;
    std::vector<double> adfX;
    std::vector<double> adfY;
    for (const TinyPart &oPart : aoParts)
    {
        // A part starts at the number of vertices gathered so far: parts of 3 and 4 points start
        // at 0 and 3.
        anPartStart.push_back(static_cast<int>(adfX.size()));
        for (const TinyPoint &oPoint : oPart)
        {
            adfX.push_back(oPoint.dfX);
            adfY.push_back(oPoint.dfY);
        }
    }
    SHPObject *psShape = nullptr;
    // A null shape still takes up a record, which keeps shape and table records in step.
    if (aoParts.empty())
    {
        psShape = SHPCreateObject(SHPT_NULL, -1, 0, nullptr, nullptr, 0,
                                  nullptr, nullptr, nullptr, nullptr);
    }
    else
    {
        // For point types the parts merely group the input; their vertices are run together and no
        // part starts are passed on.
        const int nParts =
            IsPointType(nType) ? 0 : static_cast<int>(anPartStart.size());
        psShape = SHPCreateObject(nType, -1, nParts, anPartStart.data(),
                                  nullptr, static_cast<int>(adfX.size()),
                                  adfX.data(), adfY.data(), nullptr, nullptr);
    }
    // Shape number -1 appends, so the shapes land in the order of the calls.
    if (SHPWriteObject(hSHP, -1, psShape) < 0)
    {
        ADD_FAILURE() << "shapelib did not write a shape";
    }
    SHPDestroyObject(psShape);
}

void TinyLayer::WriteShapes(const std::string &osPath,
                            const TinyWriteOptions &options) const
{
    SHPHandle hSHP = SHPCreate(osPath.c_str(), nSHPType);
    if (hSHP == nullptr)
    {
        ADD_FAILURE() << "cannot create " << osPath;
        return;
    }
    for (const Record &oRecord : aoRecords)
    {
        WriteShape(hSHP, nSHPType, oRecord.aoParts);
    }
    // These null shapes have no row in the table, unless nExtraDbfRecords adds some too.
    for (int i = 0; i < options.nExtraShpRecords; i++)
    {
        WriteShape(hSHP, nSHPType, {});
    }
    SHPClose(hSHP);
}

// Stores osText as the field's exact bytes, padded with spaces.
static void WriteRawValue(DBFHandle hDBF, int iRecord, int iField, int nWidth,
                          const std::string &osText)
{
    if (static_cast<int>(osText.size()) > nWidth)
    {
        ADD_FAILURE() << "value \"" << osText << "\" is wider than " << nWidth;
    }
    // The resize pads or cuts to exactly nWidth: at width 5, "12" gets three spaces after it.
    // Storing the text directly bypasses shapelib's number formatting, so text that is no valid
    // number can be stored too.
    std::string osPadded = osText;
    osPadded.resize(static_cast<size_t>(nWidth), ' ');
    if (!DBFWriteAttributeDirectly(hDBF, iRecord, iField, &osPadded[0]))
    {
        ADD_FAILURE() << "shapelib did not store \"" << osText << "\"";
    }
}

void TinyLayer::WriteTable(const std::string &osPath,
                           const TinyWriteOptions &options) const
{
    DBFHandle hDBF = DBFCreate(osPath.c_str());
    if (hDBF == nullptr)
    {
        ADD_FAILURE() << "cannot create " << osPath;
        return;
    }
    for (const TinyField &oField : aoFields)
    {
        if (DBFAddNativeFieldType(hDBF, oField.osName.c_str(), oField.chType,
                                  oField.nWidth, oField.nDecimals) < 0)
        {
            ADD_FAILURE() << "shapelib refused field " << oField.osName;
        }
    }
    const int nFields = static_cast<int>(aoFields.size());
    int iRecord = 0;
    for (const Record &oRecord : aoRecords)
    {
        if (static_cast<int>(oRecord.aosValues.size()) != nFields)
        {
            ADD_FAILURE() << "record " << iRecord << " has "
                          << oRecord.aosValues.size() << " values for "
                          << nFields << " fields";
        }
        for (int iField = 0; iField < nFields; iField++)
        {
            const size_t i = static_cast<size_t>(iField);
            // With 3 fields and 2 values, the third field becomes NULL; surplus values are
            // ignored. Both cases have been reported above.
            if (i < oRecord.aosValues.size() && oRecord.aosValues[i])
            {
                WriteRawValue(hDBF, iRecord, iField, aoFields[i].nWidth,
                              *oRecord.aosValues[i]);
            }
            else
            {
                DBFWriteNULLAttribute(hDBF, iRecord, iField);
            }
        }
        // The mark comes after the values because shapelib can only mark a record that exists, and
        // writing the first value creates it.
        if (oRecord.bDeleted)
        {
            DBFMarkRecordDeleted(hDBF, iRecord, 1);
        }
        iRecord++;
    }
    // Writing the first field is enough to create a blank record, so a table without fields gets
    // none.
    for (int i = 0; i < options.nExtraDbfRecords && nFields > 0; i++)
    {
        WriteRawValue(hDBF, iRecord, 0, aoFields[0].nWidth, "");
        iRecord++;
    }
    DBFClose(hDBF);
}

const char *const LAMBERT_FEET_PRJ =
    "PROJCS[\"NAD_1983_StatePlane_Colorado_North_FIPS_0501_Feet\","
    "GEOGCS[\"GCS_North_American_1983\",DATUM[\"D_North_American_1983\","
    "SPHEROID[\"GRS_1980\",6378137.0,298.257222101]],PRIMEM[\"Greenwich\","
    "0.0],UNIT[\"Degree\",0.0174532925199433]],"
    "PROJECTION[\"Lambert_Conformal_Conic\"],"
    "PARAMETER[\"False_Easting\",3000000.000316083],"
    "PARAMETER[\"False_Northing\",999999.999996],"
    "PARAMETER[\"Central_Meridian\",-105.5],"
    "PARAMETER[\"Standard_Parallel_1\",39.71666666666667],"
    "PARAMETER[\"Standard_Parallel_2\",40.78333333333333],"
    "PARAMETER[\"Latitude_Of_Origin\",39.33333333333334],"
    "UNIT[\"Foot_US\",0.3048006096012192]]";

// A final newline adds no empty line, but empty lines in between are kept: "a\n\nb\n" gives "a",
// "" and "b". Empty text gives no lines.
std::vector<std::string> SplitLines(const std::string &osText)
{
    std::vector<std::string> aosLines;
    size_t iAt = 0;
    while (iAt < osText.size())
    {
        size_t iEnd = osText.find('\n', iAt);
        if (iEnd == std::string::npos)
        {
            iEnd = osText.size();
        }
        aosLines.push_back(osText.substr(iAt, iEnd - iAt));
        iAt = iEnd + 1;
    }
    return aosLines;
}

void WriteFile(const std::string &osPath, const std::string &osBytes)
{
    FILE *fp = fopen(osPath.c_str(), "wb");
    if (fp == nullptr)
    {
        ADD_FAILURE() << "cannot write " << osPath;
        return;
    }
    if (fwrite(osBytes.data(), 1, osBytes.size(), fp) != osBytes.size())
    {
        ADD_FAILURE() << "short write to " << osPath;
    }
    fclose(fp);
}

// A file that cannot be opened reads as empty and does not fail the test, so callers cannot tell
// it from an empty file.
std::string ReadFile(const std::string &osPath)
{
    std::string osBytes;
    FILE *fp = fopen(osPath.c_str(), "rb");
    if (fp == nullptr)
    {
        return osBytes;
    }
    char achBuf[4096];
    size_t nRead = 0;
    while ((nRead = fread(achBuf, 1, sizeof(achBuf), fp)) > 0)
    {
        osBytes.append(achBuf, nRead);
    }
    fclose(fp);
    return osBytes;
}

void TruncateFile(const std::string &osPath, long nSize)
{
    if (truncate(osPath.c_str(), nSize) != 0)
    {
        ADD_FAILURE() << "cannot truncate " << osPath;
    }
}

// Mode "r+b" needs an existing file and keeps the bytes around the patch. A patch that runs past
// the end lengthens the file.
void PatchFile(const std::string &osPath, long nOffset,
               const std::string &osBytes)
{
    FILE *fp = fopen(osPath.c_str(), "r+b");
    if (fp == nullptr)
    {
        ADD_FAILURE() << "cannot open " << osPath;
        return;
    }
    if (fseek(fp, nOffset, SEEK_SET) != 0 ||
        fwrite(osBytes.data(), 1, osBytes.size(), fp) != osBytes.size())
    {
        ADD_FAILURE() << "cannot patch " << osPath;
    }
    fclose(fp);
}

// The most significant byte comes first: 9994 is 0x270A and gives 00 00 27 0A.
std::string BigEndian32(uint32_t nValue)
{
    std::string osBytes(4, '\0');
    for (int i = 0; i < 4; i++)
    {
        osBytes[static_cast<size_t>(i)] =
            static_cast<char>((nValue >> (24 - 8 * i)) & 0xFF);
    }
    return osBytes;
}

// The four bytes of nValue, least significant first.
static std::string LittleEndian32(uint32_t nValue)
{
    std::string osBytes(4, '\0');
    for (int i = 0; i < 4; i++)
    {
        osBytes[static_cast<size_t>(i)] =
            static_cast<char>((nValue >> (8 * i)) & 0xFF);
    }
    return osBytes;
}

// The eight bytes of dfValue as the shape file stores a coordinate.
static std::string LittleEndianDouble(double dfValue)
{
    // memcpy takes the bits of the double unchanged. The low half is written first, and the shifts
    // make the result independent of the host's byte order.
    uint64_t nBits = 0;
    memcpy(&nBits, &dfValue, sizeof(nBits));
    return LittleEndian32(static_cast<uint32_t>(nBits)) +
           LittleEndian32(static_cast<uint32_t>(nBits >> 32));
}

// The 100-byte header of a shape file or index of nBytes, for points in
// the box 0..nRecords.
static std::string PointHeader(uint32_t nBytes, int nRecords)
{
    // The length is stored in 16-bit words, hence the halving, and the two byte orders are mixed
    // within the header. These fields take 36 bytes, the box 32 and the closing zeros 32, which
    // makes 100.
    std::string osHeader = BigEndian32(9994) + std::string(20, '\0') +
                           BigEndian32(nBytes / 2) + LittleEndian32(1000) +
                           LittleEndian32(SHPT_POINT);
    osHeader += LittleEndianDouble(0) + LittleEndianDouble(0) +
                LittleEndianDouble(nRecords) + LittleEndianDouble(nRecords);
    return osHeader + std::string(32, '\0');
}

// Record i is the point (i, nRecords - i) with ID i. nRecords must not be negative, and IDs must
// fit in 7 digits, or the table rows would outgrow their declared length.
std::string WriteManyPoints(const TempDir &dir, const std::string &osBase,
                            int nRecords)
{
    const std::string osStem = dir.Path() + "/" + osBase;
    const size_t nCount = static_cast<size_t>(nRecords);
    // A point record takes 28 bytes, 8 of record header and 20 of content, and its index entry 8.
    // The headers come first and hold the final sizes, so these must match what the loop appends.
    std::string osShp =
        PointHeader(100 + 28 * static_cast<uint32_t>(nCount), nRecords);
    std::string osShx =
        PointHeader(100 + 8 * static_cast<uint32_t>(nCount), nRecords);
    osShp.reserve(100 + 28 * nCount);
    osShx.reserve(100 + 8 * nCount);
    // One field, ID N(7,0).
    std::string osDbf(32, '\0');
    osDbf[0] = 3;
    osDbf.replace(4, 4, LittleEndian32(static_cast<uint32_t>(nRecords)));
    // The table header is 32 bytes, one field descriptor of 32 and the "\r", 65 in all. A row is 8
    // bytes: the deletion flag and 7 digits.
    osDbf[8] = 65;
    osDbf[10] = 8;
    std::string osField(32, '\0');
    osField.replace(0, 2, "ID");
    osField[11] = 'N';
    osField[16] = 7;
    osDbf += osField + "\r";
    osDbf.reserve(osDbf.size() + 8 * nCount + 1);
    char achValue[16];
    for (int i = 0; i < nRecords; i++)
    {
        // Offsets and lengths are in 16-bit words: record 0 at byte 100 is stored as 50, record 1
        // at byte 128 as 64, and the 20 content bytes as 10.
        const uint32_t nOffset = 100 + 28 * static_cast<uint32_t>(i);
        osShx += BigEndian32(nOffset / 2) + BigEndian32(10);
        osShp += BigEndian32(static_cast<uint32_t>(i) + 1) + BigEndian32(10) +
                 LittleEndian32(SHPT_POINT) + LittleEndianDouble(i) +
                 LittleEndianDouble(nRecords - i);
        // The leading space is the flag of a row that is not deleted; for 42 it is followed by
        // five spaces of padding and the digits.
        snprintf(achValue, sizeof(achValue), " %7d", i);
        osDbf += achValue;
    }
    osDbf += "\x1a";
    WriteFile(osStem + ".shp", osShp);
    WriteFile(osStem + ".shx", osShx);
    WriteFile(osStem + ".dbf", osDbf);
    return osStem + ".shp";
}
