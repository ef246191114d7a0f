#include "translit.h"

#include "check.h"

#include <cstring>
#include <dlfcn.h>
#include <new>
#include <unicode/uchar.h>
#include <unicode/utrans.h>
#include <unicode/uvernum.h>

// ICU's functions carry its version in their names: the header's macros
// give them, and the library's SONAME carries the same number.
#define LYRDUMP_ICU_QUOTE(name) #name
#define LYRDUMP_ICU_NAME(name) LYRDUMP_ICU_QUOTE(name)
constexpr const char *ICU_LIBRARY = "libicui18n.so." U_ICU_VERSION_SHORT;

// ICU runs rule-based transforms one at a time in the whole process,
// whichever copy runs them, taking a lock of its own for each rule set of
// a compound transform; taken here first, the threads wait once a value
// rather than several times, and spend half the CPU time waiting.
static std::mutex mutexIcu;

// The most bytes of text a thread keeps the answers of.
constexpr size_t CACHE_BYTES = 256 * 1024;

// The transforms, as --text ascii uses them.
constexpr char16_t ANY_LATIN_ASCII[] = u"Any-Latin; Latin-ASCII";
constexpr char16_t LATIN_ASCII[] = u"Latin-ASCII";

// ICU's functions that --text ascii uses, found when a run first asks for
// them.
struct IcuFunctions
{
    decltype(&utrans_openU) openU;
    decltype(&utrans_clone) clone;
    decltype(&utrans_close) close;
    decltype(&utrans_transUChars) transUChars;
    decltype(&u_errorName) errorName;
};

// The function pszName of the library, or stops the run.
static void *Find(void *hLibrary, const char *pszName)
{
    void *pvFunction = dlsym(hLibrary, pszName);
    const std::string osMissing = "ICU's library " + std::string(ICU_LIBRARY) +
                                  " has no " + pszName + "\n";
    Check(pvFunction != nullptr, osMissing.c_str());
    return pvFunction;
}

// Loads ICU's library and finds its functions, or stops the run.
static IcuFunctions LoadIcu()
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
    return icu;
}

// ICU's functions, loaded on the first call.
static const IcuFunctions &Icu()
{
    static const IcuFunctions icu = LoadIcu();
    return icu;
}

// Opens the transform pszId names (given in UTF-16 as pwszId), or stops
// the run.
static void *OpenTransform(const char16_t *pwszId, const char *pszId)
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

Transliteration::~Transliteration()
{
    if (pvAnyLatin != nullptr)
    {
        Icu().close(static_cast<UTransliterator *>(pvAnyLatin));
    }
    if (pvLatinAscii != nullptr)
    {
        Icu().close(static_cast<UTransliterator *>(pvLatinAscii));
    }
}

void Transliteration::Load()
{
    pvAnyLatin = OpenTransform(ANY_LATIN_ASCII, "Any-Latin; Latin-ASCII");
    pvLatinAscii = OpenTransform(LATIN_ASCII, "Latin-ASCII");
}

// A copy of the transform pvTrans for one thread; throws std::bad_alloc
// when ICU cannot make it.
static void *CloneTransform(const void *pvTrans)
{
    UErrorCode eStatus = U_ZERO_ERROR;
    UTransliterator *psCopy =
        Icu().clone(static_cast<const UTransliterator *>(pvTrans), &eStatus);
    if (psCopy == nullptr || U_FAILURE(eStatus))
    {
        if (psCopy != nullptr)
        {
            Icu().close(psCopy);
        }
        throw std::bad_alloc();
    }
    return psCopy;
}

AsciiThread::AsciiThread(const Transliteration &translit)
{
    std::lock_guard<std::mutex> lock(translit.mutexCopy);
    pvAnyLatin = CloneTransform(translit.pvAnyLatin);
    try
    {
        pvLatinAscii = CloneTransform(translit.pvLatinAscii);
    }
    catch (const std::bad_alloc &)
    {
        Icu().close(static_cast<UTransliterator *>(pvAnyLatin));
        throw;
    }
}

AsciiThread::~AsciiThread()
{
    Icu().close(static_cast<UTransliterator *>(pvAnyLatin));
    Icu().close(static_cast<UTransliterator *>(pvLatinAscii));
}

// Whether "Latin-ASCII" alone gives the character nCode what "Any-Latin;
// Latin-ASCII" gives it: the Latin letters, the combining marks, and the
// punctuation and signs that belong to no script.
static bool IsLatinEnough(unsigned nCode)
{
    return nCode < 0x250 || (nCode >= 0x300 && nCode < 0x370) ||
           (nCode >= 0x1E00 && nCode < 0x1F00) ||
           (nCode >= 0x2000 && nCode < 0x2070) ||
           (nCode >= 0x20A0 && nCode < 0x20D0) || nCode == 0xFFFD;
}

// Appends the character nCode to achText in UTF-16.
static void PutUtf16(std::vector<char16_t> &achText, unsigned nCode)
{
    if (nCode < 0x10000)
    {
        achText.push_back(static_cast<char16_t>(nCode));
        return;
    }
    nCode -= 0x10000;
    achText.push_back(static_cast<char16_t>(0xD800 + (nCode >> 10)));
    achText.push_back(static_cast<char16_t>(0xDC00 + (nCode & 0x3FF)));
}

void AsciiThread::ToAscii(std::string_view sText, std::string &osOut)
{
    osOut.clear();
    // The text is well-formed UTF-8: the decoder made it.
    const unsigned char *pabyText =
        reinterpret_cast<const unsigned char *>(sText.data());
    const size_t nBytes = sText.size();
    bool bAscii = true;
    bool bLatin = true;
    achText.clear();
    for (size_t i = 0; i < nBytes;)
    {
        const unsigned nLead = pabyText[i];
        unsigned nCode = nLead;
        size_t nLength = 1;
        if (nLead >= 0xF0)
        {
            nCode = nLead & 0x07;
            nLength = 4;
        }
        else if (nLead >= 0xE0)
        {
            nCode = nLead & 0x0F;
            nLength = 3;
        }
        else if (nLead >= 0xC0)
        {
            nCode = nLead & 0x1F;
            nLength = 2;
        }
        for (size_t k = 1; k < nLength && i + k < nBytes; k++)
        {
            nCode = (nCode << 6) | (pabyText[i + k] & 0x3F);
        }
        i += nLength;
        bAscii = bAscii && nCode < 0x80;
        bLatin = bLatin && IsLatinEnough(nCode);
        PutUtf16(achText, nCode);
    }
    if (bAscii)
    {
        osOut.assign(sText.data(), sText.size());
        return;
    }
    const std::string osKey(sText);
    const auto iKnown = oCache.find(osKey);
    if (iKnown != oCache.end())
    {
        osOut = iKnown->second;
        return;
    }
    const UTransliterator *psTrans = static_cast<const UTransliterator *>(
        bLatin ? pvLatinAscii : pvAnyLatin);
    const int32_t nText = static_cast<int32_t>(achText.size());
    int32_t nCapacity = nText * 4 + 16;
    int32_t nResult = 0;
    for (;;)
    {
        achWork.assign(achText.begin(), achText.end());
        achWork.resize(static_cast<size_t>(nCapacity));
        nResult = nText;
        int32_t nLimit = nText;
        UErrorCode eStatus = U_ZERO_ERROR;
        std::lock_guard<std::mutex> lock(mutexIcu);
        Icu().transUChars(psTrans, achWork.data(), &nResult, nCapacity, 0,
                          &nLimit, &eStatus);
        if (eStatus == U_BUFFER_OVERFLOW_ERROR && nCapacity < INT32_MAX / 4)
        {
            nCapacity = (nResult > nCapacity ? nResult : nCapacity) * 2 + 16;
            continue;
        }
        if (U_FAILURE(eStatus))
        {
            // The text as it was: each character outside ASCII a "~".
            achWork = achText;
            nResult = nText;
        }
        break;
    }
    for (int32_t i = 0; i < nResult; i++)
    {
        const char16_t chUnit = achWork[static_cast<size_t>(i)];
        if (chUnit < 0x80)
        {
            osOut += static_cast<char>(chUnit);
            continue;
        }
        // A pair of surrogates is one character.
        if (chUnit >= 0xD800 && chUnit < 0xDC00 && i + 1 < nResult &&
            achWork[static_cast<size_t>(i) + 1] >= 0xDC00 &&
            achWork[static_cast<size_t>(i) + 1] < 0xE000)
        {
            i++;
        }
        osOut += '~';
    }
    if (nCacheBytes + osKey.size() + osOut.size() > CACHE_BYTES)
    {
        oCache.clear();
        nCacheBytes = 0;
    }
    nCacheBytes += osKey.size() + osOut.size();
    oCache.emplace(osKey, osOut);
}
