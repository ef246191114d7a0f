#ifndef LYRDUMP_CODEPAGE_H
#define LYRDUMP_CODEPAGE_H

#include <iconv.h>
#include <shapefil.h>
#include <string>
#include <string_view>

// How string values and field names are written: as the stored bytes with
// the document's own cleaning (the default), decoded to UTF-8 (--text
// utf-8), or decoded and made ASCII (--text ascii).
enum class TextMode
{
    BYTES,
    UTF8,
    ASCII
};

// The UTF-8 of each byte of a page whose characters are one byte each;
// nLength 0 where the page leaves the byte undefined.
struct ByteTable
{
    char aachText[256][8];
    unsigned char anLength[256];
};

// How the table's text is read: UTF-8, a page of one byte a character read
// through its table, another page read through iconv, or none declared.
enum class PageKind
{
    UNDECLARED,
    UTF8,
    TABLE,
    ICONV
};

// The code page the table's text is decoded from.
struct CodePage
{
    PageKind eKind = PageKind::UNDECLARED;
    // iconv's name of the page, and its name in the run's messages.
    std::string osIconv;
    std::string osShown;
    // The page's bytes (a TABLE), or Windows-1252's (UNDECLARED).
    ByteTable sTable;
    // Whether bytes 1 to 127 are ASCII's characters alone, so that a value
    // without a byte above 127 is its own UTF-8.
    bool bAsciiSame = true;
};

// The name of a code page as writers put it in a .cpg or the user gives
// it, in any letter case and with any spaces and line end, as iconv names
// the page, with the name shown in messages; false when it names none.
bool ResolveCodePage(const std::string &osName, CodePage &page);

// The code page of the table: osEncoding when it is given, else the .cpg,
// else the table's language driver byte; a page none of them declares is
// UNDECLARED. Stops the run on an osEncoding or a .cpg that names no code
// page.
CodePage FindCodePage(const std::string &osEncoding, DBFHandle hDBF);

// The code page the language driver byte nLdid declares; false for a byte
// that declares none.
bool LdidCodePage(int nLdid, CodePage &page);

// Decodes text into UTF-8 on one thread: each thread that formats records
// has its own, with its own iconv converter.
class TextDecoder
{
  public:
    explicit TextDecoder(const CodePage &page);
    ~TextDecoder();
    TextDecoder(const TextDecoder &) = delete;
    TextDecoder &operator=(const TextDecoder &) = delete;

    // Replaces osOut with the UTF-8 of sBytes: each maximal run of bytes
    // that is not a character of the page (a character cut short at the
    // end included) becomes one U+FFFD. False when there was any.
    bool Decode(std::string_view sBytes, std::string &osOut);

  private:
    bool DecodeIconv(std::string_view sBytes, std::string &osOut);

    const CodePage &page;
    iconv_t hIconv = reinterpret_cast<iconv_t>(-1);
};

// Appends the UTF-8 of sBytes to osOut with each maximal ill-formed
// subsequence as one U+FFFD; false when there was any.
bool DecodeUtf8(std::string_view sBytes, std::string &osOut);

#endif
