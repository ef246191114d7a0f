#ifndef LYRDUMP_ATTRVALUE_H
#define LYRDUMP_ATTRVALUE_H

#include <cstddef>
#include <shapefil.h>
#include <string_view>

// Room for the text of any integer value IntegerText can give.
constexpr size_t INTEGER_TEXT_SIZE = 512;

// The kind the document gives a field of type letter chType: FTString,
// FTInteger, FTDouble or FTLogical.
DBFFieldType FieldKind(char chType, int nDecimals);

// A field's stored text is its bytes up to the first NUL.
std::string_view StoredText(const char *pachField, size_t nWidth);

// Whether the stored text of a field of type letter chType is null.
bool IsNullValue(char chType, std::string_view sText);

// The text from its first byte that is not a space.
std::string_view SkipLeadingSpaces(std::string_view sText);

// The text without its leading and trailing spaces (tabs stay).
std::string_view TrimSpaces(std::string_view sText);

// The real value of a stored text: its longest decimal prefix, 0.0 if none.
double RealValue(std::string_view sText);

// Room for the text RealText gives.
constexpr size_t REAL_TEXT_SIZE = 24;

// Writes to pszOut, unterminated, the "%f" text of RealValue(sText) when it
// can be had from the digits alone: a plain number below 10^9 with at most
// six decimals and no exponent. Returns its length, or 0 for any other text.
size_t RealText(std::string_view sText, char *pszOut);

// Writes to pszOut the decimal text of the stored text's value truncated
// toward zero, terminated; "inf" or "-inf" beyond a double's range. Returns
// the text's length.
size_t IntegerText(std::string_view sText, char *pszOut);

#endif
