#include "record.h"

#include "attrvalue.h"
#include "progress.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

std::vector<FieldInfo> ReadFields(DBFHandle hDBF)
{
    std::vector<FieldInfo> asFields(
        static_cast<size_t>(DBFGetFieldCount(hDBF)));
    for (size_t iField = 0; iField < asFields.size(); iField++)
    {
        FieldInfo &sField = asFields[iField];
        // Room for the 11 characters shapelib can give a field name, and the terminator.
        char col[12] = {};
        int nWidth = 0;
        int nDecimals = 0;
        DBFGetFieldInfo(hDBF, static_cast<int>(iField), col, &nWidth,
                        &nDecimals);
        sField.osName = col;
        sField.chType = DBFGetNativeFieldType(hDBF, static_cast<int>(iField));
        sField.eKind = FieldKind(sField.chType, nDecimals);
        sField.nOffset = hDBF->panFieldOffset[iField];
        // A negative size is held at 0, since the width is later cast to size_t, where -1 would
        // become a huge length.
        sField.nWidth = std::max(0, hDBF->panFieldSize[iField]);
    }
    return asFields;
}

TextThread::TextThread(const TextSetup &textIn)
    : text(textIn), decoder(textIn.sPage)
{
    if (text.eMode == TextMode::ASCII)
    {
        poAscii = std::make_unique<AsciiThread>(text.translit);
    }
}

bool ConvertText(TextThread &thread, std::string_view sBytes,
                 std::string &osOut)
{
    if (thread.poAscii == nullptr)
    {
        return thread.decoder.Decode(sBytes, osOut);
    }
    const bool bClean = thread.decoder.Decode(sBytes, thread.osDecoded);
    thread.poAscii->ToAscii(thread.osDecoded, osOut);
    return bClean;
}

void DecodeFieldNames(std::vector<FieldInfo> &asFields, const TextSetup &text)
{
    TextThread thread(text);
    for (FieldInfo &sField : asFields)
    {
        std::string osName;
        ConvertText(thread, sField.osName, osName);
        sField.osName = osName;
    }
}

const TextSetup *SetUpText(TextSetup &text, TextMode eMode,
                           const std::string &osEncoding, DBFHandle hDBF,
                           std::vector<FieldInfo> &asFields)
{
    if (eMode == TextMode::BYTES)
    {
        return nullptr;
    }
    text.eMode = eMode;
    text.sPage = FindCodePage(osEncoding, hDBF);
    if (eMode == TextMode::ASCII)
    {
        text.translit.Load();
    }
    DecodeFieldNames(asFields, text);
    return &text;
}

void WriteUndecodableCount(const TextSetup *psText, size_t nValues)
{
    if (psText == nullptr || nValues == 0)
    {
        return;
    }
    BreakProgressLine();
    fprintf(stderr, "%zu values held bytes that are not %s text\n", nValues,
            psText->sPage.osShown.c_str());
}

RecordFormat MakeRecordFormat(const std::vector<FieldInfo> &asFields,
                              const Projection &conv,
                              const ExactConversion *psExact,
                              const TextSetup *psText)
{
    RecordFormat format = {&asFields, &conv, nullptr, nullptr};
    if (psExact != nullptr && psExact->Converts())
    {
        format.poExact = std::make_unique<ExactThread>(*psExact);
    }
    if (psText != nullptr)
    {
        format.poText = std::make_unique<TextThread>(*psText);
    }
    return format;
}

int FirstPartVertices(const SHPObject *psShape)
{
    const int nVertices = psShape->nVertices;
    if (psShape->nParts <= 1)
    {
        return nVertices;
    }
    const int iSecond = psShape->panPartStart[1];
    // The second part's start serves as the first part's vertex count. With 10 vertices, a start
    // of 4 gives 4, a start of 25 gives 10 and a start of -3 gives 0, so callers can index the
    // vertex arrays up to the result.
    return iSecond < 0 ? 0 : (iSecond < nVertices ? iSecond : nVertices);
}

// Writes the line of a string value as --text writes it: the document's
// "&" and double quote replaced in the converted text.
static void WriteTextLine(DocWriter &doc, TextThread &thread,
                          std::string_view sName, std::string_view sTrimmed)
{
    std::string &osText = thread.osText;
    if (!ConvertText(thread, sTrimmed, osText))
    {
        doc.nUndecodable++;
    }
    for (char &ch : osText)
    {
        if (ch == '&')
        {
            ch = '/';
        }
        else if (ch == '"')
        {
            ch = '\'';
        }
    }
    WriteStringLine(doc, sName, osText);
}

// Writes the attribute lines of one record from its table bytes.
static void WriteAttributes(DocWriter &doc, RecordFormat &format,
                            const char *pachRecord)
{
    for (const FieldInfo &sField : *format.pasFields)
    {
        if (sField.eKind == FTLogical)
        {
            continue;
        }
        const char *pachField = pachRecord + sField.nOffset;
        const size_t nWidth = static_cast<size_t>(sField.nWidth);
        if (sField.eKind == FTString)
        {
            // A blank text is null; the rest is cleaned as it is copied, the
            // record's bytes being read only.
            const std::string_view sTrimmed =
                TrimSpaces(StoredText(pachField, nWidth));
            if (sTrimmed.empty())
            {
                continue;
            }
            if (format.poText != nullptr)
            {
                WriteTextLine(doc, *format.poText, sField.osName, sTrimmed);
            }
            else
            {
                WriteCleanStringLine(doc, sField.osName, sTrimmed);
            }
            continue;
        }
        // A number's text is taken at its full width, a NUL stopping its
        // scan and its null test where it would end the stored text, and
        // without the leading spaces, which both pass over.
        const std::string_view sValue =
            SkipLeadingSpaces(std::string_view(pachField, nWidth));
        if (IsNullValue(sField.chType, sValue))
        {
            continue;
        }
        if (sField.eKind == FTInteger)
        {
            char achDigits[INTEGER_TEXT_SIZE];
            const size_t nDigits = IntegerText(sValue, achDigits);
            WriteIntegerLine(doc, sField.osName,
                             std::string_view(achDigits, nDigits));
        }
        else
        {
            char achReal[REAL_TEXT_SIZE];
            const size_t nReal = RealText(sValue, achReal);
            if (nReal > 0)
            {
                WriteNumberLine(doc, sField.osName,
                                std::string_view(achReal, nReal));
            }
            else
            {
                WriteRealLine(doc, sField.osName, RealValue(sValue));
            }
        }
    }
}

// Writes the geometry of one record, converting each vertex it writes: a
// polygon's first ring, or the first and last vertex of another shape's
// first part when it has two or more. An unreadable shape is written as one
// without vertices. PROJ converts a record's vertices in one call, the
// ring's in place: the shape is given back once it is written.
static void WriteGeometry(DocWriter &doc, SHPObject *psShape,
                          RecordFormat &format)
{
    const Projection &conv = *format.psConv;
    ExactThread *poExact = format.poExact.get();
    const int nVertices = psShape == nullptr ? 0 : FirstPartVertices(psShape);
    if (psShape != nullptr && psShape->nSHPType == SHPT_POLYGON)
    {
        if (poExact != nullptr)
        {
            // Overwrites the shape's own coordinates, so the loop below reads converted values and
            // must not convert them again; a second call on the same shape would convert twice.
            doc.nUnconverted += static_cast<size_t>(
                poExact->Convert(psShape->padfX, psShape->padfY, nVertices));
        }
        WritePolygonOpening(doc);
        for (int k = 0; k < nVertices; k++)
        {
            // Local copies: without PROJ, each vertex is converted here and the shape's arrays
            // stay as they were.
            double dfX = psShape->padfX[k];
            double dfY = psShape->padfY[k];
            if (poExact == nullptr)
            {
                conv.Convert(&dfX, &dfY);
            }
            WritePair(doc, dfX, dfY, k + 1);
        }
        WritePolygonClosing(doc);
        // A polygon ends with its own closing, even with no vertices, and must not reach
        // WriteEmptyRecordEnd, which ends the other cases.
        return;
    }
    if (nVertices >= 2)
    {
        // Only the two ends are copied and converted: for a first part of 5 vertices, those at 0
        // and 4. A single vertex writes no end points.
        const int iLast = nVertices - 1;
        double adfX[2] = {psShape->padfX[0], psShape->padfX[iLast]};
        double adfY[2] = {psShape->padfY[0], psShape->padfY[iLast]};
        if (poExact != nullptr)
        {
            doc.nUnconverted +=
                static_cast<size_t>(poExact->Convert(adfX, adfY, 2));
        }
        else
        {
            conv.Convert(&adfX[0], &adfY[0]);
            conv.Convert(&adfX[1], &adfY[1]);
        }
        WriteEndPoints(doc, adfX[0], adfY[0], adfX[1], adfY[1]);
    }
    WriteEmptyRecordEnd(doc);
}

void WriteRecord(DocWriter &doc, RecordFormat &format, const char *pachRecord,
                 SHPObject *psShape)
{
    WriteRecordOpening(doc);
    if (pachRecord != nullptr)
    {
        WriteAttributes(doc, format, pachRecord);
    }
    WriteGeometry(doc, psShape, format);
}
