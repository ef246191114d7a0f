/*
 * Checks WktText, which splits WKT text into numbered clauses, by what it gives back for short
 * texts. One test writes the parsed clauses out again in a single normal form, so that white
 * space, bracket style and truncation show as differences in a string. The others ask for values,
 * names and clauses by index or keyword. Clauses count from 0 in the order they open, elements
 * from 0 within their clause, and WKT_NONE stands for no clause.
 */
#include "wkt.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

// The clauses as KEYWORD[element,...], quoted text in quotes (a quote in it
// doubled), one top-level clause per line.
std::string Render(const WktText &oWkt, size_t iClause)
{
    const std::vector<WktElement> aoElements = oWkt.Elements(iClause);
    std::string osOut = oWkt.Keyword(iClause) + "[";
    for (size_t i = 0; i < aoElements.size(); i++)
    {
        const WktElement &oElement = aoElements[i];
        if (i > 0)
        {
            osOut += ",";
        }
        // A nested clause is told by its index, so this is asked first; the element's own text
        // counts only when there is no clause.
        if (oElement.iClause != WKT_NONE)
        {
            osOut += Render(oWkt, oElement.iClause);
        }
        else if (oElement.bQuoted)
        {
            osOut += '"';
            for (const char ch : oElement.osText)
            {
                osOut += ch == '"' ? std::string("\"\"") : std::string(1, ch);
            }
            osOut += '"';
        }
        else
        {
            osOut += oElement.osText;
        }
    }
    return osOut + "]";
}

std::string Render(const std::string &osText)
{
    const WktText oWkt(osText);
    std::string osOut;
    for (size_t i = 0; i < oWkt.Count(); i++)
    {
        // Nested clauses are written by the recursion from their parent; without this test they
        // would come out again on lines of their own.
        if (oWkt.Parent(i) == WKT_NONE)
        {
            osOut += Render(oWkt, i) + "\n";
        }
    }
    return osOut;
}

TEST(WktTest, TokenRules)
{
    // In the byte-order-mark cases the literals are split before A and 1, as both are hex digits
    // and would otherwise be taken into the \xBF escape. Brackets still open when the text ends
    // are closed there, but the B of A[1],B never had one and is dropped.
    const struct
    {
        const char *pszCase;
        std::string osText;
        const char *pszClauses;
    } aCases[] = {
        {"plain", "UNIT[\"Foot_US\",0.3048006096012192]",
         "UNIT[\"Foot_US\",0.3048006096012192]\n"},
        {"white space between every token",
         " UNIT \t[\r\n \"Foot_US\" \n, 0.3048006096012192\t]\r\n",
         "UNIT[\"Foot_US\",0.3048006096012192]\n"},
        {"white space inside a value means nothing", "A[\"x\",- 12 .5 ]",
         "A[\"x\",-12.5]\n"},
        {"nested", "PROJCS[\"p\",GEOGCS[\"g\",UNIT[\"d\",1]],UNIT[\"m\",1]]",
         "PROJCS[\"p\",GEOGCS[\"g\",UNIT[\"d\",1]],UNIT[\"m\",1]]\n"},
        {"round brackets", "A(\"x\",B(1),2)", "A[\"x\",B[1],2]\n"},
        {"mixed brackets close each other", "A[\"x\",B(1],2)",
         "A[\"x\",B[1],2]\n"},
        {"a doubled quote is one quote", "A[\"say \"\"hi\"\"\",1]",
         "A[\"say \"\"hi\"\"\",1]\n"},
        {"brackets and commas in quotes are text", "A[\"b[,](c\",2]",
         "A[\"b[,](c\",2]\n"},
        {"empty quotes", "A[\"\",1]", "A[\"\",1]\n"},
        {"empty elements", "A[,]", "A[,]\n"},
        {"no elements", "A[]", "A[]\n"},
        {"bare words", "CS[Cartesian,2],AXIS[\"(E)\",east]",
         "CS[Cartesian,2]\nAXIS[\"(E)\",east]\n"},
        {"lower case kept as written", "unit[\"m\",1]", "unit[\"m\",1]\n"},
        {"truncated in a clause", "A[\"x\",B[\"y\",1", "A[\"x\",B[\"y\",1]]\n"},
        {"truncated after a comma", "A[\"x\",", "A[\"x\",]\n"},
        {"truncated in a quote", "A[\"x\",B[\"y,1]", "A[\"x\",B[\"y,1]\"]]\n"},
        {"truncated after a keyword", "A[1],B", "A[1]\n"},
        {"closing brackets too many", "A[1]]],B[2]", "A[1]\nB[2]\n"},
        {"a bracket with no keyword", "[1,[2]]", "[1,[2]]\n"},
        {"text before the first clause", "\"x\",12 A[1]", "A[1]\n"},
        {"a byte-order mark at the start",
         "\xEF\xBB\xBF"
         "A[1]",
         "A[1]\n"},
        {"a byte-order mark elsewhere is text",
         "A[\xEF\xBB\xBF"
         "1]",
         "A[\xEF\xBB\xBF"
         "1]\n"},
        {"no clause", "just words", ""},
        {"empty", "", ""},
    };
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(c.pszCase);
        EXPECT_EQ(c.pszClauses, Render(c.osText));
    }
}

TEST(WktTest, ValuesReadAsTheirLeadingNumber)
{
    // Element 0 is x, 4 is B[1] and 7 is C[D[1]], so 8 is one past the end. A word with no number
    // is found and reads as 0; a clause is not found.
    const WktText oWkt("A[\"x\",12abc,abc,\"7\",B[1], 3 ,1e3,C[D[1]]]");
    const struct
    {
        size_t iElement;
        bool bFound;
        double dfValue;
    } aCases[] = {
        {1, true, 12}, {2, true, 0},   {3, true, 7},  {4, false, 0},
        {5, true, 3},  {6, true, 1e3}, {7, false, 0}, {8, false, 0},
    };
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(c.iElement);
        // No case expects -1, so element 2, which reads as 0, passes only if Number stored its
        // result.
        double dfValue = -1;
        EXPECT_EQ(c.bFound, oWkt.Number(0, c.iElement, &dfValue));
        if (c.bFound)
        {
            EXPECT_EQ(c.dfValue, dfValue);
        }
    }
    EXPECT_EQ("x", oWkt.Name(0));
    EXPECT_EQ("1", oWkt.Name(oWkt.Find({"B"})));
    EXPECT_EQ("", oWkt.Name(oWkt.Find({"C"})));
}

// Keywords match in any case; Child and Children look one level down only,
// Find at every depth in the order the clauses open.
TEST(WktTest, ClausesFoundByTheirParent)
{
    const WktText oWkt("COMPD_CS[\"c\",projcs[\"p\",GeogCS[\"g\",UNIT[\"grad\","
                       "0.0157]],Unit[\"m\",1],PARAMETER[\"a\",1],"
                       "PARAMETER[\"b\",2]],VERT_CS[\"v\",UNIT[\"ft\",0.3]]]");
    const size_t iProjcs = oWkt.Find({"PROJCRS", "PROJCS"});
    ASSERT_NE(WKT_NONE, iProjcs);
    EXPECT_EQ("p", oWkt.Name(iProjcs));
    EXPECT_EQ("m", oWkt.Name(oWkt.Child(iProjcs, {"UNIT"})));
    const size_t iGeogcs = oWkt.Child(iProjcs, {"GEOGCS"});
    EXPECT_EQ("grad", oWkt.Name(oWkt.Child(iGeogcs, {"UNIT"})));
    EXPECT_EQ(2u, oWkt.Children(iProjcs, {"PARAMETER"}).size());
    EXPECT_EQ(WKT_NONE, oWkt.Child(iProjcs, {"VERT_CS"}));
    EXPECT_EQ("grad", oWkt.Name(oWkt.Find({"UNIT"})));
    // The clauses open as COMPD_CS 0, projcs 1, GeogCS 2, UNIT 3, Unit 4, PARAMETER 5 and 6,
    // VERT_CS 7, UNIT 8. A start at 1 + 4 = 5 is past both units inside projcs.
    EXPECT_EQ("ft", oWkt.Name(oWkt.Find({"UNIT"}, iProjcs + 4)));
    EXPECT_EQ(WKT_NONE, oWkt.Find({"PROJECTION"}));
}

// However deep the brackets nest, the text is read without recursion.
TEST(WktTest, DeepNestingIsRead)
{
    const std::string osText = std::string(200000, '[') + "1";
    const WktText oWkt(osText);
    EXPECT_EQ(200000u, oWkt.Count());
    // Each bracket opens a clause inside the one before it, so clause i has parent i - 1.
    EXPECT_EQ(199998u, oWkt.Parent(199999));
    EXPECT_EQ(WKT_NONE, oWkt.Parent(0));
}

} // namespace
