/*
 * Tests and swaps name endings as text alone; a mixed-case .Dbf matches neither spelling.
 */
#include "names.h"

#include <cstring>

// Whether osName ends in pszTail, byte for byte.
static bool EndsWith(const std::string &osName, const char *pszTail)
{
    const size_t nLength = strlen(pszTail);
    // Size goes first: a shorter name would wrap the subtraction and make compare throw.
    return osName.size() >= nLength &&
           osName.compare(osName.size() - nLength, nLength, pszTail) == 0;
}

bool HasExtension(const std::string &osName, const FileNames &file)
{
    return EndsWith(osName, file.pszLower) || EndsWith(osName, file.pszUpper);
}

std::string UpperSpelling(const std::string &osPath, const FileNames &file)
{
    // For .SHP, a/b.shp keeps 7 - 4 = 3 characters, giving a/b.SHP.
    return osPath.substr(0, osPath.size() - strlen(file.pszUpper)) +
           file.pszUpper;
}
