#ifndef LYRDUMP_ICULIB_H
#define LYRDUMP_ICULIB_H

#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utrans.h>

// ICU's functions that --text ascii uses, found when a run first asks for
// them.
struct IcuFunctions
{
    decltype(&utrans_openU) openU;
    decltype(&utrans_clone) clone;
    decltype(&utrans_close) close;
    decltype(&utrans_transUChars) transUChars;
    decltype(&u_errorName) errorName;
    decltype(&uscript_getScript) getScript;
    decltype(&u_charType) charType;
};

// Loads ICU's library and finds its functions, or stops the run.
IcuFunctions LoadIcu();

// ICU's functions, loaded on the first call; inline, as the transforms'
// callers had it, and one for the whole program.
inline const IcuFunctions &Icu()
{
    static const IcuFunctions icu = LoadIcu();
    return icu;
}

// Opens the transform pszId names (given in UTF-16 as pwszId), or stops
// the run.
void *OpenTransform(const char16_t *pwszId, const char *pszId);

#endif
