#include "wkt.h"

#include <cstdlib>
#include <cstring>

static char LowerAscii(char ch)
{
    return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
}

bool WktKeywordIs(const std::string &osKeyword,
                  std::initializer_list<const char *> apszKeywords)
{
    for (const char *pszKeyword : apszKeywords)
    {
        if (strlen(pszKeyword) != osKeyword.size())
        {
            continue;
        }
        size_t i = 0;
        while (i < osKeyword.size() &&
               LowerAscii(osKeyword[i]) == LowerAscii(pszKeyword[i]))
        {
            i++;
        }
        if (i == osKeyword.size())
        {
            return true;
        }
    }
    return false;
}

static bool IsWhiteSpace(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n';
}

// Whether ch ends a run of plain text: white space, a bracket, a comma or a
// quote.
static bool EndsWord(char ch)
{
    return IsWhiteSpace(ch) || ch == '[' || ch == ']' || ch == '(' ||
           ch == ')' || ch == ',' || ch == '"';
}

// Reads the text in one pass, without recursion, so that however deep the
// brackets nest the stack stays flat.
WktText::WktText(const std::string &osText)
{
    const size_t nText = osText.size();
    size_t i = osText.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    size_t iCurrent = WKT_NONE;
    // The element being read: its text so far, and whether a token, a
    // quoted one, or a comma before it has been seen.
    std::string osPending;
    bool bPending = false;
    bool bQuoted = false;
    bool bAfterComma = false;
    // A nested clause has just closed: the comma after it ends no element.
    bool bAfterClause = false;
    // Where the last token began in osPending when it was a plain word: a
    // bracket right after it makes it the keyword of a clause.
    bool bLastWasWord = false;
    size_t nBeforeWord = 0;

    const auto Reset = [&]()
    {
        osPending.clear();
        bPending = false;
        bQuoted = false;
        bAfterComma = false;
        bAfterClause = false;
        bLastWasWord = false;
    };
    const auto Flush = [&]()
    {
        if (iCurrent != WKT_NONE)
        {
            aoClauses[iCurrent].aoElements.push_back(
                {osPending, bQuoted, WKT_NONE});
        }
        Reset();
    };

    while (i < nText)
    {
        const char ch = osText[i];
        if (IsWhiteSpace(ch))
        {
            i++;
        }
        else if (ch == '[' || ch == '(')
        {
            std::string osKeyword;
            if (bLastWasWord)
            {
                osKeyword = osPending.substr(nBeforeWord);
                osPending.resize(nBeforeWord);
            }
            if (!osPending.empty() || bQuoted)
            {
                Flush();
            }
            Reset();
            const size_t iNew = aoClauses.size();
            aoClauses.push_back({osKeyword, iCurrent, {}});
            if (iCurrent != WKT_NONE)
            {
                aoClauses[iCurrent].aoElements.push_back({"", false, iNew});
            }
            iCurrent = iNew;
            i++;
        }
        else if (ch == ']' || ch == ')')
        {
            if (bPending || bAfterComma)
            {
                Flush();
            }
            Reset();
            if (iCurrent != WKT_NONE)
            {
                iCurrent = aoClauses[iCurrent].iParent;
                bAfterClause = true;
            }
            i++;
        }
        else if (ch == ',')
        {
            if (bPending || !bAfterClause)
            {
                Flush();
            }
            Reset();
            bAfterComma = true;
            i++;
        }
        else if (ch == '"')
        {
            // Two quotes in a row stand for one; brackets and commas in
            // here are plain text. An unclosed quote runs to the end.
            i++;
            while (i < nText)
            {
                if (osText[i] == '"')
                {
                    if (i + 1 < nText && osText[i + 1] == '"')
                    {
                        osPending += '"';
                        i += 2;
                        continue;
                    }
                    i++;
                    break;
                }
                osPending += osText[i];
                i++;
            }
            bPending = true;
            bQuoted = true;
            bLastWasWord = false;
        }
        else
        {
            const size_t iStart = i;
            while (i < nText && !EndsWord(osText[i]))
            {
                i++;
            }
            nBeforeWord = osPending.size();
            osPending.append(osText, iStart, i - iStart);
            bPending = true;
            bLastWasWord = true;
        }
    }
    if (bPending || bAfterComma)
    {
        Flush();
    }
}

size_t WktText::Find(std::initializer_list<const char *> apszKeywords,
                     size_t iFrom) const
{
    for (size_t iClause = iFrom; iClause < aoClauses.size(); iClause++)
    {
        if (WktKeywordIs(aoClauses[iClause].osKeyword, apszKeywords))
        {
            return iClause;
        }
    }
    return WKT_NONE;
}

size_t WktText::Child(size_t iClause,
                      std::initializer_list<const char *> apszKeywords) const
{
    for (const WktElement &oElement : aoClauses[iClause].aoElements)
    {
        if (oElement.iClause != WKT_NONE &&
            WktKeywordIs(aoClauses[oElement.iClause].osKeyword, apszKeywords))
        {
            return oElement.iClause;
        }
    }
    return WKT_NONE;
}

std::vector<size_t>
WktText::Children(size_t iClause,
                  std::initializer_list<const char *> apszKeywords) const
{
    std::vector<size_t> anChildren;
    for (const WktElement &oElement : aoClauses[iClause].aoElements)
    {
        if (oElement.iClause != WKT_NONE &&
            WktKeywordIs(aoClauses[oElement.iClause].osKeyword, apszKeywords))
        {
            anChildren.push_back(oElement.iClause);
        }
    }
    return anChildren;
}

std::string WktText::Name(size_t iClause) const
{
    const std::vector<WktElement> &aoElements = aoClauses[iClause].aoElements;
    if (aoElements.empty() || aoElements[0].iClause != WKT_NONE)
    {
        return std::string();
    }
    return aoElements[0].osText;
}

bool WktText::Number(size_t iClause, size_t iElement, double *pdfValue) const
{
    const std::vector<WktElement> &aoElements = aoClauses[iClause].aoElements;
    if (iElement >= aoElements.size() ||
        aoElements[iElement].iClause != WKT_NONE)
    {
        return false;
    }
    *pdfValue = atof(aoElements[iElement].osText.c_str());
    return true;
}
