#include "projection.h"

#include "barescan.h"
#include "check.h"
#include "lambert.h"
#include "prjfile.h"
#include "wkt.h"
#include "wkt1.h"
#include "wkt2.h"

#include <cmath>
#include <cstring>

constexpr const char *UNSUPPORTED_PARAMETERS =
    "Unsupported Lambert_Conformal_Conic parameters";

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

// Whether the text's first projected description is one derived from
// another projected one, which is not read: its coordinates are in neither
// system's. iProjected is the first other projected description.
static bool DerivedComesFirst(const WktText &oWkt, size_t iProjected)
{
    const size_t iDerived = oWkt.Find({"DERIVEDPROJCRS", "BASEPROJCRS"});
    return iDerived != WKT_NONE &&
           (iProjected == WKT_NONE || iDerived < iProjected);
}

// Where the first WKT2 projected keyword followed by a bracket stands in
// the text, wherever it lies; npos when there is none.
static size_t FindWkt2Keyword(const std::string &osText)
{
    size_t iFirst = std::string::npos;
    for (const char *pszKeyword :
         {"PROJCRS", "PROJECTEDCRS", "DERIVEDPROJCRS", "BASEPROJCRS"})
    {
        const size_t nKeyword = strlen(pszKeyword);
        for (size_t i = WktFindNoCase(osText, pszKeyword);
             i != std::string::npos && i < iFirst;
             i = WktFindNoCase(osText, pszKeyword, i + 1))
        {
            size_t iAfter = i + nKeyword;
            while (iAfter < osText.size() && WktIsWhiteSpace(osText[iAfter]))
            {
                iAfter++;
            }
            if (iAfter < osText.size() &&
                (osText[iAfter] == '[' || osText[iAfter] == '('))
            {
                iFirst = i;
                break;
            }
        }
    }
    return iFirst;
}

// Reads the cone's parameters with the reader the text's form calls for:
// the first projected description, also inside a compound or bound one,
// as WKT2 when it holds a CONVERSION and as WKT1 otherwise; with none, the
// bare scan.
static ConeRead ReadDescription(const std::string &osText, LambertConic &sCone,
                                LambertForm &sForm)
{
    const WktText oWkt(osText);
    const size_t iProjected = oWkt.Find({"PROJCS", "PROJCRS", "PROJECTEDCRS"});
    if (DerivedComesFirst(oWkt, iProjected))
    {
        return ConeRead::OTHER_PROJECTION;
    }
    if (iProjected != WKT_NONE)
    {
        return oWkt.Child(iProjected, {"CONVERSION"}) != WKT_NONE
                   ? ReadWkt2(oWkt, iProjected, sCone, sForm)
                   : ReadWkt1(oWkt, iProjected, sCone, sForm);
    }
    // Bytes before the first keyword, other than white space and one
    // byte-order mark, join it as a word, and the description is not
    // found. WKT1 after them is still read, by the bare scan; WKT2, which
    // the scan cannot read, is read from its keyword on.
    const size_t iKeyword = FindWkt2Keyword(osText);
    if (iKeyword != std::string::npos)
    {
        const WktText oRest(osText.substr(iKeyword));
        const size_t iRest = oRest.Find({"PROJCS", "PROJCRS", "PROJECTEDCRS"});
        if (DerivedComesFirst(oRest, iRest))
        {
            return ConeRead::OTHER_PROJECTION;
        }
        if (iRest != WKT_NONE && oRest.Child(iRest, {"CONVERSION"}) != WKT_NONE)
        {
            return ReadWkt2(oRest, iRest, sCone, sForm);
        }
    }
    return ReadBareClauses(osText, sCone, sForm);
}

void Projection::Load(std::string &osPath)
{
    const DataSetProjection prj =
        ReadDataSetProjection(osPath.substr(0, osPath.rfind('.')));
    osPath = prj.osPath;
    // A file there that cannot be opened is no missing one: its points
    // would be written as stored.
    const std::string osUnopened =
        "Cannot read projection file: " + prj.osName + "\n";
    Check(prj.eFound != PrjFound::UNOPENED, osUnopened.c_str());
    if (prj.eFound != PrjFound::READ)
    {
        return;
    }
    LambertForm sForm;
    const ConeRead eRead = ReadDescription(prj.osText, sCone, sForm);
    Check(eRead != ConeRead::OTHER_PROJECTION,
          "Only Lambert_Conformal_Conic projection is supported",
          "(--exact or --to CRS converts it with PROJ)");
    if (eRead == ConeRead::LAMBERT)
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
