#include "prjfile.h"

#include "check.h"
#include "names.h"
#include "served.h"
#include "wkt.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A description is read whole up to this size; a larger one is refused rather
// than cut, so that no parameter is silently dropped.
constexpr size_t PRJ_MAX_BYTES = 1024 * 1024;

// Opens one spelling of the description: the descriptor, or -1 with what
// stands in its place. A dangling or looping link is no file, like a
// missing one.
static int OpenSpelling(const std::string &osName, PrjFound &eFound)
{
    int fd = -1;
    // Non-blocking, so that a FIFO in its place cannot hang the run.
    do
    {
        fd = open(osName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0)
    {
        return fd;
    }
    const int nError = errno;
    struct stat sStat;
    if (nError == ENOENT || nError == ENOTDIR || nError == ELOOP)
    {
        eFound = PrjFound::NONE;
    }
    else if (stat(osName.c_str(), &sStat) == 0 && !S_ISREG(sStat.st_mode))
    {
        eFound = PrjFound::NOT_REGULAR;
    }
    else
    {
        eFound = PrjFound::UNOPENED;
    }
    return -1;
}

// Opens the description, trying the lower-case spelling and then the
// upper-case one, as the library does for the table and the shapes; -1
// when neither opens. prj.osName is set to the spelling opened, or to the
// one that is there and could not be opened, and prj.eFound to what is
// there when neither opens.
static int OpenProjectionFile(DataSetProjection &prj)
{
    PrjFound eLower = PrjFound::NONE;
    const int fdLower = OpenSpelling(prj.osPath, eLower);
    if (fdLower >= 0)
    {
        return fdLower;
    }
    const std::string osUpper = UpperSpelling(prj.osPath, PROJECTION_FILE);
    PrjFound eUpper = PrjFound::NONE;
    const int fdUpper = OpenSpelling(osUpper, eUpper);
    if (fdUpper >= 0)
    {
        prj.osName = osUpper;
        return fdUpper;
    }
    // Neither opens: the first spelling that is there says what is.
    if (eLower != PrjFound::NONE)
    {
        prj.eFound = eLower;
    }
    else if (eUpper != PrjFound::NONE)
    {
        prj.osName = osUpper;
        prj.eFound = eUpper;
    }
    return -1;
}

// Reads the description from the archive the data set is read from, as
// ReadArchiveText does: -1 when the data set is not in one.
static int ReadArchivedProjection(const std::string &osPath,
                                  std::string &osText)
{
    const std::string osUpper = UpperSpelling(osPath, PROJECTION_FILE);
    const int nRead =
        ReadArchiveText(osPath, osUpper, PRJ_MAX_BYTES + 1, osText);
    Check(nRead <= 0 || osText.size() <= PRJ_MAX_BYTES,
          "Projection file is too large\n");
    return nRead;
}

// Reads the opened description whole into osText, and closes it. Stops the
// run on one too large, or on a failing read: a text cut short by it would
// be read as another text.
static void ReadWhole(int fd, size_t nExpected, const std::string &osName,
                      std::string &osText)
{
    // One byte more than the file holds shows whether it grew meanwhile.
    osText.resize(nExpected < PRJ_MAX_BYTES ? nExpected + 1
                                            : PRJ_MAX_BYTES + 1);
    size_t nRead = 0;
    while (true)
    {
        if (nRead == osText.size())
        {
            if (osText.size() > PRJ_MAX_BYTES)
            {
                break;
            }
            osText.resize(PRJ_MAX_BYTES + 1);
        }
        const ssize_t nGot = read(fd, &osText[nRead], osText.size() - nRead);
        if (nGot < 0 && errno == EINTR)
        {
            continue;
        }
        const std::string osCannotRead =
            "Cannot read projection file: " + osName + "\n";
        Check(nGot >= 0, osCannotRead.c_str());
        if (nGot == 0)
        {
            break;
        }
        nRead += static_cast<size_t>(nGot);
    }
    close(fd);
    Check(nRead <= PRJ_MAX_BYTES, "Projection file is too large\n");
    osText.resize(nRead);
}

// Reads the plain file of the description into prj, when there is one to
// read.
static void ReadPlainProjection(DataSetProjection &prj)
{
    const int fd = OpenProjectionFile(prj);
    if (fd < 0)
    {
        return;
    }
    struct stat sStat;
    if (fstat(fd, &sStat) != 0 || !S_ISREG(sStat.st_mode))
    {
        close(fd);
        prj.eFound = PrjFound::NOT_REGULAR;
        return;
    }
    ReadWhole(fd, static_cast<size_t>(sStat.st_size), prj.osName, prj.osText);
    prj.eFound = PrjFound::READ;
}

DataSetProjection ReadDataSetProjection(const std::string &osBase)
{
    DataSetProjection prj;
    prj.osPath = osBase + PROJECTION_FILE.pszLower;
    prj.osName = prj.osPath;
    const int nInArchive = ReadArchivedProjection(prj.osPath, prj.osText);
    if (nInArchive > 0)
    {
        prj.eFound = PrjFound::READ;
    }
    else if (nInArchive < 0)
    {
        ReadPlainProjection(prj);
    }
    if (prj.eFound != PrjFound::READ)
    {
        prj.osText.clear();
        return prj;
    }
    // The text ends at its first NUL, wherever it is read.
    prj.osText.resize(std::min(prj.osText.size(), prj.osText.find('\0')));
    prj.iDescription = DescriptionStart(prj.osText);
    return prj;
}

// The keywords a description may start with, and those of the clauses
// inside one, which a stray byte before them could make of them: the
// longest that ends the first clause's keyword is the one taken.
static const char *const DESCRIPTION_KEYWORDS[] = {
    "PROJCS",         "GEOGCS",        "GEOCCS",         "COMPD_CS",
    "VERT_CS",        "LOCAL_CS",      "FITTED_CS",      "PROJCRS",
    "PROJECTEDCRS",   "GEOGCRS",       "GEOGRAPHICCRS",  "GEODCRS",
    "GEODETICCRS",    "VERTCRS",       "VERTICALCRS",    "ENGCRS",
    "ENGINEERINGCRS", "PARAMETRICCRS", "TIMECRS",        "IMAGECRS",
    "COMPOUNDCRS",    "BOUNDCRS",      "DERIVEDPROJCRS", "BASEPROJCRS",
    "BASEGEOGCRS",    "BASEGEODCRS",   "BASEVERTCRS",    "BASEENGCRS",
    "BASEPARAMCRS",   "BASETIMECRS"};

size_t DescriptionStart(const std::string &osText)
{
    size_t iStart = 0;
    while (true)
    {
        if (iStart < osText.size() && WktIsWhiteSpace(osText[iStart]))
        {
            iStart++;
        }
        else if (osText.compare(iStart, 3, "\xEF\xBB\xBF") == 0)
        {
            iStart += 3;
        }
        else
        {
            break;
        }
    }
    const size_t iBracket = osText.find_first_of("[(", iStart);
    if (iBracket == std::string::npos)
    {
        return iStart;
    }
    size_t iEnd = iBracket;
    while (iEnd > iStart && WktIsWhiteSpace(osText[iEnd - 1]))
    {
        iEnd--;
    }
    size_t iKeyword = std::string::npos;
    for (const char *pszKeyword : DESCRIPTION_KEYWORDS)
    {
        const size_t nKeyword = strlen(pszKeyword);
        if (nKeyword <= iEnd - iStart &&
            WktRangeIs(osText, iEnd - nKeyword, nKeyword, {pszKeyword}))
        {
            iKeyword = std::min(iKeyword, iEnd - nKeyword);
        }
    }
    return iKeyword == std::string::npos ? iStart : iKeyword;
}
