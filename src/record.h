#ifndef LYRDUMP_RECORD_H
#define LYRDUMP_RECORD_H

#include "codepage.h"
#include "exact.h"
#include "layerdoc.h"
#include "projection.h"
#include "translit.h"

#include <memory>
#include <shapefil.h>
#include <string>
#include <vector>

// One field of the table, as every record writes it.
struct FieldInfo
{
    std::string osName;
    char chType;
    DBFFieldType eKind;
    int nOffset;
    int nWidth;
};

// Reads each field's name, type letter and place in the record once.
std::vector<FieldInfo> ReadFields(DBFHandle hDBF);

// The run's text under --text: how it is written, the table's code page,
// and ICU's transforms under --text ascii.
struct TextSetup
{
    TextMode eMode = TextMode::BYTES;
    CodePage sPage;
    Transliteration translit;
};

// One thread's converters of text under --text, and room for a value.
struct TextThread
{
    explicit TextThread(const TextSetup &textIn);
    const TextSetup &text;
    TextDecoder decoder;
    std::unique_ptr<AsciiThread> poAscii;
    std::string osDecoded;
    std::string osText;
};

// Replaces osOut with the text of sBytes as --text writes it: decoded, and
// made ASCII under --text ascii, without the document's replacements.
// False when some bytes are not text of the code page.
bool ConvertText(TextThread &thread, std::string_view sBytes,
                 std::string &osOut);

// Decodes each field's name as --text writes it.
void DecodeFieldNames(std::vector<FieldInfo> &asFields, const TextSetup &text);

// Sets up --text for the table, for any eMode but BYTES: the code page
// (osEncoding, when not empty, names it), ICU's transforms under ascii, and
// the fields' names decoded. Stops the run on a code page --encoding or the
// .cpg names that is none. Returns text, set up; nullptr under BYTES. text
// belongs to the run and must outlive every thread's TextThread of it.
const TextSetup *SetUpText(TextSetup &text, TextMode eMode,
                           const std::string &osEncoding, DBFHandle hDBF,
                           std::vector<FieldInfo> &asFields);

// After the document under --text (psText not nullptr): says how many
// values held bytes that are not text of the code page, when any did.
void WriteUndecodableCount(const TextSetup *psText, size_t nValues);

// What turning records into text needs: the fields and the projection.
// One for each thread that formats.
// Under --exact or --to the thread's own copy of PROJ's operation converts
// instead of the projection; it is nullptr otherwise. Under --text the
// thread's own converters of text write string values; else nullptr.
struct RecordFormat
{
    const std::vector<FieldInfo> *pasFields;
    const Projection *psConv;
    std::unique_ptr<ExactThread> poExact;
    std::unique_ptr<TextThread> poText;
};

// The format of one thread; psExact is the run's PROJ operation, or nullptr
// when there is none to use; psText the run's text under --text, or
// nullptr.
RecordFormat MakeRecordFormat(const std::vector<FieldInfo> &asFields,
                              const Projection &conv,
                              const ExactConversion *psExact,
                              const TextSetup *psText = nullptr);

// Writes the element of one record: an attribute line for each non-null
// field of its table bytes (none when pachRecord is nullptr), then its
// geometry (none when psShape is nullptr). The same text whichever thread
// calls it. PROJ converts the polygon's vertices in the shape's own arrays.
void WriteRecord(DocWriter &doc, RecordFormat &format, const char *pachRecord,
                 SHPObject *psShape);

// How many of the shape's vertices the document counts: its first part when
// it has several, else all of them. A second part starting outside the
// vertices is held within them.
int FirstPartVertices(const SHPObject *psShape);

#endif
