#include "codepage.h"

#include "check.h"
#include "pagenames.h"

#include <cerrno>
#include <cstring>
#include <new>

// Windows-1252's characters for 0x80 to 0x9F, 0 where it has none; every
// other byte is the character of the same number.
constexpr unsigned WINDOWS_1252_HIGH[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

const char REPLACEMENT_CHARACTER[] = "\xEF\xBF\xBD";

static const iconv_t NO_ICONV = reinterpret_cast<iconv_t>(-1);

// Writes the UTF-8 of the character nCode (below U+10000) at pszOut;
// returns its length.
static unsigned char PutUtf8(char *pszOut, unsigned nCode)
{
    if (nCode < 0x80)
    {
        pszOut[0] = static_cast<char>(nCode);
        return 1;
    }
    if (nCode < 0x800)
    {
        pszOut[0] = static_cast<char>(0xC0 | (nCode >> 6));
        pszOut[1] = static_cast<char>(0x80 | (nCode & 0x3F));
        return 2;
    }
    pszOut[0] = static_cast<char>(0xE0 | (nCode >> 12));
    pszOut[1] = static_cast<char>(0x80 | ((nCode >> 6) & 0x3F));
    pszOut[2] = static_cast<char>(0x80 | (nCode & 0x3F));
    return 3;
}

// Windows-1252's table, which the undeclared rule reads bytes by when they
// are not UTF-8.
static void FillWindows1252(ByteTable &table)
{
    for (unsigned nByte = 0; nByte < 256; nByte++)
    {
        unsigned nCode = nByte;
        if (nByte >= 0x80 && nByte < 0xA0)
        {
            nCode = WINDOWS_1252_HIGH[nByte - 0x80];
        }
        table.anLength[nByte] = nCode == 0 && nByte != 0
                                    ? 0
                                    : PutUtf8(table.aachText[nByte], nCode);
    }
}

// Reads each byte alone through the converter hIconv into the page's
// table; false when some byte starts a longer character, or makes none.
static bool ProbeBytes(iconv_t hIconv, CodePage &page)
{
    bool bSingle = true;
    for (unsigned nByte = 0; nByte < 256; nByte++)
    {
        iconv(hIconv, nullptr, nullptr, nullptr, nullptr);
        char chByte = static_cast<char>(nByte);
        char *pIn = &chByte;
        size_t nIn = 1;
        char achOut[16];
        char *pOut = achOut;
        size_t nOut = sizeof(achOut);
        const size_t nResult = iconv(hIconv, &pIn, &nIn, &pOut, &nOut);
        const int nError = errno;
        page.sTable.anLength[nByte] = 0;
        if (nResult == static_cast<size_t>(-1))
        {
            bSingle = bSingle && nError == EILSEQ;
            continue;
        }
        iconv(hIconv, nullptr, nullptr, &pOut, &nOut);
        const size_t nMade = sizeof(achOut) - nOut;
        if (nMade == 0 || nMade > sizeof(page.sTable.aachText[0]))
        {
            bSingle = false;
            continue;
        }
        memcpy(page.sTable.aachText[nByte], achOut, nMade);
        page.sTable.anLength[nByte] = static_cast<unsigned char>(nMade);
    }
    page.bAsciiSame = true;
    for (unsigned nByte = 1; nByte < 128; nByte++)
    {
        if (page.sTable.anLength[nByte] != 1 ||
            page.sTable.aachText[nByte][0] != static_cast<char>(nByte))
        {
            page.bAsciiSame = false;
        }
    }
    return bSingle;
}

// Sets page up for the page iconv names pszPage; false when iconv does not
// know it.
static bool SetUpPage(const char *pszPage, CodePage &page)
{
    page.osIconv = pszPage;
    page.osShown = pszPage;
    page.bAsciiSame = true;
    if (strcmp(pszPage, "UTF-8") == 0)
    {
        page.eKind = PageKind::UTF8;
        return true;
    }
    const iconv_t hIconv = iconv_open("UTF-8", pszPage);
    if (hIconv == NO_ICONV)
    {
        return false;
    }
    page.eKind = ProbeBytes(hIconv, page) ? PageKind::TABLE : PageKind::ICONV;
    iconv_close(hIconv);
    return true;
}

bool ResolveCodePage(const std::string &osName, CodePage &page)
{
    const std::string osKey = PageKey(osName);
    // iconv reads what follows a "/" as how to convert, not as the page.
    if (osKey.empty() || osKey.find('/') != std::string::npos)
    {
        return false;
    }
    const char *pszPage = WriterPage(osKey);
    if (pszPage != nullptr)
    {
        return SetUpPage(pszPage, page);
    }
    // A number alone is how ESRI's tools name a Windows or DOS page.
    if (osKey.find_first_not_of("0123456789") == std::string::npos &&
        SetUpPage(("CP" + osKey).c_str(), page))
    {
        return true;
    }
    return SetUpPage(osKey.c_str(), page);
}

bool LdidCodePage(int nLdid, CodePage &page)
{
    const char *pszPage = LdidPage(nLdid);
    return pszPage != nullptr && SetUpPage(pszPage, page);
}

// Stops the run on a name that names no code page.
static CodePage NamedCodePage(std::string osName)
{
    while (!osName.empty() && (osName.back() == '\n' || osName.back() == '\r'))
    {
        osName.pop_back();
    }
    CodePage page;
    const std::string osUnknown = "Unknown code page: " + osName + "\n";
    Check(ResolveCodePage(osName, page), osUnknown.c_str());
    return page;
}

CodePage FindCodePage(const std::string &osEncoding, DBFHandle hDBF)
{
    if (!osEncoding.empty())
    {
        return NamedCodePage(osEncoding);
    }
    // The library gives the .cpg's first line, or else "LDID/N" for the
    // table's language driver byte. A blank line names nothing, as an empty
    // one does.
    const char *pszCpg = DBFGetCodePage(hDBF);
    if (pszCpg != nullptr && strncmp(pszCpg, "LDID/", 5) != 0 &&
        pszCpg[strspn(pszCpg, " \t")] != '\0')
    {
        return NamedCodePage(pszCpg);
    }
    CodePage page;
    if (!LdidCodePage(hDBF->iLanguageDriver, page))
    {
        page = CodePage();
        page.eKind = PageKind::UNDECLARED;
        page.osShown = "CP1252";
        FillWindows1252(page.sTable);
    }
    return page;
}

bool DecodeUtf8(std::string_view sBytes, std::string &osOut)
{
    const unsigned char *pabyText =
        reinterpret_cast<const unsigned char *>(sBytes.data());
    const size_t nBytes = sBytes.size();
    bool bClean = true;
    size_t i = 0;
    while (i < nBytes)
    {
        size_t iRun = i;
        while (iRun < nBytes && pabyText[iRun] < 0x80)
        {
            iRun++;
        }
        osOut.append(sBytes.data() + i, iRun - i);
        i = iRun;
        if (i == nBytes)
        {
            break;
        }
        // The bytes that may follow the lead byte, as Unicode's table of
        // well-formed sequences gives them: no overlong form, surrogate or
        // code point above U+10FFFF.
        const unsigned nLead = pabyText[i];
        size_t nTrail = 0;
        unsigned nLow = 0x80;
        unsigned nHigh = 0xBF;
        if (nLead >= 0xC2 && nLead <= 0xDF)
        {
            nTrail = 1;
        }
        else if (nLead >= 0xE0 && nLead <= 0xEF)
        {
            nTrail = 2;
            nLow = nLead == 0xE0 ? 0xA0 : 0x80;
            nHigh = nLead == 0xED ? 0x9F : 0xBF;
        }
        else if (nLead >= 0xF0 && nLead <= 0xF4)
        {
            nTrail = 3;
            nLow = nLead == 0xF0 ? 0x90 : 0x80;
            nHigh = nLead == 0xF4 ? 0x8F : 0xBF;
        }
        size_t j = i + 1;
        size_t nTaken = 0;
        while (nTaken < nTrail && j < nBytes && pabyText[j] >= nLow &&
               pabyText[j] <= nHigh)
        {
            nLow = 0x80;
            nHigh = 0xBF;
            j++;
            nTaken++;
        }
        if (nTrail > 0 && nTaken == nTrail)
        {
            osOut.append(sBytes.data() + i, j - i);
        }
        else
        {
            // The lead byte and the trail bytes it took so far are one
            // maximal ill-formed run.
            osOut.append(REPLACEMENT_CHARACTER, 3);
            bClean = false;
        }
        i = j;
    }
    return bClean;
}

// Appends the table's text for each byte of sBytes to osOut; false when a
// byte has none.
static bool DecodeTable(const ByteTable &table, std::string_view sBytes,
                        std::string &osOut)
{
    bool bClean = true;
    for (const char ch : sBytes)
    {
        const unsigned char nByte = static_cast<unsigned char>(ch);
        const unsigned char nLength = table.anLength[nByte];
        if (nLength == 0)
        {
            osOut.append(REPLACEMENT_CHARACTER, 3);
            bClean = false;
        }
        else
        {
            osOut.append(table.aachText[nByte], nLength);
        }
    }
    return bClean;
}

// Whether every byte is below 128.
static bool IsAscii(std::string_view sBytes)
{
    unsigned char nAll = 0;
    for (const char ch : sBytes)
    {
        nAll |= static_cast<unsigned char>(ch);
    }
    return nAll < 0x80;
}

TextDecoder::TextDecoder(const CodePage &pageIn) : page(pageIn)
{
    if (page.eKind == PageKind::ICONV)
    {
        hIconv = iconv_open("UTF-8", page.osIconv.c_str());
        if (hIconv == NO_ICONV)
        {
            throw std::bad_alloc();
        }
    }
}

TextDecoder::~TextDecoder()
{
    if (hIconv != NO_ICONV)
    {
        iconv_close(hIconv);
    }
}

bool TextDecoder::Decode(std::string_view sBytes, std::string &osOut)
{
    osOut.clear();
    if (page.bAsciiSame && IsAscii(sBytes))
    {
        osOut.assign(sBytes.data(), sBytes.size());
        return true;
    }
    switch (page.eKind)
    {
    case PageKind::UTF8:
        return DecodeUtf8(sBytes, osOut);
    case PageKind::TABLE:
        return DecodeTable(page.sTable, sBytes, osOut);
    case PageKind::ICONV:
        return DecodeIconv(sBytes, osOut);
    case PageKind::UNDECLARED:
        break;
    }
    if (DecodeUtf8(sBytes, osOut))
    {
        return true;
    }
    osOut.clear();
    return DecodeTable(page.sTable, sBytes, osOut);
}

bool TextDecoder::DecodeIconv(std::string_view sBytes, std::string &osOut)
{
    iconv(hIconv, nullptr, nullptr, nullptr, nullptr);
    char *pIn = const_cast<char *>(sBytes.data());
    size_t nIn = sBytes.size();
    size_t nUsed = 0;
    bool bClean = true;
    osOut.resize(nIn * 3 + 16);
    for (;;)
    {
        if (osOut.size() - nUsed < 16)
        {
            osOut.resize(osOut.size() * 2);
        }
        char *pOut = &osOut[nUsed];
        size_t nOut = osOut.size() - nUsed;
        const bool bFlush = nIn == 0;
        const size_t nResult =
            bFlush ? iconv(hIconv, nullptr, nullptr, &pOut, &nOut)
                   : iconv(hIconv, &pIn, &nIn, &pOut, &nOut);
        const int nError = errno;
        nUsed = osOut.size() - nOut;
        if (nResult != static_cast<size_t>(-1))
        {
            if (bFlush)
            {
                break;
            }
            continue;
        }
        if (nError == E2BIG)
        {
            osOut.resize(osOut.size() * 2);
            continue;
        }
        if (bFlush)
        {
            break;
        }
        // A byte that starts no character is one bad run; a character cut
        // short by the value's end is another.
        if (osOut.size() - nUsed < 3)
        {
            osOut.resize(osOut.size() * 2);
        }
        memcpy(&osOut[nUsed], REPLACEMENT_CHARACTER, 3);
        nUsed += 3;
        bClean = false;
        if (nError == EILSEQ)
        {
            pIn++;
            nIn--;
        }
        else
        {
            pIn += nIn;
            nIn = 0;
        }
    }
    osOut.resize(nUsed);
    return bClean;
}