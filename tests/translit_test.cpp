// --text ascii's words: a text split at spaces and digits, each word
// transformed on its own and remembered, must give ICU's answer for the
// whole text, byte for byte.
#include "translit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Words in many scripts, and signs and marks, some of them at the edges
// where the rules read their neighbours: AE and sharp s read the next
// letter's case, Cyrillic and Greek capitals the next letter's, four Han
// characters are read with the next across a space, Korean vowels after a
// silent initial take a "-", Arabic's decimal comma sits between digits, Thai
// words join with
// "; ", a kana iteration mark repeats what stands before it, the Indic
// scripts mark a vowel that begins a word, and signs that belong to no
// script (the Greek ano teleia) are read by the script beside them.
const char *const apszWords[] = {
    "M\xC3\xBCnchen",
    "Z\xC3\xBCrich",
    "Krak\xC3\xB3w",
    "S\xC3\xA3o",
    "\xC3\x85lesund",
    "STRA\xC3\x9F"
    "E",
    "Stra\xC3\x9F"
    "e",
    "\xC3\x86",
    "\xC3\x86r\xC3\xB8",
    "\xC3\x86R",
    "\xC5\x92",
    "\xC5\x92uvre",
    "\xC3\x9F",
    "\xC3\x9E",
    "\xC3\xBEorn",
    "\xC7\x84",
    "\xC7\x85",
    "\xE1\xBA\x9E",
    "\xC4\xB2",
    "\xC5\x89",
    "e\xCC\x81",
    "\xCC\x81",
    "\xCC\x81x",
    "x\xCC\x81",
    "\xCC\x88\xCC\x81",
    "\xCD\xA3",
    "l\xCC\xA7",
    "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0",
    "\xD0\x9A\xD0\xB8\xD1\x97\xD0\xB2",
    "\xD0\xA9",
    "\xD0\xA9\xD0\xB8",
    "\xD0\xA9\xD0\x98",
    "\xD0\x81",
    "\xD0\xAE\xD0\xB3",
    "\xD0\xB9",
    "\xD0\xB8\xCC\x86",
    "\xD0\xAA",
    "\xD1\x8C",
    "\xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1",
    "\xCE\xA8",
    "\xCE\xA8\xCE\xB1",
    "\xCE\xA7",
    "\xCE\xB3\xCE\xB3",
    "\xCE\xBF\xCF\x85",
    "\xCF\x83\xCF\x82",
    "\xE1\xBC\x88",
    "\xE1\xBC\x89\xCE\xB8",
    "\xCE\x91;",
    ";",
    "\xCD\xBE",
    "\xD4\xB5\xD6\x80\xD6\x87\xD5\xA1\xD5\xB6",
    "\xD6\x87",
    "\xE1\x83\xA2\xE1\x83\x91\xE1\x83\x98\xE1\x83\x9A\xE1\x83\x98\xE1\x83"
    "\xA1\xE1\x83\x98",
    "\xD7\x99\xD7\xA8\xD7\x95\xD7\xA9\xD7\x9C\xD7\x99\xD7\x9D",
    "\xD7\xA9\xD6\xB8\xD7\x9C\xD7\x95\xD6\xB9\xD7\x9D",
    "\xD7\x90",
    "\xE6\x9D\xB1\xE4\xBA\xAC",
    "\xE5\x8C\x97\xE4\xBA\xAC",
    "\xE8\x97\x8F",
    "\xE6\x96\x87",
    "\xE9\x87\x8D",
    "\xE5\xBA\x86",
    "\xE6\xB2\x88",
    "\xE9\x98\xB3",
    "\xE7\xA7\x98",
    "\xE9\xB2\x81",
    "\xE8\x97\x8F\xE6\x96\x87",
    "\xE3\x80\x82",
    "\xE6\x9D\xB1\xE3\x80\x82",
    "\xEF\xBC\x95",
    "\xE4\xB8\x80\xEF\xBC\x91",
    "\xEC\x84\x9C\xEC\x9A\xB8",
    "\xEC\x97\x90\xEC\x98\xA4",
    "\xEC\x97\x90",
    "\xEC\x98\xA4",
    "\xEC\x9D\x98",
    "\xEC\x95\x84\xEC\x9D\xB4",
    "\xEC\x9A\xB0\xEC\x9D\xB4",
    "\xED\x95\x9C\xEA\xB5\xAD",
    "\xEC\x8B\xA0\xEC\x97\x90",
    "\xE1\x85\xA6\xE1\x85\xA9",
    "\xE1\x84\x8B\xE1\x85\xA6",
    "\xD8\xA7\xD9\x84\xD9\x82\xD8\xA7\xD9\x87\xD8\xB1\xD8\xA9",
    "\xD9\xAB",
    "\xD9\xAC",
    "\xE0\xA4\xA6\xE0\xA4\xBF\xE0\xA4\xB2\xE0\xA5\x8D\xE0\xA4"
    "\xB2\xE0\xA5\x80",
    "\xE0\xA4\x86",
    "\xE0\xA4\x85\xE0\xA4\xAE",
    "\xE0\xA6\x86",
    "\xE0\xB8\x81\xE0\xB8\xA3\xE0\xB8\xB8\xE0\xB8\x87\xE0\xB9\x80\xE0\xB8"
    "\x97\xE0\xB8\x9E",
    "\xE0\xB8\x81",
    "\xE1\x88\x85",
    "\xE1\x8A\xA0\xE1\x8B\xB2\xE1\x88\xB5",
    "\xE3\x84\x85\xE3\x84\x9A",
    "\xE3\x83\xBD",
    "\xE3\x82\xAB\xE3\x83\xBD",
    "\xE3\x82\xAB\xE3\x83\xBC",
    "\xE3\x83\xBC",
    "\xE3\x81\x8B\xE3\x82\x9D",
    "\xE6\x9D\xB1\xE4\xBA\xAC\xE3\x82\xBF\xE3\x83\xAF\xE3\x83\xBC",
    "\xE2\x80\x9C",
    "\xC2\xAB\xD0\x9C\xD0\xB8\xD1\x80\xC2\xBB",
    "\xC2\xBD",
    "\xC2\xB2",
    "\xE2\x91\xA0",
    "\xEF\xBF\xBD",
    "\xF0\x9F\x98\x80",
    "\xF0\xA0\x80\x80",
    "a&b",
    "St.",
    "-",
    "x",
    "Tower",
    "d'\xC3\x89t\xC3\xA9",
    "\xD0\x9C\xD0\xBE\xD1\x81-\xCE\x91\xCE\xB8",
    "A\xEC\x97\x90\xEC\x98\xA4",
    "\xE1\x80\x9B\xE1\x80\x94\xE1\x80\xBA\xE1\x80\x80\xE1\x80\xAF\xE1\x80\x94"
    "\xE1\x80\xBA",
    "\xDC\x90\xDC\x98\xDC\xAA\xDC\x97\xDC\x9D",
    "\xDE\x89\xDE\xA7\xDE\x8D\xDE\xAC",
    "\xE0\xAE\x9A\xE0\xAF\x86\xE0\xAE\xA9\xE0\xAF\x8D\xE0\xAE\xA9\xE0\xAF\x88",
    "\xE0\xAE\x86\xE0\xAE\xB1\xE0\xAF\x81",
    "\xE0\xB0\xB9\xE0\xB1\x88\xE0\xB0\xA6\xE0\xB0\xB0\xE0\xB0\xBE\xE0\xB0\xAC"
    "\xE0\xB0\xBE\xE0\xB0\xA6\xE0\xB1\x8D",
    "\xE0\xB0\x86",
    "\xE0\xB2\xAC\xE0\xB3\x86\xE0\xB2\x82\xE0\xB2\x97\xE0\xB2\xB3\xE0\xB3\x82"
    "\xE0\xB2\xB0\xE0\xB3\x81",
    "\xE0\xB2\x88",
    "\xE0\xB4\x95\xE0\xB5\x8A\xE0\xB4\x9A\xE0\xB5\x8D\xE0\xB4\x9A\xE0\xB4\xBF",
    "\xE0\xB4\x89",
    "\xE0\xAC\xAD\xE0\xAD\x81\xE0\xAC\xAC\xE0\xAC\xA8\xE0\xAD\x87\xE0\xAC\xB6"
    "\xE0\xAD\x8D\xE0\xAD\xB1\xE0\xAC\xB0",
    "\xE0\xAC\x86",
    "\xE0\xAA\x85\xE0\xAA\xAE\xE0\xAA\xA6\xE0\xAA\xBE\xE0\xAA\xB5\xE0\xAA\xBE"
    "\xE0\xAA\xA6",
    "\xE0\xAA\x86",
    "\xE0\xA6\xA2\xE0\xA6\xBE\xE0\xA6\x95\xE0\xA6\xBE",
    "\xE0\xA6\x87",
    "\xE0\xA4\x87",
    "\xE0\xA4\xA6\xE0\xA4\xBF\xE0\xA4\xB2\xE0\xA5\x8D\xE0\xA4\xB2\xE0\xA5\x80"
    "\xE0\xA5\xA4",
    "\xE0\xA4\x8B\xE0\xA4\xB7\xE0\xA4\xBF",
    "\xE1\x93\x84\xE1\x93\x87\xE1\x95\x97\xE1\x91\xA6",
    "\xE1\xBC\x88\xCE\xB8\xE1\xBF\x86\xCE\xBD\xCE\xB1\xCE\xB9",
    "\xE0\xA8\xAA\xE0\xA9\xB0\xE0\xA8\x9C\xE0\xA8\xBE\xE0\xA8\xAC",
    "\xCE\x87x",
    "x\xCE\x87",
    "\xC2\xB7",
    "\xCA\xB9",
    "\xD2\x83",
};

// What may stand between two words: spaces and digits, alone, repeated,
// mixed, or nothing at all.
const char *const apszSeparators[] = {"",   " ",  "  ",   "5",  "42",
                                      " 7", "0 ", " 12 ", "9 9"};

constexpr size_t WORDS = sizeof(apszWords) / sizeof(apszWords[0]);
constexpr size_t SEPARATORS =
    sizeof(apszSeparators) / sizeof(apszSeparators[0]);

// A small generator of its own, so that every run tries the same texts.
struct Mix
{
    uint64_t nState;
    size_t Next(size_t nBelow)
    {
        nState = nState * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<size_t>((nState >> 33) % nBelow);
    }
};

// Compares the words' way with ICU's answer for the whole text, on a
// thread of its own so that neither way reads the other's answers.
void ExpectWholeAnswer(const Transliteration &translit,
                       const std::vector<std::string> &aosTexts)
{
    AsciiThread split(translit);
    AsciiThread whole(translit);
    std::string osSplit;
    std::string osWhole;
    size_t nDiffer = 0;
    for (const std::string &osText : aosTexts)
    {
        split.ToAscii(osText, osSplit);
        whole.ToAsciiWhole(osText, osWhole);
        if (osSplit != osWhole && nDiffer++ < 20)
        {
            ADD_FAILURE() << "text \"" << osText << "\": words give \""
                          << osSplit << "\", the whole text \"" << osWhole
                          << "\"";
        }
    }
    EXPECT_EQ(0u, nDiffer);
}

} // namespace

// Each word with a separator before and after it, and every pair of words
// joined by each separator.
TEST(TextAsciiWordsTest, PairsGiveTheWholeTextsAnswer)
{
    Transliteration translit;
    translit.Load();
    std::vector<std::string> aosTexts;
    for (const char *pszWord : apszWords)
    {
        for (const char *pszSeparator : apszSeparators)
        {
            aosTexts.push_back(std::string(pszSeparator) + pszWord);
            aosTexts.push_back(std::string(pszWord) + pszSeparator);
            aosTexts.push_back(std::string(pszSeparator) + pszWord +
                               pszSeparator);
        }
    }
    for (const char *pszFirst : apszWords)
    {
        for (const char *pszSecond : apszWords)
        {
            for (const char *pszSeparator : {" ", "5", " 12 "})
            {
                aosTexts.push_back(std::string(pszFirst) + pszSeparator +
                                   pszSecond);
            }
        }
    }
    ExpectWholeAnswer(translit, aosTexts);
}

// Random texts of up to six words and separators in any order.
TEST(TextAsciiWordsTest, MixesGiveTheWholeTextsAnswer)
{
    Transliteration translit;
    translit.Load();
    Mix mix{0x6173636969ULL};
    std::vector<std::string> aosTexts;
    for (int iText = 0; iText < 6000; iText++)
    {
        std::string osText;
        const size_t nParts = 1 + mix.Next(6);
        for (size_t iPart = 0; iPart < nParts; iPart++)
        {
            osText += mix.Next(3) == 0 ? apszSeparators[mix.Next(SEPARATORS)]
                                       : apszWords[mix.Next(WORDS)];
        }
        aosTexts.push_back(osText);
    }
    ExpectWholeAnswer(translit, aosTexts);
}

// Distinct texts made of the same names and distinct numbers reach ICU once
// a name in the run, and still give the whole text's answer.
TEST(TextAsciiWordsTest, EachNameReachesIcuOnce)
{
    Transliteration translit;
    translit.Load();
    const char *const apszNames[] = {
        "M\xC3\xBCnchen",
        "S\xC3\xA3o Paulo",
        "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0",
        "\xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1",
        "\xE6\x9D\xB1\xE4\xBA\xAC",
        "\xEC\x84\x9C\xEC\x9A\xB8",
    };
    AsciiThread thread(translit);
    AsciiThread whole(translit);
    std::string osOut;
    std::string osWhole;
    for (int iNumber = 0; iNumber < 500; iNumber++)
    {
        for (const char *pszName : apszNames)
        {
            const std::string osText =
                std::string(pszName) + " " + std::to_string(iNumber);
            thread.ToAscii(osText, osOut);
            whole.ToAsciiWhole(osText, osWhole);
            ASSERT_EQ(osWhole, osOut) << osText;
        }
    }
    EXPECT_EQ(std::size(apszNames), thread.IcuCalls());
    EXPECT_EQ(500 * std::size(apszNames), whole.IcuCalls());
    // Another thread finds the names' answers made.
    AsciiThread other(translit);
    for (const char *pszName : apszNames)
    {
        const std::string osText = std::string(pszName) + " 7";
        other.ToAscii(osText, osOut);
        whole.ToAsciiWhole(osText, osWhole);
        EXPECT_EQ(osWhole, osOut) << osText;
    }
    EXPECT_EQ(0u, other.IcuCalls());
}

// Threads that share the words' answers give the whole texts' answers,
// whichever thread makes a word's answer first.
TEST(TextAsciiWordsThreadsTest, ThreadsShareTheWordsAnswers)
{
    Transliteration translit;
    translit.Load();
    Mix mix{0x7468726561647320ULL};
    std::vector<std::string> aosTexts;
    for (int iText = 0; iText < 2000; iText++)
    {
        aosTexts.push_back(std::string(apszWords[mix.Next(WORDS)]) + " " +
                           std::to_string(iText) + " " +
                           apszWords[mix.Next(WORDS)]);
    }
    std::vector<std::string> aosWhole(aosTexts.size());
    {
        AsciiThread whole(translit);
        for (size_t iText = 0; iText < aosTexts.size(); iText++)
        {
            whole.ToAsciiWhole(aosTexts[iText], aosWhole[iText]);
        }
    }
    constexpr int THREADS = 6;
    std::vector<size_t> anDiffer(THREADS, 0);
    std::vector<std::thread> aoThreads;
    for (int iThread = 0; iThread < THREADS; iThread++)
    {
        aoThreads.emplace_back(
            [&, iThread]()
            {
                AsciiThread thread(translit);
                std::string osOut;
                // Each thread starts at another text.
                for (size_t k = 0; k < aosTexts.size(); k++)
                {
                    const size_t iText =
                        (k + static_cast<size_t>(iThread) * 331) %
                        aosTexts.size();
                    thread.ToAscii(aosTexts[iText], osOut);
                    anDiffer[static_cast<size_t>(iThread)] +=
                        osOut != aosWhole[iText];
                }
            });
    }
    for (std::thread &oThread : aoThreads)
    {
        oThread.join();
    }
    EXPECT_EQ(std::vector<size_t>(THREADS, 0), anDiffer);
}
