#include "exact.h"

#include "check.h"
#include "names.h"
#include "prjfile.h"

#include <cmath>
#include <cstdio>
#include <dlfcn.h>
#include <mutex>
#include <new>
#include <proj.h>
#include <proj_experimental.h>
#include <sys/stat.h>

// The run-time name of PROJ's library, which CMake reads from it.
#ifndef LYRDUMP_PROJ_LIBRARY
#define LYRDUMP_PROJ_LIBRARY "libproj.so.25"
#endif
constexpr const char *PROJ_LIBRARY = LYRDUMP_PROJ_LIBRARY;

// PROJ's functions that --exact and --to use, found in PROJ's library
// when a run first asks for them: linked at start, the library and the
// thirty it needs would cost every run, the default's too, some 8 ms
// before its first byte.
struct ProjFunctions
{
    decltype(&proj_context_create) context_create;
    decltype(&proj_context_destroy) context_destroy;
    decltype(&proj_log_func) log_func;
    decltype(&proj_log_level) log_level;
    decltype(&proj_context_set_enable_network) context_set_enable_network;
    decltype(&proj_context_errno) context_errno;
    decltype(&proj_context_errno_string) context_errno_string;
    decltype(&proj_destroy) destroy;
    decltype(&proj_create_from_wkt) create_from_wkt;
    decltype(&proj_string_list_destroy) string_list_destroy;
    decltype(&proj_is_crs) is_crs;
    decltype(&proj_get_type) get_type;
    decltype(&proj_crs_get_sub_crs) crs_get_sub_crs;
    decltype(&proj_get_source_crs) get_source_crs;
    decltype(&proj_crs_get_geodetic_crs) crs_get_geodetic_crs;
    decltype(&proj_get_prime_meridian) get_prime_meridian;
    decltype(&proj_prime_meridian_get_parameters) prime_meridian_get_parameters;
    decltype(&proj_crs_alter_cs_angular_unit) crs_alter_cs_angular_unit;
    decltype(&proj_create) create;
    decltype(&proj_trans) trans;
    decltype(&proj_errno) get_errno;
    decltype(&proj_errno_reset) errno_reset;
    decltype(&proj_create_crs_to_crs_from_pj) create_crs_to_crs_from_pj;
    decltype(&proj_normalize_for_visualization) normalize_for_visualization;
    decltype(&proj_clone) clone;
    decltype(&proj_trans_generic) trans_generic;
};

// The function pszName of the library, or stops the run.
static void *Find(void *hLibrary, const char *pszName)
{
    void *pvFunction = dlsym(hLibrary, pszName);
    const std::string osMissing = "PROJ's library " +
                                  std::string(PROJ_LIBRARY) + " has no " +
                                  pszName + "\n";
    Check(pvFunction != nullptr, osMissing.c_str());
    return pvFunction;
}

// Loads PROJ's library and finds its functions, or stops the run.
static ProjFunctions LoadProj()
{
    void *hLibrary = dlopen(PROJ_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    const char *pszError = hLibrary == nullptr ? dlerror() : nullptr;
    const std::string osReason = pszError != nullptr ? pszError : "";
    const std::string osUnloaded = "PROJ's library " +
                                   std::string(PROJ_LIBRARY) +
                                   " cannot be loaded: " + osReason + "\n";
    Check(hLibrary != nullptr, osUnloaded.c_str());
    ProjFunctions proj;
    proj.context_create = reinterpret_cast<decltype(proj.context_create)>(
        Find(hLibrary, "proj_context_create"));
    proj.context_destroy = reinterpret_cast<decltype(proj.context_destroy)>(
        Find(hLibrary, "proj_context_destroy"));
    proj.log_func = reinterpret_cast<decltype(proj.log_func)>(
        Find(hLibrary, "proj_log_func"));
    proj.log_level = reinterpret_cast<decltype(proj.log_level)>(
        Find(hLibrary, "proj_log_level"));
    proj.context_set_enable_network =
        reinterpret_cast<decltype(proj.context_set_enable_network)>(
            Find(hLibrary, "proj_context_set_enable_network"));
    proj.context_errno = reinterpret_cast<decltype(proj.context_errno)>(
        Find(hLibrary, "proj_context_errno"));
    proj.context_errno_string =
        reinterpret_cast<decltype(proj.context_errno_string)>(
            Find(hLibrary, "proj_context_errno_string"));
    proj.destroy = reinterpret_cast<decltype(proj.destroy)>(
        Find(hLibrary, "proj_destroy"));
    proj.create_from_wkt = reinterpret_cast<decltype(proj.create_from_wkt)>(
        Find(hLibrary, "proj_create_from_wkt"));
    proj.string_list_destroy =
        reinterpret_cast<decltype(proj.string_list_destroy)>(
            Find(hLibrary, "proj_string_list_destroy"));
    proj.is_crs =
        reinterpret_cast<decltype(proj.is_crs)>(Find(hLibrary, "proj_is_crs"));
    proj.get_type = reinterpret_cast<decltype(proj.get_type)>(
        Find(hLibrary, "proj_get_type"));
    proj.crs_get_sub_crs = reinterpret_cast<decltype(proj.crs_get_sub_crs)>(
        Find(hLibrary, "proj_crs_get_sub_crs"));
    proj.get_source_crs = reinterpret_cast<decltype(proj.get_source_crs)>(
        Find(hLibrary, "proj_get_source_crs"));
    proj.crs_get_geodetic_crs =
        reinterpret_cast<decltype(proj.crs_get_geodetic_crs)>(
            Find(hLibrary, "proj_crs_get_geodetic_crs"));
    proj.get_prime_meridian =
        reinterpret_cast<decltype(proj.get_prime_meridian)>(
            Find(hLibrary, "proj_get_prime_meridian"));
    proj.prime_meridian_get_parameters =
        reinterpret_cast<decltype(proj.prime_meridian_get_parameters)>(
            Find(hLibrary, "proj_prime_meridian_get_parameters"));
    proj.crs_alter_cs_angular_unit =
        reinterpret_cast<decltype(proj.crs_alter_cs_angular_unit)>(
            Find(hLibrary, "proj_crs_alter_cs_angular_unit"));
    proj.create =
        reinterpret_cast<decltype(proj.create)>(Find(hLibrary, "proj_create"));
    proj.trans =
        reinterpret_cast<decltype(proj.trans)>(Find(hLibrary, "proj_trans"));
    proj.get_errno = reinterpret_cast<decltype(proj.get_errno)>(
        Find(hLibrary, "proj_errno"));
    proj.errno_reset = reinterpret_cast<decltype(proj.errno_reset)>(
        Find(hLibrary, "proj_errno_reset"));
    proj.create_crs_to_crs_from_pj =
        reinterpret_cast<decltype(proj.create_crs_to_crs_from_pj)>(
            Find(hLibrary, "proj_create_crs_to_crs_from_pj"));
    proj.normalize_for_visualization =
        reinterpret_cast<decltype(proj.normalize_for_visualization)>(
            Find(hLibrary, "proj_normalize_for_visualization"));
    proj.clone =
        reinterpret_cast<decltype(proj.clone)>(Find(hLibrary, "proj_clone"));
    proj.trans_generic = reinterpret_cast<decltype(proj.trans_generic)>(
        Find(hLibrary, "proj_trans_generic"));
    return proj;
}

// PROJ's functions, loaded the first time they are asked for (the run's
// set-up, before any thread starts).
static const ProjFunctions &Proj()
{
    static const ProjFunctions proj = LoadProj();
    return proj;
}

// A --to file is read whole up to this size, as a .prj is.
constexpr size_t TARGET_MAX_BYTES = 1024 * 1024;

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

// The text PROJ is given for the --to argument: a file's contents when it
// names one, else the argument itself, as a system when it is a PROJ
// string.
static std::string TargetText(const std::string &osTarget)
{
    struct stat sStat;
    if (stat(osTarget.c_str(), &sStat) == 0 && S_ISREG(sStat.st_mode))
    {
        FILE *fp = fopen(osTarget.c_str(), "rb");
        std::string osText(TARGET_MAX_BYTES + 1, '\0');
        const size_t nRead =
            fp == nullptr ? 0 : fread(&osText[0], 1, osText.size(), fp);
        if (fp != nullptr)
        {
            fclose(fp);
        }
        const std::string osUnread = "Failed to read " + osTarget + "\n";
        Check(fp != nullptr, osUnread.c_str());
        const std::string osLarge = osTarget + " is too large\n";
        Check(nRead <= TARGET_MAX_BYTES, osLarge.c_str());
        osText.resize(nRead);
        return osText;
    }
    // "+proj=longlat +datum=WGS84" alone is an operation to PROJ, but as
    // the system to convert to it can only mean the system.
    if ((osTarget.compare(0, 1, "+") == 0 ||
         osTarget.compare(0, 5, "proj=") == 0) &&
        osTarget.find("type=crs") == std::string::npos)
    {
        return osTarget + " +type=crs";
    }
    return osTarget;
}

// Reads the system that --to names. Stops the run with PROJ's reason when
// it is none.
static PJ *ReadTargetSystem(PJ_CONTEXT *psContext, std::string &osLast,
                            const std::string &osTarget)
{
    osLast.clear();
    PJ *psCrs = Proj().create(psContext, TargetText(osTarget).c_str());
    std::string osReason;
    if (psCrs == nullptr)
    {
        osReason = ContextReason(psContext, osLast, "no system it reads");
    }
    else if (!Proj().is_crs(psCrs))
    {
        osReason = "it is no coordinate reference system";
    }
    const std::string osUnread =
        "PROJ cannot read the --to system " + osTarget + ": " + osReason + "\n";
    Check(osReason.empty(), osUnread.c_str());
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
    psOperation = psNormal;
}

bool ExactConversion::Converts() const
{
    return psOperation != nullptr;
}

ExactConversion::~ExactConversion()
{
    Destroy(psOperation);
    if (psContext != nullptr)
    {
        Proj().context_destroy(psContext);
    }
}

ExactThread::ExactThread(const ExactConversion &conversion)
    : psContext(NewContext(nullptr)),
      dfPrimeMeridian(conversion.dfPrimeMeridian)
{
    {
        std::lock_guard<std::mutex> lock(conversion.mutexCopy);
        psOperation = Proj().clone(psContext, conversion.psOperation);
    }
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
            nFailed++;
        }
        else if (dfPrimeMeridian != 0)
        {
            padfX[i] += dfPrimeMeridian;
        }
    }
    return nFailed;
}
