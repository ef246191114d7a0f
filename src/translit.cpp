#include "translit.h"

#include "check.h"

#include <cstring>
#include <dlfcn.h>
#include <new>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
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
    decltype(&uscript_getScript) getScript;
    decltype(&u_charType) charType;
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
    // These two come from ICU's common library, which the first loads.
    icu.getScript = reinterpret_cast<decltype(icu.getScript)>(
        Find(hLibrary, LYRDUMP_ICU_NAME(uscript_getScript)));
    icu.charType = reinterpret_cast<decltype(icu.charType)>(
        Find(hLibrary, LYRDUMP_ICU_NAME(u_charType)));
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

AsciiThread::AsciiThread(const Transliteration &translitIn)
    : translit(translitIn)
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

// The character of the well-formed UTF-8 text pabyText (nBytes long) at
// byte i, moving i past it.
static unsigned NextCode(const unsigned char *pabyText, size_t nBytes,
                         size_t &i)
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
    return nCode;
}

// Tells whether the UTF-8 text sText is all ASCII and whether
// "Latin-ASCII" alone serves it.
static void ScanText(std::string_view sText, bool &bAscii, bool &bLatin)
{
    const unsigned char *pabyText =
        reinterpret_cast<const unsigned char *>(sText.data());
    const size_t nBytes = sText.size();
    bAscii = true;
    bLatin = true;
    for (size_t i = 0; i < nBytes;)
    {
        if (pabyText[i] < 0x80)
        {
            i++;
            continue;
        }
        bAscii = false;
        bLatin = bLatin && IsLatinEnough(NextCode(pabyText, nBytes, i));
        if (!bLatin)
        {
            return;
        }
    }
}

// Reads the UTF-8 text sText into achText in UTF-16, telling whether it is
// all ASCII and whether "Latin-ASCII" alone serves it.
static void ReadUtf16(std::string_view sText, std::vector<char16_t> &achText,
                      bool &bAscii, bool &bLatin)
{
    const unsigned char *pabyText =
        reinterpret_cast<const unsigned char *>(sText.data());
    const size_t nBytes = sText.size();
    bAscii = true;
    bLatin = true;
    achText.clear();
    for (size_t i = 0; i < nBytes;)
    {
        const unsigned nCode = NextCode(pabyText, nBytes, i);
        bAscii = bAscii && nCode < 0x80;
        bLatin = bLatin && IsLatinEnough(nCode);
        PutUtf16(achText, nCode);
    }
}

// The characters a text is split at into words. Read out of the rules of
// Latin-ASCII and of the transforms Any-Latin runs for the scripts that
// IsSplitScript() names, no rule's key or context can match a space or an
// ASCII digit, nor holds an anchor, but for these:
// - rules whose outermost context is a set that holds every separator and
//   the text's end (as ICU's sets of "all but" do): Hangul's "-" between
//   vowels, the Indic scripts' mark on a vowel that begins a word. They
//   read a separator as they read the end of a word alone.
// - Latin-ASCII drops nonspacing marks after a Latin letter or a digit: no
//   word may begin with a mark, nor may ICU's answer for it.
// - Han-Latin reads U+85CF, U+91CD, U+6C88 and U+79D8 by the character
//   after an optional space: no word may end with one of them.
// - Greek-Latin reads ";" as a question mark, and Any-Latin hands signs
//   and marks to the script on either side: a word must begin and end
//   with a letter of a script named there.
// The other scripts' rules read a separator otherwise than the end (Arabic,
// Ethiopic, Thai, Bopomofo, kana, Gurmukhi), or were not read: a text
// holding one of them is sent whole.
static bool IsSeparator(unsigned char chByte)
{
    return chByte == ' ' || (chByte >= '0' && chByte <= '9');
}

// Whether Any-Latin's part for the script eScript was read and found to
// look across no separator; with bStrong, whether the script is one of a
// letter, not Common or Inherited.
static bool IsSplitScript(int eScript, bool bStrong)
{
    switch (eScript)
    {
    case USCRIPT_COMMON:
    case USCRIPT_INHERITED:
        return !bStrong;
    case USCRIPT_LATIN:
    case USCRIPT_CYRILLIC:
    case USCRIPT_GREEK:
    case USCRIPT_ARMENIAN:
    case USCRIPT_GEORGIAN:
    case USCRIPT_HEBREW:
    case USCRIPT_HAN:
    case USCRIPT_HANGUL:
    case USCRIPT_MYANMAR:
    case USCRIPT_SYRIAC:
    case USCRIPT_THAANA:
    case USCRIPT_DEVANAGARI:
    case USCRIPT_BENGALI:
    case USCRIPT_GUJARATI:
    case USCRIPT_KANNADA:
    case USCRIPT_MALAYALAM:
    case USCRIPT_ORIYA:
    case USCRIPT_TAMIL:
    case USCRIPT_TELUGU:
        return true;
    default:
        return false;
    }
}

// Whether the word sWord (not ASCII, no separators) may be transformed on
// its own by "Any-Latin; Latin-ASCII" (or by "Latin-ASCII" with bLatin).
static bool MaySplit(std::string_view sWord, bool bLatin)
{
    const IcuFunctions &icu = Icu();
    const unsigned char *pabyWord =
        reinterpret_cast<const unsigned char *>(sWord.data());
    const size_t nBytes = sWord.size();
    unsigned nFirst = 0;
    // One past the last character, 0 before the first.
    unsigned nLast = 0;
    for (size_t i = 0; i < nBytes;)
    {
        const unsigned nCode = NextCode(pabyWord, nBytes, i);
        UErrorCode eStatus = U_ZERO_ERROR;
        const int eScript =
            icu.getScript(static_cast<UChar32>(nCode), &eStatus);
        if (!bLatin && !IsSplitScript(eScript, false))
        {
            return false;
        }
        if (nLast == 0 && nFirst == 0)
        {
            nFirst = nCode;
        }
        nLast = nCode + 1;
    }
    if (icu.charType(static_cast<UChar32>(nFirst)) == U_NON_SPACING_MARK)
    {
        return false;
    }
    if (bLatin)
    {
        return true;
    }
    UErrorCode eStatus = U_ZERO_ERROR;
    const int eFirst = icu.getScript(static_cast<UChar32>(nFirst), &eStatus);
    nLast--;
    const int eLast = icu.getScript(static_cast<UChar32>(nLast), &eStatus);
    if (!IsSplitScript(eFirst, true) || !IsSplitScript(eLast, true))
    {
        return false;
    }
    if (nLast == 0x85CF || nLast == 0x91CD || nLast == 0x6C88 ||
        nLast == 0x79D8)
    {
        return false;
    }
    return true;
}

bool AsciiThread::Transform(const void *pvTrans, std::string &osOut,
                            bool &bMarkFirst)
{
    const UTransliterator *psTrans =
        static_cast<const UTransliterator *>(pvTrans);
    const int32_t nText = static_cast<int32_t>(achText.size());
    int32_t nCapacity = nText * 4 + 16;
    int32_t nResult = 0;
    bool bDone = true;
    nIcuCalls++;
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
            bDone = false;
        }
        break;
    }
    osOut.clear();
    bMarkFirst = false;
    for (int32_t i = 0; i < nResult; i++)
    {
        const char16_t chUnit = achWork[static_cast<size_t>(i)];
        if (chUnit < 0x80)
        {
            osOut += static_cast<char>(chUnit);
            continue;
        }
        UChar32 nCode = chUnit;
        // A pair of surrogates is one character.
        if (chUnit >= 0xD800 && chUnit < 0xDC00 && i + 1 < nResult &&
            achWork[static_cast<size_t>(i) + 1] >= 0xDC00 &&
            achWork[static_cast<size_t>(i) + 1] < 0xE000)
        {
            nCode = 0x10000 + ((chUnit - 0xD800) << 10) +
                    (achWork[static_cast<size_t>(i) + 1] - 0xDC00);
            i++;
        }
        if (osOut.empty() && Icu().charType(nCode) == U_NON_SPACING_MARK)
        {
            bMarkFirst = true;
        }
        osOut += '~';
    }
    return bDone;
}

// A word's answer that says the word must be sent with its text.
constexpr const char *WHOLE = "\x01";

bool AsciiThread::SplitToAscii(std::string_view sText, bool bLatin,
                               std::string &osOut)
{
    osOut.clear();
    const size_t nBytes = sText.size();
    for (size_t iStart = 0; iStart < nBytes;)
    {
        if (IsSeparator(static_cast<unsigned char>(sText[iStart])))
        {
            osOut += sText[iStart++];
            continue;
        }
        size_t iEnd = iStart;
        bool bAsciiWord = true;
        while (iEnd < nBytes &&
               !IsSeparator(static_cast<unsigned char>(sText[iEnd])))
        {
            bAsciiWord =
                bAsciiWord && static_cast<unsigned char>(sText[iEnd]) < 0x80;
            iEnd++;
        }
        const std::string_view sWord = sText.substr(iStart, iEnd - iStart);
        iStart = iEnd;
        if (bAsciiWord)
        {
            // Any-Latin hands ASCII signs to the scripts around them, and
            // Greek-Latin reads ";": a word must begin and end with a
            // letter there.
            const auto IsLetter = [](char ch)
            { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); };
            if (!bLatin &&
                (!IsLetter(sWord.front()) || !IsLetter(sWord.back())))
            {
                return false;
            }
            osOut += sWord;
            continue;
        }
        osWordKey.assign(1, bLatin ? 'L' : 'A');
        osWordKey += sWord;
        const auto iKnown = oWords.find(osWordKey);
        if (iKnown != oWords.end())
        {
            if (iKnown->second == WHOLE)
            {
                return false;
            }
            osOut += iKnown->second;
            continue;
        }
        const bool bSplit = MakeWord(sWord, bLatin);
        if (nCacheBytes + osWordKey.size() + osWordOut.size() > CACHE_BYTES)
        {
            oCache.clear();
            oWords.clear();
            nCacheBytes = 0;
        }
        nCacheBytes += osWordKey.size() + osWordOut.size();
        oWords.emplace(osWordKey, osWordOut);
        if (!bSplit)
        {
            return false;
        }
        osOut += osWordOut;
    }
    return true;
}

// Keeps the answer osAnswer of the word key osKey in oWords, which holds
// nBytes of keys and answers, emptying it first when it is full.
static void KeepWord(std::unordered_map<std::string, std::string> &oWords,
                     size_t &nBytes, const std::string &osKey,
                     const std::string &osAnswer)
{
    if (nBytes + osKey.size() + osAnswer.size() > CACHE_BYTES)
    {
        oWords.clear();
        nBytes = 0;
    }
    nBytes += osKey.size() + osAnswer.size();
    oWords.emplace(osKey, osAnswer);
}

bool AsciiThread::MakeWord(std::string_view sWord, bool bLatin)
{
    // Looks the word up among the answers every thread has had.
    const auto Known = [this]()
    {
        std::lock_guard<std::mutex> lockWords(translit.mutexWords);
        const auto iKnown = translit.oWords.find(osWordKey);
        if (iKnown == translit.oWords.end())
        {
            return false;
        }
        osWordOut = iKnown->second;
        return true;
    };
    if (Known())
    {
        return osWordOut != WHOLE;
    }
    std::lock_guard<std::mutex> lockMaking(translit.mutexMaking);
    // Another thread may have made it while this one waited.
    if (Known())
    {
        return osWordOut != WHOLE;
    }
    bool bSplit = MaySplit(sWord, bLatin);
    if (bSplit)
    {
        bool bAscii = false;
        bool bWordLatin = false;
        bool bMarkFirst = false;
        ReadUtf16(sWord, achText, bAscii, bWordLatin);
        bSplit = Transform(bLatin ? pvLatinAscii : pvAnyLatin, osWordOut,
                           bMarkFirst) &&
                 !bMarkFirst;
    }
    if (!bSplit)
    {
        osWordOut = WHOLE;
    }
    std::lock_guard<std::mutex> lockWords(translit.mutexWords);
    KeepWord(translit.oWords, translit.nWordBytes, osWordKey, osWordOut);
    return bSplit;
}

void AsciiThread::ToAscii(std::string_view sText, std::string &osOut)
{
    bool bAscii = true;
    bool bLatin = true;
    ScanText(sText, bAscii, bLatin);
    if (bAscii)
    {
        osOut.assign(sText.data(), sText.size());
        return;
    }
    if (SplitToAscii(sText, bLatin, osOut))
    {
        return;
    }
    ToAsciiWhole(sText, osOut);
}

void AsciiThread::ToAsciiWhole(std::string_view sText, std::string &osOut)
{
    bool bAscii = true;
    bool bLatin = true;
    ReadUtf16(sText, achText, bAscii, bLatin);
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
    bool bMarkFirst = false;
    Transform(bLatin ? pvLatinAscii : pvAnyLatin, osOut, bMarkFirst);
    if (nCacheBytes + osKey.size() + osOut.size() > CACHE_BYTES)
    {
        oCache.clear();
        oWords.clear();
        nCacheBytes = 0;
    }
    nCacheBytes += osKey.size() + osOut.size();
    oCache.emplace(osKey, osOut);
}
