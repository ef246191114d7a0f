#include "projection.h"

#include "barescan.h"
#include "check.h"
#include "lambert.h"
#include "names.h"
#include "prjfile.h"
#include "wkt.h"
#include "wkt1.h"
#include "wkt2.h"

#include <algorithm>
#include <cmath>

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
    ConeRead eRead = ConeRead::NO_PROJECTION;
    if (iProjected == WKT_NONE)
    {
        eRead = ReadBareClauses(osText, sCone, sForm);
    }
    else if (oWkt.Child(iProjected, {"CONVERSION"}) != WKT_NONE)
    {
        eRead = ReadWkt2(oWkt, iProjected, sCone, sForm);
    }
    else
    {
        eRead = ReadWkt1(oWkt, iProjected, sCone, sForm);
    }
    Check(eRead != ConeRead::OTHER_PROJECTION,
          "Only Lambert_Conformal_Conic projection is supported");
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
