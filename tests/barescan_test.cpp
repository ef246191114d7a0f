#include "barescan.h"

#include "lambert.h"
#include "runtool.h"
#include "tinylayer.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <shapefil.h>
#include <string>
#include <vector>

namespace
{

// The scan as it was first written, searching the rest of the text for
// each clause's separator: quadratic, and the reference for what the scan
// must find.
namespace reference
{

char Lower(char ch)
{
    return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
}

// The lengths must agree before a character is compared, so a name that merely begins with pszName
// does not match. The caller must keep iStart + nLength within the text.
bool Equals(const std::string &osText, size_t iStart, size_t nLength,
            const char *pszName)
{
    if (strlen(pszName) != nLength)
    {
        return false;
    }
    for (size_t i = 0; i < nLength; i++)
    {
        if (Lower(osText[iStart + i]) != Lower(pszName[i]))
        {
            return false;
        }
    }
    return true;
}

size_t Find(const std::string &osText, const char *pszNeedle)
{
    // The sum stays on the left because osText.size() - strlen(pszNeedle) would wrap round for a
    // text shorter than the needle.
    for (size_t i = 0; i + strlen(pszNeedle) <= osText.size(); i++)
    {
        if (Equals(osText, i, strlen(pszNeedle), pszNeedle))
        {
            return i;
        }
    }
    return std::string::npos;
}

// Walks back from the bracket over letters, digits and underscores, and the whole word must match.
// "XUNIT[" is therefore no UNIT, while "X-UNIT[" is one, as the walk stops at the hyphen.
bool HasKeyword(const std::string &osText, size_t iOpen, const char *pszKeyword)
{
    size_t i = iOpen;
    while (i > 0 && (isalnum(static_cast<unsigned char>(osText[i - 1])) ||
                     osText[i - 1] == '_'))
    {
        i--;
    }
    return Equals(osText, i, iOpen - i, pszKeyword);
}

bool Value(const std::string &osText, size_t iOpen, double *pdfValue)
{
    if (osText.compare(iOpen, 2, "[\"") != 0)
    {
        return false;
    }
    const size_t iEnd = osText.find(']', iOpen);
    // Starting two characters on keeps the clause's own opening quote from being taken for the
    // separator's quote, as it would be in [",5].
    const size_t iSep = osText.find("\",", iOpen + 2);
    // A separator past the first closing bracket belongs to a later clause. For
    // UNIT["a"]UNIT["c",7] the first UNIT thus has no value, and *pdfValue is left alone.
    if (iEnd == std::string::npos || iSep == std::string::npos || iSep > iEnd)
    {
        return false;
    }
    *pdfValue = atof(osText.substr(iSep + 2, iEnd - iSep - 2).c_str());
    return true;
}

// Fills sCone and sForm only when it returns LAMBERT; the two early returns leave them untouched.
// Members whose clause is absent keep the values they came with, and a clause given twice leaves
// its last value.
ConeRead Scan(const std::string &osText, LambertConic &sCone,
              LambertForm &sForm)
{
    const size_t iProjection = Find(osText, "PROJECTION");
    if (iProjection == std::string::npos)
    {
        return ConeRead::NO_PROJECTION;
    }
    if (Find(osText, "Lambert_Conformal_Conic") == std::string::npos)
    {
        return ConeRead::OTHER_PROJECTION;
    }
    // The last UNIT before the projection that has a value wins, so UNIT["a"]UNIT["b"]UNIT["c",7]
    // gives 7. It stays 0 when there is none, and the second test expects angles to be read as
    // degrees then.
    double dfUnit = 0;
    for (size_t i = osText.find('['); i != std::string::npos && i < iProjection;
         i = osText.find('[', i + 1))
    {
        double dfValue = 0;
        if (HasKeyword(osText, i, "UNIT") && Value(osText, i, &dfValue))
        {
            dfUnit = dfValue;
        }
    }
    const double dfAngle = AngleFactor(dfUnit);
    // A dfFactor of 0 marks a member stored as read, with no angle conversion. A null pbGiven
    // marks a member for which no flag records that it was given.
    const struct
    {
        const char *pszName;
        double *pdfMember;
        double dfFactor;
        bool *pbGiven;
    } aNames[] = {
        {"False_Easting", &sCone.dfFalseEasting, 0, nullptr},
        {"False_Northing", &sCone.dfFalseNorthing, 0, nullptr},
        {"Central_Meridian", &sCone.dfCentralMeridian, dfAngle, nullptr},
        {"Standard_Parallel_1", &sCone.dfStdParallel1, dfAngle,
         &sForm.bStdParallel1},
        {"Standard_Parallel_2", &sCone.dfStdParallel2, dfAngle,
         &sForm.bStdParallel2},
        {"Latitude_Of_Origin", &sCone.dfLatOrigin, dfAngle, nullptr},
        {"Scale_Factor", &sForm.dfScaleFactor, 0, &sForm.bScaleFactor},
    };
    size_t p = 0;
    while (p < osText.size())
    {
        const size_t iOpen = osText.find("[\"", p);
        if (iOpen == std::string::npos)
        {
            break;
        }
        // The clause runs to the first closing bracket, whatever opens in between. In ESRI_LAMBERT
        // the first one reaches from PROJCS to the end of SPHEROID, so the names nested there are
        // not looked at. With no closing bracket left the scan ends, and an unclosed False_Easting
        // is not read.
        const size_t iEnd = osText.find(']', iOpen);
        if (iEnd == std::string::npos)
        {
            break;
        }
        const size_t iSep = osText.find("\",", iOpen + 2);
        if (iSep != std::string::npos && iSep < iEnd)
        {
            const size_t nName = iSep - iOpen - 2;
            const double dfValue =
                atof(osText.substr(iSep + 2, iEnd - iSep - 2).c_str());
            for (const auto &sName : aNames)
            {
                if (Equals(osText, iOpen + 2, nName, sName.pszName))
                {
                    *sName.pdfMember = sName.dfFactor == 0
                                           ? dfValue
                                           : dfValue * sName.dfFactor;
                    if (sName.pbGiven != nullptr)
                    {
                        *sName.pbGiven = true;
                    }
                    break;
                }
            }
            // Foot_US counts anywhere in the text, other units only after the projection, since
            // those before it set the angle. The later one wins: X-UNIT["m",0.5],["Foot_US",0.3]
            // ends with 0.3.
            if (Equals(osText, iOpen + 2, nName, "Foot_US") ||
                (iOpen > iProjection && HasKeyword(osText, iOpen, "UNIT")))
            {
                sCone.dfUnitToMeter = dfValue;
            }
        }
        p = iEnd + 1;
    }
    // Runs after the clause loop because it adds to the central meridian, which a later
    // Central_Meridian clause would overwrite. The offset is taken in degrees whatever the angular
    // unit is.
    for (size_t i = osText.find('['); i != std::string::npos;
         i = osText.find('[', i + 1))
    {
        if (HasKeyword(osText, i, "PRIMEM"))
        {
            double dfPrimeMeridian = 0;
            // Skipping a zero offset matters to the byte comparison: adding 0 to a central
            // meridian of -0 would turn it into +0.
            if (Value(osText, i, &dfPrimeMeridian) && dfPrimeMeridian != 0)
            {
                sCone.dfCentralMeridian += dfPrimeMeridian * DEG_TO_RAD;
            }
            // The first PRIMEM decides even when it has no value: PRIMEM["x"],PRIMEM["y",3] adds
            // nothing.
            break;
        }
    }
    return ConeRead::LAMBERT;
}

} // namespace reference

// What a scan found, every double as its bytes, so that -0 and NaN count.
std::string Found(ConeRead eRead, const LambertConic &sCone,
                  const LambertForm &sForm)
{
    const double adfValues[] = {sCone.dfFalseEasting,    sCone.dfFalseNorthing,
                                sCone.dfCentralMeridian, sCone.dfStdParallel1,
                                sCone.dfStdParallel2,    sCone.dfLatOrigin,
                                sCone.dfUnitToMeter,     sForm.dfScaleFactor};
    // The length is passed because the bytes of a double may include zeros, which would end a C
    // string early.
    std::string osFound(reinterpret_cast<const char *>(adfValues),
                        sizeof(adfValues));
    osFound += static_cast<char>(eRead);
    osFound += sForm.bStdParallel1 ? '1' : '-';
    osFound += sForm.bStdParallel2 ? '2' : '-';
    osFound += sForm.bScaleFactor ? 'k' : '-';
    return osFound;
}

// Starts from fresh structures, as ScanAsFirstWritten does, so members that neither scan sets
// compare by their defaults.
std::string ScanNow(const std::string &osText)
{
    LambertConic sCone;
    LambertForm sForm;
    const ConeRead eRead = ReadBareClauses(osText, sCone, sForm);
    return Found(eRead, sCone, sForm);
}

std::string ScanAsFirstWritten(const std::string &osText)
{
    LambertConic sCone;
    LambertForm sForm;
    const ConeRead eRead = reference::Scan(osText, sCone, sForm);
    return Found(eRead, sCone, sForm);
}

// The descriptions kept beside the tests.
std::vector<std::string> StoredTexts()
{
    const std::string osDir = std::string(LYRDUMP_TEST_DATA) + "/prj/";
    std::vector<std::string> aosTexts;
    DIR *psDir = opendir(osDir.c_str());
    EXPECT_NE(nullptr, psDir);
    // A directory that cannot be opened fails the expectation above but returns an empty list, so
    // the test still runs on its own texts.
    while (psDir != nullptr)
    {
        const dirent *psEntry = readdir(psDir);
        if (psEntry == nullptr)
        {
            closedir(psDir);
            break;
        }
        const std::string osName = psEntry->d_name;
        // The size check comes first so that size() - 4 cannot wrap round; it also leaves out a
        // file named just ".prj".
        if (osName.size() > 4 &&
            osName.compare(osName.size() - 4, 4, ".prj") == 0)
        {
            aosTexts.push_back(ReadFile(osDir + osName));
        }
    }
    return aosTexts;
}

const char *const ESRI_LAMBERT =
    "PROJCS[\"x\",GEOGCS[\"GCS\",DATUM[\"D\",SPHEROID[\"S\",6378137.0,"
    "298.257222101]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\","
    "0.0174532925199433]],PROJECTION[\"Lambert_Conformal_Conic\"],"
    "PARAMETER[\"False_Easting\",2000000.0],PARAMETER[\"False_Northing\","
    "500000.0],PARAMETER[\"Central_Meridian\",-96.0],PARAMETER["
    "\"Standard_Parallel_1\",33.0],PARAMETER[\"Standard_Parallel_2\",45.0],"
    "PARAMETER[\"Latitude_Of_Origin\",39.0],UNIT[\"Foot_US\","
    "0.3048006096012192]]";

TEST(BareScanTest, FindsWhatTheFirstScanFound)
{
    std::vector<std::string> aosTexts = StoredTexts();
    for (const char *pszText : {
             "",
             "PROJECTION",
             "PROJECTION[\"Transverse_Mercator\"]",
             ESRI_LAMBERT,
             // The separator of a clause lies past its end: skipped.
             "PROJECTION[\"Lambert_Conformal_Conic\"],[\"False_Easting\"]"
             "[\"x\",1]",
             "PROJECTION[\"Lambert_Conformal_Conic\"],[\"False_Easting\",5",
             "UNIT[\"grad\",0.015707963267949],UNIT[\"z\"],PRIMEM[\"Paris\","
             "2.33722917],PROJECTION[\"Lambert_Conformal_Conic\"],"
             "[\"Latitude_Of_Origin\",52],X-UNIT[\"m\",0.5],[\"Foot_US\",0.3]",
             "UNIT[\"a\"]UNIT[\"b\"]UNIT[\"c\",7]PROJECTION "
             "lambert_conformal_conic [\"SCALE_FACTOR\",0.9996]]]",
             "PRIMEM[\"x\"],PRIMEM[\"y\",3],projection Lambert_Conformal_Conic",
             // A separator right after an opening bracket, found by the
             // clause before.
             "PROJECTION[\"Lambert_Conformal_Conic\"],[\"a\"][\",5]"
             "[\"False_Easting\",7]",
             "UNIT[\"a\"]UNIT[\",3]UNIT[\"b\",2]PROJECTION "
             "Lambert_Conformal_Conic[\"Central_Meridian\",1]",
         })
    {
        aosTexts.push_back(pszText);
    }
    // Each stored text again after a few random cuts, copies and bytes
    // that matter to the scan, the same ones on every run.
    std::mt19937 oRandom(23);
    const std::string osBytes = "[]\",_ xUNIT0123456789.-PRIMEMFoot_US";
    // Taken before the loop appends to aosTexts, so each edited text starts from an unedited one
    // and is at most six edits away from it.
    const size_t nStored = aosTexts.size();
    for (int n = 0; n < 3000; n++)
    {
        std::string osText = aosTexts[oRandom() % nStored];
        for (unsigned k = oRandom() % 6 + 1; k > 0; k--)
        {
            // An empty text, which the list holds and edits can produce, would make the modulo
            // divide by zero. Position 0 is valid for every edit below.
            const size_t i = osText.empty() ? 0 : oRandom() % osText.size();
            switch (oRandom() % 4)
            {
            case 0:
                osText.erase(i, oRandom() % 20 + 1);
                break;
            case 1:
                osText.insert(i, 1, osBytes[oRandom() % osBytes.size()]);
                break;
            case 2:
                // The added 1 lets the copy start at the very end, which substr accepts and
                // answers with an empty string; it also keeps the modulo from being zero.
                osText.insert(i, osText.substr(oRandom() % (osText.size() + 1),
                                               oRandom() % 60));
                break;
            default:
                osText.resize(i);
                break;
            }
        }
        aosTexts.push_back(osText);
    }
    size_t nLambert = 0;
    for (const std::string &osText : aosTexts)
    {
        SCOPED_TRACE(osText);
        const std::string osFound = ScanNow(osText);
        // Stops at the first text that differs, with that text in the trace.
        ASSERT_EQ(ScanAsFirstWritten(osText), osFound);
        LambertConic sCone;
        LambertForm sForm;
        nLambert += ReadBareClauses(osText, sCone, sForm) == ConeRead::LAMBERT;
    }
    // A good share of them read a cone, so that the table tests the
    // clauses and not only the keywords.
    EXPECT_GT(nLambert, aosTexts.size() / 4);
}

// pszPiece nRepeats times over.
std::string Repeated(const char *pszPiece, size_t nRepeats)
{
    std::string osText;
    for (size_t i = 0; i < nRepeats; i++)
    {
        osText += pszPiece;
    }
    return osText;
}

// Texts of about 1 MiB, the largest the program reads, whose clauses each
// sent the first scan through the rest of the text: minutes each, where a
// scan in one pass takes milliseconds.
TEST(BareScanTest, ClausesWithoutSeparatorsAreScannedInOnePass)
{
    // Holds no UNIT, and no UNIT in the cases below yields a value, so 33 and 39 must come out as
    // degrees.
    const std::string osHead =
        "PROJECTION[\"Lambert_Conformal_Conic\"],[\"Standard_Parallel_1\",33],"
        "[\"Latitude_Of_Origin\",39],";
    // The shortest piece, ["a"], has five characters, which makes 1,000,000 bytes.
    const size_t nRepeats = 200000;
    const struct
    {
        const char *pszCase;
        std::string osText;
    } aCases[] = {
        {"names without values", osHead + Repeated("[\"a\"]", nRepeats)},
        {"units without values before the projection",
         Repeated("UNIT[\"a\"]", nRepeats) + osHead},
        {"units never closed before the projection",
         Repeated("UNIT[\"", nRepeats) + osHead},
    };
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(c.pszCase);
        LambertConic sCone;
        LambertForm sForm;
        ASSERT_EQ(ConeRead::LAMBERT, ReadBareClauses(c.osText, sCone, sForm));
        EXPECT_EQ(33 * DEG_TO_RAD, sCone.dfStdParallel1);
        EXPECT_EQ(39 * DEG_TO_RAD, sCone.dfLatOrigin);
        EXPECT_TRUE(sForm.bStdParallel1);
        // The same text a hundred times shorter reads as the first scan
        // read it.
        const std::string osShort =
            c.osText.substr(0, c.osText.size() / 100) + osHead;
        // The cut drops the head where it stood at the end, hence the head added again. A
        // hundredth of the length costs a quadratic scan about a ten-thousandth of the time, so
        // the reference can run here.
        EXPECT_EQ(ScanAsFirstWritten(osShort), ScanNow(osShort));
    }
}

// The instructions a run of lyrdump executes, as callgrind counts them, on
// a data set of one point whose .prj holds osPrj; 0 when it cannot count.
unsigned long long InstructionsOfRun(const std::string &osPrj)
{
    TempDir dir;
    TinyLayer layer(SHPT_POINT, {{"ID", 'N', 4, 0}});
    layer.AddRecord({"1"}, {{{1, 2}}});
    layer.SetPrj(osPrj);
    const std::string osShp = layer.Write(dir, "work");
    const std::string osOut = dir.Path() + "/callgrind.out";
    const RunResult run = RunCommand({"valgrind", "--tool=callgrind",
                                      "--callgrind-out-file=" + osOut,
                                      LYRDUMP_EXE, "--threads", "1", osShp});
    EXPECT_EQ(0, run.nStatus) << run.osStderr;
    std::ifstream oOut(osOut);
    std::string osLine;
    while (std::getline(oOut, osLine))
    {
        if (osLine.compare(0, 8, "summary:") == 0 ||
            osLine.compare(0, 7, "totals:") == 0)
        {
            return strtoull(osLine.c_str() + osLine.find(':') + 1, nullptr, 10);
        }
    }
    return 0;
}

// Texts of many clauses that one far bracket closes, before the projection:
// each clause's value reaches to that bracket, and the scan that copied it
// out, or read it again for every clause sharing its separator, did work
// that grows with the square of the text (2 s, then 15 s, for 1 MiB).
// The work is counted, not timed: four times the text is four times the
// instructions, where the square would be sixteen.
TEST(BareScanTest, ClausesClosedFarAwayAreScannedInLinearWork)
{
#if defined(LYRDUMP_SANITIZED_BUILD)
    GTEST_SKIP() << "valgrind cannot run a sanitizer's build";
#endif
    if (RunCommand({"valgrind", "--tool=callgrind", "--version"}).nStatus != 0)
    {
        GTEST_SKIP() << "valgrind is not installed";
    }
    const std::string osHead =
        "PROJECTION[\"Lambert_Conformal_Conic\"],[\"Standard_Parallel_1\",33],"
        "[\"Latitude_Of_Origin\",39],";
    const unsigned long long nBase = InstructionsOfRun(osHead);
    ASSERT_GT(nBase, 0u);
    const size_t nClauses = 2048;
    const struct
    {
        const char *pszCase;
        const char *pszClause;
        const char *pszValue;
        char chFill;
    } aCases[] = {
        {"units with empty names", "UNIT[\"\",", "", ' '},
        {"units sharing one separator and its long number", "UNIT[\"", "\",",
         '1'},
    };
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(c.pszCase);
        unsigned long long anWork[2] = {0, 0};
        for (int i = 0; i < 2; i++)
        {
            // The value after the clauses is as long as they are.
            const size_t nRepeats = nClauses << (2 * i);
            const std::string osText =
                Repeated(c.pszClause, nRepeats) + c.pszValue +
                std::string(nRepeats * strlen(c.pszClause), c.chFill) + "]" +
                osHead;
            if (i == 0)
            {
                EXPECT_EQ(ScanAsFirstWritten(osText), ScanNow(osText));
            }
            const unsigned long long nRun = InstructionsOfRun(osText);
            ASSERT_GT(nRun, nBase);
            anWork[i] = nRun - nBase;
        }
        EXPECT_LT(anWork[1], 8 * anWork[0])
            << anWork[0] << " instructions, then " << anWork[1];
    }
}

} // namespace
