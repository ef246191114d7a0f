#include "wkt.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Marks the end of an element chain, a clause without elements or parent, and an element that is a
// value. Callers get WKT_NONE in its place.
constexpr uint32_t NONE = UINT32_MAX;
// Indices stay below NONE: a longer text is read up to here.
constexpr size_t MAX_TEXT = UINT32_MAX / 4;

static char LowerAscii(char ch)
{
    // Bytes outside A to Z, those of UTF-8 letters included, come back unchanged whatever the
    // locale.
    return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
}

bool WktRangeIs(const std::string &osText, size_t iStart, size_t nLength,
                std::initializer_list<const char *> apszKeywords)
{
    for (const char *pszKeyword : apszKeywords)
    {
        // Lengths must agree first, so "UNIT" does not match "UNITS" and pszKeyword[i] below stays
        // inside the keyword. The caller keeps iStart + nLength within osText.
        if (strlen(pszKeyword) != nLength)
        {
            continue;
        }
        size_t i = 0;
        while (i < nLength &&
               LowerAscii(osText[iStart + i]) == LowerAscii(pszKeyword[i]))
        {
            i++;
        }
        if (i == nLength)
        {
            return true;
        }
    }
    return false;
}

bool WktKeywordIs(const std::string &osKeyword,
                  std::initializer_list<const char *> apszKeywords)
{
    return WktRangeIs(osKeyword, 0, osKeyword.size(), apszKeywords);
}

size_t WktFindNoCase(const std::string &osText, const char *pszNeedle,
                     size_t iFrom)
{
    const size_t nNeedle = strlen(pszNeedle);
    // A needle longer than the text ends the loop at once; the unsigned difference of the lengths
    // would wrap around instead.
    for (size_t i = iFrom; i + nNeedle <= osText.size(); i++)
    {
        if (WktRangeIs(osText, i, nNeedle, {pszNeedle}))
        {
            return i;
        }
    }
    return std::string::npos;
}

bool WktIsWhiteSpace(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n';
}

// Whether ch ends a run of plain text: white space, a bracket, a comma or a
// quote.
static bool EndsWord(char ch)
{
    return WktIsWhiteSpace(ch) || ch == '[' || ch == ']' || ch == '(' ||
           ch == ')' || ch == ',' || ch == '"';
}

void WktText::AddElement(uint32_t iClause, const Element &sElement)
{
    const uint32_t iNew = static_cast<uint32_t>(asElements.size());
    asElements.push_back(sElement);
    Clause &sClause = asClauses[iClause];
    if (sClause.iFirst == NONE)
    {
        sClause.iFirst = iNew;
    }
    else
    {
        // iLast leads straight to the end of the chain, so adding costs the same however many
        // elements the clause has.
        asElements[sClause.iLast].iNext = iNew;
    }
    sClause.iLast = iNew;
}

// Where the one pass over a text stands: the clause being read, and the
// element being read in it: its text, from iPending to the end of the pool,
// and whether a token, a quoted one, or a comma before it has been seen.
struct WktText::Reading
{
    uint32_t iCurrent = NONE;
    size_t iPending = 0;
    bool bPending = false;
    bool bQuoted = false;
    bool bAfterComma = false;
    // A nested clause has just closed: the comma after it ends no element.
    bool bAfterClause = false;
    // Where the last token began in the pool when it was a plain word: a
    // bracket right after it makes it the keyword of a clause.
    bool bLastWasWord = false;
    size_t iWord = 0;

    // Starts the next element at nPool, the end of the pool.
    void Reset(size_t nPool)
    {
        iPending = nPool;
        bPending = false;
        bQuoted = false;
        bAfterComma = false;
        bAfterClause = false;
        bLastWasWord = false;
    }
};

// Makes room for every clause and element the text can make, so that the
// arrays never grow by copying; pages never touched cost nothing.
void WktText::Reserve(const std::string &osText, size_t nText)
{
    size_t nOpen = 0;
    size_t nOther = 0;
    for (size_t i = 0; i < nText; i++)
    {
        const char ch = osText[i];
        nOpen += ch == '[' || ch == '(';
        nOther += ch == ']' || ch == ')' || ch == ',';
    }
    asClauses.reserve(nOpen);
    asElements.reserve(2 * nOpen + nOther + 1);
    osPool.reserve(nText);
}

// Ends the element being read at iEnd of the pool.
void WktText::EndElement(const Reading &sRead, size_t iEnd)
{
    if (sRead.iCurrent != NONE)
    {
        AddElement(sRead.iCurrent,
                   {static_cast<uint32_t>(sRead.iPending),
                    static_cast<uint32_t>(iEnd - sRead.iPending), NONE, NONE,
                    sRead.bQuoted});
    }
}

// An opening bracket: the word right before it is the new clause's keyword,
// and what came before that word ends an element.
void WktText::OpenClause(Reading &sRead)
{
    const size_t iKeyword = sRead.bLastWasWord ? sRead.iWord : osPool.size();
    if (iKeyword > sRead.iPending || sRead.bQuoted)
    {
        EndElement(sRead, iKeyword);
    }
    const uint32_t iNew = static_cast<uint32_t>(asClauses.size());
    asClauses.push_back({static_cast<uint32_t>(iKeyword),
                         static_cast<uint32_t>(osPool.size() - iKeyword),
                         sRead.iCurrent, NONE, NONE});
    if (sRead.iCurrent != NONE)
    {
        AddElement(sRead.iCurrent, {0, 0, iNew, NONE, false});
    }
    sRead.iCurrent = iNew;
    sRead.Reset(osPool.size());
}

// A closing bracket: the element being read ends, and so does its clause.
void WktText::CloseClause(Reading &sRead)
{
    if (sRead.bPending || sRead.bAfterComma)
    {
        EndElement(sRead, osPool.size());
    }
    sRead.Reset(osPool.size());
    if (sRead.iCurrent != NONE)
    {
        sRead.iCurrent = asClauses[sRead.iCurrent].iParent;
        sRead.bAfterClause = true;
    }
}

// A comma: the element being read ends, unless it is a nested clause that
// has just closed.
void WktText::SeeComma(Reading &sRead)
{
    if (sRead.bPending || !sRead.bAfterClause)
    {
        EndElement(sRead, osPool.size());
    }
    sRead.Reset(osPool.size());
    sRead.bAfterComma = true;
}

// Reads the quoted text whose opening quote is at i, into the pool; the
// place after its closing quote.
size_t WktText::ReadQuoted(const std::string &osText, size_t i, size_t nText,
                           Reading &sRead)
{
    // Two quotes in a row stand for one; brackets and commas in here are
    // plain text. An unclosed quote runs to the end.
    i++;
    while (i < nText)
    {
        if (osText[i] == '"')
        {
            if (i + 1 < nText && osText[i + 1] == '"')
            {
                osPool += '"';
                i += 2;
                continue;
            }
            i++;
            break;
        }
        osPool += osText[i];
        i++;
    }
    sRead.bPending = true;
    sRead.bQuoted = true;
    sRead.bLastWasWord = false;
    return i;
}

// Reads the plain word that starts at i, into the pool; the place after it.
size_t WktText::ReadWord(const std::string &osText, size_t i, size_t nText,
                         Reading &sRead)
{
    const size_t iStart = i;
    while (i < nText && !EndsWord(osText[i]))
    {
        i++;
    }
    sRead.iWord = osPool.size();
    osPool.append(osText, iStart, i - iStart);
    sRead.bPending = true;
    sRead.bLastWasWord = true;
    return i;
}

// Reads the text in one pass, without recursion, so that however deep the
// brackets nest the stack stays flat.
WktText::WktText(const std::string &osText)
{
    const size_t nText = std::min(osText.size(), MAX_TEXT);
    Reserve(osText, nText);
    size_t i = osText.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    Reading sRead;
    while (i < nText)
    {
        const char ch = osText[i];
        if (WktIsWhiteSpace(ch))
        {
            i++;
        }
        else if (ch == '[' || ch == '(')
        {
            OpenClause(sRead);
            i++;
        }
        else if (ch == ']' || ch == ')')
        {
            CloseClause(sRead);
            i++;
        }
        else if (ch == ',')
        {
            SeeComma(sRead);
            i++;
        }
        else if (ch == '"')
        {
            i = ReadQuoted(osText, i, nText, sRead);
        }
        else
        {
            i = ReadWord(osText, i, nText, sRead);
        }
    }
    if (sRead.bPending || sRead.bAfterComma)
    {
        EndElement(sRead, osPool.size());
    }
}

std::string WktText::Keyword(size_t iClause) const
{
    // iClause must be below Count(), as indexing the vector checks nothing.
    return osPool.substr(asClauses[iClause].iKeyword,
                         asClauses[iClause].nKeyword);
}

size_t WktText::Parent(size_t iClause) const
{
    const uint32_t iParent = asClauses[iClause].iParent;
    // Where size_t is wider than 32 bits the two marks differ, so NONE has to be translated.
    return iParent == NONE ? WKT_NONE : iParent;
}

std::vector<WktElement> WktText::Elements(size_t iClause) const
{
    std::vector<WktElement> aoElements;
    for (uint32_t k = asClauses[iClause].iFirst; k != NONE;
         k = asElements[k].iNext)
    {
        const Element &sElement = asElements[k];
        aoElements.push_back(
            {osPool.substr(sElement.iText, sElement.nText), sElement.bQuoted,
             sElement.iClause == NONE ? WKT_NONE : sElement.iClause});
    }
    return aoElements;
}

bool WktText::HasKeyword(uint32_t iClause,
                         std::initializer_list<const char *> apszKeywords) const
{
    return WktRangeIs(osPool, asClauses[iClause].iKeyword,
                      asClauses[iClause].nKeyword, apszKeywords);
}

size_t WktText::Find(std::initializer_list<const char *> apszKeywords,
                     size_t iFrom) const
{
    // To go on after a match, pass its index plus one; an iFrom past the last clause finds
    // nothing.
    for (size_t iClause = iFrom; iClause < asClauses.size(); iClause++)
    {
        if (HasKeyword(static_cast<uint32_t>(iClause), apszKeywords))
        {
            return iClause;
        }
    }
    return WKT_NONE;
}

size_t WktText::Child(size_t iClause,
                      std::initializer_list<const char *> apszKeywords) const
{
    for (uint32_t k = asClauses[iClause].iFirst; k != NONE;
         k = asElements[k].iNext)
    {
        // Values are ruled out first, since NONE is no index that HasKeyword could look up.
        if (asElements[k].iClause != NONE &&
            HasKeyword(asElements[k].iClause, apszKeywords))
        {
            return asElements[k].iClause;
        }
    }
    return WKT_NONE;
}

std::vector<size_t>
WktText::Children(size_t iClause,
                  std::initializer_list<const char *> apszKeywords) const
{
    std::vector<size_t> anChildren;
    for (uint32_t k = asClauses[iClause].iFirst; k != NONE;
         k = asElements[k].iNext)
    {
        if (asElements[k].iClause != NONE &&
            HasKeyword(asElements[k].iClause, apszKeywords))
        {
            anChildren.push_back(asElements[k].iClause);
        }
    }
    return anChildren;
}

std::string WktText::Name(size_t iClause) const
{
    const uint32_t k = asClauses[iClause].iFirst;
    if (k == NONE || asElements[k].iClause != NONE)
    {
        return std::string();
    }
    return osPool.substr(asElements[k].iText, asElements[k].nText);
}

bool WktText::Number(size_t iClause, size_t iElement, double *pdfValue) const
{
    uint32_t k = asClauses[iClause].iFirst;
    // Nested clauses count as elements too: in A["x",B[1],5] the 5 is element 2.
    for (size_t n = 0; n < iElement && k != NONE; n++)
    {
        k = asElements[k].iNext;
    }
    // *pdfValue is left alone here, so a default the caller put there survives.
    if (k == NONE || asElements[k].iClause != NONE)
    {
        return false;
    }
    *pdfValue =
        atof(osPool.substr(asElements[k].iText, asElements[k].nText).c_str());
    return true;
}

bool WktText::LastChildNumber(size_t iClause,
                              std::initializer_list<const char *> apszKeywords,
                              double *pdfValue) const
{
    bool bFound = false;
    for (const size_t iChild : Children(iClause, apszKeywords))
    {
        // Each later value overwrites the one before, and a clause without a value changes
        // nothing: UNIT["a",1],UNIT["b",2],UNIT["c"] gives 2.
        bFound |= Number(iChild, 1, pdfValue);
    }
    return bFound;
}
