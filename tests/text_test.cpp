// --text utf-8 and --text ascii end to end: which code page a table is read
// in (--encoding, the .cpg, the language driver byte, else each value on
// its own), bytes that are not text of the page, field names, the
// refusals, an archive, every thread count and the other options; and
// GDAL's reading of the same tables as a second opinion.

#include "runtool.h"
#include "tinylayer.h"
#include "zipmaker.h"

#include <gtest/gtest.h>
#include <shapefil.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

constexpr int STOP_STATUS = 255;
constexpr long LDID_OFFSET = 29;

// The U+FFFD of a bad run of bytes, in UTF-8.
#define BAD "\xEF\xBF\xBD"

// Writes a table of one string field holding each value, one null shape a
// record, as base in dir, with the language driver byte nLdid and, unless
// pszCpg is nullptr, a .cpg holding pszCpg; returns the .shp's path.
std::string WriteTexts(const TempDir &dir, const std::string &osBase,
                       const std::vector<std::string> &aosValues,
                       const char *pszCpg, int nLdid,
                       const std::string &osField = "NAME", int nWidth = 40)
{
    TinyLayer layer(SHPT_POINT, {{osField, 'C', nWidth, 0}});
    for (const std::string &osValue : aosValues)
    {
        layer.AddRecord({osValue}, {});
    }
    const std::string osShp = layer.Write(dir, osBase);
    const std::string osStem = osShp.substr(0, osShp.size() - 4);
    PatchFile(osStem + ".dbf", LDID_OFFSET,
              std::string(1, static_cast<char>(nLdid)));
    if (pszCpg != nullptr)
    {
        WriteFile(osStem + ".cpg", pszCpg);
    }
    return osShp;
}

// The document of such a table, each line "\tNAME=\"VALUE\"" given whole.
std::string TextsDocument(const std::vector<std::string> &aosLines)
{
    std::string osDoc = "<layer>\n";
    for (const std::string &osLine : aosLines)
    {
        osDoc += "<shp\n" + osLine + "\n/>\n";
    }
    return osDoc + "</layer>\n";
}

// The line of value osValue in field NAME.
std::string NameLine(const std::string &osValue)
{
    return "\tNAME=\"" + osValue + "\"";
}

// One page: a .cpg form and a language driver byte that declare it (0 for
// none), some bytes of the page and their UTF-8, as Python's codecs read
// them.
struct PageCase
{
    const char *pszCpg;
    int nLdid;
    const char *pszBytes;
    const char *pszUtf8;
};

const PageCase PAGE_CASES[] = {
    {"437", 0x01, "\x81\x9B", "\xC3\xBC\xC2\xA2"},
    {"850", 0x02, "\x9B\xD5", "\xC3\xB8\xC4\xB1"},
    {"1252", 0x03, "\x80\xE9", "\xE2\x82\xAC\xC3\xA9"},
    {"ANSI 1252", 0x57, "\x80\xE9", "\xE2\x82\xAC\xC3\xA9"},
    {"CP1252", 0x58, "\x9F\xDF", "\xC5\xB8\xC3\x9F"},
    {"Windows-1252", 0x59, "\x8A\xF1", "\xC5\xA0\xC3\xB1"},
    {"852", 0x1F, "\x9F\xA5", "\xC4\x8D\xC4\x85"},
    {"852", 0x64, "\x9F\xA5", "\xC4\x8D\xC4\x85"},
    {"866", 0x26, "\x8C\xAE\xE1\xAA\xA2\xA0",
     "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0"},
    {"866", 0x65, "\x8C\xAE\xE1\xAA\xA2\xA0",
     "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0"},
    {"932", 0x13, "\x93\x8C\x8B\x9E", "\xE6\x9D\xB1\xE4\xBA\xAC"},
    {"SJIS", 0x7B, "\x93\x8C\x8B\x9E", "\xE6\x9D\xB1\xE4\xBA\xAC"},
    {"936", 0x4D, "\xB1\xB1\xBE\xA9", "\xE5\x8C\x97\xE4\xBA\xAC"},
    {"GBK", 0x7A, "\xB1\xB1\xBE\xA9", "\xE5\x8C\x97\xE4\xBA\xAC"},
    {"949", 0x4E, "\xBC\xAD\xBF\xEF", "\xEC\x84\x9C\xEC\x9A\xB8"},
    {"EUC-KR", 0x79, "\xBC\xAD\xBF\xEF", "\xEC\x84\x9C\xEC\x9A\xB8"},
    {"950", 0x4F, "\xA5x\xA5_", "\xE5\x8F\xB0\xE5\x8C\x97"},
    {"BIG5", 0x78, "\xA5x\xA5_", "\xE5\x8F\xB0\xE5\x8C\x97"},
    {"874", 0x7C, "\xA1", "\xE0\xB8\x81"},
    {"1250", 0xC8, "\x8A\xB9", "\xC5\xA0\xC4\x85"},
    {"1251", 0xC9, "\xCC\xEE\xF1\xEA\xE2\xE0",
     "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0"},
    {"1254", 0xCA, "\xD0\xFE", "\xC4\x9E\xC5\x9F"},
    {"1253", 0xCB, "\xC1\xE8\xDE\xED\xE1",
     "\xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1"},
    {"1257", 0xCC, "\xC0\xFE", "\xC4\x84\xC5\xBE"},
    {"UTF-8", 0, "M\xC3\xBCnchen", "M\xC3\xBCnchen"},
    {"88591", 0, "\xE9\x80", "\xC3\xA9\xC2\x80"},
    {"885915", 0, "\xA4", "\xE2\x82\xAC"},
    {"88592", 0, "\xB1", "\xC4\x85"},
    {"88597", 0, "\xC1", "\xCE\x91"},
    {"KOI8-R", 0, "\xED\xCF\xD3\xCB\xD7\xC1",
     "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0"},
};

// Each page read as the .cpg declares it, as the language driver byte
// does, as both do, and as --encoding names it over a .cpg and a byte that
// both declare another page.
TEST(TextTest, EachCodePageIsReadHoweverItIsDeclared)
{
    TempDir dir;
    int iCase = 0;
    for (const PageCase &c : PAGE_CASES)
    {
        SCOPED_TRACE(std::string(c.pszCpg) + " " + std::to_string(c.nLdid));
        const std::string osBase = "t" + std::to_string(iCase++);
        const std::string osExpected = TextsDocument({NameLine(c.pszUtf8)});
        struct Way
        {
            const char *pszWay;
            const char *pszCpg;
            int nLdid;
            bool bEncoding;
        };
        const Way aWays[] = {
            {"cpg", c.pszCpg, 0, false},
            {"ldid", nullptr, c.nLdid, false},
            {"both", c.pszCpg, c.nLdid, false},
            {"encoding", "437", 0x65, true},
        };
        for (const Way &w : aWays)
        {
            SCOPED_TRACE(w.pszWay);
            if (w.pszCpg == nullptr && w.nLdid == 0)
            {
                continue;
            }
            const std::string osShp = WriteTexts(
                dir, osBase + w.pszWay, {c.pszBytes}, w.pszCpg, w.nLdid);
            std::vector<std::string> aosArgs = {"--text", "utf-8"};
            if (w.bEncoding)
            {
                aosArgs.push_back("--encoding");
                aosArgs.push_back(c.pszCpg);
            }
            aosArgs.push_back(osShp);
            const RunResult run = RunLyrdumpArgs(aosArgs);
            EXPECT_EQ(0, run.nStatus);
            EXPECT_EQ("", run.osStderr);
            EXPECT_EQ(osExpected, run.osStdout);
        }
    }
}

// Every name of a page that writers put in a .cpg, in any letter case,
// with spaces and a line end, and a name only iconv knows.
TEST(TextTest, EveryCpgFormNamesItsPage)
{
    struct FormCase
    {
        const char *pszCpg;
        const char *pszBytes;
        const char *pszUtf8;
    };
    const FormCase aCases[] = {
        {"UTF-8", "\xC3\xA9", "\xC3\xA9"},
        {"UTF8", "\xC3\xA9", "\xC3\xA9"},
        {"65001", "\xC3\xA9", "\xC3\xA9"},
        {"utf-8\r\n", "\xC3\xA9", "\xC3\xA9"},
        {"1252", "\x80", "\xE2\x82\xAC"},
        {"ANSI 1252\n", "\x80", "\xE2\x82\xAC"},
        {"ansi 1252", "\x80", "\xE2\x82\xAC"},
        {"CP1252", "\x80", "\xE2\x82\xAC"},
        {"Windows-1252", "\x80", "\xE2\x82\xAC"},
        {"88591", "\xE9", "\xC3\xA9"},
        {"ISO88591", "\xE9", "\xC3\xA9"},
        {"8859-1", "\xE9", "\xC3\xA9"},
        {"ISO-8859-1", "\xE9", "\xC3\xA9"},
        {" iso-8859-1 ", "\xE9", "\xC3\xA9"},
        {"885915", "\xA4", "\xE2\x82\xAC"},
        {"88592", "\xB1", "\xC4\x85"},
        {"88597", "\xC1", "\xCE\x91"},
        {"1250", "\x8A", "\xC5\xA0"},
        {"1251", "\xCC", "\xD0\x9C"},
        {"1253", "\xC1", "\xCE\x91"},
        {"1254", "\xD0", "\xC4\x9E"},
        {"1257", "\xC0", "\xC4\x84"},
        {"874", "\xA1", "\xE0\xB8\x81"},
        {"437", "\x81", "\xC3\xBC"},
        {"850", "\xD5", "\xC4\xB1"},
        {"852", "\xA5", "\xC4\x85"},
        {"866", "\x8C", "\xD0\x9C"},
        {"20866", "\xED", "\xD0\x9C"},
        {"KOI8-R", "\xED", "\xD0\x9C"},
        {"932", "\x93\x8C", "\xE6\x9D\xB1"},
        {"SJIS", "\x93\x8C", "\xE6\x9D\xB1"},
        {"Shift_JIS", "\x93\x8C", "\xE6\x9D\xB1"},
        {"936", "\xB1\xB1", "\xE5\x8C\x97"},
        {"GBK", "\xB1\xB1", "\xE5\x8C\x97"},
        {"GB2312", "\xB1\xB1", "\xE5\x8C\x97"},
        {"950", "\xA5x", "\xE5\x8F\xB0"},
        {"BIG5", "\xA5x", "\xE5\x8F\xB0"},
        {"949", "\xBC\xAD", "\xEC\x84\x9C"},
        {"EUC-KR", "\xBC\xAD", "\xEC\x84\x9C"},
        {"ISO-8859-5", "\xBC", "\xD0\x9C"},
        {"1255", "\xE0", "\xD7\x90"},
    };
    TempDir dir;
    int iCase = 0;
    for (const FormCase &c : aCases)
    {
        SCOPED_TRACE(c.pszCpg);
        const std::string osShp = WriteTexts(dir, "f" + std::to_string(iCase++),
                                             {c.pszBytes}, c.pszCpg, 0x01);
        const RunResult run = RunLyrdumpArgs({"--text", "utf-8", osShp});
        EXPECT_EQ(0, run.nStatus);
        EXPECT_EQ("", run.osStderr);
        EXPECT_EQ(TextsDocument({NameLine(c.pszUtf8)}), run.osStdout);
    }
}

// Without a page declared, each value is UTF-8 when it is, else
// Windows-1252; a language driver byte outside the table declares none.
TEST(TextTest, UndeclaredValuesAreUtf8WhenValidElseWindows1252)
{
    TempDir dir;
    const std::vector<std::string> aosValues = {
        "M\xC3\xBCnchen", "M\xFCnchen", "\xC3\xA9t\xE9", "\x80 \x9F",
        "\xC3\xA9",       "plain",      "\x81",
    };
    const std::string osExpected = TextsDocument({
        NameLine("M\xC3\xBCnchen"),
        NameLine("M\xC3\xBCnchen"),
        NameLine("\xC3\x83\xC2\xA9t\xC3\xA9"),
        NameLine("\xE2\x82\xAC \xC5\xB8"),
        NameLine("\xC3\xA9"),
        NameLine("plain"),
        NameLine(BAD),
    });
    // A .cpg whose first line is empty or blank declares nothing either.
    struct Undeclared
    {
        int nLdid;
        const char *pszCpg;
    };
    const Undeclared aWays[] = {{0x00, nullptr},
                                {0x22, nullptr},
                                {0xFF, ""},
                                {0x00, "\nCP866\n"},
                                {0x00, " \t \r\n"}};
    int iWay = 0;
    for (const Undeclared &w : aWays)
    {
        SCOPED_TRACE(iWay);
        const std::string osShp = WriteTexts(dir, "u" + std::to_string(iWay++),
                                             aosValues, w.pszCpg, w.nLdid);
        const RunResult run = RunLyrdumpArgs({"--text", "utf-8", osShp});
        EXPECT_EQ(0, run.nStatus);
        EXPECT_EQ("1 values held bytes that are not CP1252 text\n",
                  run.osStderr);
        EXPECT_EQ(osExpected, run.osStdout);
    }
}

// Each maximal run of bytes that is not UTF-8 becomes one U+FFFD (a "~"
// under --text ascii), as Python's errors='replace' reads them; the
// document is whole and the run ends well, with the count after it.
TEST(TextTest, BadBytesBecomeOneReplacementForEachMaximalRun)
{
    struct BadCase
    {
        const char *pszBytes;
        const char *pszUtf8;
        const char *pszAscii;
    };
    const BadCase aCases[] = {
        {"a\xE2\x82", "a" BAD, "a~"},
        {"\xF0\x9F\x98x", BAD "x", "~x"},
        {"\xFF\xFE", BAD BAD, "~~"},
        {"\xED\xA0\x80", BAD BAD BAD, "~~~"},
        {"\xC0\xAF", BAD BAD, "~~"},
        {"\xE0\x80\x80", BAD BAD BAD, "~~~"},
        {"\xF4\x90\x80\x80", BAD BAD BAD BAD, "~~~~"},
        {"\xC3\xA9\x80\xC3\xA9", "\xC3\xA9" BAD "\xC3\xA9", "e~e"},
        {"ok\xE2\x82\xACok", "ok\xE2\x82\xACok", "ok~ok"},
    };
    TempDir dir;
    std::vector<std::string> aosValues;
    std::vector<std::string> aosUtf8;
    std::vector<std::string> aosAscii;
    for (const BadCase &c : aCases)
    {
        aosValues.push_back(c.pszBytes);
        aosUtf8.push_back(NameLine(c.pszUtf8));
        aosAscii.push_back(NameLine(c.pszAscii));
    }
    const std::string osShp = WriteTexts(dir, "bad", aosValues, "UTF-8", 0);
    const RunResult run = RunLyrdumpArgs({"--text", "utf-8", osShp});
    EXPECT_EQ(0, run.nStatus);
    EXPECT_EQ("8 values held bytes that are not UTF-8 text\n", run.osStderr);
    EXPECT_EQ(TextsDocument(aosUtf8), run.osStdout);
    const RunResult ascii = RunLyrdumpArgs({"--text", "ascii", osShp});
    EXPECT_EQ(0, ascii.nStatus);
    EXPECT_EQ("8 values held bytes that are not UTF-8 text\n", ascii.osStderr);
    EXPECT_EQ(TextsDocument(aosAscii), ascii.osStdout);
}

// A byte a page of one byte a character leaves undefined, a lead byte
// without its trail byte, and a character the field's width cuts short.
TEST(TextTest, BytesThePageCannotReadAndCutCharacters)
{
    struct CutCase
    {
        const char *pszCpg;
        int nWidth;
        const char *pszBytes;
        const char *pszUtf8;
        const char *pszMessage;
    };
    const CutCase aCases[] = {
        {"1252", 10,
         "a\x81"
         "b\x8D\x8F",
         "a" BAD "b" BAD BAD, "1 values held bytes that are not CP1252 text\n"},
        {"932", 10, "\x81 x", BAD " x",
         "1 values held bytes that are not CP932 text\n"},
        {"932", 3, "\x93\x8C\x8B\x9E", "\xE6\x9D\xB1" BAD,
         "1 values held bytes that are not CP932 text\n"},
        {"UTF-8", 4, "ab\xC3\xBC\xC3\xBC", "ab\xC3\xBC", ""},
        {"UTF-8", 3, "ab\xC3\xBC", "ab" BAD,
         "1 values held bytes that are not UTF-8 text\n"},
        {"UTF-8", 6, "ab\xE6\x9D\xB1\xE4\xBA\xAC", "ab\xE6\x9D\xB1" BAD,
         "1 values held bytes that are not UTF-8 text\n"},
    };
    TempDir dir;
    int iCase = 0;
    for (const CutCase &c : aCases)
    {
        SCOPED_TRACE(iCase);
        const std::string osBytes =
            std::string(c.pszBytes).substr(0, static_cast<size_t>(c.nWidth));
        const std::string osShp =
            WriteTexts(dir, "c" + std::to_string(iCase++), {osBytes}, c.pszCpg,
                       0, "NAME", c.nWidth);
        const RunResult run = RunLyrdumpArgs({"--text", "utf-8", osShp});
        EXPECT_EQ(0, run.nStatus);
        EXPECT_EQ(c.pszMessage, run.osStderr);
        EXPECT_EQ(TextsDocument({NameLine(c.pszUtf8)}), run.osStdout);
    }
}

// Under --text ascii the decoded text is transliterated, each character
// left outside ASCII is a "~", and then the document's two replacements
// apply; under --text utf-8 only the replacements.
TEST(TextTest, AsciiTransliteratesThenReplaces)
{
    struct AsciiCase
    {
        const char *pszUtf8;
        const char *pszAscii;
    };
    const AsciiCase aCases[] = {
        {"M\xC3\xBCnchen", "Munchen"},
        {"\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0", "Moskva"},
        {"\xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1", "Athena"},
        {"\xE6\x9D\xB1\xE4\xBA\xAC", "dong jing"},
        {"STRA\xC3\x9F"
         "E",
         "STRAssE"},
        {"\xC3\xAD\xC3\xB3", "io"},
        {"Caf\xC3\xA9 & \"Bar\"", "Cafe / 'Bar'"},
        {"\xF0\x9F\x98\x80 smile", "~ smile"},
        {"plain & \"simple\"", "plain / 'simple'"},
    };
    TempDir dir;
    std::vector<std::string> aosValues;
    std::vector<std::string> aosAscii;
    for (const AsciiCase &c : aCases)
    {
        aosValues.push_back(c.pszUtf8);
        aosAscii.push_back(NameLine(c.pszAscii));
    }
    const std::string osShp = WriteTexts(dir, "a", aosValues, "UTF-8", 0);
    const RunResult run = RunLyrdumpArgs({"--text=ascii", osShp});
    EXPECT_EQ(0, run.nStatus);
    EXPECT_EQ("", run.osStderr);
    EXPECT_EQ(TextsDocument(aosAscii), run.osStdout);
    const RunResult utf8 = RunLyrdumpArgs({"--text=utf-8", osShp});
    EXPECT_EQ(0, utf8.nStatus);
    EXPECT_EQ(TextsDocument({
                  NameLine("M\xC3\xBCnchen"),
                  NameLine("\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0"),
                  NameLine("\xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1"),
                  NameLine("\xE6\x9D\xB1\xE4\xBA\xAC"),
                  NameLine("STRA\xC3\x9F"
                           "E"),
                  NameLine("\xC3\xAD\xC3\xB3"),
                  NameLine("Caf\xC3\xA9 / 'Bar'"),
                  NameLine("\xF0\x9F\x98\x80 smile"),
                  NameLine("plain / 'simple'"),
              }),
              utf8.osStdout);
}

// Field names are decoded (and made ASCII) as values are, but keep their
// "&" and double quotes, as the default writes names; a name cut inside a
// character ends in U+FFFD.
TEST(TextTest, FieldNamesAreDecodedWithoutReplacements)
{
    struct NameCase
    {
        const char *pszCpg;
        const char *pszName;
        const char *pszUtf8;
        const char *pszAscii;
    };
    const NameCase aCases[] = {
        {"1251", "\xC8\xCC\xDF", "\xD0\x98\xD0\x9C\xD0\xAF", "IMA"},
        {"UTF-8",
         "Stra\xC3\x9F"
         "e",
         "Stra\xC3\x9F"
         "e",
         "Strasse"},
        {"UTF-8", "A&B\"C", "A&B\"C", "A&B\"C"},
        {"UTF-8", "ABCDEFGHI\xC3", "ABCDEFGHI" BAD, "ABCDEFGHI~"},
    };
    TempDir dir;
    int iCase = 0;
    for (const NameCase &c : aCases)
    {
        SCOPED_TRACE(iCase);
        const std::string osShp = WriteTexts(dir, "n" + std::to_string(iCase++),
                                             {"x&y"}, c.pszCpg, 0, c.pszName);
        const RunResult utf8 = RunLyrdumpArgs({"--text", "utf-8", osShp});
        EXPECT_EQ(0, utf8.nStatus);
        EXPECT_EQ("", utf8.osStderr);
        EXPECT_EQ(TextsDocument({"\t" + std::string(c.pszUtf8) + "=\"x/y\""}),
                  utf8.osStdout);
        const RunResult ascii = RunLyrdumpArgs({"--text", "ascii", osShp});
        EXPECT_EQ(0, ascii.nStatus);
        EXPECT_EQ("", ascii.osStderr);
        EXPECT_EQ(TextsDocument({"\t" + std::string(c.pszAscii) + "=\"x/y\""}),
                  ascii.osStdout);
    }
}

// A .cpg or an --encoding that names no page stops the run before any
// output, as do the options used wrongly; without --text the .cpg is not
// read at all, and the document is the default's.
TEST(TextTest, RefusalsStopBeforeAnyOutput)
{
    TempDir dir;
    const std::string osUnknown =
        WriteTexts(dir, "unknown", {"M\xFCnchen"}, "klingon\r\n", 0x57);
    const std::string osPlain =
        WriteTexts(dir, "plain", {"M\xFCnchen"}, nullptr, 0x57);
    struct StopCase
    {
        const char *pszCase;
        std::vector<std::string> aosArgs;
        const char *pszMessage;
    };
    const StopCase aCases[] = {
        {"unknown .cpg",
         {"--text", "utf-8", osUnknown},
         "Unknown code page: klingon\n"},
        {"unknown .cpg, ascii",
         {"--text", "ascii", osUnknown},
         "Unknown code page: klingon\n"},
        {"unknown --encoding",
         {"--text", "utf-8", "--encoding", "Nope 1", osPlain},
         "Unknown code page: Nope 1\n"},
        {"iconv's suffix",
         {"--text", "utf-8", "--encoding=UTF-8//TRANSLIT", osPlain},
         "Unknown code page: UTF-8//TRANSLIT\n"},
        {"--encoding alone",
         {"--encoding", "1252", osPlain},
         "--encoding needs --text utf-8 or --text ascii\n"},
        {"--encoding empty",
         {"--text", "utf-8", "--encoding=", osPlain},
         "--encoding takes the name of a code page\n"},
        {"--text other",
         {"--text", "latin1", osPlain},
         "--text takes utf-8 or ascii\n"},
        {"--text without a mode",
         {osPlain, "--text"},
         "--text takes utf-8 or ascii\n"},
    };
    for (const StopCase &c : aCases)
    {
        SCOPED_TRACE(c.pszCase);
        const RunResult run = RunLyrdumpArgs(c.aosArgs);
        EXPECT_EQ(STOP_STATUS, run.nStatus);
        EXPECT_EQ(c.pszMessage, run.osStderr);
        EXPECT_EQ("", run.osStdout);
    }
    const RunResult run = RunLyrdump(osUnknown);
    EXPECT_EQ(0, run.nStatus);
    EXPECT_EQ("", run.osStderr);
    EXPECT_EQ(TextsDocument({NameLine("M~nchen")}), run.osStdout);
    // The options stand after the path too, and not after "--".
    const RunResult after = RunLyrdumpArgs({osPlain, "--text", "utf-8"});
    EXPECT_EQ(0, after.nStatus);
    EXPECT_EQ(TextsDocument({NameLine("M\xC3\xBCnchen")}), after.osStdout);
    const RunResult ended = RunLyrdumpArgs({osPlain, "--", "--text"});
    EXPECT_EQ(0, ended.nStatus);
    EXPECT_EQ(TextsDocument({NameLine("M~nchen")}), ended.osStdout);
}

// The .cpg comes from the archive as the table does, in either spelling.
TEST(TextTest, AZippedDataSetReadsItsCpgMember)
{
    TempDir dir;
    const std::string osShp =
        WriteTexts(dir, "zipped", {"\xCC\xEE\xF1\xEA\xE2\xE0"}, nullptr, 0);
    const std::string osStem = osShp.substr(0, osShp.size() - 4);
    for (const char *pszCpg : {"zipped.cpg", "zipped.CPG"})
    {
        SCOPED_TRACE(pszCpg);
        std::vector<ZipMember> aoMembers;
        for (const char *pszFile : {"zipped.shp", "zipped.shx", "zipped.dbf"})
        {
            aoMembers.push_back(
                {pszFile, ReadFile(dir.Path() + "/" + pszFile), 6});
        }
        aoMembers.push_back({pszCpg, "1251\r\n", 0});
        const std::string osZip = dir.Path() + "/" + pszCpg + ".zip";
        ASSERT_TRUE(WriteZip(osZip, aoMembers));
        const RunResult run = RunLyrdumpArgs({"--text", "utf-8", osZip});
        EXPECT_EQ(0, run.nStatus);
        EXPECT_EQ("", run.osStderr);
        EXPECT_EQ(TextsDocument({NameLine(
                      "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0")}),
                  run.osStdout);
    }
}

// Lines of two vertices with three string fields of mixed text, some bytes
// bad, nRecords of them, as base.shp in dir with a UTF-8 .cpg.
std::string WriteMixedLines(const TempDir &dir, const std::string &osBase,
                            int nRecords)
{
    const char *const apszWords[] = {
        "M\xC3\xBCnchen",
        "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0",
        "\xE6\x9D\xB1\xE4\xBA\xAC",
        "Elm & \"Oak\"",
        "bad \xC3",
        "plain",
        "\xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1",
        "\xFF"};
    TinyLayer layer(SHPT_ARC, {{"A", 'C', 24, 0},
                               {"B", 'C', 24, 0},
                               {"\xC3\x9F", 'C', 24, 0},
                               {"N", 'N', 8, 0}});
    Numbers numbers(29);
    for (int i = 0; i < nRecords; i++)
    {
        std::vector<std::optional<std::string>> aosValues;
        for (int k = 0; k < 3; k++)
        {
            aosValues.push_back(std::string(apszWords[numbers.Between(0, 7)]) +
                                std::to_string(i));
        }
        aosValues.push_back(std::to_string(i));
        const double d = i;
        layer.AddRecord(aosValues, {{{d, 0}, {d, 1}}});
    }
    const std::string osShp = layer.Write(dir, osBase);
    WriteFile(osShp.substr(0, osShp.size() - 4) + ".cpg", "UTF-8");
    return osShp;
}

// The same document and messages on every thread count, in chunks of
// every size.
TEST(TextThreadsTest, SameBytesOnEveryThreadCount)
{
    TempDir dir;
    const std::string osShp = WriteMixedLines(dir, "mixed", 3000);
    for (const char *pszMode : {"utf-8", "ascii"})
    {
        SCOPED_TRACE(pszMode);
        const RunResult one =
            RunLyrdumpArgs({"--text", pszMode, "--threads", "1", osShp});
        ASSERT_EQ(0, one.nStatus);
        EXPECT_NE(std::string::npos,
                  one.osStderr.find(" values held bytes that are not UTF-8 "
                                    "text\n"));
        const char *pszName =
            std::string(pszMode) == "ascii" ? "\tss=\"" : "\t\xC3\x9F=\"";
        EXPECT_NE(std::string::npos, one.osStdout.find(pszName));
        for (const char *pszThreads : {"2", "4", "16"})
        {
            SCOPED_TRACE(pszThreads);
            const RunResult run = RunLyrdumpArgs(
                {"--text", pszMode, "--threads", pszThreads, osShp});
            EXPECT_EQ(0, run.nStatus);
            EXPECT_EQ(one.osStderr, run.osStderr);
            EXPECT_TRUE(one.osStdout == run.osStdout);
            const RunResult chunks =
                RunCommand({LYRDUMP_SMALL_CHUNKS_EXE, "--text", pszMode,
                            "--threads", pszThreads, osShp});
            EXPECT_EQ(0, chunks.nStatus);
            EXPECT_EQ(one.osStderr, chunks.osStderr);
            EXPECT_TRUE(one.osStdout == chunks.osStdout);
        }
    }
}

// --output, --progress and --to give the text of --text with their own
// behaviour: the file holds the document, the progress line ends before
// the count, and PROJ's points stand beside the decoded values.
TEST(TextTest, WorksWithTheOtherOptions)
{
    TempDir dir;
    TinyLayer layer(SHPT_ARC, {{"NAME", 'C', 20, 0}});
    layer.AddRecord({"M\xC3\xBCnchen \xFF"}, {{{0, 0}, {1000, 1000}}});
    layer.SetPrj(LAMBERT_FEET_PRJ);
    const std::string osShp = layer.Write(dir, "roads");
    WriteFile(dir.Path() + "/roads.cpg", "UTF-8");
    const std::string osLine = "\tNAME=\"M\xC3\xBCnchen " BAD "\"\n";
    const std::string osCount = "1 values held bytes that are not UTF-8 text\n";

    const std::string osOut = dir.Path() + "/out.txt";
    const RunResult plain = RunLyrdumpArgs({"--text", "utf-8", osShp});
    EXPECT_EQ(0, plain.nStatus);
    EXPECT_EQ(osCount, plain.osStderr);
    EXPECT_EQ(0u, plain.osStdout.find("<layer>\n<shp\n" + osLine));

    const RunResult file =
        RunLyrdumpArgs({"--text", "utf-8", "-o", osOut, osShp});
    EXPECT_EQ(0, file.nStatus);
    EXPECT_EQ(osCount, file.osStderr);
    EXPECT_EQ("", file.osStdout);
    EXPECT_EQ(plain.osStdout, ReadFile(osOut));

    const RunResult progress =
        RunLyrdumpArgs({"--progress", "--text", "utf-8", osShp});
    EXPECT_EQ(0, progress.nStatus);
    EXPECT_EQ("0...10...20...30...40...50...60...70...80...90...100 - done.\n" +
                  osCount,
              progress.osStderr);
    EXPECT_EQ(plain.osStdout, progress.osStdout);

    const RunResult to = RunLyrdumpArgs({"--to", "EPSG:4326", osShp});
    const RunResult both =
        RunLyrdumpArgs({"--text", "utf-8", "--to", "EPSG:4326", osShp});
    ASSERT_EQ(0, to.nStatus);
    EXPECT_EQ(0, both.nStatus);
    EXPECT_EQ(osCount, both.osStderr);
    const std::string osDefaultLine = "\tNAME=\"M~~nchen ~\"\n";
    ASSERT_NE(std::string::npos, to.osStdout.find(osDefaultLine));
    std::string osExpected = to.osStdout;
    osExpected.replace(osExpected.find(osDefaultLine), osDefaultLine.size(),
                       osLine);
    EXPECT_EQ(osExpected, both.osStdout);
    EXPECT_NE(plain.osStdout, both.osStdout);
}

// The value of the first record in GDAL's CSV of the table, without CSV's
// quoting; nullptr-like empty with bOk false when ogr2ogr fails.
std::string GdalValue(const std::string &osShp, const std::string &osCsv,
                      bool &bOk)
{
    const RunResult run =
        RunCommand({"ogr2ogr", "-f", "CSV", osCsv, osShp, "-q"});
    bOk = run.nStatus == 0;
    const std::vector<std::string> aosLines = SplitLines(ReadFile(osCsv));
    if (!bOk || aosLines.size() < 2)
    {
        bOk = false;
        return "";
    }
    std::string osValue = aosLines[1];
    if (osValue.size() >= 2 && osValue.front() == '"' && osValue.back() == '"')
    {
        osValue = osValue.substr(1, osValue.size() - 2);
    }
    return osValue;
}

// GDAL reads each table of the language driver bytes as --text utf-8 does,
// but 0x57, which it reads as ISO-8859-1: the same letters as Windows-1252,
// and control characters where that page has the euro sign and quotes.
TEST(TextTest, AgreesWithGdalOverTheLanguageDriverBytes)
{
    if (RunCommand({"ogr2ogr", "--version"}).nStatus != 0)
    {
        GTEST_SKIP() << "ogr2ogr is not installed";
    }
    TempDir dir;
    int iCase = 0;
    int nCompared = 0;
    for (const PageCase &c : PAGE_CASES)
    {
        if (c.nLdid == 0 || c.nLdid == 0x57)
        {
            continue;
        }
        SCOPED_TRACE(c.nLdid);
        const std::string osBase = "g" + std::to_string(iCase++);
        const std::string osShp =
            WriteTexts(dir, osBase, {c.pszBytes}, nullptr, c.nLdid);
        bool bOk = false;
        const std::string osGdal =
            GdalValue(osShp, dir.Path() + "/" + osBase + ".csv", bOk);
        ASSERT_TRUE(bOk);
        const RunResult run = RunLyrdumpArgs({"--text", "utf-8", osShp});
        EXPECT_EQ(0, run.nStatus);
        EXPECT_EQ(TextsDocument({NameLine(osGdal)}), run.osStdout);
        nCompared++;
    }
    EXPECT_EQ(23, nCompared);
}

} // namespace
