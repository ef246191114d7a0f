#include "wkt2.h"

#include <string>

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
    oWkt.LastChildNumber(iClause, apszKeywords, &dfUnit);
    return dfUnit;
}

// The coordinates' unit: the first axis's, else the one given for all
// axes, else the metre.
static double AxisUnit(const WktText &oWkt, size_t iProjcrs)
{
    double dfAxisUnit = OwnUnit(oWkt, iProjcrs, {"LENGTHUNIT", "UNIT"}, 1.0);
    for (const size_t iAxis : oWkt.Children(iProjcrs, {"AXIS"}))
    {
        if (oWkt.Child(iAxis, {"LENGTHUNIT", "UNIT"}) != WKT_NONE)
        {
            dfAxisUnit = OwnUnit(oWkt, iAxis, {"LENGTHUNIT", "UNIT"}, 1.0);
            break;
        }
    }
    return dfAxisUnit;
}

// The units a parameter's value is given in when it names none of its own.
struct Wkt2Units
{
    // Radians per unit of the base system's angles.
    double dfBaseAngle;
    // Metres per unit of the coordinates.
    double dfAxisUnit;
};

// Sets what the parameter clause iParameter, of value dfValue, gives.
static void SetConeParameter(const WktText &oWkt, size_t iParameter,
                             ConeParameter eParameter, double dfValue,
                             const Wkt2Units &sUnits, LambertConic &sCone,
                             LambertForm &sForm)
{
    const double dfAngle = AngleFactor(
        OwnUnit(oWkt, iParameter, {"ANGLEUNIT", "UNIT"}, sUnits.dfBaseAngle));
    // A false origin in another unit than the axes' is turned into theirs;
    // in the same unit it is taken as written.
    const double dfLengthUnit =
        OwnUnit(oWkt, iParameter, {"LENGTHUNIT", "UNIT"}, sUnits.dfAxisUnit);
    const double dfLength = dfLengthUnit == sUnits.dfAxisUnit
                                ? dfValue
                                : dfValue * dfLengthUnit / sUnits.dfAxisUnit;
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

// Moves the central meridian by the base system's prime meridian, so that
// longitudes are written from Greenwich. Added only when set, so that a
// central meridian of -0 stays as it was.
static void AddPrimeMeridian(const WktText &oWkt, size_t iBase,
                             double dfBaseAngle, LambertConic &sCone)
{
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
}

ConeRead ReadWkt2(const WktText &oWkt, size_t iProjcrs, LambertConic &sCone,
                  LambertForm &sForm)
{
    const size_t iConversion = oWkt.Child(iProjcrs, {"CONVERSION"});
    const size_t iMethod = oWkt.Child(iConversion, {"METHOD", "PROJECTION"});
    if (iMethod == WKT_NONE || !IsLambertMethod(oWkt, iMethod))
    {
        return ConeRead::OTHER_PROJECTION;
    }
    Wkt2Units sUnits;
    sUnits.dfAxisUnit = AxisUnit(oWkt, iProjcrs);
    sCone.dfUnitToMeter = sUnits.dfAxisUnit;

    // Angles without a unit of their own are in the base system's.
    const size_t iBase = oWkt.Child(
        iProjcrs, {"BASEGEOGCRS", "BASEGEODCRS", "GEOGCS", "BASEGEOGCS"});
    sUnits.dfBaseAngle =
        iBase == WKT_NONE
            ? WKT_DEGREE
            : OwnUnit(oWkt, iBase, {"ANGLEUNIT", "UNIT"}, WKT_DEGREE);

    for (const size_t iParameter : oWkt.Children(iConversion, {"PARAMETER"}))
    {
        double dfValue = 0;
        const ConeParameter eParameter = WhichParameter(oWkt, iParameter);
        if (eParameter != ConeParameter::OTHER &&
            oWkt.Number(iParameter, 1, &dfValue))
        {
            SetConeParameter(oWkt, iParameter, eParameter, dfValue, sUnits,
                             sCone, sForm);
        }
    }
    AddPrimeMeridian(oWkt, iBase, sUnits.dfBaseAngle, sCone);
    return ConeRead::LAMBERT;
}
