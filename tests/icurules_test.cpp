// The rules of ICU's transforms that --text ascii splits texts for, read
// with ICU's own parser: --text ascii transforms words split at spaces and
// ASCII digits on their own, which gives the whole text's answer only while
// no rule reads a separator otherwise than it reads a text's end. This
// test lists each rule whose key or context can match a separator, and
// fails when one comes that words.h does not guard against (as a new
// ICU's rules may bring).
#include <gtest/gtest.h>
#include <unicode/translit.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

// The transforms: Latin-ASCII, and those Any-Latin runs for the scripts
// whose words are split.
const char *const apszTransforms[] = {
    "Latin-ASCII",    "Cyrillic-Latin", "Greek-Latin",   "Armenian-Latin",
    "Georgian-Latin", "Hebrew-Latin",   "Han-Latin",     "Hangul-Latin",
    "Myanmar-Latin",  "Syriac-Latin",   "Thaana-Latin",  "Devanagari-Latin",
    "Bengali-Latin",  "Gujarati-Latin", "Kannada-Latin", "Malayalam-Latin",
    "Oriya-Latin",    "Tamil-Latin",    "Telugu-Latin",
};

std::string Utf8(const icu::UnicodeString &osText)
{
    std::string osOut;
    osText.toUTF8String(osOut);
    return osOut;
}

// The characters words are split at.
const icu::UnicodeSet &Separators()
{
    static const icu::UnicodeSet oSet(0x30, 0x39);
    static const icu::UnicodeSet oWith = []
    {
        icu::UnicodeSet oAll(oSet);
        oAll.add(0x20);
        return oAll;
    }();
    return oWith;
}

// One element of a rule's left side: a set, or a literal character.
struct Element
{
    bool bSet = false;
    bool bMatchesSeparator = false;
    // For a set: it holds every separator and the text's end (U+FFFF), so
    // it reads a separator as it reads the end.
    bool bReadsAsTheEnd = false;
    bool bQuantified = false;
};

// Reads the left side sLeft of a forward rule; false when it holds what
// this reader does not know (an anchor, "." or an unparsed set).
bool ReadLeft(const icu::UnicodeString &sLeft, std::vector<Element> &aElements,
              int &iOpen, int &iClose)
{
    aElements.clear();
    iOpen = -1;
    iClose = -1;
    const int32_t n = sLeft.length();
    for (int32_t i = 0; i < n;)
    {
        const char16_t ch = sLeft[i];
        if (ch == ' ' || ch == '(' || ch == ')')
        {
            i++;
        }
        else if (ch == '{')
        {
            iOpen = static_cast<int>(aElements.size());
            i++;
        }
        else if (ch == '}')
        {
            iClose = static_cast<int>(aElements.size());
            i++;
        }
        else if (ch == '?' || ch == '*' || ch == '+')
        {
            if (!aElements.empty())
            {
                aElements.back().bQuantified = true;
            }
            i++;
        }
        else if (ch == '\'')
        {
            int32_t j = i + 1;
            for (; j < n && sLeft[j] != '\''; j++)
            {
                Element sElement;
                sElement.bMatchesSeparator = Separators().contains(sLeft[j]);
                aElements.push_back(sElement);
            }
            i = j + 1;
        }
        else if (ch == '[')
        {
            int nDepth = 0;
            int32_t j = i;
            for (; j < n; j++)
            {
                if (sLeft[j] == '\\')
                {
                    j++;
                }
                else if (sLeft[j] == '[')
                {
                    nDepth++;
                }
                else if (sLeft[j] == ']' && --nDepth == 0)
                {
                    break;
                }
            }
            UErrorCode eStatus = U_ZERO_ERROR;
            const icu::UnicodeSet oSet(sLeft.tempSubString(i, j - i + 1),
                                       eStatus);
            if (U_FAILURE(eStatus))
            {
                return false;
            }
            Element sElement;
            sElement.bSet = true;
            sElement.bMatchesSeparator = oSet.containsSome(Separators());
            sElement.bReadsAsTheEnd =
                oSet.containsAll(Separators()) && oSet.contains(0xFFFF);
            aElements.push_back(sElement);
            i = j + 1;
        }
        else if (ch == '\\')
        {
            int32_t k = i + 1;
            const UChar32 nCode = sLeft.unescapeAt(k);
            Element sElement;
            sElement.bMatchesSeparator = Separators().contains(nCode);
            aElements.push_back(sElement);
            i = k;
        }
        else if (ch == '^' || ch == '$' || ch == '.')
        {
            return false;
        }
        else
        {
            Element sElement;
            sElement.bMatchesSeparator = Separators().contains(ch);
            aElements.push_back(sElement);
            i++;
        }
    }
    return true;
}

// Whether a rule with these elements reads a separator as it reads the
// text's end: no element can match one, but an outermost context's set
// that reads a separator as the end.
bool ReadsSeparatorsAsTheEnd(const std::vector<Element> &aElements, int iOpen,
                             int iClose)
{
    const int nElements = static_cast<int>(aElements.size());
    for (int i = 0; i < nElements; i++)
    {
        const Element &sElement = aElements[static_cast<size_t>(i)];
        if (!sElement.bMatchesSeparator)
        {
            continue;
        }
        const bool bOutermost =
            (iOpen > 0 && i == 0) ||
            (iClose >= 0 && iClose < nElements && i == nElements - 1);
        if (!bOutermost || !sElement.bReadsAsTheEnd || sElement.bQuantified)
        {
            return false;
        }
    }
    return true;
}

// Appends to aosRules the forward rules of the transform oTrans, and of
// each transform it is made of, that may read a separator otherwise than
// the end, as ICU writes them.
void AddRulesAcrossSeparators(const icu::Transliterator &oTrans,
                              std::vector<std::string> &aosRules)
{
    // A transform made of one is its own element: its rules are its
    // part's.
    const int32_t nElements = oTrans.countElements();
    if (nElements > 1)
    {
        for (int32_t iElement = 0; iElement < nElements; iElement++)
        {
            UErrorCode eStatus = U_ZERO_ERROR;
            const icu::Transliterator &oElement =
                oTrans.getElement(iElement, eStatus);
            ASSERT_TRUE(U_SUCCESS(eStatus));
            AddRulesAcrossSeparators(oElement, aosRules);
        }
        return;
    }
    icu::UnicodeString osRules;
    oTrans.toRules(osRules, false);
    std::vector<Element> aElements;
    for (int32_t iStart = 0; iStart < osRules.length();)
    {
        int32_t iEnd = osRules.indexOf(u'\n', iStart);
        if (iEnd < 0)
        {
            iEnd = osRules.length();
        }
        icu::UnicodeString osLine =
            osRules.tempSubString(iStart, iEnd - iStart);
        iStart = iEnd + 1;
        osLine.trim();
        if (osLine.isEmpty() || osLine.startsWith(u"::"))
        {
            continue;
        }
        // The rule's operator, outside quotes and sets.
        int nDepth = 0;
        int32_t iOperator = -1;
        bool bForward = false;
        for (int32_t i = 0; i < osLine.length() && iOperator < 0; i++)
        {
            const char16_t ch = osLine[i];
            if (ch == '\\')
            {
                i++;
            }
            else if (ch == '\'')
            {
                for (i++; i < osLine.length() && osLine[i] != '\''; i++)
                {
                }
            }
            else if (ch == '[')
            {
                nDepth++;
            }
            else if (ch == ']')
            {
                nDepth--;
            }
            else if (nDepth == 0 && (ch == '>' || ch == '<' || ch == '='))
            {
                iOperator = i;
                bForward = ch == '>' || (ch == '<' && i + 1 < osLine.length() &&
                                         osLine[i + 1] == '>');
            }
        }
        if (iOperator < 0 || !bForward)
        {
            continue;
        }
        int iOpen = -1;
        int iClose = -1;
        if (!ReadLeft(osLine.tempSubString(0, iOperator), aElements, iOpen,
                      iClose) ||
            !ReadsSeparatorsAsTheEnd(aElements, iOpen, iClose))
        {
            aosRules.push_back(Utf8(osLine));
        }
    }
}

// The rules of the transform pszId and its parts that may read a
// separator otherwise than the end.
std::vector<std::string> RulesAcrossSeparators(const char *pszId)
{
    UErrorCode eStatus = U_ZERO_ERROR;
    UParseError sError;
    std::unique_ptr<icu::Transliterator> poTrans(
        icu::Transliterator::createInstance(icu::UnicodeString(pszId),
                                            UTRANS_FORWARD, sError, eStatus));
    std::vector<std::string> aosRules;
    EXPECT_TRUE(U_SUCCESS(eStatus) && poTrans != nullptr) << pszId;
    if (poTrans != nullptr)
    {
        AddRulesAcrossSeparators(*poTrans, aosRules);
    }
    return aosRules;
}

} // namespace

// Only the rules words.h guards against read a separator otherwise
// than the end: Latin-ASCII's marks after a digit, and Han-Latin's four
// characters read with the next across a space.
TEST(TextAsciiRulesTest, OnlyTheGuardedRulesReadAcrossSeparators)
{
    for (const char *pszId : apszTransforms)
    {
        SCOPED_TRACE(pszId);
        const std::vector<std::string> aosRules = RulesAcrossSeparators(pszId);
        std::vector<std::string> aosExpected;
        if (std::string(pszId) == "Latin-ASCII")
        {
            aosExpected = {"[[:Latin:][0-9]]{[:Mn:]+} > ;"};
        }
        else if (std::string(pszId) == "Han-Latin")
        {
            aosExpected = {"{\xE8\x97\x8F}' '?\xE6\x96\x87 > z\xC3\xA0ng;",
                           "{\xE9\x87\x8D}' '?\xE5\xBA\x86 > ch\xC3\xB3ng;",
                           "{\xE6\xB2\x88}' '?\xE9\x98\xB3 > sh\xC4\x9Bn;",
                           "{\xE7\xA7\x98}' '?\xE9\xB2\x81 > b\xC3\xAC;"};
        }
        EXPECT_EQ(aosExpected, aosRules);
    }
}

// The reader finds the rules that do read across separators: in Arabic,
// Thai and Ethiopic, which are sent whole.
TEST(TextAsciiRulesTest, TheScriptsSentWholeHaveSuchRules)
{
    for (const char *pszId : {"Arabic-Latin", "Thai-Latin", "Ethiopic-Latin"})
    {
        SCOPED_TRACE(pszId);
        EXPECT_FALSE(RulesAcrossSeparators(pszId).empty());
    }
}
