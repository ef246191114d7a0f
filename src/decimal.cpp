#include "decimal.h"

#include <charconv>
#include <cstdlib>
#include <string>

// Adds one digit to the mantissa, or notes that it no longer fits.
static void AddDigit(NumberText &sNum, char ch)
{
    if (sNum.nMantissa < (uint64_t{1} << 59))
    {
        sNum.nMantissa = sNum.nMantissa * 10 + static_cast<uint64_t>(ch - '0');
    }
    else
    {
        sNum.bExact = false;
    }
}

NumberText ScanNumber(std::string_view sText)
{
    NumberText sNum = {};
    sNum.bExact = true;
    const char *p = sText.data();
    const char *pszLimit = p + sText.size();
    while (p < pszLimit && IsSpace(*p))
    {
        p++;
    }
    sNum.pszStart = p;
    if (p < pszLimit && (*p == '+' || *p == '-'))
    {
        sNum.bNegative = *p == '-';
        p++;
    }
    sNum.pszIntStart = p;
    while (p < pszLimit && IsDigit(*p))
    {
        AddDigit(sNum, *p);
        p++;
    }
    sNum.pszIntEnd = p;
    bool bDigits = p != sNum.pszIntStart;
    if (p < pszLimit && *p == '.')
    {
        const char *pszFraction = p + 1;
        const char *q = pszFraction;
        while (q < pszLimit && IsDigit(*q))
        {
            AddDigit(sNum, *q);
            sNum.nExp10--;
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
    if (p < pszLimit && (*p == 'e' || *p == 'E'))
    {
        const char *q = p + 1;
        if (q < pszLimit && (*q == '+' || *q == '-'))
        {
            q++;
        }
        if (q < pszLimit && IsDigit(*q))
        {
            const bool bNegativeExp = q[-1] == '-';
            int nExp = 0;
            while (q < pszLimit && IsDigit(*q))
            {
                if (nExp < 100000)
                {
                    nExp = nExp * 10 + (*q - '0');
                }
                q++;
            }
            sNum.nExp10 += bNegativeExp ? -nExp : nExp;
            p = q;
            sNum.bExponent = true;
        }
    }
    sNum.pszEnd = p;
    sNum.bFound = true;
    return sNum;
}

double NumberValue(const NumberText &sNum)
{
    // Both operands are exact doubles, so one correctly rounded division or
    // product gives the correctly rounded value.
    static const double adfPow10[] = {
        1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (sNum.bExact && sNum.nMantissa <= (uint64_t{1} << 53) &&
        sNum.nExp10 >= -22 && sNum.nExp10 <= 22)
    {
        const double dfMantissa = static_cast<double>(sNum.nMantissa);
        const double dfValue = sNum.nExp10 < 0
                                   ? dfMantissa / adfPow10[-sNum.nExp10]
                                   : dfMantissa * adfPow10[sNum.nExp10];
        return sNum.bNegative ? -dfValue : dfValue;
    }
    const char *pszDigits = sNum.pszStart;
    if (*pszDigits == '+')
    {
        pszDigits++;
    }
    double dfValue = 0.0;
    const std::from_chars_result sResult =
        std::from_chars(pszDigits, sNum.pszEnd, dfValue);
    if (sResult.ec == std::errc() && sResult.ptr == sNum.pszEnd)
    {
        return dfValue;
    }
    const std::string osNumber(sNum.pszStart, sNum.pszEnd);
    return strtod(osNumber.c_str(), nullptr);
}
