#ifndef LYRDUMP_PIPELINE_H
#define LYRDUMP_PIPELINE_H

#include "layerdoc.h"
#include "projection.h"

#include <shapefil.h>
#include <string>
#include <string_view>
#include <vector>

// One field of the table, as every record writes it.
struct FieldInfo
{
    char col[12];
    std::string_view sName;
    char chType;
    DBFFieldType eKind;
    int nOffset;
    int nWidth;
};

// Reads each field's name, type letter and place in the record once.
std::vector<FieldInfo> ReadFields(DBFHandle hDBF);

// The data set as the record walk reads it: its open files, its fields and
// its projection.
struct Layer
{
    DBFHandle hDBF;
    SHPHandle hSHP;
    int nRecords;
    std::vector<FieldInfo> asFields;
    const Projection *psConv;
};

// Writes the element of every record, in record order, to doc. With one
// thread the calling thread does everything; with more, readers fill chunks
// of records, nThreads workers turn them into text and the calling thread
// writes them. Every message about a record is printed with that record's
// chunk, in record order. Stops after the chunk whose write fails. Returns
// how many of the records written could not be read in full.
int WriteRecords(DocWriter &doc, const Layer &layer, int nThreads);

// How many of the shape's vertices the document counts: its first part when
// it has several, else all of them. A second part starting outside the
// vertices is held within them.
int FirstPartVertices(const SHPObject *psShape);

#endif
