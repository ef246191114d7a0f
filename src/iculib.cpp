#include "iculib.h"

#include "check.h"

#include <dlfcn.h>
#include <string>
#include <unicode/uvernum.h>

// ICU's functions carry its version in their names: the header's macros
// give them, and the library's SONAME carries the same number.
#define LYRDUMP_ICU_QUOTE(name) #name
#define LYRDUMP_ICU_NAME(name) LYRDUMP_ICU_QUOTE(name)
constexpr const char *ICU_LIBRARY = "libicui18n.so." U_ICU_VERSION_SHORT;

// The function pszName of the library, or stops the run.
static void *Find(void *hLibrary, const char *pszName)
{
    void *pvFunction = dlsym(hLibrary, pszName);
    const std::string osMissing = "ICU's library " + std::string(ICU_LIBRARY) +
                                  " has no " + pszName + "\n";
    Check(pvFunction != nullptr, osMissing.c_str());
    return pvFunction;
}

IcuFunctions LoadIcu()
{
    void *hLibrary = dlopen(ICU_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    const char *pszError = hLibrary == nullptr ? dlerror() : nullptr;
    const std::string osReason = pszError != nullptr ? pszError : "";
    const std::string osUnloaded = "ICU's library " + std::string(ICU_LIBRARY) +
                                   " cannot be loaded: " + osReason + "\n";
    Check(hLibrary != nullptr, osUnloaded.c_str());
    IcuFunctions icu;
    icu.openU = reinterpret_cast<decltype(icu.openU)>(
        Find(hLibrary, LYRDUMP_ICU_NAME(utrans_openU)));
    icu.clone = reinterpret_cast<decltype(icu.clone)>(
        Find(hLibrary, LYRDUMP_ICU_NAME(utrans_clone)));
    icu.close = reinterpret_cast<decltype(icu.close)>(
        Find(hLibrary, LYRDUMP_ICU_NAME(utrans_close)));
    icu.transUChars = reinterpret_cast<decltype(icu.transUChars)>(
        Find(hLibrary, LYRDUMP_ICU_NAME(utrans_transUChars)));
    icu.errorName = reinterpret_cast<decltype(icu.errorName)>(
        Find(hLibrary, LYRDUMP_ICU_NAME(u_errorName)));
    // These two come from ICU's common library, which the first loads.
    icu.getScript = reinterpret_cast<decltype(icu.getScript)>(
        Find(hLibrary, LYRDUMP_ICU_NAME(uscript_getScript)));
    icu.charType = reinterpret_cast<decltype(icu.charType)>(
        Find(hLibrary, LYRDUMP_ICU_NAME(u_charType)));
    return icu;
}

void *OpenTransform(const char16_t *pwszId, const char *pszId)
{
    const IcuFunctions &icu = Icu();
    UErrorCode eStatus = U_ZERO_ERROR;
    UTransliterator *psTrans =
        icu.openU(pwszId, -1, UTRANS_FORWARD, nullptr, 0, nullptr, &eStatus);
    const std::string osFailed = "ICU cannot open the transform " +
                                 std::string(pszId) + ": " +
                                 icu.errorName(eStatus) + "\n";
    Check(psTrans != nullptr && U_SUCCESS(eStatus), osFailed.c_str());
    return psTrans;
}
