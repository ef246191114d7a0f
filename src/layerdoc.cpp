#include "layerdoc.h"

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

// Copies a literal into place and returns the end.
static char *Put(char *p, const char *pszText, size_t nBytes)
{
    memcpy(p, pszText, nBytes);
    return p + nBytes;
}

__extension__ typedef unsigned __int128 UInt128;

constexpr uint64_t POW10[] = {1,      10,      100,      1000,      10000,
                              100000, 1000000, 10000000, 100000000, 1000000000};

// "00" to "99", so that digits are written two at a time.
static const char DIGIT_PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536"
    "37383940414243444546474849505152535455565758596061626364656667686970717273"
    "74757677787980818283848586878889909192939495969798"
    "99";

// Writes nValue's decimal digits with at least nMinDigits of them.
static inline char *PutDigits(char *p, uint64_t nValue, int nMinDigits)
{
    char ach[24];
    char *q = ach + sizeof(ach);
    while (nValue >= 100)
    {
        q -= 2;
        memcpy(q, DIGIT_PAIRS + 2 * (nValue % 100), 2);
        nValue /= 100;
    }
    if (nValue >= 10)
    {
        q -= 2;
        memcpy(q, DIGIT_PAIRS + 2 * nValue, 2);
    }
    else
    {
        *--q = static_cast<char>('0' + nValue);
    }
    while (ach + sizeof(ach) - q < nMinDigits)
    {
        *--q = '0';
    }
    const size_t nDigits = static_cast<size_t>(ach + sizeof(ach) - q);
    memcpy(p, q, nDigits);
    return p + nDigits;
}

// The same bytes as printf's "%.*f", for finite and non-finite values alike.
// Ordinary values are rounded exactly in integer arithmetic, to the nearest
// and ties to even as printf does; the rest go to the standard library.
char *FormatFixed(char *pszOut, double dfValue, int nPrecision)
{
    uint64_t nBits;
    memcpy(&nBits, &dfValue, sizeof(nBits));
    const bool bNegative = (nBits >> 63) != 0;
    const int nExpBits = static_cast<int>((nBits >> 52) & 0x7ff);
    uint64_t nMantissa = nBits & ((uint64_t{1} << 52) - 1);
    if (nExpBits == 0x7ff)
    {
        // printf spells a NaN with its sign bit.
        if (nMantissa != 0)
        {
            return bNegative ? Put(pszOut, "-nan", 4) : Put(pszOut, "nan", 3);
        }
        return bNegative ? Put(pszOut, "-inf", 4) : Put(pszOut, "inf", 3);
    }
    int nExp = -1074;
    if (nExpBits != 0)
    {
        nMantissa |= uint64_t{1} << 52;
        nExp = nExpBits - 1075;
    }
    // The value is nMantissa * 2^nExp; nScaled is it times 10^nPrecision,
    // rounded.
    uint64_t nScaled = 0;
    const bool bFast = nPrecision >= 0 && nPrecision <= 9 && nExp < 0;
    if (bFast && -nExp < 128)
    {
        const int nShift = -nExp;
        const UInt128 nExact =
            static_cast<UInt128>(nMantissa) * POW10[nPrecision];
        UInt128 nQuotient = nExact >> nShift;
        const UInt128 nRest = nExact - (nQuotient << nShift);
        const UInt128 nHalf = static_cast<UInt128>(1) << (nShift - 1);
        if (nRest > nHalf || (nRest == nHalf && (nQuotient & 1) != 0))
        {
            nQuotient++;
        }
        if ((nQuotient >> 64) != 0)
        {
            return std::to_chars(pszOut, pszOut + 330 + nPrecision, dfValue,
                                 std::chars_format::fixed, nPrecision)
                .ptr;
        }
        nScaled = static_cast<uint64_t>(nQuotient);
    }
    else if (!bFast)
    {
        return std::to_chars(pszOut, pszOut + 330 + nPrecision, dfValue,
                             std::chars_format::fixed, nPrecision)
            .ptr;
    }
    char *p = pszOut;
    if (bNegative)
    {
        *p++ = '-';
    }
    p = PutDigits(p, nScaled / POW10[nPrecision], 1);
    if (nPrecision > 0)
    {
        *p++ = '.';
        p = PutDigits(p, nScaled % POW10[nPrecision], nPrecision);
    }
    return p;
}

// The replacement of every byte value: the document keeps ASCII apart from
// "&" and the double quote, two accented letters of ISO 8859-1 become plain
// ones, and every other high byte becomes "~".
struct CleanTable
{
    unsigned char aby[256];
    CleanTable()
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

char *CleanText(char *pszText)
{
    static const CleanTable sTable;
    for (unsigned char *p = reinterpret_cast<unsigned char *>(pszText); *p != 0;
         p++)
    {
        *p = sTable.aby[*p];
    }
    return pszText;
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
    p = Put(p, sName.data(), sName.size());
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

void WriteIntegerLine(DocWriter &doc, std::string_view sName,
                      std::string_view sDigits)
{
    AppendLineStart(doc, sName, "='");
    Append(doc, sDigits.data(), sDigits.size());
    Append(doc, "'\n", 2);
}

void WriteRealLine(DocWriter &doc, std::string_view sName, double dfValue)
{
    char *p = Reserve(doc, MAX_FIXED_PIECE + sName.size());
    const char *pszStart = p;
    *p++ = '\t';
    p = Put(p, sName.data(), sName.size());
    p = Put(p, "='", 2);
    p = FormatFixed(p, dfValue, 6);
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
    *p++ = ' ';
    p = FormatFixed(p, dfX, 5);
    *p++ = ' ';
    p = FormatFixed(p, dfY, 5);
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
    p = FormatFixed(p, dfX0, 5);
    p = Put(p, "' yFrom='", 9);
    p = FormatFixed(p, dfY0, 5);
    p = Put(p, "' xTo='", 7);
    p = FormatFixed(p, dfX1, 5);
    p = Put(p, "' yTo='", 7);
    p = FormatFixed(p, dfY1, 5);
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
