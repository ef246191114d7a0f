#include "projection.h"

#include "check.h"
#include "served.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Rounded on purpose, not M_PI_2: existing users rely on the exact output,
// and the fifth decimal of a converted coordinate moves with these values.
constexpr double HALF_PI = 1.570796326791;
constexpr double QUARTER_PI = HALF_PI / 2;
constexpr double DEG_TO_RAD = 0.01745329252;
constexpr double SEMI_MAJOR_AXIS = 6378137.0;
// Not GRS 80's 0.0818191910428: kept for the same reason.
constexpr double ECCENTRICITY = 0.0818879;
constexpr double CONVERGENCE_LIMIT = 2e-7;

// A description is read whole up to this size; a larger one is refused rather
// than cut, so that no parameter is silently dropped.
constexpr size_t PRJ_MAX_BYTES = 1024 * 1024;

Projection::Projection()
    : dfFalseEasting(0), dfFalseNorthing(0), dfCentralMeridian(0),
      dfStdParallel1(0), dfStdParallel2(0), dfLatOrigin(0), dfUnitToMeter(1.0),
      dfF(0), dfN(0), dfRho0(0)
{
}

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
    const std::string osUpper = osPath.substr(0, osPath.size() - 4) + ".PRJ";
    return open(osUpper.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

// Reads the description from the archive the data set is read from, as
// ReadArchiveText does: -1 when the data set is not in one.
static int ReadArchivedProjection(const std::string &osPath,
                                  std::string &osText)
{
    const std::string osUpper = osPath.substr(0, osPath.size() - 4) + ".PRJ";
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

// The metres per unit that the projected description's own UNIT clause, a
// direct member of its PROJCS clause, gives. A unit nested deeper (in the
// geographic part, or in a vertical description beside the PROJCS) is not
// the projected one. False when there is no such clause.
static bool ProjectedUnit(const std::string &osText, size_t iProjcs,
                          double *pdfUnitToMeter)
{
    bool bFound = false;
    int nDepth = 0;
    bool bQuoted = false;
    for (size_t i = iProjcs; i < osText.size(); i++)
    {
        const char ch = osText[i];
        if (ch == '"')
        {
            bQuoted = !bQuoted;
        }
        else if (bQuoted)
        {
            continue;
        }
        else if (ch == '[')
        {
            if (nDepth == 1 && HasKeyword(osText, i, "UNIT"))
            {
                bFound |= ClauseValue(osText, i, pdfUnitToMeter);
            }
            nDepth++;
        }
        else if (ch == ']' && --nDepth == 0)
        {
            break;
        }
    }
    return bFound;
}

// Which of the parameters that choose the cone's form the scan saw.
struct SeenParameters
{
    bool bStdParallel1;
    bool bStdParallel2;
    bool bScaleFactor;
    // 1 when the description gives none.
    double dfScaleFactor;
};

// The degree as descriptions give it; a geographic unit this close to it is
// the degree, and angles in it keep the rounded factor points always had.
constexpr double WKT_DEGREE = 0.0174532925199433;

// Radians per unit of the description's angles: those of the geographic
// part's UNIT clause, the last one before the PROJECTION keyword, when that
// unit is not the degree (grads, say).
static double AngleToRadians(const std::string &osText, size_t iProjection)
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
    if (!(dfUnit > 0) || !std::isfinite(dfUnit) ||
        fabs(dfUnit - WKT_DEGREE) <= 1e-9 * WKT_DEGREE)
    {
        return DEG_TO_RAD;
    }
    return dfUnit;
}

void Projection::Load(std::string &osPath)
{
    const size_t iDot = osPath.rfind('.');
    if (iDot == std::string::npos)
    {
        osPath += ".prj";
    }
    else
    {
        osPath.replace(iDot, std::string::npos, ".prj");
    }

    std::string osText;
    if (!ReadProjectionFile(osPath, osText) || osText.empty())
    {
        return;
    }
    const size_t iNul = osText.find('\0');
    if (iNul != std::string::npos)
    {
        osText.resize(iNul);
    }
    const size_t iProjection = FindNoCase(osText, "PROJECTION");
    if (iProjection == std::string::npos)
    {
        return;
    }
    Check(FindNoCase(osText, "Lambert_Conformal_Conic") != std::string::npos,
          "Only Lambert_Conformal_Conic projection is supported");

    SeenParameters sSeen = {false, false, false, 1.0};
    const double dfAngle = AngleToRadians(osText, iProjection);
    const size_t iProjcs = FindClause(osText, "PROJCS");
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
                dfFalseEasting = dfValue;
            }
            else if (EqualsNoCase(osText, iName, nName, "False_Northing"))
            {
                dfFalseNorthing = dfValue;
            }
            else if (EqualsNoCase(osText, iName, nName, "Central_Meridian"))
            {
                dfCentralMeridian = dfValue * dfAngle;
            }
            else if (EqualsNoCase(osText, iName, nName, "Standard_Parallel_1"))
            {
                dfStdParallel1 = dfValue * dfAngle;
                sSeen.bStdParallel1 = true;
            }
            else if (EqualsNoCase(osText, iName, nName, "Standard_Parallel_2"))
            {
                dfStdParallel2 = dfValue * dfAngle;
                sSeen.bStdParallel2 = true;
            }
            else if (EqualsNoCase(osText, iName, nName, "Latitude_Of_Origin"))
            {
                dfLatOrigin = dfValue * dfAngle;
            }
            else if (EqualsNoCase(osText, iName, nName, "Scale_Factor"))
            {
                sSeen.bScaleFactor = true;
                sSeen.dfScaleFactor = dfValue;
            }
            // Without a PROJCS clause to say which unit is the projected
            // one, the last unit after the PROJECTION keyword is taken; the
            // geographic part's angular unit comes before it.
            if (iProjcs == std::string::npos &&
                (EqualsNoCase(osText, iName, nName, "Foot_US") ||
                 (iOpen > iProjection && HasKeyword(osText, iOpen, "UNIT"))))
            {
                dfUnitToMeter = dfValue;
            }
        }
        p = iEnd + 1;
    }
    if (iProjcs != std::string::npos)
    {
        ProjectedUnit(osText, iProjcs, &dfUnitToMeter);
    }
    // Longitudes are written from Greenwich: the geographic part's prime
    // meridian, in degrees east, moves the central meridian. Added only when
    // set, so that a central meridian of -0 stays as it was.
    double dfPrimeMeridian = 0;
    const size_t iPrimem = FindClause(osText, "PRIMEM");
    if (iPrimem != std::string::npos &&
        ClauseValue(osText, iPrimem, &dfPrimeMeridian) && dfPrimeMeridian != 0)
    {
        dfCentralMeridian += dfPrimeMeridian * DEG_TO_RAD;
    }

    // With all three latitudes 0 points pass through, whatever else is set.
    if (dfLatOrigin == 0 && dfStdParallel1 == 0 && dfStdParallel2 == 0)
    {
        ComputeConstants(sSeen);
        return;
    }
    // Without a parallel a scale factor says it is the one-parallel form at
    // the latitude of origin; without either the cone is not described.
    Check(sSeen.bStdParallel1 || sSeen.bStdParallel2 || sSeen.bScaleFactor,
          "Unsupported Lambert_Conformal_Conic parameters");
    ComputeConstants(sSeen);
    const bool bUsable = sSeen.dfScaleFactor > 0 &&
                         std::isfinite(sSeen.dfScaleFactor) && dfN != 0 &&
                         std::isfinite(dfN) && std::isfinite(dfF) &&
                         std::isfinite(dfRho0);
    Check(bUsable, "Unsupported Lambert_Conformal_Conic parameters");
}

// m(phi) of the cone. Keep the grouping: it decides how each product rounds.
static double ConeM(double dfPhi)
{
    const double dfSin = sin(dfPhi);
    const double dfE2 = ECCENTRICITY * ECCENTRICITY;
    return cos(dfPhi) / sqrt(1.0 - dfSin * (dfSin * dfE2));
}

// t(phi) of the cone, with the same care for the order of operations. The
// tangent's magnitude: with the rounded constants, a latitude at either pole
// puts its argument just past 0 or just past the tangent's own pole, where
// its sign flips though the cone is sound.
static double ConeT(double dfPhi)
{
    const double dfSin = sin(dfPhi);
    return fabs(tan(QUARTER_PI - dfPhi / 2)) /
           pow((1 - dfSin * ECCENTRICITY) / (1 + dfSin * ECCENTRICITY),
               ECCENTRICITY / 2);
}

// The constants of the cone, which depend on the parameters alone. Two
// standard parallels give the secant cone; one, or none beside a scale
// factor, the cone through that parallel (or the latitude of origin). A
// scale factor multiplies F, and so every radius; 1 changes no bit.
void Projection::ComputeConstants(const SeenParameters &sSeen)
{
    const double dfK = sSeen.dfScaleFactor;
    const double dfT0 = ConeT(dfLatOrigin);
    const bool bOneParallel = sSeen.bStdParallel1 != sSeen.bStdParallel2 ||
                              (!sSeen.bStdParallel1 && sSeen.bScaleFactor);
    if (!bOneParallel)
    {
        const double dfM1 = ConeM(dfStdParallel1);
        const double dfM2 = ConeM(dfStdParallel2);
        const double dfT1 = ConeT(dfStdParallel1);
        const double dfT2 = ConeT(dfStdParallel2);
        dfN = log(dfM1 / dfM2) / log(dfT1 / dfT2);
        dfF = dfM1 / (pow(dfT1, dfN) * dfN) * dfK;
    }
    else
    {
        const double dfPhi1 = sSeen.bStdParallel1   ? dfStdParallel1
                              : sSeen.bStdParallel2 ? dfStdParallel2
                                                    : dfLatOrigin;
        dfN = sin(dfPhi1);
        dfF = dfK * ConeM(dfPhi1) / (dfN * pow(ConeT(dfPhi1), dfN));
    }
    dfRho0 = (SEMI_MAJOR_AXIS * dfF) * pow(dfT0, dfN);
}

// The inverse conic. The radius takes the sign of the cone constant, so that
// cones with both parallels south of the equator convert too; the loop ends
// for every input, because each pass shrinks the step at least a hundredfold
// and a NaN step ends it at once.
void Projection::Inverse(double *pdfX, double *pdfY) const
{
    const double dfX = (*pdfX - dfFalseEasting) * dfUnitToMeter;
    const double dfY = (*pdfY - dfFalseNorthing) * dfUnitToMeter;
    const double dfRho =
        std::copysign(sqrt(dfX * dfX + (dfRho0 - dfY) * (dfRho0 - dfY)), dfN);
    // The one-argument arctangent on purpose, as the output has always had.
    const double dfTheta = atan(dfX / (dfRho0 - dfY));
    const double dfTT = pow(dfRho / (SEMI_MAJOR_AXIS * dfF), 1 / dfN);
    double dfPhi = HALF_PI - 2 * atan(dfTT);
    double dfPrev = dfPhi + 1.0;
    while (fabs(dfPhi - dfPrev) > CONVERGENCE_LIMIT)
    {
        dfPrev = dfPhi;
        const double dfSin = sin(dfPrev);
        dfPhi = HALF_PI - 2 * atan(dfTT * pow((1 - dfSin * ECCENTRICITY) /
                                                  (1 + dfSin * ECCENTRICITY),
                                              ECCENTRICITY / 2));
    }
    *pdfX = (dfTheta / dfN + dfCentralMeridian) / DEG_TO_RAD;
    *pdfY = dfPhi / DEG_TO_RAD;
}

void Projection::Convert(double *pdfX, double *pdfY) const
{
    if (dfLatOrigin == 0 && dfStdParallel1 == 0 && dfStdParallel2 == 0)
    {
        return;
    }
    Inverse(pdfX, pdfY);
}
