#ifndef LYRDUMP_WKT_H
#define LYRDUMP_WKT_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

constexpr size_t WKT_NONE = static_cast<size_t>(-1);

// One element between a clause's brackets: a nested clause, or a value (the
// text of a quoted string, or of the plain tokens up to the next comma).
struct WktElement
{
    std::string osText;
    bool bQuoted;
    // The nested clause's index, or WKT_NONE for a value.
    size_t iClause;
};

// A description in well-known text, read into its clauses: KEYWORD[element,
// element, ...]. White space between tokens means nothing, keywords match in
// any letter case, and a truncated or unbalanced text gives the clauses it
// has. The clauses are numbered in the order they open, so a search from
// the start is depth first. Only a text's first 1 GiB is read.
class WktText
{
  public:
    explicit WktText(const std::string &osText);

    size_t Count() const
    {
        return asClauses.size();
    }

    // The clause's keyword as written.
    std::string Keyword(size_t iClause) const;

    // The enclosing clause, or WKT_NONE at the top level.
    size_t Parent(size_t iClause) const;

    // The clause's elements in order.
    std::vector<WktElement> Elements(size_t iClause) const;

    // The first clause from iFrom on, in any depth, with one of the
    // keywords; WKT_NONE when there is none.
    size_t Find(std::initializer_list<const char *> apszKeywords,
                size_t iFrom = 0) const;

    // The first clause directly inside iClause with one of the keywords.
    size_t Child(size_t iClause,
                 std::initializer_list<const char *> apszKeywords) const;

    // Every clause directly inside iClause with one of the keywords.
    std::vector<size_t>
    Children(size_t iClause,
             std::initializer_list<const char *> apszKeywords) const;

    // The clause's first element as text (its name); "" when it has none.
    std::string Name(size_t iClause) const;

    // The clause's value element iElement read as a number with atof (text
    // after the number is ignored; no number reads as 0). False when the
    // clause has no such element or it is a nested clause.
    bool Number(size_t iClause, size_t iElement, double *pdfValue) const;

    // The value (element 1) of the last clause directly inside iClause with
    // one of the keywords and a value; false when there is none.
    bool LastChildNumber(size_t iClause,
                         std::initializer_list<const char *> apszKeywords,
                         double *pdfValue) const;

  private:
    // Kept small, as a hostile text of brackets alone makes a clause of
    // every byte: texts live in osPool, and a clause's elements are a
    // chain through asElements.
    struct Clause
    {
        uint32_t iKeyword;
        uint32_t nKeyword;
        uint32_t iParent;
        uint32_t iFirst;
        uint32_t iLast;
    };
    struct Element
    {
        uint32_t iText;
        uint32_t nText;
        uint32_t iClause;
        uint32_t iNext;
        bool bQuoted;
    };

    // Where the one pass over a text stands.
    struct Reading;

    void Reserve(const std::string &osText, size_t nText);
    void EndElement(const Reading &sRead, size_t iEnd);
    void OpenClause(Reading &sRead);
    void CloseClause(Reading &sRead);
    void SeeComma(Reading &sRead);
    size_t ReadQuoted(const std::string &osText, size_t i, size_t nText,
                      Reading &sRead);
    size_t ReadWord(const std::string &osText, size_t i, size_t nText,
                    Reading &sRead);
    void AddElement(uint32_t iClause, const Element &sElement);
    bool HasKeyword(uint32_t iClause,
                    std::initializer_list<const char *> apszKeywords) const;

    std::string osPool;
    std::vector<Clause> asClauses;
    std::vector<Element> asElements;
};

// Whether the keyword is one of the list, ignoring ASCII letter case.
bool WktKeywordIs(const std::string &osKeyword,
                  std::initializer_list<const char *> apszKeywords);

// Whether ch is white space between tokens.
bool WktIsWhiteSpace(char ch);

// Whether osText[iStart, iStart + nLength) is one of the keywords, ignoring
// ASCII letter case.
bool WktRangeIs(const std::string &osText, size_t iStart, size_t nLength,
                std::initializer_list<const char *> apszKeywords);

// Where pszNeedle first occurs in osText from iFrom on, ignoring ASCII
// letter case; npos when it does not.
size_t WktFindNoCase(const std::string &osText, const char *pszNeedle,
                     size_t iFrom = 0);

#endif
