#ifndef LYRDUMP_LAYERDOC_H
#define LYRDUMP_LAYERDOC_H

#include <cstddef>
#include <cstdio>
#include <string_view>

// Where the document's pieces go. Over a stream, they gather in a bounded
// buffer that is written to fp in large blocks, and bFailed stays set once
// any write has failed. Without a stream (a chunk's text), they collect in a
// buffer that grows as needed. A buffer that cannot be had throws
// std::bad_alloc.
struct DocWriter
{
    static constexpr size_t BUF_SIZE = 256 * 1024;
    FILE *fp;
    char *pachBuf;
    size_t nCapacity;
    size_t nUsed;
    bool bFailed;
    // Coordinates in the text that could not be converted.
    size_t nUnconverted;
    // String values in the text whose bytes were not all text of the code
    // page (--text).
    size_t nUndecodable;
};

// Starts an empty writer over fp. doc is either zero-initialised (a static
// one) or was started before, in which case its buffer is used again.
void InitDocWriter(DocWriter &doc, FILE *fp);

// Starts an empty writer whose text collects in memory.
void InitTextWriter(DocWriter &doc);

// Empties a writer of either kind, keeping its buffer.
void ClearDocWriter(DocWriter &doc);

// Gives back the buffer of either kind of writer.
void FreeDocWriter(DocWriter &doc);

// Writes out what is buffered and flushes fp; false if any write failed.
bool FlushDoc(DocWriter &doc);

// Makes room in a writer without a stream for nBytes more: its buffer grows
// to hold exactly that much, when it holds less.
void ReserveText(DocWriter &doc, size_t nBytes);

// Appends text that is already formatted, such as a chunk's.
void WriteText(DocWriter &doc, const char *pachText, size_t nBytes);

// Replaces in place the bytes the document cannot carry; returns pszText.
char *CleanText(char *pszText);

void WriteLayerOpening(DocWriter &doc);
void WriteRecordOpening(DocWriter &doc);
// sValue is written as given: the caller has cleaned it.
void WriteStringLine(DocWriter &doc, std::string_view sName,
                     std::string_view sValue);
// The same line for a value that is not yet cleaned: CleanText's
// replacements are made as it is copied (sValue holds no NUL).
void WriteCleanStringLine(DocWriter &doc, std::string_view sName,
                          std::string_view sValue);
// sDigits is the integer's decimal text (see IntegerText).
void WriteIntegerLine(DocWriter &doc, std::string_view sName,
                      std::string_view sDigits);
void WriteRealLine(DocWriter &doc, std::string_view sName, double dfValue);
// The same line for a real value whose text is made (see RealText).
void WriteNumberLine(DocWriter &doc, std::string_view sName,
                     std::string_view sText);
void WritePolygonOpening(DocWriter &doc);
// Writes pair number iPair (counted from 1) and the break after every fifth.
void WritePair(DocWriter &doc, double dfX, double dfY, int iPair);
// Writes the polygon closing and the polygon record end.
void WritePolygonClosing(DocWriter &doc);
void WriteEndPoints(DocWriter &doc, double dfX0, double dfY0, double dfX1,
                    double dfY1);
void WriteEmptyRecordEnd(DocWriter &doc);
void WriteLayerClosing(DocWriter &doc);

// Formats dfValue as printf's "%.*f" would, without a terminator; returns
// the end of the text. pszOut needs room for 330 + nPrecision bytes.
char *FormatFixed(char *pszOut, double dfValue, int nPrecision);

// The decimals of a coordinate ("%.5f") and of a real value ("%f").
constexpr int COORDINATE_DECIMALS = 5;
constexpr int REAL_DECIMALS = 6;

// FormatFixed at those precisions, each compiled for its own.
char *FormatCoordinate(char *pszOut, double dfValue);
char *FormatReal(char *pszOut, double dfValue);

#endif
