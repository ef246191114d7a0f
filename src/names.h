#ifndef LYRDUMP_NAMES_H
#define LYRDUMP_NAMES_H

#include <string>

// One file of a data set, by the extension of its name in the two
// spellings the data set may use: lower case, tried first, then upper case.
struct FileNames
{
    const char *pszLower;
    const char *pszUpper;
};

constexpr FileNames TABLE_FILE = {".dbf", ".DBF"};
constexpr FileNames SHAPES_FILE = {".shp", ".SHP"};
constexpr FileNames INDEX_FILE = {".shx", ".SHX"};
constexpr FileNames PROJECTION_FILE = {".prj", ".PRJ"};
constexpr FileNames CODE_PAGE_FILE = {".cpg", ".CPG"};

// Every file a data set is read by.
constexpr FileNames DATA_SET_FILES[] = {TABLE_FILE, SHAPES_FILE, INDEX_FILE,
                                        PROJECTION_FILE, CODE_PAGE_FILE};

// Whether osName ends in one of the file's two spellings.
bool HasExtension(const std::string &osName, const FileNames &file);

// Whether the first nEnd bytes of osText end in pszTail, ASCII letters in
// either case: ".zip" ends ROADS.ZIP and roads.Zip.
bool EndsWithNoCase(const std::string &osText, size_t nEnd,
                    const char *pszTail);

// osPath, a name ending in an extension as long as the file's, with the
// file's upper-case spelling in its place.
std::string UpperSpelling(const std::string &osPath, const FileNames &file);

#endif
