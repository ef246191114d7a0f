#include "layerdoc.h"

#include "fixed.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

// The longest piece apart from string values: a real line holds a field name
// of at most 11 characters and a number of up to 317.
constexpr size_t MAX_FIXED_PIECE = 512;

void InitDocWriter(DocWriter &doc, FILE *fp)
{
    doc.fp = fp;
    if (doc.pachBuf == nullptr || doc.nCapacity < DocWriter::BUF_SIZE)
    {
        free(doc.pachBuf);
        doc.pachBuf = static_cast<char *>(malloc(DocWriter::BUF_SIZE));
        if (doc.pachBuf == nullptr)
        {
            throw std::bad_alloc();
        }
    }
    doc.nCapacity = DocWriter::BUF_SIZE;
    doc.nUsed = 0;
    doc.bFailed = false;
    doc.nUnconverted = 0;
    doc.nUndecodable = 0;
}

void InitTextWriter(DocWriter &doc)
{
    doc.fp = nullptr;
    doc.pachBuf = nullptr;
    doc.nCapacity = 0;
    doc.nUsed = 0;
    doc.bFailed = false;
    doc.nUnconverted = 0;
    doc.nUndecodable = 0;
}

void ClearDocWriter(DocWriter &doc)
{
    doc.nUsed = 0;
    doc.bFailed = false;
    doc.nUnconverted = 0;
    doc.nUndecodable = 0;
}

void FreeDocWriter(DocWriter &doc)
{
    free(doc.pachBuf);
    doc.pachBuf = nullptr;
    doc.nCapacity = 0;
    doc.nUsed = 0;
}

// Hands the buffered bytes to the stream; a failed write is remembered.
static void DrainBuffer(DocWriter &doc)
{
    if (doc.fp == nullptr)
    {
        return;
    }
    if (doc.nUsed > 0 && !doc.bFailed &&
        fwrite(doc.pachBuf, 1, doc.nUsed, doc.fp) != doc.nUsed)
    {
        doc.bFailed = true;
    }
    doc.nUsed = 0;
}

bool FlushDoc(DocWriter &doc)
{
    DrainBuffer(doc);
    if (doc.fp != nullptr && (fflush(doc.fp) != 0 || ferror(doc.fp)))
    {
        doc.bFailed = true;
    }
    return !doc.bFailed;
}

// Grows a writer without a stream to nCapacity bytes.
static void GrowText(DocWriter &doc, size_t nCapacity)
{
    char *pachGrown = static_cast<char *>(realloc(doc.pachBuf, nCapacity));
    if (pachGrown == nullptr)
    {
        // Whoever runs the record walk ends the run on it.
        throw std::bad_alloc();
    }
    doc.pachBuf = pachGrown;
    doc.nCapacity = nCapacity;
}

// Makes room for nBytes more: over a stream by writing out what is there,
// in memory by growing.
static void MakeRoom(DocWriter &doc, size_t nBytes)
{
    if (doc.fp != nullptr)
    {
        DrainBuffer(doc);
        return;
    }
    size_t nCapacity = doc.nCapacity < 4096 ? 4096 : doc.nCapacity;
    while (nCapacity - doc.nUsed < nBytes)
    {
        nCapacity *= 2;
    }
    GrowText(doc, nCapacity);
}

// Makes room for nBytes more and returns where they go.
static inline char *Reserve(DocWriter &doc, size_t nBytes)
{
    if (doc.nUsed + nBytes > doc.nCapacity)
    {
        MakeRoom(doc, nBytes);
    }
    return doc.pachBuf + doc.nUsed;
}

// Appends bytes of any length; over a stream, a long run goes straight out.
static void Append(DocWriter &doc, const char *pabyData, size_t nBytes)
{
    if (doc.fp != nullptr && nBytes > DocWriter::BUF_SIZE / 2)
    {
        DrainBuffer(doc);
        if (!doc.bFailed && fwrite(pabyData, 1, nBytes, doc.fp) != nBytes)
        {
            doc.bFailed = true;
        }
        return;
    }
    memcpy(Reserve(doc, nBytes), pabyData, nBytes);
    doc.nUsed += nBytes;
}

// Texts at least this long go straight to the stream, not through the
// buffer: a chunk's text is written with no copy.
constexpr size_t DIRECT_TEXT_BYTES = 16 * 1024;

void ReserveText(DocWriter &doc, size_t nBytes)
{
    if (doc.fp == nullptr && doc.nCapacity - doc.nUsed < nBytes)
    {
        if (doc.nUsed == 0)
        {
            // Nothing to keep: a new buffer, not a copy of the old one.
            free(doc.pachBuf);
            doc.pachBuf = nullptr;
            doc.nCapacity = 0;
        }
        GrowText(doc, doc.nUsed + nBytes);
    }
}

void WriteText(DocWriter &doc, const char *pachText, size_t nBytes)
{
    if (doc.fp == nullptr || nBytes < DIRECT_TEXT_BYTES)
    {
        Append(doc, pachText, nBytes);
        return;
    }
    DrainBuffer(doc);
    if (!doc.bFailed && fwrite(pachText, 1, nBytes, doc.fp) != nBytes)
    {
        doc.bFailed = true;
    }
}

static void AppendText(DocWriter &doc, const char *pszText)
{
    Append(doc, pszText, strlen(pszText));
}

// Copies bytes of a length known only at run time and returns the end: the
// short ones of names and numbers in a few moves, without a call.
static inline char *PutBytes(char *p, const char *pachText, size_t nBytes)
{
    if (nBytes >= 8 && nBytes <= 16)
    {
        memcpy(p, pachText, 8);
        memcpy(p + nBytes - 8, pachText + nBytes - 8, 8);
    }
    else if (nBytes >= 4 && nBytes < 8)
    {
        memcpy(p, pachText, 4);
        memcpy(p + nBytes - 4, pachText + nBytes - 4, 4);
    }
    else if (nBytes < 4)
    {
        for (size_t i = 0; i < nBytes; i++)
        {
            p[i] = pachText[i];
        }
    }
    else
    {
        memcpy(p, pachText, nBytes);
    }
    return p + nBytes;
}

char *FormatFixed(char *pszOut, double dfValue, int nPrecision)
{
    if (nPrecision == COORDINATE_DECIMALS)
    {
        return FormatCoordinate(pszOut, dfValue);
    }
    if (nPrecision == REAL_DECIMALS)
    {
        return FormatReal(pszOut, dfValue);
    }
    return FormatFixedAt(pszOut, dfValue, nPrecision);
}

char *FormatCoordinate(char *pszOut, double dfValue)
{
    return FormatFixedAt(pszOut, dfValue, COORDINATE_DECIMALS);
}

char *FormatReal(char *pszOut, double dfValue)
{
    return FormatFixedAt(pszOut, dfValue, REAL_DECIMALS);
}

// The replacement of every byte value: the document keeps ASCII apart from
// "&" and the double quote, two accented letters of ISO 8859-1 become plain
// ones, and every other high byte becomes "~".
struct CleanTable
{
    unsigned char aby[256] = {};
    constexpr CleanTable()
    {
        for (int i = 0; i < 256; i++)
        {
            aby[i] = static_cast<unsigned char>(i < 128 ? i : '~');
        }
        aby[static_cast<unsigned char>('&')] = '/';
        aby[static_cast<unsigned char>('"')] = '\'';
        aby[237] = 'i';
        aby[243] = 'o';
    }
};

static constexpr CleanTable CLEAN_TABLE;

char *CleanText(char *pszText)
{
    for (unsigned char *p = reinterpret_cast<unsigned char *>(pszText); *p != 0;
         p++)
    {
        *p = CLEAN_TABLE.aby[*p];
    }
    return pszText;
}

// CleanText's replacements of nBytes bytes, made as they are copied.
static void CleanBytes(char *pachOut, const char *pachText, size_t nBytes)
{
    for (size_t i = 0; i < nBytes; i++)
    {
        pachOut[i] = static_cast<char>(
            CLEAN_TABLE.aby[static_cast<unsigned char>(pachText[i])]);
    }
}

void WriteLayerOpening(DocWriter &doc)
{
    AppendText(doc, "<layer>\n");
}

void WriteRecordOpening(DocWriter &doc)
{
    AppendText(doc, "<shp\n");
}

// Starts an attribute line: the tab, the field name and the opening quote.
static void AppendLineStart(DocWriter &doc, std::string_view sName,
                            const char *pszQuote)
{
    // A name decoded under --text may be longer than the table's 11 bytes.
    char *p = Reserve(doc, MAX_FIXED_PIECE + sName.size());
    const char *pszStart = p;
    *p++ = '\t';
    p = PutBytes(p, sName.data(), sName.size());
    p = Put(p, pszQuote, 2);
    doc.nUsed += static_cast<size_t>(p - pszStart);
}

void WriteStringLine(DocWriter &doc, std::string_view sName,
                     std::string_view sValue)
{
    AppendLineStart(doc, sName, "=\"");
    Append(doc, sValue.data(), sValue.size());
    Append(doc, "\"\n", 2);
}

// Values up to this long are cleaned straight into the buffer.
constexpr size_t CLEAN_IN_PLACE_BYTES = 4096;

void WriteCleanStringLine(DocWriter &doc, std::string_view sName,
                          std::string_view sValue)
{
    if (sValue.size() > CLEAN_IN_PLACE_BYTES)
    {
        // Longer ones in blocks of that size, through a copy.
        AppendLineStart(doc, sName, "=\"");
        char ach[CLEAN_IN_PLACE_BYTES];
        for (size_t iStart = 0; iStart < sValue.size();
             iStart += CLEAN_IN_PLACE_BYTES)
        {
            const size_t nBytes =
                std::min(CLEAN_IN_PLACE_BYTES, sValue.size() - iStart);
            CleanBytes(ach, sValue.data() + iStart, nBytes);
            Append(doc, ach, nBytes);
        }
        Append(doc, "\"\n", 2);
        return;
    }
    char *p = Reserve(doc, sName.size() + sValue.size() + 5);
    const char *pszStart = p;
    *p++ = '\t';
    p = PutBytes(p, sName.data(), sName.size());
    p = Put(p, "=\"", 2);
    CleanBytes(p, sValue.data(), sValue.size());
    p += sValue.size();
    p = Put(p, "\"\n", 2);
    doc.nUsed += static_cast<size_t>(p - pszStart);
}

void WriteIntegerLine(DocWriter &doc, std::string_view sName,
                      std::string_view sDigits)
{
    WriteNumberLine(doc, sName, sDigits);
}

void WriteNumberLine(DocWriter &doc, std::string_view sName,
                     std::string_view sText)
{
    char *p = Reserve(doc, sName.size() + sText.size() + 5);
    const char *pszStart = p;
    *p++ = '\t';
    p = PutBytes(p, sName.data(), sName.size());
    p = Put(p, "='", 2);
    p = PutBytes(p, sText.data(), sText.size());
    p = Put(p, "'\n", 2);
    doc.nUsed += static_cast<size_t>(p - pszStart);
}

void WriteRealLine(DocWriter &doc, std::string_view sName, double dfValue)
{
    char *p = Reserve(doc, MAX_FIXED_PIECE + sName.size());
    const char *pszStart = p;
    *p++ = '\t';
    p = PutBytes(p, sName.data(), sName.size());
    p = Put(p, "='", 2);
    p = FormatFixedAt(p, dfValue, REAL_DECIMALS);
    p = Put(p, "'\n", 2);
    doc.nUsed += static_cast<size_t>(p - pszStart);
}

void WritePolygonOpening(DocWriter &doc)
{
    AppendText(doc, ">\n\t<poly>\n");
}

void WritePair(DocWriter &doc, double dfX, double dfY, int iPair)
{
    char *p = Reserve(doc, MAX_FIXED_PIECE * 2);
    const char *pszStart = p;
    // Inlined here, the polygon's every pair going through it.
    *p++ = ' ';
    p = FormatFixedAt(p, dfX, COORDINATE_DECIMALS);
    *p++ = ' ';
    p = FormatFixedAt(p, dfY, COORDINATE_DECIMALS);
    if (iPair % 5 == 0)
    {
        *p++ = '\n';
    }
    doc.nUsed += static_cast<size_t>(p - pszStart);
}

void WritePolygonClosing(DocWriter &doc)
{
    AppendText(doc, "\n\t</poly>\n</shp>\n");
}

void WriteEndPoints(DocWriter &doc, double dfX0, double dfY0, double dfX1,
                    double dfY1)
{
    char *p = Reserve(doc, MAX_FIXED_PIECE * 4);
    const char *pszStart = p;
    p = Put(p, "\txFrom='", 8);
    p = FormatCoordinate(p, dfX0);
    p = Put(p, "' yFrom='", 9);
    p = FormatCoordinate(p, dfY0);
    p = Put(p, "' xTo='", 7);
    p = FormatCoordinate(p, dfX1);
    p = Put(p, "' yTo='", 7);
    p = FormatCoordinate(p, dfY1);
    p = Put(p, "'\n", 2);
    doc.nUsed += static_cast<size_t>(p - pszStart);
}

void WriteEmptyRecordEnd(DocWriter &doc)
{
    AppendText(doc, "/>\n");
}

void WriteLayerClosing(DocWriter &doc)
{
    AppendText(doc, "</layer>\n");
}
