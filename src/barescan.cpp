#include "barescan.h"

#include "wkt.h"
#include "wkt1.h"

#include <cstdlib>
#include <cstring>

// Whether ch belongs to a bare list's keyword. Narrower than a word of the
// tokenizer on purpose: "X-UNIT[" has the keyword UNIT here, as it always
// had.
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
    return WktRangeIs(osText, iKeyword, iOpen - iKeyword, {pszKeyword});
}

// The first place of a needle at or after a position that only moves
// forward from call to call: each byte is searched once however often the
// scan asks, so that the scan stays linear in the text.
class ForwardFind
{
  public:
    ForwardFind(const std::string &osWhole, const char *pszPart)
        : osText(osWhole), pszNeedle(pszPart)
    {
    }

    // The first place at or after iFrom, no smaller than the last call's
    // iFrom; npos when there is none.
    size_t From(size_t iFrom)
    {
        if (!bSearched || (iFound != std::string::npos && iFound < iFrom))
        {
            iFound = osText.find(pszNeedle, iFrom);
            bSearched = true;
        }
        return iFound;
    }

  private:
    const std::string &osText;
    const char *pszNeedle;
    bool bSearched = false;
    size_t iFound = std::string::npos;
};

// The number a clause's value starts with, as atof reads the value cut out
// up to the clause end. Read in place, not copied: the end is a closing
// bracket, which no number reads through.
static double ValueAt(const std::string &osText, size_t iValue)
{
    return atof(osText.c_str() + iValue);
}

// The values of clauses that open at places which only move forward from
// call to call, read as the scan reads them: the number after the name, up
// to the first closing bracket. Clauses without a separator of their own
// share the next one, and its value is read once for all of them, so that
// the scan stays linear in the text.
class ClauseValues
{
  public:
    explicit ClauseValues(const std::string &osWhole)
        : osText(osWhole), oEnd(osWhole, "]"), oSep(osWhole, "\",")
    {
    }

    // The value of the clause opening at iOpen; false when it has no name
    // and value.
    bool At(size_t iOpen, double *pdfValue)
    {
        if (osText.compare(iOpen, 2, "[\"") != 0)
        {
            return false;
        }
        const size_t iEnd = oEnd.From(iOpen);
        const size_t iSep = oSep.From(iOpen + 2);
        if (iEnd == std::string::npos || iSep == std::string::npos ||
            iSep > iEnd)
        {
            return false;
        }
        if (iSep != iLastSep)
        {
            iLastSep = iSep;
            dfLastValue = ValueAt(osText, iSep + 2);
        }
        *pdfValue = dfLastValue;
        return true;
    }

  private:
    const std::string &osText;
    ForwardFind oEnd;
    ForwardFind oSep;
    size_t iLastSep = std::string::npos;
    double dfLastValue = 0;
};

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

// Radians per unit of a bare list's angles: those of the last UNIT clause
// before the PROJECTION keyword, the geographic part's.
static double BareAngleToRadians(const std::string &osText, size_t iProjection)
{
    double dfUnit = 0;
    ClauseValues oValues(osText);
    for (size_t iOpen = osText.find('[');
         iOpen != std::string::npos && iOpen < iProjection;
         iOpen = osText.find('[', iOpen + 1))
    {
        double dfValue = 0;
        if (HasKeyword(osText, iOpen, "UNIT") && oValues.At(iOpen, &dfValue))
        {
            dfUnit = dfValue;
        }
    }
    return AngleFactor(dfUnit);
}

ConeRead ReadBareClauses(const std::string &osText, LambertConic &sCone,
                         LambertForm &sForm)
{
    const size_t iProjection = WktFindNoCase(osText, "PROJECTION");
    if (iProjection == std::string::npos)
    {
        return ConeRead::NO_PROJECTION;
    }
    if (WktFindNoCase(osText, "Lambert_Conformal_Conic") == std::string::npos)
    {
        return ConeRead::OTHER_PROJECTION;
    }

    const double dfAngle = BareAngleToRadians(osText, iProjection);
    ForwardFind oSep(osText, "\",");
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
        const size_t iSep = oSep.From(iName);
        if (iSep != std::string::npos && iSep < iEnd)
        {
            const size_t nName = iSep - iName;
            const double dfValue = ValueAt(osText, iSep + 2);
            SetWkt1Parameter(osText, iName, nName, dfValue, dfAngle, sCone,
                             sForm);
            // With no projected description to say which unit is the
            // projected one, the last unit after the PROJECTION keyword is
            // taken; the geographic part's angular unit comes before it.
            if (WktRangeIs(osText, iName, nName, {"Foot_US"}) ||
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
    ClauseValues oPrimemValue(osText);
    if (iPrimem != std::string::npos &&
        oPrimemValue.At(iPrimem, &dfPrimeMeridian) && dfPrimeMeridian != 0)
    {
        sCone.dfCentralMeridian += dfPrimeMeridian * DEG_TO_RAD;
    }
    return ConeRead::LAMBERT;
}
