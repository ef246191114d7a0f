#include "layerdoc.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <string>

namespace
{

// Runs the writer over a temporary file and returns what reached it.
class DocCapture
{
  public:
    // tmpfile() opens for both writing and reading, so the same stream can be read back, and the
    // file disappears when it is closed.
    DocCapture() : fp(tmpfile())
    {
        InitDocWriter(doc, fp);
    }
    ~DocCapture()
    {
        fclose(fp);
    }
    std::string Text()
    {
        // Without the flush, bytes still held by the writer would be missing from the result. The
        // check is non-fatal because ASSERT_TRUE cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(FlushDoc(doc));
        std::string osText;
        rewind(fp);
        char ach[4096];
        size_t nGot;
        while ((nGot = fread(ach, 1, sizeof(ach), fp)) > 0)
        {
            osText.append(ach, nGot);
        }
        return osText;
    }
    FILE *fp;
    static DocWriter doc;
};

DocWriter DocCapture::doc;

TEST(LayerDocTest, CleanTextReplacesEachByteByTheTable)
{
    // Each row holds the input byte and the expected one. 127 and 128 sit on either side of the
    // limit above which bytes are replaced; 236 and 244 are neighbours of 237 and 243, which
    // become letters rather than '~'.
    const unsigned char aabyCases[][2] = {
        {'&', '/'}, {'"', '\''}, {237, 'i'},   {243, 'o'},   {128, '~'},
        {225, '~'}, {241, '~'},  {255, '~'},   {236, '~'},   {244, '~'},
        {'<', '<'}, {'>', '>'},  {'\'', '\''}, {'\t', '\t'}, {1, 1},
        {127, 127}, {'a', 'a'},  {'/', '/'},
    };
    for (const auto &c : aabyCases)
    {
        SCOPED_TRACE(static_cast<int>(c[0]));
        char achText[2] = {static_cast<char>(c[0]), '\0'};
        // EXPECT_EQ compares char pointers by address, so this requires the argument itself back,
        // changed in place.
        EXPECT_EQ(achText, CleanText(achText));
        EXPECT_EQ(static_cast<char>(c[1]), achText[0]);
        EXPECT_EQ('\0', achText[1]);
    }
}

TEST(LayerDocTest, CleanTextKeepsTheLength)
{
    char achText[] = "Elm & Oak \"Annex\" \xed\xf3\xe1";
    CleanText(achText);
    EXPECT_STREQ("Elm / Oak 'Annex' io~", achText);
}

TEST(LayerDocTest, AttributeLinesHaveTheirExactBytes)
{
    DocCapture cap;
    WriteStringLine(cap.doc, "NAME", "Elm / Oak");
    WriteIntegerLine(cap.doc, "LANES", "-12");
    WriteRealLine(cap.doc, "WIDTH", 7.25);
    WriteRealLine(cap.doc, "BIG", 1e20);
    // Rounds to zero at six decimals, yet the minus sign must stay, as with printf.
    WriteRealLine(cap.doc, "NEG", -0.0000004);
    EXPECT_EQ("\tNAME=\"Elm / Oak\"\n"
              "\tLANES='-12'\n"
              "\tWIDTH='7.250000'\n"
              "\tBIG='100000000000000000000.000000'\n"
              "\tNEG='-0.000000'\n",
              cap.Text());
}

// Writes a polygon form of nPairs pairs (k, -k) and returns its text.
std::string PolygonOf(int nPairs)
{
    DocCapture cap;
    WritePolygonOpening(cap.doc);
    for (int k = 1; k <= nPairs; k++)
    {
        // The last argument is the pair's number counted from 1; it decides the line break, which
        // follows pairs 5 and 10.
        WritePair(cap.doc, k, -k, k);
    }
    WritePolygonClosing(cap.doc);
    return cap.Text();
}

TEST(LayerDocTest, PolygonPairsBreakAfterEveryFifth)
{
    // The closing begins with its own newline, so 0, 5 and 10 pairs leave an empty line before it,
    // while 3 and 7 do not.
    const char *aapszCases[][2] = {
        {"0", ">\n\t<poly>\n\n\t</poly>\n</shp>\n"},
        {"3", ">\n\t<poly>\n 1.00000 -1.00000 2.00000 -2.00000 3.00000 "
              "-3.00000\n\t</poly>\n</shp>\n"},
        {"5", ">\n\t<poly>\n 1.00000 -1.00000 2.00000 -2.00000 3.00000 "
              "-3.00000 4.00000 -4.00000 5.00000 -5.00000\n\n\t</poly>\n"
              "</shp>\n"},
        {"7", ">\n\t<poly>\n 1.00000 -1.00000 2.00000 -2.00000 3.00000 "
              "-3.00000 4.00000 -4.00000 5.00000 -5.00000\n 6.00000 -6.00000 "
              "7.00000 -7.00000\n\t</poly>\n</shp>\n"},
        {"10", ">\n\t<poly>\n 1.00000 -1.00000 2.00000 -2.00000 3.00000 "
               "-3.00000 4.00000 -4.00000 5.00000 -5.00000\n 6.00000 -6.00000 "
               "7.00000 -7.00000 8.00000 -8.00000 9.00000 -9.00000 10.00000 "
               "-10.00000\n\n\t</poly>\n</shp>\n"},
    };
    for (const auto &c : aapszCases)
    {
        SCOPED_TRACE(c[0]);
        EXPECT_EQ(c[1], PolygonOf(atoi(c[0])));
    }
}

TEST(LayerDocTest, EndPointsAndFixedPiecesHaveTheirExactBytes)
{
    DocCapture cap;
    WriteLayerOpening(cap.doc);
    WriteRecordOpening(cap.doc);
    // 1e-7 vanishes at five decimals. -2.000005 gives -2.00000 because the nearest double lies
    // just short of the tie.
    WriteEndPoints(cap.doc, 0.5, -1234567.125, 1e-7, -2.000005);
    WriteEmptyRecordEnd(cap.doc);
    WriteLayerClosing(cap.doc);
    EXPECT_EQ("<layer>\n<shp\n\txFrom='0.50000' yFrom='-1234567.12500' "
              "xTo='0.00000' yTo='-2.00000'\n/>\n</layer>\n",
              cap.Text());
}

// Compares the formatter's bytes for dfValue with printf's, through
// FormatFixed and, at the document's precisions, the writer's own entry;
// returns the number of differences, the first ten reported.
int CountPrintfMismatch(double dfValue, int nPrecision)
{
    static int nReported = 0;
    char achPrintf[400];
    snprintf(achPrintf, sizeof(achPrintf), "%.*f", nPrecision, dfValue);
    char achOurs[400];
    *FormatFixed(achOurs, dfValue, nPrecision) = '\0';
    int nMismatches = strcmp(achOurs, achPrintf) != 0 ? 1 : 0;
    if (nPrecision == 5 || nPrecision == 6)
    {
        char achEntry[400];
        *(nPrecision == 5 ? FormatCoordinate(achEntry, dfValue)
                          : FormatReal(achEntry, dfValue)) = '\0';
        if (strcmp(achEntry, achPrintf) != 0)
        {
            nMismatches++;
            strcpy(achOurs, achEntry);
        }
    }
    if (nMismatches > 0 && nReported++ < 10)
    {
        ADD_FAILURE() << "%." << nPrecision << "f: " << achPrintf
                      << " written as " << achOurs;
    }
    return nMismatches;
}

// The formatter must give printf's bytes for every double, so printf is the
// reference here: rounding ties, huge and tiny values, both zeros, NaNs.
TEST(LayerDocTest, FormatFixedGivesPrintfBytes)
{
    std::vector<double> adfValues = {0.0,
                                     -0.0,
                                     0.5,
                                     -0.5,
                                     1.5,
                                     2.5,
                                     0.000005,
                                     0.0000049999,
                                     0.000015,
                                     0.125,
                                     1e20,
                                     -1e20,
                                     1e300,
                                     -1.7976931348623157e308,
                                     std::numeric_limits<double>::denorm_min(),
                                     1e-310,
                                     123456.789012345,
                                     HUGE_VAL,
                                     -HUGE_VAL,
                                     std::nan(""),
                                     -std::nan(""),
                                     9.999995,
                                     9.9999995,
                                     -96.0,
                                     38.9999999874,
                                     4503599627370497.5,
                                     0.1,
                                     0.2,
                                     0.3};
    std::mt19937_64 rng(12345);
    for (int i = 0; i < 200000; i++)
    {
        uint64_t nBits = rng();
        double dfValue;
        memcpy(&dfValue, &nBits, sizeof(dfValue));
        adfValues.push_back(dfValue);
        // Coordinates as real data hold them, and values at rounding ties.
        adfValues.push_back(
            std::ldexp(static_cast<double>(rng() % 2000000) - 1000000.0,
                       -static_cast<int>(rng() % 24)));
        adfValues.push_back(static_cast<double>(rng() % 100000000) / 1e5 +
                            0.000005);
    }
    int nMismatches = 0;
    for (double dfValue : adfValues)
    {
        for (int nPrecision : {5, 6})
        {
            nMismatches += CountPrintfMismatch(dfValue, nPrecision);
        }
    }
    EXPECT_EQ(0, nMismatches);
}

// The edges of the integer formatter's ranges at both precisions: the
// integer part's 32 bits, the scaled value's 64, 2^52 where the library takes
// over, the shifts of 64 and 128 bits, each power of ten's digit count, and
// exact halves (odd multiples of 2^-(precision + 1)) that must round to
// even, in every range.
TEST(LayerDocTest, FormatFixedGivesPrintfBytesAtItsEdgesAndHalves)
{
    std::vector<double> adfValues;
    const double adfEdges[] = {4294967295.0,
                               4294967296.0,
                               4294967295.5,
                               4294967295.999999,
                               4294967295.9999995,
                               4294967295.99999,
                               4294967295.999995,
                               184467440737.09551615,
                               184467440737.09552,
                               18446744073709.551615,
                               18446744073709.55,
                               4503599627370495.5,
                               4503599627370496.0,
                               9007199254740993.0,
                               0.00048828125,
                               0.000488281249999,
                               std::ldexp(1.0, -11),
                               std::ldexp(1.0, -12),
                               std::ldexp(1.0, -75),
                               std::ldexp(1.0, -76),
                               std::ldexp(3.0, -76),
                               0.0000005,
                               0.00000049999,
                               0.000005,
                               0.00000499999,
                               0.0000015,
                               0.0000025};
    for (double dfEdge : adfEdges)
    {
        for (double dfSide : {-1.0, 1.0})
        {
            adfValues.push_back(dfSide * dfEdge);
            adfValues.push_back(std::nextafter(dfSide * dfEdge, 0.0));
            adfValues.push_back(
                std::nextafter(dfSide * dfEdge, dfSide * 1e300));
        }
    }
    for (int nDigits = 0; nDigits <= 16; nDigits++)
    {
        const double dfPower = std::pow(10.0, nDigits);
        for (double dfValue :
             {dfPower, dfPower - 0.5, dfPower - 0.000005, dfPower - 0.0000005,
              dfPower - 0.000001, dfPower - 0.00001})
        {
            adfValues.push_back(dfValue);
            adfValues.push_back(std::nextafter(dfValue, 0.0));
            adfValues.push_back(std::nextafter(dfValue, 1e300));
        }
    }
    std::mt19937_64 rng(54321);
    for (int i = 0; i < 100000; i++)
    {
        // Random significands at every binary exponent the fast path takes.
        const double dfSignificand =
            static_cast<double>(rng() >> 11) / 9007199254740992.0;
        const int nExp = static_cast<int>(rng() % 140) - 90;
        adfValues.push_back(std::ldexp(dfSignificand, nExp));
        for (int nPrecision : {5, 6})
        {
            // Exact halves, with integer parts of every length.
            const uint64_t nOdd = 2 * (rng() >> (rng() % 64)) + 1;
            adfValues.push_back(
                std::ldexp(static_cast<double>(nOdd), -(nPrecision + 1)));
        }
    }
    int nMismatches = 0;
    for (double dfValue : adfValues)
    {
        for (int nPrecision : {5, 6})
        {
            nMismatches += CountPrintfMismatch(dfValue, nPrecision);
            nMismatches += CountPrintfMismatch(-dfValue, nPrecision);
        }
    }
    EXPECT_EQ(0, nMismatches);
}

// The precisions the document does not use take the same road, with the
// precision given at run time.
TEST(LayerDocTest, FormatFixedGivesPrintfBytesAtOtherPrecisions)
{
    std::mt19937_64 rng(777);
    int nMismatches = 0;
    for (int i = 0; i < 20000; i++)
    {
        const double dfValue = std::ldexp(static_cast<double>(rng() >> 11),
                                          static_cast<int>(rng() % 100) - 90);
        for (int nPrecision : {0, 1, 2, 3, 4, 7, 8, 9, 10, 17})
        {
            nMismatches += CountPrintfMismatch(dfValue, nPrecision);
        }
    }
    EXPECT_EQ(0, nMismatches);
}

TEST(LayerDocTest, LongValuesAndManyPiecesSurviveBufferFlushes)
{
    DocCapture cap;
    std::string osExpected;
    const std::string osLong(300, 'x');
    // Each line has 309 bytes, 1,545,000 in total, so text lost or repeated at a flush would show.
    for (int i = 0; i < 5000; i++)
    {
        WriteStringLine(cap.doc, "NAME", osLong.c_str());
        osExpected += "\tNAME=\"" + osLong + "\"\n";
    }
    EXPECT_EQ(osExpected, cap.Text());
}

TEST(LayerDocTest, FailedWriteIsReported)
{
    // On Linux this device opens normally but fails each write for lack of space.
    FILE *fp = fopen("/dev/full", "w");
    ASSERT_NE(nullptr, fp);
    static DocWriter doc;
    InitDocWriter(doc, fp);
    WriteLayerOpening(doc);
    // The few bytes written so far can still sit in a buffer, so the flush has to push them out to
    // learn of the failure.
    EXPECT_FALSE(FlushDoc(doc));
    fclose(fp);
}

} // namespace
