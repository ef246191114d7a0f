#include "exact.h"

#include "check.h"
#include "names.h"
#include "prjfile.h"
#include "projlib.h"
#include "tovalue.h"

#include <cmath>
#include <cstdio>
#include <mutex>
#include <new>

// PROJ writes its own messages through this: they are dropped, and the
// run's messages say what failed.
static void DropProjMessage(void *, int, const char *)
{
}

// Keeps PROJ's last error message in the string pvLast points to, without
// the name of PROJ's function that it starts with, for the run's own
// message to give as the reason.
static void KeepProjMessage(void *pvLast, int, const char *pszMessage)
{
    std::string &osLast = *static_cast<std::string *>(pvLast);
    osLast = pszMessage;
    const size_t iColon = osLast.find(": ");
    if (osLast.compare(0, 5, "proj_") == 0 && iColon != std::string::npos &&
        osLast.find(' ') > iColon)
    {
        osLast.erase(0, iColon + 2);
    }
}

// A fresh PROJ context that stays off the network, so that an operation is
// the one PROJ picks from what is installed. Its messages are dropped, or
// with posLast the last error is kept there. Throws std::bad_alloc when
// PROJ cannot make one.
static PJ_CONTEXT *NewContext(std::string *posLast)
{
    PJ_CONTEXT *psContext = Proj().context_create();
    if (psContext == nullptr)
    {
        throw std::bad_alloc();
    }
    if (posLast != nullptr)
    {
        Proj().log_func(psContext, posLast, KeepProjMessage);
        Proj().log_level(psContext, PJ_LOG_ERROR);
    }
    else
    {
        Proj().log_func(psContext, nullptr, DropProjMessage);
        Proj().log_level(psContext, PJ_LOG_NONE);
    }
    Proj().context_set_enable_network(psContext, 0);
    return psContext;
}

// PROJ's reason for the context's last failure: its last message, else the
// text of its error number, else pszDefault.
static std::string ContextReason(PJ_CONTEXT *psContext,
                                 const std::string &osLast,
                                 const char *pszDefault)
{
    if (!osLast.empty())
    {
        return osLast;
    }
    const int nErrno = Proj().context_errno(psContext);
    const char *pszReason =
        nErrno == 0 ? nullptr : Proj().context_errno_string(psContext, nErrno);
    return pszReason != nullptr && *pszReason != '\0' ? pszReason : pszDefault;
}

// Gives back a PROJ object, if there is one.
static void Destroy(PJ *psObject)
{
    if (psObject != nullptr)
    {
        Proj().destroy(psObject);
    }
}

// Reads the description in osText, the .prj named osPath. Stops the run
// with PROJ's reason when it reads no coordinate reference system there.
static PJ *ReadPrjSystem(PJ_CONTEXT *psContext, std::string &osLast,
                         const std::string &osText, const std::string &osPath)
{
    osLast.clear();
    const char *const apszOptions[] = {"STRICT=NO", nullptr};
    PROJ_STRING_LIST papszWarnings = nullptr;
    PROJ_STRING_LIST papszErrors = nullptr;
    PJ *psCrs = Proj().create_from_wkt(psContext, osText.c_str(), apszOptions,
                                       &papszWarnings, &papszErrors);
    std::string osReason;
    if (psCrs == nullptr)
    {
        osReason =
            papszErrors != nullptr && papszErrors[0] != nullptr
                ? papszErrors[0]
                : ContextReason(psContext, osLast, "no description it reads");
    }
    else if (!Proj().is_crs(psCrs))
    {
        osReason = "it describes no coordinate reference system";
    }
    Proj().string_list_destroy(papszWarnings);
    Proj().string_list_destroy(papszErrors);
    const std::string osUnread =
        "PROJ cannot read " + osPath + ": " + osReason + "\n";
    Check(osReason.empty(), osUnread.c_str());
    return psCrs;
}

// The part of psCrs that x and y are in: the horizontal part of a compound
// system and, when bBase, the system a bound one is given in, without its
// transformation to WGS 84. Takes psCrs over.
static PJ *HorizontalPart(PJ_CONTEXT *psContext, PJ *psCrs, bool bBase)
{
    while (true)
    {
        PJ *psPart = nullptr;
        const PJ_TYPE eType = Proj().get_type(psCrs);
        if (eType == PJ_TYPE_COMPOUND_CRS)
        {
            psPart = Proj().crs_get_sub_crs(psContext, psCrs, 0);
        }
        else if (eType == PJ_TYPE_BOUND_CRS && bBase)
        {
            psPart = Proj().get_source_crs(psContext, psCrs);
        }
        if (psPart == nullptr)
        {
            return psCrs;
        }
        Proj().destroy(psCrs);
        psCrs = psPart;
    }
}

// Whether the system's coordinates are longitudes and latitudes already.
static bool IsGeographic(const PJ *psCrs)
{
    const PJ_TYPE eType = Proj().get_type(psCrs);
    return eType == PJ_TYPE_GEOGRAPHIC_2D_CRS ||
           eType == PJ_TYPE_GEOGRAPHIC_3D_CRS ||
           eType == PJ_TYPE_GEOGRAPHIC_CRS;
}

// The geographic system of the .prj's system psSource, on the same datum
// but with its angles in degrees; dfPrimeMeridian is set to its prime
// meridian in degrees east of Greenwich. Stops the run when it has none.
static PJ *OwnGeographicSystem(PJ_CONTEXT *psContext, std::string &osLast,
                               const PJ *psSource, const std::string &osPath,
                               double &dfPrimeMeridian)
{
    osLast.clear();
    PJ *psGeodetic = Proj().crs_get_geodetic_crs(psContext, psSource);
    const std::string osReason =
        ContextReason(psContext, osLast, "the system is not on the earth");
    const std::string osNone =
        "PROJ finds no geographic system in " + osPath + ": " + osReason + "\n";
    Check(psGeodetic != nullptr, osNone.c_str());

    PJ *psMeridian = Proj().get_prime_meridian(psContext, psGeodetic);
    double dfLongitude = 0;
    double dfToRadians = 0;
    if (psMeridian != nullptr &&
        Proj().prime_meridian_get_parameters(
            psContext, psMeridian, &dfLongitude, &dfToRadians, nullptr) &&
        dfLongitude != 0)
    {
        dfPrimeMeridian = dfLongitude * dfToRadians * (180 / M_PI);
    }
    Destroy(psMeridian);

    PJ *psDegrees = Proj().crs_alter_cs_angular_unit(
        psContext, psGeodetic, "degree", M_PI / 180, "EPSG", "9122");
    Proj().destroy(psGeodetic);
    Check(psDegrees != nullptr, osNone.c_str());
    return psDegrees;
}

// How many axes a system's coordinates have: a compound system's parts'
// together, a bound one's those of the system it is given in; 0 when PROJ
// cannot tell.
static int AxisCount(PJ_CONTEXT *psContext, const PJ *psCrs)
{
    const PJ_TYPE eType = Proj().get_type(psCrs);
    if (eType == PJ_TYPE_BOUND_CRS)
    {
        PJ *psBase = Proj().get_source_crs(psContext, psCrs);
        const int nAxes = psBase == nullptr ? 0 : AxisCount(psContext, psBase);
        Destroy(psBase);
        return nAxes;
    }
    if (eType == PJ_TYPE_COMPOUND_CRS)
    {
        int nAxes = 0;
        for (int iPart = 0;; iPart++)
        {
            PJ *psPart = Proj().crs_get_sub_crs(psContext, psCrs, iPart);
            if (psPart == nullptr)
            {
                return nAxes;
            }
            nAxes += AxisCount(psContext, psPart);
            Proj().destroy(psPart);
        }
    }
    PJ *psSystem = Proj().crs_get_coordinate_system(psContext, psCrs);
    const int nAxes =
        psSystem == nullptr ? 0 : Proj().cs_get_axis_count(psContext, psSystem);
    Destroy(psSystem);
    return nAxes < 0 ? 0 : nAxes;
}

// Reads the system that --to names. Stops the run with PROJ's reason when
// it is none, and with ours when the value is a bare number, names a file
// that is not there, or is a system of more or fewer than two axes.
static PJ *ReadTargetSystem(PJ_CONTEXT *psContext, std::string &osLast,
                            const std::string &osTarget)
{
    const std::string osText = TargetText(osTarget);
    // As cs2cs does, "+init=epsg:4326" is read by the rules PROJ 4 had for
    // its init files, from PROJ's database.
    if (NamesInitFile(osTarget))
    {
        Proj().context_use_proj4_init_rules(psContext, 1);
    }
    osLast.clear();
    PJ *psCrs = Proj().create(psContext, osText.c_str());
    std::string osReason;
    if (psCrs == nullptr)
    {
        CheckTargetFileThere(osTarget);
        osReason = ContextReason(psContext, osLast, "no system it reads");
    }
    else if (!Proj().is_crs(psCrs))
    {
        osReason = "it is no coordinate reference system";
    }
    const std::string osUnread =
        "PROJ cannot read the --to system " + osTarget + ": " + osReason + "\n";
    Check(osReason.empty(), osUnread.c_str());
    // A third axis (a height, or geocentric Z) would be converted and then
    // dropped.
    const int nAxes = AxisCount(psContext, psCrs);
    const std::string osAxes =
        "--to needs a two-dimensional system, and " + osTarget + " is " +
        std::to_string(nAxes) +
        "-dimensional: the document holds x and y only\n";
    Check(nAxes == 0 || nAxes == 2, osAxes.c_str());
    return psCrs;
}

// Stops the run when the operation cannot be carried out at all, as when
// PROJ has no inverse for the projection: a trial point shows it.
static void CheckOperationRuns(PJ_CONTEXT *psContext, PJ *psOperation,
                               const std::string &osPath)
{
    Proj().trans(psOperation, PJ_FWD, PJ_COORD{});
    const int nErrno = Proj().get_errno(psOperation);
    Proj().errno_reset(psOperation);
    const char *pszErrno = Proj().context_errno_string(psContext, nErrno);
    const std::string osReason =
        pszErrno != nullptr ? pszErrno : "no inverse operation";
    const std::string osNoInverse =
        "PROJ has no inverse for the projection of " + osPath + ": " +
        osReason + "\n";
    Check(nErrno != PROJ_ERR_OTHER_NO_INVERSE_OP, osNoInverse.c_str());
}

void ExactConversion::Load(std::string &osPath, ExactMode eMode,
                           const std::string &osTarget)
{
    const DataSetProjection prj =
        ReadDataSetProjection(osPath.substr(0, osPath.rfind('.')));
    osPath = prj.osPath;
    const bool bPrj = prj.eFound == PrjFound::READ;
    const std::string osNoPrj =
        "--to needs the data set's .prj, and " + prj.osName + " is not there\n";
    Check(eMode != ExactMode::TO || prj.eFound != PrjFound::NONE,
          osNoPrj.c_str());
    const std::string osUnreadPrj = "--to needs the data set's .prj, and " +
                                    prj.osName + " cannot be read\n";
    Check(eMode != ExactMode::TO || bPrj, osUnreadPrj.c_str());
    // Asked for, the conversion is not left out for want of a .prj: the
    // points would be written as stored, as though they were degrees.
    const std::string osExactPrj =
        "--exact needs the data set's .prj: " + prj.osName + "\n";
    Check(eMode != ExactMode::EXACT || bPrj, osExactPrj.c_str());
    if (eMode == ExactMode::NONE)
    {
        return;
    }
    // PROJ takes the text as it stands: white space or a byte-order mark
    // before an ESRI description makes it read as OGC's WKT1.
    const std::string osText = prj.osText.substr(prj.iDescription);

    psContext = NewContext(&osProjMessage);
    PJ *psSource = HorizontalPart(
        psContext, ReadPrjSystem(psContext, osProjMessage, osText, osPath),
        eMode == ExactMode::EXACT);
    if (eMode == ExactMode::EXACT && IsGeographic(psSource))
    {
        Proj().destroy(psSource);
        return;
    }
    PJ *psTarget = eMode == ExactMode::EXACT
                       ? OwnGeographicSystem(psContext, osProjMessage, psSource,
                                             osPath, dfPrimeMeridian)
                       : ReadTargetSystem(psContext, osProjMessage, osTarget);

    osProjMessage.clear();
    PJ *psFound = Proj().create_crs_to_crs_from_pj(psContext, psSource,
                                                   psTarget, nullptr, nullptr);
    const std::string osReason = ContextReason(psContext, osProjMessage,
                                               "there is none in its database");
    PJ *psNormal = psFound == nullptr
                       ? nullptr
                       : Proj().normalize_for_visualization(psContext, psFound);
    Destroy(psFound);
    Proj().destroy(psSource);
    Proj().destroy(psTarget);
    const std::string osTo =
        eMode == ExactMode::EXACT ? "its geographic system" : osTarget;
    const std::string osNoOperation = "PROJ finds no operation from " + osPath +
                                      " to " + osTo + ": " + osReason + "\n";
    Check(psNormal != nullptr, osNoOperation.c_str());
    CheckOperationRuns(psContext, psNormal, osPath);
    MutexLock lock(mutexCopy);
    psOperation = psNormal;
}

bool ExactConversion::Converts() const
{
    MutexLock lock(mutexCopy);
    return psOperation != nullptr;
}

ExactConversion::~ExactConversion()
{
    MutexLock lock(mutexCopy);
    Destroy(psOperation);
    if (psContext != nullptr)
    {
        Proj().context_destroy(psContext);
    }
}

PJconsts *ExactConversion::CopyOperation(pj_ctx *psThreadContext) const
{
    MutexLock lock(mutexCopy);
    return Proj().clone(psThreadContext, psOperation);
}

ExactThread::ExactThread(const ExactConversion &conversion)
    : psContext(NewContext(nullptr)),
      dfPrimeMeridian(conversion.dfPrimeMeridian)
{
    psOperation = conversion.CopyOperation(psContext);
    if (psOperation == nullptr)
    {
        Proj().context_destroy(psContext);
        throw std::bad_alloc();
    }
}

ExactThread::~ExactThread()
{
    Proj().destroy(psOperation);
    Proj().context_destroy(psContext);
}

int ExactThread::Convert(double *padfX, double *padfY, int nPoints)
{
    if (nPoints <= 0)
    {
        return 0;
    }
    const size_t nCount = static_cast<size_t>(nPoints);
    Proj().trans_generic(psOperation, PJ_FWD, padfX, sizeof(double), nCount,
                         padfY, sizeof(double), nCount, nullptr, 0, 0, nullptr,
                         0, 0);
    Proj().errno_reset(psOperation);
    int nFailed = 0;
    for (size_t i = 0; i < nCount; i++)
    {
        if (!std::isfinite(padfX[i]) || !std::isfinite(padfY[i]))
        {
            // A point converted in part (a finite longitude beside a NaN
            // latitude, as Laborde gives far out) is not converted, and is
            // written as the others are.
            padfX[i] = HUGE_VAL;
            padfY[i] = HUGE_VAL;
            nFailed++;
        }
        else if (dfPrimeMeridian != 0)
        {
            padfX[i] += dfPrimeMeridian;
        }
    }
    return nFailed;
}
