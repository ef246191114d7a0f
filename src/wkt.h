#ifndef LYRDUMP_WKT_H
#define LYRDUMP_WKT_H

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

// One element between a clause's brackets: a nested clause, or a value (the
// text of a quoted string, or of the plain tokens up to the next comma).
struct WktElement
{
    std::string osText;
    bool bQuoted;
    // The nested clause's index, or WKT_NONE for a value.
    size_t iClause;
};

// One clause: KEYWORD[element, element, ...].
struct WktClause
{
    std::string osKeyword;
    // The enclosing clause's index, or WKT_NONE at the top level.
    size_t iParent;
    std::vector<WktElement> aoElements;
};

constexpr size_t WKT_NONE = static_cast<size_t>(-1);

// A description in well-known text, read into its clauses. White space
// between tokens means nothing, keywords match in any letter case, and a
// truncated or unbalanced text gives the clauses it has. The clauses are
// kept in the order they open, so a search from the start is depth first.
class WktText
{
  public:
    explicit WktText(const std::string &osText);

    size_t Count() const
    {
        return aoClauses.size();
    }

    const WktClause &Clause(size_t iClause) const
    {
        return aoClauses[iClause];
    }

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

  private:
    std::vector<WktClause> aoClauses;
};

// Whether the keyword is one of the list, ignoring ASCII letter case.
bool WktKeywordIs(const std::string &osKeyword,
                  std::initializer_list<const char *> apszKeywords);

#endif
