#include "attrvalue.h"
#include "check.h"
#include "datafiles.h"
#include "layerdoc.h"
#include "projection.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <shapefil.h>
#include <string>
#include <vector>

// The usage text of --help.
const char *const USAGE_TEXT =
    "Usage: lyrdump DATASET\n"
    "Writes the layer document of a shapefile data set to standard output.\n"
    "DATASET is the path of any of the data set's files, such as roads.shp:\n"
    "everything from its last \".\" is replaced to name the .dbf, .shp and\n"
    ".prj files.\n"
    "\n"
    "  -h, --help     show this text and exit\n"
    "      --version  show the version and exit\n";

// Records whose faults are named one by one; the rest are only counted.
constexpr int MAX_RECORD_MESSAGES = 10;

// One field of the table, as every record writes it.
struct FieldInfo
{
    char col[12];
    std::string_view sName;
    char chType;
    DBFFieldType eKind;
    int nOffset;
    int nWidth;
};

// The data set's open files, closed in this order however the run ends.
struct OpenFiles
{
    DBFHandle hDBF = nullptr;
    SHPHandle hSHP = nullptr;
    ~OpenFiles()
    {
        if (hDBF != nullptr)
        {
            DBFClose(hDBF);
        }
        if (hSHP != nullptr)
        {
            SHPClose(hSHP);
        }
    }
};

// Reads each field's name, type letter and place in the record once.
static std::vector<FieldInfo> ReadFields(DBFHandle hDBF)
{
    std::vector<FieldInfo> asFields(
        static_cast<size_t>(DBFGetFieldCount(hDBF)));
    for (size_t iField = 0; iField < asFields.size(); iField++)
    {
        FieldInfo &sField = asFields[iField];
        int nWidth = 0;
        int nDecimals = 0;
        DBFGetFieldInfo(hDBF, static_cast<int>(iField), sField.col, &nWidth,
                        &nDecimals);
        sField.sName = std::string_view(sField.col);
        sField.chType = DBFGetNativeFieldType(hDBF, static_cast<int>(iField));
        sField.eKind = FieldKind(sField.chType, nDecimals);
        sField.nOffset = hDBF->panFieldOffset[iField];
        sField.nWidth = std::max(0, hDBF->panFieldSize[iField]);
    }
    return asFields;
}

// Writes the attribute lines of one record; false if it could not be read.
static bool WriteAttributes(DocWriter &doc, DBFHandle hDBF,
                            const std::vector<FieldInfo> &asFields, int iRecord,
                            std::vector<char> &achValue)
{
    const char *pachRecord = DBFReadTuple(hDBF, iRecord);
    if (pachRecord == nullptr)
    {
        return false;
    }
    for (const FieldInfo &sField : asFields)
    {
        const std::string_view sValue = StoredText(
            pachRecord + sField.nOffset, static_cast<size_t>(sField.nWidth));
        if (sField.eKind == FTLogical || IsNullValue(sField.chType, sValue))
        {
            continue;
        }
        if (sField.eKind == FTString)
        {
            // Cleaned in a copy: the record buffer is the library's.
            const std::string_view sTrimmed = TrimSpaces(sValue);
            memcpy(achValue.data(), sTrimmed.data(), sTrimmed.size());
            achValue[sTrimmed.size()] = '\0';
            WriteStringLine(
                doc, sField.sName,
                std::string_view(CleanText(achValue.data()), sTrimmed.size()));
        }
        else if (sField.eKind == FTInteger)
        {
            char achDigits[INTEGER_TEXT_SIZE];
            const size_t nDigits = IntegerText(sValue, achDigits);
            WriteIntegerLine(doc, sField.sName,
                             std::string_view(achDigits, nDigits));
        }
        else
        {
            WriteRealLine(doc, sField.sName, RealValue(sValue));
        }
    }
    return true;
}

// Writes the geometry of one record, converting each vertex it writes; an
// unreadable shape is written as one without vertices.
static void WriteGeometry(DocWriter &doc, SHPObject *psShape,
                          const Projection &conv)
{
    if (psShape == nullptr)
    {
        WriteEmptyRecordEnd(doc);
        return;
    }
    // A shape of several parts gives its first part only; a second part
    // starting outside the vertices is held within them.
    int nVertices = psShape->nVertices;
    if (psShape->nParts > 1)
    {
        const int iSecond = psShape->panPartStart[1];
        nVertices =
            iSecond < 0 ? 0 : (iSecond < nVertices ? iSecond : nVertices);
    }
    double *padfX = psShape->padfX;
    double *padfY = psShape->padfY;
    if (psShape->nSHPType == SHPT_POLYGON)
    {
        WritePolygonOpening(doc);
        for (int k = 0; k < nVertices; k++)
        {
            conv.Convert(&padfX[k], &padfY[k]);
            WritePair(doc, padfX[k], padfY[k], k + 1);
        }
        WritePolygonClosing(doc);
        return;
    }
    if (nVertices >= 2)
    {
        const int iLast = nVertices - 1;
        conv.Convert(&padfX[0], &padfY[0]);
        conv.Convert(&padfX[iLast], &padfY[iLast]);
        WriteEndPoints(doc, padfX[0], padfY[0], padfX[iLast], padfY[iLast]);
    }
    WriteEmptyRecordEnd(doc);
}

// Names a record that could not be read in full, up to the message limit.
static void ReportRecord(int &nUnreadable, int iRecord, const char *pszWhat)
{
    nUnreadable++;
    if (nUnreadable <= MAX_RECORD_MESSAGES)
    {
        fprintf(stderr, "Unreadable %s in record %d\n", pszWhat, iRecord);
    }
}

// Writes one record's element; a record that cannot be read in full is still
// written, with what could be read, and reported.
static void WriteRecord(DocWriter &doc, const OpenFiles &files,
                        const std::vector<FieldInfo> &asFields,
                        const Projection &conv, int iRecord,
                        std::vector<char> &achValue, int &nUnreadable)
{
    WriteRecordOpening(doc);
    const bool bAttributes =
        WriteAttributes(doc, files.hDBF, asFields, iRecord, achValue);
    SHPObject *psShape = SHPReadObject(files.hSHP, iRecord);
    if (psShape != nullptr && !ShapeFitsRecord(files.hSHP, iRecord, psShape))
    {
        SHPDestroyObject(psShape);
        psShape = nullptr;
    }
    WriteGeometry(doc, psShape, conv);
    if (psShape != nullptr)
    {
        SHPDestroyObject(psShape);
    }
    if (!bAttributes)
    {
        ReportRecord(nUnreadable, iRecord, "attributes");
    }
    else if (psShape == nullptr)
    {
        ReportRecord(nUnreadable, iRecord, "shape");
    }
}

int main(int argc, char **argv)
{
    Projection conv;
    Check(argc > 1, "lyrdump xbase_file\n");
    std::string osPath = argv[1];
    // These have no ".", so no data set path can mean them.
    if (osPath == "--help" || osPath == "-h")
    {
        fputs(USAGE_TEXT, stdout);
        Check(fflush(stdout) == 0, "Failed to write to standard output\n");
        return 0;
    }
    if (osPath == "--version")
    {
        fputs("lyrdump " LYRDUMP_VERSION "\n", stdout);
        Check(fflush(stdout) == 0, "Failed to write to standard output\n");
        return 0;
    }

    // Only the last "." counts, even in a directory name.
    const size_t iDot = osPath.rfind('.');
    Check(iDot != std::string::npos, "File name doesnt have an extention");
    const std::string osBase = osPath.substr(0, iDot);

    SAHooks sHooks;
    SetupReadHooks(&sHooks);
    OpenFiles files;
    osPath = osBase + ".dbf";
    files.hDBF = DBFOpenLL(osPath.c_str(), "rb", &sHooks);
    CheckOpenedFiles();
    Check(files.hDBF != nullptr, "Failed to open DBF file");
    Check(DBFGetFieldCount(files.hDBF) > 0,
          "There are no fields in this table!\n");

    CheckIndexCount(osBase);
    osPath = osBase + ".shp";
    files.hSHP = SHPOpenLL(osPath.c_str(), "rb", &sHooks);
    CheckOpenedFiles();
    Check(files.hSHP != nullptr, "Failed to open SHP file");
    SHPSetFastModeReadObject(files.hSHP, 1);

    conv.Load(osPath);

    const int nRecords = DBFGetRecordCount(files.hDBF);
    int shpRecs = 0;
    int nShapeType = 0;
    double adfMinBound[4];
    double adfMaxBound[4];
    SHPGetInfo(files.hSHP, &shpRecs, &nShapeType, adfMinBound, adfMaxBound);
    Check(nRecords == shpRecs,
          "Number of DBF records doesn't match number of SHP records");
    CheckTableSize(files.hDBF);
    CheckIndexTotal(files.hSHP);
    const std::vector<FieldInfo> asFields = ReadFields(files.hDBF);
    // Room for the widest value: some writers give text fields more than 255
    // bytes.
    size_t nMaxWidth = 0;
    for (const FieldInfo &sField : asFields)
    {
        nMaxWidth = std::max(nMaxWidth, static_cast<size_t>(sField.nWidth));
    }
    std::vector<char> achValue(nMaxWidth + 1);

    // Every check that can stop the run before the document is made above
    // this line.
    static DocWriter doc;
    InitDocWriter(doc, stdout);
    int nUnreadable = 0;
    WriteLayerOpening(doc);
    for (int iRecord = 0; iRecord < nRecords && !doc.bFailed; iRecord++)
    {
        WriteRecord(doc, files, asFields, conv, iRecord, achValue, nUnreadable);
    }
    WriteLayerClosing(doc);
    const bool bWritten = FlushDoc(doc);

    if (HeldLibraryMessages() > 0)
    {
        fprintf(stderr, "(%d more messages from the shapefile library)\n",
                HeldLibraryMessages());
    }
    Check(bWritten, "Failed to write to standard output\n");
    const std::string osUnreadable =
        std::to_string(nUnreadable) + " records could not be read in full\n";
    Check(nUnreadable == 0, osUnreadable.c_str());
    return 0;
}
