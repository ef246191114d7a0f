#ifndef LYRDUMP_ATTRVALUE_H
#define LYRDUMP_ATTRVALUE_H

#include <cstddef>
#include <shapefil.h>

// Room for the text of any integer value IntegerText can give.
constexpr size_t INTEGER_TEXT_SIZE = 512;

// The kind the document gives a field of type letter chType: FTString,
// FTInteger, FTDouble or FTLogical.
DBFFieldType FieldKind(char chType, int nDecimals);

// Whether the stored text of a field of type letter chType is null.
bool IsNullValue(char chType, const char *pszText);

// The stored text without its leading and trailing spaces, in place.
char *TrimSpaces(char *pszText);

// The real value of a stored text: its longest decimal prefix, 0.0 if none.
double RealValue(const char *pszText);

// Writes to pszOut the decimal text of the stored text's value truncated
// toward zero; "inf" or "-inf" beyond a double's range.
void IntegerText(const char *pszText, char *pszOut);

#endif
