#include "projection.h"

#include "check.h"
#include "lambert.h"
#include "names.h"
#include "served.h"
#include "wkt.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A description is read whole up to this size; a larger one is refused rather
// than cut, so that no parameter is silently dropped.
constexpr size_t PRJ_MAX_BYTES = 1024 * 1024;

// The degree as descriptions give it; an angular unit this close to it is
// the degree, and angles in it keep the rounded factor points always had.
constexpr double WKT_DEGREE = 0.0174532925199433;

constexpr const char *OTHER_PROJECTION =
    "Only Lambert_Conformal_Conic projection is supported";
constexpr const char *UNSUPPORTED_PARAMETERS =
    "Unsupported Lambert_Conformal_Conic parameters";

// Opens the description, trying osPath and then the same name with an
// upper-case extension, as the library does for the table and the shapes;
// -1 when neither opens.
static int OpenProjectionFile(const std::string &osPath)
{
    // Non-blocking, so that a FIFO in its place cannot hang the run.
    const int fd = open(osPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0)
    {
        return fd;
    }
    const std::string osUpper = UpperSpelling(osPath, PROJECTION_FILE);
    return open(osUpper.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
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

// Reads the whole description beside osPath (a name ending in ".prj") into
// osText; false when there is none to read. Anything but a regular file is
// unreadable, so its points pass through. Stops the run on one too large.
static bool ReadProjectionFile(const std::string &osPath, std::string &osText)
{
    const int nInArchive = ReadArchivedProjection(osPath, osText);
    if (nInArchive >= 0)
    {
        return nInArchive > 0;
    }
    const int fd = OpenProjectionFile(osPath);
    if (fd < 0)
    {
        return false;
    }
    struct stat sStat;
    if (fstat(fd, &sStat) != 0 || !S_ISREG(sStat.st_mode))
    {
        close(fd);
        return false;
    }
    // One byte more than the file holds shows whether it grew meanwhile.
    const size_t nExpected = static_cast<size_t>(sStat.st_size);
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
        if (nGot <= 0)
        {
            break;
        }
        nRead += static_cast<size_t>(nGot);
    }
    close(fd);
    Check(nRead <= PRJ_MAX_BYTES, "Projection file is too large\n");
    osText.resize(nRead);
    return true;
}

static char LowerAscii(char ch)
{
    return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
}

// Where pszNeedle first occurs in osText, ignoring ASCII letter case.
static size_t FindNoCase(const std::string &osText, const char *pszNeedle)
{
    const size_t nNeedle = strlen(pszNeedle);
    for (size_t i = 0; i + nNeedle <= osText.size(); i++)
    {
        size_t j = 0;
        while (j < nNeedle &&
               LowerAscii(osText[i + j]) == LowerAscii(pszNeedle[j]))
        {
            j++;
        }
        if (j == nNeedle)
        {
            return i;
        }
    }
    return std::string::npos;
}

// Whether osText[iStart, iStart + nLength) is pszName, ignoring ASCII case.
static bool EqualsNoCase(const std::string &osText, size_t iStart,
                         size_t nLength, const char *pszName)
{
    if (strlen(pszName) != nLength)
    {
        return false;
    }
    for (size_t i = 0; i < nLength; i++)
    {
        if (LowerAscii(osText[iStart + i]) != LowerAscii(pszName[i]))
        {
            return false;
        }
    }
    return true;
}

static bool IsKeywordChar(char ch)
{
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') ||
           (ch >= '0' && ch <= '9') || ch == '_';
}

// Whether the clause opening at iOpen has the keyword pszKeyword: the run of
// letters, digits and underscores right before the bracket.
static bool HasKeyword(const std::string &osText, size_t iOpen,
                       const char *pszKeyword)
{
    size_t iKeyword = iOpen;
    while (iKeyword > 0 && IsKeywordChar(osText[iKeyword - 1]))
    {
        iKeyword--;
    }
    return EqualsNoCase(osText, iKeyword, iOpen - iKeyword, pszKeyword);
}

// The value of the clause opening at iOpen, read as the scan reads it: the
// number after its name, up to the first closing bracket. False when the
// clause has no name and value.
static bool ClauseValue(const std::string &osText, size_t iOpen,
                        double *pdfValue)
{
    if (osText.compare(iOpen, 2, "[\"") != 0)
    {
        return false;
    }
    const size_t iEnd = osText.find(']', iOpen);
    const size_t iSep = osText.find("\",", iOpen + 2);
    if (iEnd == std::string::npos || iSep == std::string::npos || iSep > iEnd)
    {
        return false;
    }
    *pdfValue = atof(osText.substr(iSep + 2, iEnd - iSep - 2).c_str());
    return true;
}

// Where the first clause with the keyword pszKeyword opens, or npos.
static size_t FindClause(const std::string &osText, const char *pszKeyword)
{
    for (size_t iOpen = osText.find('['); iOpen != std::string::npos;
         iOpen = osText.find('[', iOpen + 1))
    {
        if (HasKeyword(osText, iOpen, pszKeyword))
        {
            return iOpen;
        }
    }
    return std::string::npos;
}

// Radians per unit of an angular unit that gives dfUnit radians: the
// rounded degree for the degree, and for a unit that is no usable factor.
static double AngleFactor(double dfUnit)
{
    if (!(dfUnit > 0) || !std::isfinite(dfUnit) ||
        fabs(dfUnit - WKT_DEGREE) <= 1e-9 * WKT_DEGREE)
    {
        return DEG_TO_RAD;
    }
    return dfUnit;
}

// Radians per unit of a bare list's angles: those of the last UNIT clause
// before the PROJECTION keyword, the geographic part's.
static double BareAngleToRadians(const std::string &osText, size_t iProjection)
{
    double dfUnit = 0;
    for (size_t iOpen = osText.find('[');
         iOpen != std::string::npos && iOpen < iProjection;
         iOpen = osText.find('[', iOpen + 1))
    {
        double dfValue = 0;
        if (HasKeyword(osText, iOpen, "UNIT") &&
            ClauseValue(osText, iOpen, &dfValue))
        {
            dfUnit = dfValue;
        }
    }
    return AngleFactor(dfUnit);
}

// Reads a text with no projected description in it, a bare list of
// clauses, as lyrdump always has: every ["name",value] clause up to its
// first closing bracket, wherever it lies. False when the text names no
// projection, so that points pass through.
static bool ReadBareClauses(const std::string &osText, LambertConic &sCone,
                            LambertForm &sForm)
{
    const size_t iProjection = FindNoCase(osText, "PROJECTION");
    if (iProjection == std::string::npos)
    {
        return false;
    }
    Check(FindNoCase(osText, "Lambert_Conformal_Conic") != std::string::npos,
          OTHER_PROJECTION);

    const double dfAngle = BareAngleToRadians(osText, iProjection);
    size_t p = 0;
    while (p < osText.size())
    {
        const size_t iOpen = osText.find("[\"", p);
        if (iOpen == std::string::npos)
        {
            break;
        }
        const size_t iEnd = osText.find(']', iOpen);
        if (iEnd == std::string::npos)
        {
            break;
        }
        const size_t iName = iOpen + 2;
        // The separator is searched beyond the clause end on purpose: a
        // clause whose separator lies past its end is skipped.
        const size_t iSep = osText.find("\",", iName);
        if (iSep != std::string::npos && iSep < iEnd)
        {
            const size_t nName = iSep - iName;
            const double dfValue =
                atof(osText.substr(iSep + 2, iEnd - iSep - 2).c_str());
            if (EqualsNoCase(osText, iName, nName, "False_Easting"))
            {
                sCone.dfFalseEasting = dfValue;
            }
            else if (EqualsNoCase(osText, iName, nName, "False_Northing"))
            {
                sCone.dfFalseNorthing = dfValue;
            }
            else if (EqualsNoCase(osText, iName, nName, "Central_Meridian"))
            {
                sCone.dfCentralMeridian = dfValue * dfAngle;
            }
            else if (EqualsNoCase(osText, iName, nName, "Standard_Parallel_1"))
            {
                sCone.dfStdParallel1 = dfValue * dfAngle;
                sForm.bStdParallel1 = true;
            }
            else if (EqualsNoCase(osText, iName, nName, "Standard_Parallel_2"))
            {
                sCone.dfStdParallel2 = dfValue * dfAngle;
                sForm.bStdParallel2 = true;
            }
            else if (EqualsNoCase(osText, iName, nName, "Latitude_Of_Origin"))
            {
                sCone.dfLatOrigin = dfValue * dfAngle;
            }
            else if (EqualsNoCase(osText, iName, nName, "Scale_Factor"))
            {
                sForm.bScaleFactor = true;
                sForm.dfScaleFactor = dfValue;
            }
            // With no projected description to say which unit is the
            // projected one, the last unit after the PROJECTION keyword is
            // taken; the geographic part's angular unit comes before it.
            if (EqualsNoCase(osText, iName, nName, "Foot_US") ||
                (iOpen > iProjection && HasKeyword(osText, iOpen, "UNIT")))
            {
                sCone.dfUnitToMeter = dfValue;
            }
        }
        p = iEnd + 1;
    }
    // Longitudes are written from Greenwich: the prime meridian, in degrees
    // east, moves the central meridian. Added only when set, so that a
    // central meridian of -0 stays as it was.
    double dfPrimeMeridian = 0;
    const size_t iPrimem = FindClause(osText, "PRIMEM");
    if (iPrimem != std::string::npos &&
        ClauseValue(osText, iPrimem, &dfPrimeMeridian) && dfPrimeMeridian != 0)
    {
        sCone.dfCentralMeridian += dfPrimeMeridian * DEG_TO_RAD;
    }
    return true;
}

// Whether osName holds pszPart, ignoring ASCII letter case.
static bool ContainsNoCase(const std::string &osName, const char *pszPart)
{
    return FindNoCase(osName, pszPart) != std::string::npos;
}

// The value of the last clause directly inside iClause with one of the
// unit keywords; false when there is none with a value.
static bool LastUnit(const WktText &oWkt, size_t iClause,
                     std::initializer_list<const char *> apszKeywords,
                     double *pdfUnit)
{
    bool bFound = false;
    for (const size_t iUnit : oWkt.Children(iClause, apszKeywords))
    {
        bFound |= oWkt.Number(iUnit, 1, pdfUnit);
    }
    return bFound;
}

// Reads WKT1, as ESRI and OGC write it: the projected description's own
// PROJECTION, PARAMETER and UNIT clauses, and its geographic part's own UNIT
// and PRIMEM. Names of the descriptions decide nothing. False when it names
// no projection, so that points pass through.
static bool ReadWkt1(const WktText &oWkt, size_t iProjcs, LambertConic &sCone,
                     LambertForm &sForm)
{
    const size_t iProjection = oWkt.Child(iProjcs, {"PROJECTION"});
    if (iProjection == WKT_NONE)
    {
        return false;
    }
    Check(ContainsNoCase(oWkt.Name(iProjection), "Lambert_Conformal_Conic"),
          OTHER_PROJECTION);

    const size_t iGeogcs = oWkt.Child(
        iProjcs, {"GEOGCS", "BASEGEOGCRS", "BASEGEODCRS", "GEOGCRS"});
    double dfUnit = 0;
    if (iGeogcs != WKT_NONE)
    {
        LastUnit(oWkt, iGeogcs, {"UNIT", "ANGLEUNIT"}, &dfUnit);
    }
    const double dfAngle = AngleFactor(dfUnit);

    for (const size_t iParameter : oWkt.Children(iProjcs, {"PARAMETER"}))
    {
        double dfValue = 0;
        if (!oWkt.Number(iParameter, 1, &dfValue))
        {
            continue;
        }
        const std::string osName = oWkt.Name(iParameter);
        if (WktKeywordIs(osName, {"False_Easting"}))
        {
            sCone.dfFalseEasting = dfValue;
        }
        else if (WktKeywordIs(osName, {"False_Northing"}))
        {
            sCone.dfFalseNorthing = dfValue;
        }
        else if (WktKeywordIs(osName, {"Central_Meridian"}))
        {
            sCone.dfCentralMeridian = dfValue * dfAngle;
        }
        else if (WktKeywordIs(osName, {"Standard_Parallel_1"}))
        {
            sCone.dfStdParallel1 = dfValue * dfAngle;
            sForm.bStdParallel1 = true;
        }
        else if (WktKeywordIs(osName, {"Standard_Parallel_2"}))
        {
            sCone.dfStdParallel2 = dfValue * dfAngle;
            sForm.bStdParallel2 = true;
        }
        else if (WktKeywordIs(osName, {"Latitude_Of_Origin"}))
        {
            sCone.dfLatOrigin = dfValue * dfAngle;
        }
        else if (WktKeywordIs(osName, {"Scale_Factor"}))
        {
            sForm.bScaleFactor = true;
            sForm.dfScaleFactor = dfValue;
        }
    }
    LastUnit(oWkt, iProjcs, {"UNIT", "LENGTHUNIT"}, &sCone.dfUnitToMeter);

    // GDAL and ESRI both write the prime meridian in degrees east.
    double dfPrimeMeridian = 0;
    const size_t iPrimem =
        iGeogcs == WKT_NONE ? WKT_NONE : oWkt.Child(iGeogcs, {"PRIMEM"});
    if (iPrimem != WKT_NONE && oWkt.Number(iPrimem, 1, &dfPrimeMeridian) &&
        dfPrimeMeridian != 0)
    {
        sCone.dfCentralMeridian += dfPrimeMeridian * DEG_TO_RAD;
    }
    return true;
}

// The EPSG code of the clause's ID (or AUTHORITY) clause; 0 when it has
// none from EPSG.
static int EpsgCode(const WktText &oWkt, size_t iClause)
{
    for (const size_t iId : oWkt.Children(iClause, {"ID", "AUTHORITY"}))
    {
        double dfCode = 0;
        if (WktKeywordIs(oWkt.Name(iId), {"EPSG"}) &&
            oWkt.Number(iId, 1, &dfCode) && dfCode >= 1 && dfCode < 1e9)
        {
            return static_cast<int>(dfCode);
        }
    }
    return 0;
}

// Whether two names are the same, ignoring ASCII letter case and taking an
// underscore for a space, as names are written in either.
static bool SameName(const std::string &osName, const char *pszName)
{
    std::string osSpaced = osName;
    for (char &ch : osSpaced)
    {
        if (ch == '_')
        {
            ch = ' ';
        }
    }
    return WktKeywordIs(osSpaced, {pszName});
}

// What a parameter of a WKT2 Lambert conversion sets.
enum class ConeParameter
{
    OTHER,
    LAT_ORIGIN,
    CENTRAL_MERIDIAN,
    STD_PARALLEL_1,
    STD_PARALLEL_2,
    FALSE_EASTING,
    FALSE_NORTHING,
    SCALE_FACTOR
};

// The parameters of the Lambert conic methods by EPSG code and name: false
// origin (two parallels), natural origin (one parallel) and Michigan's
// ellipsoid scaling.
static const struct
{
    int nCode;
    const char *pszName;
    ConeParameter eParameter;
} EPSG_PARAMETERS[] = {
    {8821, "Latitude of false origin", ConeParameter::LAT_ORIGIN},
    {8822, "Longitude of false origin", ConeParameter::CENTRAL_MERIDIAN},
    {8823, "Latitude of 1st standard parallel", ConeParameter::STD_PARALLEL_1},
    {8824, "Latitude of 2nd standard parallel", ConeParameter::STD_PARALLEL_2},
    {8826, "Easting at false origin", ConeParameter::FALSE_EASTING},
    {8827, "Northing at false origin", ConeParameter::FALSE_NORTHING},
    {8801, "Latitude of natural origin", ConeParameter::LAT_ORIGIN},
    {8802, "Longitude of natural origin", ConeParameter::CENTRAL_MERIDIAN},
    {8805, "Scale factor at natural origin", ConeParameter::SCALE_FACTOR},
    {8806, "False easting", ConeParameter::FALSE_EASTING},
    {8807, "False northing", ConeParameter::FALSE_NORTHING},
    {1038, "Ellipsoid scaling factor", ConeParameter::SCALE_FACTOR},
};

// What the parameter clause sets: by its EPSG code when it has one, by its
// name otherwise.
static ConeParameter WhichParameter(const WktText &oWkt, size_t iParameter)
{
    const int nCode = EpsgCode(oWkt, iParameter);
    const std::string osName = oWkt.Name(iParameter);
    for (const auto &sKnown : EPSG_PARAMETERS)
    {
        if (nCode != 0 ? nCode == sKnown.nCode
                       : SameName(osName, sKnown.pszName))
        {
            return sKnown.eParameter;
        }
    }
    return ConeParameter::OTHER;
}

// Whether a WKT2 METHOD clause is one of the Lambert conic conformal
// methods, by name or by EPSG code.
static bool IsLambertMethod(const WktText &oWkt, size_t iMethod)
{
    const int nCode = EpsgCode(oWkt, iMethod);
    if (nCode == 9802 || nCode == 9801 || nCode == 1051 || nCode == 9803)
    {
        return true;
    }
    const std::string osName = oWkt.Name(iMethod);
    for (const char *pszName :
         {"Lambert Conic Conformal (2SP)", "Lambert Conic Conformal (1SP)",
          "Lambert Conic Conformal (2SP Michigan)",
          "Lambert Conic Conformal (2SP Belgium)"})
    {
        if (SameName(osName, pszName))
        {
            return true;
        }
    }
    return false;
}

// The factor of a clause's own unit (one of the keywords); dfDefault when it
// gives none.
static double OwnUnit(const WktText &oWkt, size_t iClause,
                      std::initializer_list<const char *> apszKeywords,
                      double dfDefault)
{
    double dfUnit = dfDefault;
    LastUnit(oWkt, iClause, apszKeywords, &dfUnit);
    return dfUnit;
}

// Reads WKT2 (ISO 19162): the conversion's method and parameters, each in
// its own unit, the axes' length unit, and the base system's prime
// meridian in its own angular unit. A method other than the Lambert conic
// conformal ones stops the run.
static bool ReadWkt2(const WktText &oWkt, size_t iProjcrs, LambertConic &sCone,
                     LambertForm &sForm)
{
    const size_t iConversion = oWkt.Child(iProjcrs, {"CONVERSION"});
    const size_t iMethod = oWkt.Child(iConversion, {"METHOD", "PROJECTION"});
    Check(iMethod != WKT_NONE && IsLambertMethod(oWkt, iMethod),
          OTHER_PROJECTION);

    // The coordinates' unit: the first axis's, else the one given for all
    // axes, else the metre.
    double dfAxisUnit = OwnUnit(oWkt, iProjcrs, {"LENGTHUNIT", "UNIT"}, 1.0);
    for (const size_t iAxis : oWkt.Children(iProjcrs, {"AXIS"}))
    {
        if (oWkt.Child(iAxis, {"LENGTHUNIT", "UNIT"}) != WKT_NONE)
        {
            dfAxisUnit = OwnUnit(oWkt, iAxis, {"LENGTHUNIT", "UNIT"}, 1.0);
            break;
        }
    }
    sCone.dfUnitToMeter = dfAxisUnit;

    // Angles without a unit of their own are in the base system's.
    const size_t iBase = oWkt.Child(
        iProjcrs, {"BASEGEOGCRS", "BASEGEODCRS", "GEOGCS", "BASEGEOGCS"});
    const double dfBaseAngle =
        iBase == WKT_NONE
            ? WKT_DEGREE
            : OwnUnit(oWkt, iBase, {"ANGLEUNIT", "UNIT"}, WKT_DEGREE);

    for (const size_t iParameter : oWkt.Children(iConversion, {"PARAMETER"}))
    {
        double dfValue = 0;
        const ConeParameter eParameter = WhichParameter(oWkt, iParameter);
        if (eParameter == ConeParameter::OTHER ||
            !oWkt.Number(iParameter, 1, &dfValue))
        {
            continue;
        }
        const double dfAngle = AngleFactor(
            OwnUnit(oWkt, iParameter, {"ANGLEUNIT", "UNIT"}, dfBaseAngle));
        // A false origin in another unit than the axes' is turned into
        // theirs; in the same unit it is taken as written.
        const double dfLengthUnit =
            OwnUnit(oWkt, iParameter, {"LENGTHUNIT", "UNIT"}, dfAxisUnit);
        const double dfLength = dfLengthUnit == dfAxisUnit
                                    ? dfValue
                                    : dfValue * dfLengthUnit / dfAxisUnit;
        switch (eParameter)
        {
        case ConeParameter::LAT_ORIGIN:
            sCone.dfLatOrigin = dfValue * dfAngle;
            break;
        case ConeParameter::CENTRAL_MERIDIAN:
            sCone.dfCentralMeridian = dfValue * dfAngle;
            break;
        case ConeParameter::STD_PARALLEL_1:
            sCone.dfStdParallel1 = dfValue * dfAngle;
            sForm.bStdParallel1 = true;
            break;
        case ConeParameter::STD_PARALLEL_2:
            sCone.dfStdParallel2 = dfValue * dfAngle;
            sForm.bStdParallel2 = true;
            break;
        case ConeParameter::FALSE_EASTING:
            sCone.dfFalseEasting = dfLength;
            break;
        case ConeParameter::FALSE_NORTHING:
            sCone.dfFalseNorthing = dfLength;
            break;
        case ConeParameter::SCALE_FACTOR:
        {
            const double dfScaleUnit =
                OwnUnit(oWkt, iParameter, {"SCALEUNIT"}, 1.0);
            sForm.bScaleFactor = true;
            sForm.dfScaleFactor =
                dfScaleUnit == 1.0 ? dfValue : dfValue * dfScaleUnit;
            break;
        }
        case ConeParameter::OTHER:
            break;
        }
    }

    double dfPrimeMeridian = 0;
    const size_t iPrimem = iBase == WKT_NONE
                               ? WKT_NONE
                               : oWkt.Child(iBase, {"PRIMEM", "PRIMEMERIDIAN"});
    if (iPrimem != WKT_NONE && oWkt.Number(iPrimem, 1, &dfPrimeMeridian) &&
        dfPrimeMeridian != 0)
    {
        sCone.dfCentralMeridian +=
            dfPrimeMeridian *
            AngleFactor(
                OwnUnit(oWkt, iPrimem, {"ANGLEUNIT", "UNIT"}, dfBaseAngle));
    }
    return true;
}

// Derives the cone's constants, and stops the run on parameters that
// describe no usable cone. With all three latitudes 0 points pass through,
// whatever else is set.
static void SetUpCone(LambertConic &sCone, const LambertForm &sForm)
{
    if (sCone.dfLatOrigin == 0 && sCone.dfStdParallel1 == 0 &&
        sCone.dfStdParallel2 == 0)
    {
        ComputeLambertConstants(sCone, sForm);
        return;
    }
    // Without a parallel a scale factor says it is the one-parallel form at
    // the latitude of origin; without either the cone is not described.
    Check(sForm.bStdParallel1 || sForm.bStdParallel2 || sForm.bScaleFactor,
          UNSUPPORTED_PARAMETERS);
    ComputeLambertConstants(sCone, sForm);
    const bool bUsable = sForm.dfScaleFactor > 0 &&
                         std::isfinite(sForm.dfScaleFactor) && sCone.dfN != 0 &&
                         std::isfinite(sCone.dfN) && std::isfinite(sCone.dfF) &&
                         std::isfinite(sCone.dfRho0);
    Check(bUsable, UNSUPPORTED_PARAMETERS);
}

void Projection::Load(std::string &osPath)
{
    const size_t iDot = osPath.rfind('.');
    osPath.replace(iDot == std::string::npos ? osPath.size() : iDot,
                   std::string::npos, PROJECTION_FILE.pszLower);
    std::string osText;
    if (!ReadProjectionFile(osPath, osText))
    {
        return;
    }
    osText.resize(std::min(osText.size(), osText.find('\0')));

    // The projected description, also inside a compound or bound one.
    const WktText oWkt(osText);
    const size_t iProjected = oWkt.Find({"PROJCS", "PROJCRS", "PROJECTEDCRS"});
    LambertForm sForm;
    bool bLambert = false;
    if (iProjected == WKT_NONE)
    {
        bLambert = ReadBareClauses(osText, sCone, sForm);
    }
    else if (oWkt.Child(iProjected, {"CONVERSION"}) != WKT_NONE)
    {
        bLambert = ReadWkt2(oWkt, iProjected, sCone, sForm);
    }
    else
    {
        bLambert = ReadWkt1(oWkt, iProjected, sCone, sForm);
    }
    if (bLambert)
    {
        SetUpCone(sCone, sForm);
    }
}

void Projection::Convert(double *pdfX, double *pdfY) const
{
    if (sCone.dfLatOrigin == 0 && sCone.dfStdParallel1 == 0 &&
        sCone.dfStdParallel2 == 0)
    {
        return;
    }
    InverseLambert(sCone, pdfX, pdfY);
}
