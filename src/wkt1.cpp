/*
 * Fills a Lambert cone from the clauses of a WKT1 projected description. The projection's name is
 * checked first, so another projection returns before the cone is touched. The angular unit has to
 * be known before the parameters are read, as they are stored in radians, and the prime meridian
 * is added last, on top of the central meridian they set.
 */
#include "wkt1.h"

#include <string>

void SetWkt1Parameter(const std::string &osText, size_t iName, size_t nName,
                      double dfValue, double dfAngle, LambertConic &sCone,
                      LambertForm &sForm)
{
    if (WktRangeIs(osText, iName, nName, {"False_Easting"}))
    {
        // False origins are lengths and stay in the description's own unit; dfAngle applies to
        // angles alone.
        sCone.dfFalseEasting = dfValue;
    }
    else if (WktRangeIs(osText, iName, nName, {"False_Northing"}))
    {
        sCone.dfFalseNorthing = dfValue;
    }
    else if (WktRangeIs(osText, iName, nName, {"Central_Meridian"}))
    {
        sCone.dfCentralMeridian = dfValue * dfAngle;
    }
    else if (WktRangeIs(osText, iName, nName, {"Standard_Parallel_1"}))
    {
        sCone.dfStdParallel1 = dfValue * dfAngle;
        // The flag tells a parallel given as 0 from one not given.
        sForm.bStdParallel1 = true;
    }
    else if (WktRangeIs(osText, iName, nName, {"Standard_Parallel_2"}))
    {
        sCone.dfStdParallel2 = dfValue * dfAngle;
        sForm.bStdParallel2 = true;
    }
    else if (WktRangeIs(osText, iName, nName, {"Latitude_Of_Origin"}))
    {
        sCone.dfLatOrigin = dfValue * dfAngle;
    }
    else if (WktRangeIs(osText, iName, nName, {"Scale_Factor"}))
    {
        sForm.bScaleFactor = true;
        sForm.dfScaleFactor = dfValue;
    }
}

ConeRead ReadWkt1(const WktText &oWkt, size_t iProjcs, LambertConic &sCone,
                  LambertForm &sForm)
{
    const size_t iProjection = oWkt.Child(iProjcs, {"PROJECTION"});
    if (iProjection == WKT_NONE)
    {
        return ConeRead::NO_PROJECTION;
    }
    // A search within the name, so that longer forms such as Lambert_Conformal_Conic_2SP match
    // too.
    if (WktFindNoCase(oWkt.Name(iProjection), "Lambert_Conformal_Conic") ==
        std::string::npos)
    {
        return ConeRead::OTHER_PROJECTION;
    }

    const size_t iGeogcs = oWkt.Child(
        iProjcs, {"GEOGCS", "BASEGEOGCRS", "BASEGEODCRS", "GEOGCRS"});
    double dfUnit = 0;
    if (iGeogcs != WKT_NONE)
    {
        oWkt.LastChildNumber(iGeogcs, {"UNIT", "ANGLEUNIT"}, &dfUnit);
    }
    const double dfAngle = AngleFactor(dfUnit);

    for (const size_t iParameter : oWkt.Children(iProjcs, {"PARAMETER"}))
    {
        double dfValue = 0;
        if (!oWkt.Number(iParameter, 1, &dfValue))
        {
            // A parameter without a value keeps what the cone already holds.
            continue;
        }
        const std::string osName = oWkt.Name(iParameter);
        SetWkt1Parameter(osName, 0, osName.size(), dfValue, dfAngle, sCone,
                         sForm);
    }
    // Without a unit clause dfUnitToMeter keeps the value the caller gave it.
    oWkt.LastChildNumber(iProjcs, {"UNIT", "LENGTHUNIT"}, &sCone.dfUnitToMeter);

    // GDAL and ESRI both write the prime meridian in degrees east.
    double dfPrimeMeridian = 0;
    const size_t iPrimem =
        iGeogcs == WKT_NONE ? WKT_NONE : oWkt.Child(iGeogcs, {"PRIMEM"});
    if (iPrimem != WKT_NONE && oWkt.Number(iPrimem, 1, &dfPrimeMeridian) &&
        dfPrimeMeridian != 0)
    {
        // Must follow the loop, where Central_Meridian is assigned and would overwrite the sum. A
        // central meridian of 3 degrees with a prime meridian of 2 ends as 5 degrees, in radians.
        sCone.dfCentralMeridian += dfPrimeMeridian * DEG_TO_RAD;
    }
    return ConeRead::LAMBERT;
}
