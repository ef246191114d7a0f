/*
 * Pins the exact bytes that the document writer produces, from single characters and numbers up to
 * whole records. Tests of written text send their calls through a DocCapture and then compare
 * Text(), which flushes the writer and reads the temporary file back. The captures share one
 * static writer that each constructor binds to its own file, so two captures must not be in use at
 * once. The number formatter is compared with snprintf instead, and write failure is provoked on a
 * device that is full.
 */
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
    // The fixed seed gives the same values on every run, so a mismatch can be reproduced.
    std::mt19937_64 rng(12345);
    // Each round adds three values: a random bit pattern, which may be a NaN, an infinity or a
    // subnormal; an integer divided by a power of two up to 2^23, which can be an exact tie, as
    // 1/64 = 0.015625 is at five decimals; and a near tie.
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
        // Half a unit is added to the fifth decimal: 12345678 gives about 123.456785, where the
        // stored double's tiny error decides the rounding.
        adfValues.push_back(static_cast<double>(rng() % 100000000) / 1e5 +
                            0.000005);
    }
    int nMismatches = 0;
    for (double dfValue : adfValues)
    {
        for (int nPrecision : {5, 6})
        {
            // The longest result, for the largest negative double, takes 317 characters: a sign,
            // 309 digits, the point and six decimals. FormatFixed returns the end of its text,
            // where the terminator is then stored.
            char achOurs[400];
            char achPrintf[400];
            *FormatFixed(achOurs, dfValue, nPrecision) = '\0';
            snprintf(achPrintf, sizeof(achPrintf), "%.*f", nPrecision, dfValue);
            // The counter moves only on a mismatch, so all are counted but just the first ten are
            // printed.
            if (strcmp(achOurs, achPrintf) != 0 && nMismatches++ < 10)
            {
                ADD_FAILURE() << achPrintf << " written as " << achOurs;
            }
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
