#include "attrvalue.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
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

// Skips the leading spaces of a stored text (the space character only).
static const char *SkipSpaces(const char *pszText)
{
    while (*pszText == ' ')
    {
        pszText++;
    }
    return pszText;
}

// A blank numeric or date field is not null: it reads as 0.
bool IsNullValue(char chType, const char *pszText)
{
    const char *pszValue = SkipSpaces(pszText);
    switch (chType)
    {
    case 'N':
    case 'F':
        return *pszValue == '*';
    case 'D':
        return strncmp(pszValue, "00000000", 8) == 0;
    case 'L':
        return *pszValue == '?';
    default:
        return *pszValue == '\0';
    }
}

// Removes leading and trailing spaces in place; tabs and other bytes stay.
char *TrimSpaces(char *pszText)
{
    char *pszStart = pszText;
    while (*pszStart == ' ')
    {
        pszStart++;
    }
    size_t nLength = strlen(pszStart);
    while (nLength > 0 && pszStart[nLength - 1] == ' ')
    {
        nLength--;
    }
    if (pszStart != pszText)
    {
        memmove(pszText, pszStart, nLength);
    }
    pszText[nLength] = '\0';
    return pszText;
}

static bool IsDigit(char ch)
{
    return ch >= '0' && ch <= '9';
}

static bool IsSpace(char ch)
{
    return ch == ' ' || (ch >= '\t' && ch <= '\r');
}

// The decimal number at the start of a text, after white space: where its
// sign, integer digits, fraction digits and exponent lie. Hexadecimal, "inf"
// and "nan" are not numbers here.
struct NumberText
{
    const char *pszStart;
    const char *pszIntStart;
    const char *pszIntEnd;
    const char *pszEnd;
    bool bNegative;
    bool bExponent;
    bool bFound;
};

// Finds the longest prefix of a text that reads as a decimal number.
static NumberText ScanNumber(const char *pszText)
{
    NumberText sNum = {};
    const char *p = pszText;
    while (IsSpace(*p))
    {
        p++;
    }
    sNum.pszStart = p;
    if (*p == '+' || *p == '-')
    {
        sNum.bNegative = *p == '-';
        p++;
    }
    sNum.pszIntStart = p;
    while (IsDigit(*p))
    {
        p++;
    }
    sNum.pszIntEnd = p;
    bool bDigits = p != sNum.pszIntStart;
    if (*p == '.')
    {
        const char *pszFraction = p + 1;
        const char *q = pszFraction;
        while (IsDigit(*q))
        {
            q++;
        }
        if (bDigits || q != pszFraction)
        {
            bDigits = true;
            p = q;
        }
    }
    if (!bDigits)
    {
        return sNum;
    }
    if (*p == 'e' || *p == 'E')
    {
        const char *q = p + 1;
        if (*q == '+' || *q == '-')
        {
            q++;
        }
        if (IsDigit(*q))
        {
            while (IsDigit(*q))
            {
                q++;
            }
            p = q;
            sNum.bExponent = true;
        }
    }
    sNum.pszEnd = p;
    sNum.bFound = true;
    return sNum;
}

// Converts a scanned number with the standard conversion, which rounds
// correctly; the copy keeps strtod from reading past the decimal prefix.
static double NumberValue(const NumberText &sNum)
{
    char achNumber[INTEGER_TEXT_SIZE];
    const size_t nLength = static_cast<size_t>(sNum.pszEnd - sNum.pszStart);
    if (nLength < sizeof(achNumber))
    {
        memcpy(achNumber, sNum.pszStart, nLength);
        achNumber[nLength] = '\0';
        return strtod(achNumber, nullptr);
    }
    char *pszNumber = static_cast<char *>(malloc(nLength + 1));
    if (pszNumber == nullptr)
    {
        return 0.0;
    }
    memcpy(pszNumber, sNum.pszStart, nLength);
    pszNumber[nLength] = '\0';
    const double dfValue = strtod(pszNumber, nullptr);
    free(pszNumber);
    return dfValue;
}

double RealValue(const char *pszText)
{
    const NumberText sNum = ScanNumber(pszText);
    return sNum.bFound ? NumberValue(sNum) : 0.0;
}

// Without an exponent the truncated value is the integer digits themselves,
// exact at any width; with one it is the real value truncated.
void IntegerText(const char *pszText, char *pszOut)
{
    const NumberText sNum = ScanNumber(pszText);
    if (!sNum.bFound)
    {
        strcpy(pszOut, "0");
        return;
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
            return;
        }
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
        return;
    }
    const double dfValue = std::trunc(NumberValue(sNum));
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
}
