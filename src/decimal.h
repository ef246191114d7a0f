#ifndef LYRDUMP_DECIMAL_H
#define LYRDUMP_DECIMAL_H

#include <cstdint>
#include <string_view>

// Whether ch is a decimal digit.
inline bool IsDigit(char ch)
{
    return ch >= '0' && ch <= '9';
}

// Whether ch is white space, as strtod reads it.
inline bool IsSpace(char ch)
{
    return ch == ' ' || (ch >= '\t' && ch <= '\r');
}

// The decimal number at the start of a text, after white space: where its
// sign, integer digits and the whole number lie. Hexadecimal, "inf" and "nan"
// are not numbers here.
struct NumberText
{
    const char *pszStart;
    const char *pszIntStart;
    const char *pszIntEnd;
    const char *pszEnd;
    bool bNegative;
    bool bExponent;
    bool bFound;
    // The significant digits as an integer and the power of ten they take,
    // while they fit; bExact is cleared when digits had to be dropped.
    uint64_t nMantissa;
    int nExp10;
    bool bExact;
};

// Finds the longest prefix of a text that reads as a decimal number.
NumberText ScanNumber(std::string_view sText);

// Converts a scanned number, correctly rounded as the standard conversion
// does; strtod is the fallback for what from_chars leaves out (a leading "+",
// values beyond a double's range, which must give an infinity or 0).
double NumberValue(const NumberText &sNum);

#endif
