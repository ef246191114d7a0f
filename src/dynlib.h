#ifndef LYRDUMP_DYNLIB_H
#define LYRDUMP_DYNLIB_H

#include <cstddef>

// One function of a library loaded by name: its name, and the function
// pointer that takes its address.
struct LibrarySymbol
{
    const char *pszName;
    void *pvMember;
};

// Opens the library pszLibrary and sets each of the nSymbols function
// pointers of pasSymbols to its function, or stops the run with "WHO's
// library LIBRARY cannot be loaded: REASON" or "WHO's library LIBRARY has
// no FUNCTION", WHO being pszWho ("PROJ", "ICU").
void LoadLibrarySymbols(const char *pszWho, const char *pszLibrary,
                        const LibrarySymbol *pasSymbols, size_t nSymbols);

#endif
