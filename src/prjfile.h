#ifndef LYRDUMP_PRJFILE_H
#define LYRDUMP_PRJFILE_H

#include <cstddef>
#include <string>

// What was found of a data set's .prj.
enum class PrjFound
{
    // No file of either spelling, and no member in the served archive.
    NONE,
    // A directory, FIFO, device or the like in its place.
    NOT_REGULAR,
    // A regular file that cannot be opened (no right to read it, an
    // input/output error).
    UNOPENED,
    // Read whole.
    READ
};

// A data set's .prj as every reading of it takes it.
struct DataSetProjection
{
    PrjFound eFound = PrjFound::NONE;
    // The data set's .prj in the lower-case spelling.
    std::string osPath;
    // The file found, in the spelling it was found by; osPath when none.
    std::string osName;
    // What was read, up to its first NUL byte.
    std::string osText;
    // Where the description starts in osText: at the keyword of its first
    // clause, after white space, byte-order marks and stray bytes glued to
    // the keyword; after the leading white space and marks alone when the
    // first clause's keyword is none a description starts with.
    size_t iDescription = 0;
};

// Reads the .prj of the data set whose files are named osBase and an
// extension: osBase.prj, else osBase.PRJ, from the served archive when the
// data set lies in it. Stops the run on one too large, or one that cannot
// be read to its end.
DataSetProjection ReadDataSetProjection(const std::string &osBase);

// Where the description in osText starts, as DataSetProjection says.
size_t DescriptionStart(const std::string &osText);

#endif
