#include "attrvalue.h"

#include "decimal.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

// A field's kind follows its type letter alone, whatever the library's own
// mapping: a numeric field with no decimals is an integer at any width, and a
// date reads as the number its eight digits spell.
DBFFieldType FieldKind(char chType, int nDecimals)
{
    switch (chType)
    {
    case 'N':
    case 'F':
        return nDecimals > 0 ? FTDouble : FTInteger;
    case 'D':
        return FTInteger;
    case 'L':
        return FTLogical;
    default:
        return FTString;
    }
}

std::string_view StoredText(const char *pachField, size_t nWidth)
{
    const void *pNul = memchr(pachField, '\0', nWidth);
    if (pNul != nullptr)
    {
        nWidth =
            static_cast<size_t>(static_cast<const char *>(pNul) - pachField);
    }
    return std::string_view(pachField, nWidth);
}

// A blank numeric or date field is not null: it reads as 0.
bool IsNullValue(char chType, std::string_view sText)
{
    size_t iStart = 0;
    while (iStart < sText.size() && sText[iStart] == ' ')
    {
        iStart++;
    }
    if (iStart == sText.size())
    {
        return chType != 'N' && chType != 'F' && chType != 'D' && chType != 'L';
    }
    const char chFirst = sText[iStart];
    switch (chType)
    {
    case 'N':
    case 'F':
        return chFirst == '*';
    case 'D':
        return sText.size() - iStart >= 8 &&
               memcmp(sText.data() + iStart, "00000000", 8) == 0;
    case 'L':
        return chFirst == '?';
    default:
        return false;
    }
}

// Eight spaces as one word, so that runs of padding are passed eight bytes
// at a time.
constexpr uint64_t EIGHT_SPACES = 0x2020202020202020;

// Whether the eight bytes at pachText are all spaces.
static inline bool IsEightSpaces(const char *pachText)
{
    uint64_t nWord;
    memcpy(&nWord, pachText, sizeof(nWord));
    return nWord == EIGHT_SPACES;
}

std::string_view SkipLeadingSpaces(std::string_view sText)
{
    const char *pszStart = sText.data();
    const char *pszEnd = pszStart + sText.size();
    while (pszEnd - pszStart >= 8 && IsEightSpaces(pszStart))
    {
        pszStart += 8;
    }
    while (pszStart < pszEnd && *pszStart == ' ')
    {
        pszStart++;
    }
    return std::string_view(pszStart, static_cast<size_t>(pszEnd - pszStart));
}

std::string_view TrimSpaces(std::string_view sText)
{
    const std::string_view sRest = SkipLeadingSpaces(sText);
    const char *pszStart = sRest.data();
    const char *pszEnd = pszStart + sRest.size();
    while (pszEnd - pszStart >= 8 && IsEightSpaces(pszEnd - 8))
    {
        pszEnd -= 8;
    }
    while (pszEnd > pszStart && pszEnd[-1] == ' ')
    {
        pszEnd--;
    }
    return std::string_view(pszStart, static_cast<size_t>(pszEnd - pszStart));
}

// The plain decimal number most stored values are: white space, a sign,
// digits with at most one point, and no exponent. Where the parts lie, and
// its digits as an integer while they are few enough to be exact.
struct PlainNumber
{
    const char *pszIntStart;
    const char *pszIntEnd;
    bool bNegative;
    bool bDigits;
    // Whether an exponent follows, which only ScanNumber reads.
    bool bExponent;
    int nDigits;
    int nFraction;
    uint64_t nMantissa;
};

// Reads what ScanNumber reads of a number, up to an exponent, in one pass.
static inline PlainNumber ScanPlainNumber(std::string_view sText)
{
    PlainNumber sNum;
    const char *p = sText.data();
    const char *pszLimit = p + sText.size();
    while (p < pszLimit && IsSpace(*p))
    {
        p++;
    }
    sNum.bNegative = p < pszLimit && *p == '-';
    if (p < pszLimit && (*p == '+' || *p == '-'))
    {
        p++;
    }
    uint64_t nMantissa = 0;
    sNum.pszIntStart = p;
    while (p < pszLimit && IsDigit(*p))
    {
        nMantissa = nMantissa * 10 + static_cast<uint64_t>(*p - '0');
        p++;
    }
    sNum.pszIntEnd = p;
    sNum.bDigits = p != sNum.pszIntStart;
    sNum.nFraction = 0;
    if (p < pszLimit && *p == '.')
    {
        const char *q = p + 1;
        while (q < pszLimit && IsDigit(*q))
        {
            nMantissa = nMantissa * 10 + static_cast<uint64_t>(*q - '0');
            q++;
        }
        sNum.nFraction = static_cast<int>(q - (p + 1));
        if (sNum.bDigits || sNum.nFraction > 0)
        {
            sNum.bDigits = true;
            p = q;
        }
    }
    sNum.nDigits =
        static_cast<int>(sNum.pszIntEnd - sNum.pszIntStart) + sNum.nFraction;
    // Past 19 digits the integer has wrapped; it is used only below that.
    sNum.nMantissa = nMantissa;
    sNum.bExponent = false;
    if (sNum.bDigits && p < pszLimit && (*p == 'e' || *p == 'E'))
    {
        const char *q = p + 1;
        if (q < pszLimit && (*q == '+' || *q == '-'))
        {
            q++;
        }
        sNum.bExponent = q < pszLimit && IsDigit(*q);
    }
    return sNum;
}

double RealValue(std::string_view sText)
{
    const PlainNumber sPlain = ScanPlainNumber(sText);
    if (!sPlain.bDigits)
    {
        return 0.0;
    }
    // Both operands exact doubles: one correctly rounded division.
    if (!sPlain.bExponent && sPlain.nDigits <= 19 &&
        sPlain.nMantissa <= (uint64_t{1} << 53) && sPlain.nFraction <= 22)
    {
        static const double adfPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,
                                          1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                          1e12, 1e13, 1e14, 1e15, 1e16, 1e17,
                                          1e18, 1e19, 1e20, 1e21, 1e22};
        const double dfValue =
            static_cast<double>(sPlain.nMantissa) / adfPow10[sPlain.nFraction];
        return sPlain.bNegative ? -dfValue : dfValue;
    }
    const NumberText sNum = ScanNumber(sText);
    return sNum.bFound ? NumberValue(sNum) : 0.0;
}

// Below 2^30 a double is within 2^-24 of a decimal of six places it was
// read from, far less than half of 10^-6: "%f" gives those places back, and
// the text's own digits are the bytes.
size_t RealText(std::string_view sText, char *pszOut)
{
    const PlainNumber sNum = ScanPlainNumber(sText);
    const char *pszInt = sNum.pszIntStart;
    while (pszInt < sNum.pszIntEnd && *pszInt == '0')
    {
        pszInt++;
    }
    const size_t nInt = static_cast<size_t>(sNum.pszIntEnd - pszInt);
    if (!sNum.bDigits || sNum.nFraction > 6 || nInt > 9)
    {
        return 0;
    }
    // An exponent, or even a letter that may start one, is left to
    // RealValue.
    const char *pszAfter = sNum.pszIntEnd;
    if (pszAfter < sText.data() + sText.size() && *pszAfter == '.')
    {
        pszAfter += 1 + sNum.nFraction;
    }
    if (pszAfter < sText.data() + sText.size() &&
        (*pszAfter == 'e' || *pszAfter == 'E'))
    {
        return 0;
    }
    char *q = pszOut;
    if (sNum.bNegative)
    {
        *q++ = '-';
    }
    if (nInt == 0)
    {
        *q++ = '0';
    }
    memcpy(q, pszInt, nInt);
    q += nInt;
    *q++ = '.';
    const size_t nFraction = static_cast<size_t>(sNum.nFraction);
    if (nFraction > 0)
    {
        memcpy(q, sNum.pszIntEnd + 1, nFraction);
    }
    memset(q + nFraction, '0', 6 - nFraction);
    return static_cast<size_t>(q + 6 - pszOut);
}

// Without an exponent the truncated value is the integer digits themselves,
// exact at any width; with one it is the real value truncated.
size_t IntegerText(std::string_view sText, char *pszOut)
{
    const PlainNumber sNum = ScanPlainNumber(sText);
    if (!sNum.bDigits)
    {
        strcpy(pszOut, "0");
        return 1;
    }
    if (!sNum.bExponent)
    {
        const char *p = sNum.pszIntStart;
        while (p < sNum.pszIntEnd && *p == '0')
        {
            p++;
        }
        size_t nDigits = static_cast<size_t>(sNum.pszIntEnd - p);
        if (nDigits == 0)
        {
            strcpy(pszOut, "0");
            return 1;
        }
        // A stored field holds at most 255 bytes, well within the room.
        if (nDigits > INTEGER_TEXT_SIZE - 2)
        {
            nDigits = INTEGER_TEXT_SIZE - 2;
        }
        char *q = pszOut;
        if (sNum.bNegative)
        {
            *q++ = '-';
        }
        memcpy(q, p, nDigits);
        q[nDigits] = '\0';
        return static_cast<size_t>(q + nDigits - pszOut);
    }
    const double dfValue = std::trunc(NumberValue(ScanNumber(sText)));
    if (dfValue == 0.0)
    {
        strcpy(pszOut, "0");
    }
    else if (std::isinf(dfValue))
    {
        strcpy(pszOut, dfValue < 0 ? "-inf" : "inf");
    }
    else
    {
        snprintf(pszOut, INTEGER_TEXT_SIZE, "%.0f", dfValue);
    }
    return strlen(pszOut);
}
