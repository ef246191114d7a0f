#include "layerdoc.h"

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

// Copies a literal into place and returns the end.
static char *Put(char *p, const char *pszText, size_t nBytes)
{
    memcpy(p, pszText, nBytes);
    return p + nBytes;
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

__extension__ typedef unsigned __int128 UInt128;

constexpr uint64_t POW10[] = {1,      10,      100,      1000,      10000,
                              100000, 1000000, 10000000, 100000000, 1000000000};

// "00" to "99", so that digits are written two at a time.
static const char DIGIT_PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536"
    "37383940414243444546474849505152535455565758596061626364656667686970717273"
    "74757677787980818283848586878889909192939495969798"
    "99";

// Writes the last nDigits decimal digits of nValue, zeros in front, into
// their places at p, two at a time; returns the end. The loops unroll where
// nDigits is a constant.
__attribute__((always_inline)) static inline char *
PutDigits32(char *p, uint32_t nValue, int nDigits)
{
    char *q = p + nDigits;
// Unrolled where optimised (an unoptimised build warns of the request).
#ifdef __OPTIMIZE__
#pragma GCC unroll 5
#endif
    for (int i = 0; i < nDigits / 2; i++)
    {
        q -= 2;
        memcpy(q, DIGIT_PAIRS + 2 * (nValue % 100), 2);
        nValue /= 100;
    }
    if ((nDigits & 1) != 0)
    {
        q[-1] = static_cast<char>('0' + nValue % 10);
    }
    return p + nDigits;
}

// The number of decimal digits of nValue, at least 1.
static inline int CountDigits32(uint32_t nValue)
{
    // The bit length times log10(2) is the digit count or one less.
    const uint32_t nOdd = nValue | 1;
    const int nGuess = ((32 - __builtin_clz(nOdd)) * 1233) >> 12;
    return nGuess + 1 - (nOdd < POW10[nGuess] ? 1 : 0);
}

// Writes nValue's decimal digits, at least one, into their places at p,
// each length with its own unrolled code.
static inline char *PutInteger32(char *p, uint32_t nValue)
{
    switch (CountDigits32(nValue))
    {
    case 1:
        return PutDigits32(p, nValue, 1);
    case 2:
        return PutDigits32(p, nValue, 2);
    case 3:
        return PutDigits32(p, nValue, 3);
    case 4:
        return PutDigits32(p, nValue, 4);
    case 5:
        return PutDigits32(p, nValue, 5);
    case 6:
        return PutDigits32(p, nValue, 6);
    case 7:
        return PutDigits32(p, nValue, 7);
    case 8:
        return PutDigits32(p, nValue, 8);
    case 9:
        return PutDigits32(p, nValue, 9);
    default:
        return PutDigits32(p, nValue, 10);
    }
}

// Writes nValue's decimal digits, at least one, into their places at p.
static char *PutDigits64(char *p, uint64_t nValue)
{
    int nDigits = 1;
    for (uint64_t nRest = nValue; nRest >= 10; nRest /= 10)
    {
        nDigits++;
    }
    char *q = p + nDigits;
    while (nValue >= 100)
    {
        q -= 2;
        memcpy(q, DIGIT_PAIRS + 2 * (nValue % 100), 2);
        nValue /= 100;
    }
    if (nValue >= 10)
    {
        memcpy(q - 2, DIGIT_PAIRS + 2 * nValue, 2);
    }
    else
    {
        q[-1] = static_cast<char>('0' + nValue);
    }
    return p + nDigits;
}

// What printf writes for a value outside the integer formatter's range.
static char *FormatFixedByLibrary(char *pszOut, double dfValue, int nPrecision)
{
    return std::to_chars(pszOut, pszOut + 330 + nPrecision, dfValue,
                         std::chars_format::fixed, nPrecision)
        .ptr;
}

// The same bytes as printf's "%.*f", for finite and non-finite values alike.
// Values below 2^52 are rounded exactly in integer arithmetic, to the
// nearest and ties to even as printf does, and written straight into place;
// the rest go to the standard library. Inlined into the writers of the
// precisions the document uses, so that every divisor is a constant there.
__attribute__((always_inline)) static inline char *
FormatFixedAt(char *pszOut, double dfValue, int nPrecision)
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
    if (nExp >= 0 || nPrecision < 0 || nPrecision > 9)
    {
        return FormatFixedByLibrary(pszOut, dfValue, nPrecision);
    }
    // The value is nMantissa * 2^nExp; nScaled is it times 10^nPrecision,
    // rounded. Below 2^-75 that rounds to 0 at any precision here.
    const int nShift = -nExp;
    uint64_t nScaled = 0;
    if (nShift < 64)
    {
        const UInt128 nExact =
            static_cast<UInt128>(nMantissa) * POW10[nPrecision];
        const uint64_t nHigh = static_cast<uint64_t>(nExact >> 64);
        const uint64_t nLow = static_cast<uint64_t>(nExact);
        const uint64_t nRest = nLow & ((uint64_t{1} << nShift) - 1);
        const uint64_t nHalf = uint64_t{1} << (nShift - 1);
        // Below 2^64 - 1, the rounding up cannot carry out of 64 bits.
        nScaled = (nLow >> nShift) | (nHigh << (64 - nShift));
        if ((nHigh >> nShift) != 0 || nScaled == UINT64_MAX)
        {
            return FormatFixedByLibrary(pszOut, dfValue, nPrecision);
        }
        if (nRest > nHalf || (nRest == nHalf && (nScaled & 1) != 0))
        {
            nScaled++;
        }
    }
    else if (nShift < 128)
    {
        const UInt128 nExact =
            static_cast<UInt128>(nMantissa) * POW10[nPrecision];
        const UInt128 nQuotient = nExact >> nShift;
        const UInt128 nRest = nExact - (nQuotient << nShift);
        const UInt128 nHalf = static_cast<UInt128>(1) << (nShift - 1);
        nScaled = static_cast<uint64_t>(nQuotient);
        if (nRest > nHalf || (nRest == nHalf && (nScaled & 1) != 0))
        {
            nScaled++;
        }
    }
    char *p = pszOut;
    if (bNegative)
    {
        *p++ = '-';
    }
    const uint64_t nInteger = nScaled / POW10[nPrecision];
    const uint32_t nFraction =
        static_cast<uint32_t>(nScaled - nInteger * POW10[nPrecision]);
    if (nInteger <= UINT32_MAX)
    {
        const uint32_t nInteger32 = static_cast<uint32_t>(nInteger);
        p = PutInteger32(p, nInteger32);
    }
    else
    {
        p = PutDigits64(p, nInteger);
    }
    if (nPrecision > 0)
    {
        *p++ = '.';
        p = PutDigits32(p, nFraction, nPrecision);
    }
    return p;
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
