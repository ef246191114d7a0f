#include "translit.h"

#include "iculib.h"
#include "utf8.h"
#include "words.h"

#include <cstring>
#include <new>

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
