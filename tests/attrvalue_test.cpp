#include "attrvalue.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>

namespace
{

// The integer text of a value, as a string.
std::string IntegerTextOf(std::string_view sText)
{
    char achDigits[INTEGER_TEXT_SIZE];
    IntegerText(sText, achDigits);
    return achDigits;
}

struct KindCase
{
    char chType;
    int nDecimals;
    DBFFieldType eKind;
};

TEST(AttrValueTest, FieldKindFollowsTheTypeLetterAndDecimals)
{
    // Decimals matter for N and F alone: D with 3 decimals stays an integer. Letters are
    // case-sensitive, so 'n' with 2 decimals is a string where 'N' is a double.
    const KindCase aCases[] = {
        {'N', 2, FTDouble},  {'F', 1, FTDouble},  {'N', 0, FTInteger},
        {'F', 0, FTInteger}, {'D', 0, FTInteger}, {'D', 3, FTInteger},
        {'L', 0, FTLogical}, {'C', 0, FTString},  {'M', 0, FTString},
        {'n', 2, FTString},  {'d', 0, FTString},  {'@', 0, FTString},
    };
    for (const KindCase &c : aCases)
    {
        SCOPED_TRACE(std::string(1, c.chType) + " " +
                     std::to_string(c.nDecimals));
        EXPECT_EQ(c.eKind, FieldKind(c.chType, c.nDecimals));
    }
}

struct NullCase
{
    char chType;
    const char *pszText;
    bool bNull;
};

TEST(AttrValueTest, NullTestLooksAtTheTextWithoutLeadingSpaces)
{
    // The rule differs by type. A numeric is null when an asterisk comes first after the spaces,
    // so " 1*" is not, nor is a blank one. A date needs eight zeros; seven are not null. A string
    // is null when empty or all spaces, and a tab counts as content.
    const NullCase aCases[] = {
        {'N', "   *****", true},  {'N', "        ", false},
        {'N', "  12", false},     {'F', "*", true},
        {'N', " 1*", false},      {'D', "00000000", true},
        {'D', " 00000000", true}, {'D', "        ", false},
        {'D', "0000000", false},  {'D', "20030310", false},
        {'L', "?", true},         {'L', "T", false},
        {'C', "   ", true},       {'C', "", true},
        {'C', "\t", false},       {'C', " x ", false},
        {'M', "      ", true},    {'C', "*", false},
    };
    for (const NullCase &c : aCases)
    {
        SCOPED_TRACE(std::string(1, c.chType) + " [" + c.pszText + "]");
        EXPECT_EQ(c.bNull, IsNullValue(c.chType, c.pszText));
    }
}

TEST(AttrValueTest, StoredTextEndsAtTheFirstNulOrTheWidth)
{
    EXPECT_EQ("ab", StoredText("ab\0cd", 5));
    EXPECT_EQ("abc", StoredText("abcdef", 3));
    EXPECT_EQ("", StoredText("\0abc", 4));
    // A value ends at its own width even without a NUL.
    EXPECT_EQ("12", IntegerTextOf(StoredText(" 12345", 3)));
    EXPECT_EQ(7.25, RealValue(StoredText("7.2599", 4)));
    // Width 2 leaves "1e", an exponent without digits, so the value is 1 and not 100000.
    EXPECT_EQ(1.0, RealValue(StoredText("1e5", 2)));
}

TEST(AttrValueTest, TrimSpacesRemovesSpacesOnlyAtBothEnds)
{
    const char *aapszCases[][2] = {
        {"  Elm  ", "Elm"},
        {"\tElm ", "\tElm"},
        {"a b", "a b"},
        {"    ", ""},
        {"", ""},
        {" x\t ", "x\t"},
        // Padding of every length around eight, the width passed at once.
        {"        ", ""},
        {"         ", ""},
        {"        a", "a"},
        {"         a", "a"},
        {"a        ", "a"},
        {"a         ", "a"},
        {"       a       ", "a"},
        {"                 a b                 ", "a b"},
        {"a       b", "a       b"},
        {"\t        ", "\t"},
    };
    for (const auto &c : aapszCases)
    {
        SCOPED_TRACE(c[0]);
        EXPECT_EQ(c[1], TrimSpaces(c[0]));
    }
}

TEST(AttrValueTest, SkipLeadingSpacesKeepsEverythingAfterThem)
{
    const char *aapszCases[][2] = {
        {"", ""},
        {"        ", ""},
        {"   12  ", "12  "},
        {"        12", "12"},
        {"           *", "*"},
        {"\t 1", "\t 1"},
        {"                  -0.5", "-0.5"},
    };
    for (const auto &c : aapszCases)
    {
        SCOPED_TRACE(c[0]);
        EXPECT_EQ(c[1], SkipLeadingSpaces(c[0]));
    }
}

struct RealCase
{
    const char *pszText;
    double dfValue;
};

TEST(AttrValueTest, RealValueIsTheLongestDecimalPrefix)
{
    const RealCase aCases[] = {
        {"7.25", 7.25},
        {"   -12.5  ", -12.5},
        {"", 0.0},
        {"      ", 0.0},
        {"1,5", 1.0},
        {"+3", 3.0},
        {".5", 0.5},
        {"5.", 5.0},
        {".", 0.0},
        {"-", 0.0},
        {"1e5", 1e5},
        {"1E-2", 0.01},
        {"2e", 2.0},
        {"2e+", 2.0},
        {"0x10", 0.0},
        {"inf", 0.0},
        {"nan", 0.0},
        {"abc", 0.0},
        {"\t 4", 4.0},
        {"12abc", 12.0},
        {"1.5e3x", 1500.0},
        {"-0", 0.0},
        {"0.1", 0.1},
        {"1e20", 1e20},
        // Every white space byte strtod skips is skipped.
        {"\r12", 12.0},
        {"\n\v\f 3", 3.0},
        // More digits than an integer of 64 bits holds.
        {"0000000000000000000000.25", 0.25},
        {"-000000000000000000000000000007", -7.0},
        {"5.e1", 50.0},
    };
    for (const RealCase &c : aCases)
    {
        SCOPED_TRACE(c.pszText);
        EXPECT_EQ(c.dfValue, RealValue(c.pszText));
    }
    EXPECT_EQ(HUGE_VAL, RealValue("1e999"));
    EXPECT_EQ(-HUGE_VAL, RealValue("-1e999"));
    EXPECT_TRUE(std::signbit(RealValue("-0.0")));
}

// For plain decimal texts the value must be the standard conversion's, to
// the bit: strtod is the reference for digits, points and exponents alike.
TEST(AttrValueTest, RealValueRoundsAsTheStandardConversion)
{
    // The fixed seed gives the same texts on every run, so a failure can be repeated.
    std::mt19937_64 rng(2026);
    int nMismatches = 0;
    for (int i = 0; i < 300000; i++)
    {
        std::string osText(rng() % 4, ' ');
        if (rng() % 3 == 0)
        {
            osText += "-";
        }
        const int nDigits = 1 + static_cast<int>(rng() % 24);
        // Ranges from 0 to nDigits. With 3 digits, 0 gives ".123" and 3 is never reached by the
        // loop, giving "123" without a point.
        const int iPoint = static_cast<int>(rng() % (nDigits + 1));
        for (int k = 0; k < nDigits; k++)
        {
            if (k == iPoint)
            {
                osText += '.';
            }
            osText += static_cast<char>('0' + rng() % 10);
        }
        if (rng() % 4 == 0)
        {
            // Exponents run from -350 to 349, past both ends of a double's range, so overflow and
            // underflow are covered too.
            osText += "e" + std::to_string(static_cast<int>(rng() % 700) - 350);
        }
        double dfExpected = strtod(osText.c_str(), nullptr);
        double dfValue = RealValue(osText);
        // The count goes up only on a mismatch, since && skips it otherwise. The first ten are
        // printed; later ones are just counted.
        if (memcmp(&dfExpected, &dfValue, sizeof(double)) != 0 &&
            nMismatches++ < 10)
        {
            ADD_FAILURE() << osText << ": " << dfValue << " != " << dfExpected;
        }
    }
    EXPECT_EQ(0, nMismatches);
}

TEST(AttrValueTest, IntegerTextIsTheTrueValueTruncatedTowardZero)
{
    const char *aapszCases[][2] = {
        {"-12", "-12"},
        {"  42", "42"},
        {"", "0"},
        {"        ", "0"},
        {"-7.9", "-7"},
        {"7.9", "7"},
        {"-0.5", "0"},
        {"-0", "0"},
        {"0007", "7"},
        {"3000000000", "3000000000"},
        {"-3000000000", "-3000000000"},
        {"2147483647", "2147483647"},
        {"-2147483648", "-2147483648"},
        {"123456789012345678901234567890", "123456789012345678901234567890"},
        {"1e5", "100000"},
        {"1.5e3", "1500"},
        {"-2.5e1", "-25"},
        {"1e-3", "0"},
        {"-1e-3", "0"},
        // Truncated, never rounded, with an exponent too.
        {"7.9e0", "7"},
        {"-7.5e0", "-7"},
        {"2.5E0", "2"},
        {"-0.9e0", "0"},
        {"9.99e-1", "0"},
        {"1.23456789e3", "1234"},
        {"-1.99E+1", "-19"},
        {"1e20", "100000000000000000000"},
        {"1e999", "inf"},
        {"-1e999", "-inf"},
        {"20030310", "20030310"},
        {"0x10", "0"},
        {"abc", "0"},
        {"1,5", "1"},
        {"+8", "8"},
        {"\r12", "12"},
        {"\n\v\f-3", "-3"},
        // An exponent counts only after digits and before a digit.
        {"2e", "2"},
        {"2e+", "2"},
        {"5.e3", "5000"},
        {".e3", "0"},
        {"-.5e1", "-5"},
        {"12 e3", "12"},
    };
    for (const auto &c : aapszCases)
    {
        SCOPED_TRACE(c[0]);
        char achDigits[INTEGER_TEXT_SIZE];
        IntegerText(c[0], achDigits);
        EXPECT_STREQ(c[1], achDigits);
    }
}

// Without an exponent the text's integer digits are the value, at any
// length: random runs of digits (zeros in front among them) around the
// lengths read eight at a time, with fractions and the bytes that end them.
TEST(AttrValueTest, IntegerTextKeepsLongDigitRunsExactly)
{
    std::mt19937_64 rng(88);
    // A NUL ends the number as it ends a stored text.
    const std::string aosEnds[] = {"",
                                   " ",
                                   "  x",
                                   "e",
                                   "E+",
                                   ",5",
                                   std::string("\0"
                                               "99",
                                               3)};
    int nMismatches = 0;
    for (int i = 0; i < 100000; i++)
    {
        std::string osText(rng() % 10, ' ');
        const bool bNegative = rng() % 3 == 0;
        if (bNegative)
        {
            osText += '-';
        }
        std::string osDigits;
        const size_t nDigits = 1 + rng() % 30;
        const size_t nZeros = rng() % 4 == 0 ? rng() % nDigits : 0;
        for (size_t k = 0; k < nDigits; k++)
        {
            osDigits += static_cast<char>(k < nZeros ? '0' : '0' + rng() % 10);
        }
        osText += osDigits;
        if (rng() % 2 == 0)
        {
            osText += '.';
            osText +=
                std::string(rng() % 12, static_cast<char>('0' + rng() % 10));
        }
        osText += aosEnds[rng() % (sizeof(aosEnds) / sizeof(aosEnds[0]))];
        // The digits without the zeros in front, signed when any is left.
        const size_t iFirst = osDigits.find_first_not_of('0');
        const std::string osExpected =
            iFirst == std::string::npos
                ? "0"
                : (bNegative ? "-" : "") + osDigits.substr(iFirst);
        char achDigits[INTEGER_TEXT_SIZE];
        const size_t nLength = IntegerText(osText, achDigits);
        if ((osExpected != achDigits || nLength != osExpected.size()) &&
            nMismatches++ < 10)
        {
            ADD_FAILURE() << "\"" << osText << "\": " << achDigits
                          << " != " << osExpected;
        }
    }
    EXPECT_EQ(0, nMismatches);
}

// The text made from the digits must be printf's "%f" of the value read:
// random plain numbers at the edges of the range taken (nine integer digits,
// six decimals), with signs, zeros in front and the bytes that end them.
TEST(AttrValueTest, RealTextIsPrintfOfTheRealValue)
{
    std::mt19937_64 rng(99);
    const std::string aosEnds[] = {"",
                                   "  ",
                                   "x",
                                   ",5",
                                   ".5",
                                   "e",
                                   "E5",
                                   std::string("\0"
                                               "9",
                                               2)};
    int nMismatches = 0;
    int nMade = 0;
    for (int i = 0; i < 200000; i++)
    {
        std::string osText(rng() % 4, ' ');
        const int nSign = static_cast<int>(rng() % 4);
        osText += nSign == 0 ? "-" : (nSign == 1 ? "+" : "");
        osText += std::string(rng() % 4 == 0 ? rng() % 3 : 0, '0');
        const int nInt = static_cast<int>(rng() % 11);
        for (int k = 0; k < nInt; k++)
        {
            osText += static_cast<char>('0' + rng() % 10);
        }
        if (rng() % 4 != 0)
        {
            osText += '.';
            const int nFraction = static_cast<int>(rng() % 8);
            for (int k = 0; k < nFraction; k++)
            {
                osText += static_cast<char>('0' + rng() % 10);
            }
        }
        osText += aosEnds[rng() % (sizeof(aosEnds) / sizeof(aosEnds[0]))];
        char achText[REAL_TEXT_SIZE];
        const size_t nText = RealText(osText, achText);
        if (nText == 0)
        {
            continue;
        }
        nMade++;
        char achPrintf[400];
        snprintf(achPrintf, sizeof(achPrintf), "%f", RealValue(osText));
        if (std::string(achText, nText) != achPrintf && nMismatches++ < 10)
        {
            ADD_FAILURE() << "\"" << osText
                          << "\": " << std::string(achText, nText)
                          << " != " << achPrintf;
        }
    }
    EXPECT_EQ(0, nMismatches);
    // Most of them are plain enough to be made from their digits.
    EXPECT_GT(nMade, 100000);
}

TEST(AttrValueTest, RealTextLeavesTheRestToRealValue)
{
    for (const char *pszText :
         {"", "   ", "-", ".", "1e5", "1E-2", "2e", "1.5e3x", "1234567890",
          "0.1234567", "inf", "nan", "abc", "-.", "+"})
    {
        SCOPED_TRACE(pszText);
        char achText[REAL_TEXT_SIZE];
        EXPECT_EQ(0u, RealText(pszText, achText));
    }
}

} // namespace
