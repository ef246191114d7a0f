#include "pagenames.h"

// A name as writers spell a code page, in upper case without spaces, and
// the page iconv reads for it. Where a writer's name is ambiguous the page
// is the one its own system writes: Windows' supersets of Shift_JIS, GB2312,
// Big5 and EUC-KR, which read every text of the narrower page the same.
struct PageName
{
    const char *pszName;
    const char *pszPage;
};

constexpr PageName PAGE_NAMES[] = {
    {"UTF-8", "UTF-8"},
    {"UTF8", "UTF-8"},
    {"65001", "UTF-8"},
    {"1252", "CP1252"},
    {"ANSI1252", "CP1252"},
    {"CP1252", "CP1252"},
    {"WINDOWS-1252", "CP1252"},
    {"88591", "ISO-8859-1"},
    {"ISO88591", "ISO-8859-1"},
    {"8859-1", "ISO-8859-1"},
    {"ISO-8859-1", "ISO-8859-1"},
    {"885915", "ISO-8859-15"},
    {"ISO885915", "ISO-8859-15"},
    {"8859-15", "ISO-8859-15"},
    {"88592", "ISO-8859-2"},
    {"ISO88592", "ISO-8859-2"},
    {"8859-2", "ISO-8859-2"},
    {"88597", "ISO-8859-7"},
    {"ISO88597", "ISO-8859-7"},
    {"8859-7", "ISO-8859-7"},
    {"1250", "CP1250"},
    {"ANSI1250", "CP1250"},
    {"1251", "CP1251"},
    {"ANSI1251", "CP1251"},
    {"1253", "CP1253"},
    {"ANSI1253", "CP1253"},
    {"1254", "CP1254"},
    {"ANSI1254", "CP1254"},
    {"1257", "CP1257"},
    {"ANSI1257", "CP1257"},
    {"874", "CP874"},
    {"437", "CP437"},
    {"850", "CP850"},
    {"852", "CP852"},
    {"866", "CP866"},
    {"20866", "KOI8-R"},
    {"KOI8-R", "KOI8-R"},
    {"932", "CP932"},
    {"SJIS", "CP932"},
    {"SHIFT_JIS", "CP932"},
    {"CP932", "CP932"},
    {"936", "CP936"},
    {"GBK", "CP936"},
    {"GB2312", "CP936"},
    {"CP936", "CP936"},
    {"950", "CP950"},
    {"BIG5", "CP950"},
    {"CP950", "CP950"},
    {"949", "CP949"},
    {"EUC-KR", "CP949"},
    {"CP949", "CP949"},
};

// The language driver bytes of dBase and ESRI, and their pages. 0x57 is
// Windows-1252 rather than ISO-8859-1: the same letters, and 0x80 to 0x9F
// read as the euro sign and quotes rather than control characters.
struct LdidName
{
    int nLdid;
    const char *pszPage;
};

constexpr LdidName LDID_PAGES[] = {
    {0x01, "CP437"},  {0x02, "CP850"},  {0x03, "CP1252"}, {0x57, "CP1252"},
    {0x58, "CP1252"}, {0x59, "CP1252"}, {0x1F, "CP852"},  {0x64, "CP852"},
    {0x26, "CP866"},  {0x65, "CP866"},  {0x13, "CP932"},  {0x7B, "CP932"},
    {0x4D, "CP936"},  {0x7A, "CP936"},  {0x4E, "CP949"},  {0x79, "CP949"},
    {0x4F, "CP950"},  {0x78, "CP950"},  {0x7C, "CP874"},  {0xC8, "CP1250"},
    {0xC9, "CP1251"}, {0xCA, "CP1254"}, {0xCB, "CP1253"}, {0xCC, "CP1257"},
};

std::string PageKey(const std::string &osName)
{
    std::string osKey;
    for (const char ch : osName)
    {
        if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n')
        {
            continue;
        }
        osKey +=
            static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
    }
    return osKey;
}

const char *WriterPage(const std::string &osKey)
{
    for (const PageName &sName : PAGE_NAMES)
    {
        if (osKey == sName.pszName)
        {
            return sName.pszPage;
        }
    }
    return nullptr;
}

const char *LdidPage(int nLdid)
{
    for (const LdidName &sLdid : LDID_PAGES)
    {
        if (sLdid.nLdid == nLdid)
        {
            return sLdid.pszPage;
        }
    }
    return nullptr;
}
