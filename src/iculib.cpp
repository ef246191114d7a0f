#include "iculib.h"

#include "check.h"
#include "dynlib.h"

#include <string>
#include <unicode/uvernum.h>

// ICU's functions carry its version in their names: the header's macros
// give them, and the library's SONAME carries the same number.
#define LYRDUMP_ICU_QUOTE(name) #name
#define LYRDUMP_ICU_NAME(name) LYRDUMP_ICU_QUOTE(name)
constexpr const char *ICU_LIBRARY = "libicui18n.so." U_ICU_VERSION_SHORT;

IcuFunctions LoadIcu()
{
    IcuFunctions icu{};
    // The last two come from ICU's common library, which the first loads.
    const LibrarySymbol asSymbols[] = {
        {LYRDUMP_ICU_NAME(utrans_openU), &icu.openU},
        {LYRDUMP_ICU_NAME(utrans_clone), &icu.clone},
        {LYRDUMP_ICU_NAME(utrans_close), &icu.close},
        {LYRDUMP_ICU_NAME(utrans_transUChars), &icu.transUChars},
        {LYRDUMP_ICU_NAME(u_errorName), &icu.errorName},
        {LYRDUMP_ICU_NAME(uscript_getScript), &icu.getScript},
        {LYRDUMP_ICU_NAME(u_charType), &icu.charType},
    };
    static_assert(sizeof(asSymbols) / sizeof(asSymbols[0]) *
                          sizeof(void (*)()) ==
                      sizeof(IcuFunctions),
                  "a function of IcuFunctions is missing from the table");
    LoadLibrarySymbols("ICU", ICU_LIBRARY, asSymbols,
                       sizeof(asSymbols) / sizeof(asSymbols[0]));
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
