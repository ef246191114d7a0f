#include "chunk.h"

#include "datacheck.h"
#include "libmessages.h"
#include "progress.h"
#include "readhooks.h"
#include "sharing.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>

// A chunk ends at whichever of these it reaches first, by the index's
// sizes, so that its text is a small multiple of them. The fuzzing build
// makes chunks of a few records, so that its small inputs span many.
#ifndef LYRDUMP_CHUNK_RECORDS
#define LYRDUMP_CHUNK_RECORDS 1024
#endif
constexpr int CHUNK_RECORDS = LYRDUMP_CHUNK_RECORDS;
constexpr uint64_t CHUNK_BYTES = 256 * 1024;

// A record whose shape takes more bytes than this is a chunk of its own,
// which the writer formats. The fuzzing build makes small records huge.
#ifndef LYRDUMP_HUGE_RECORD_BYTES
#define LYRDUMP_HUGE_RECORD_BYTES (8 * 1024 * 1024)
#endif
constexpr uint64_t HUGE_RECORD_BYTES = LYRDUMP_HUGE_RECORD_BYTES;

// A chunk's text buffer is kept from one use to the next unless it grew
// past this.
constexpr size_t KEEP_TEXT_BYTES = 1024 * 1024;

// The library keeps the buffers of the largest shape a handle has read;
// after one of more than this many bytes they are given back, so that every
// thread's handle holds little between records.
constexpr uint64_t KEEP_SHAPE_BYTES = 64 * 1024;

// Records whose faults are named one by one; the rest are only counted.
constexpr int MAX_RECORD_MESSAGES = 10;

uint64_t RecordShapeBytes(const Layer &layer, int iRecord)
{
    return 8 + uint64_t{layer.hSHP->panRecSize[iRecord]};
}

// Whether records iFirst to iEnd are one huge record.
static bool IsHugeChunk(const Layer &layer, int iFirst, int iEnd)
{
    return iEnd - iFirst == 1 &&
           RecordShapeBytes(layer, iFirst) > HUGE_RECORD_BYTES;
}

std::vector<int> PlanChunks(const Layer &layer)
{
    std::vector<int> anStart;
    const uint64_t nRecordLength =
        static_cast<uint64_t>(std::max(0, layer.hDBF->nRecordLength));
    int nInChunk = 0;
    uint64_t nBytes = 0;
    for (int i = 0; i < layer.nRecords; i++)
    {
        const uint64_t nShapeBytes = RecordShapeBytes(layer, i);
        const bool bHuge = nShapeBytes > HUGE_RECORD_BYTES;
        if (nInChunk > 0 && bHuge)
        {
            nInChunk = 0;
            nBytes = 0;
        }
        if (nInChunk == 0)
        {
            anStart.push_back(i);
        }
        nInChunk++;
        nBytes += nShapeBytes + nRecordLength;
        if (bHuge || nInChunk == CHUNK_RECORDS || nBytes >= CHUNK_BYTES)
        {
            nInChunk = 0;
            nBytes = 0;
        }
    }
    anStart.push_back(layer.nRecords);
    return anStart;
}

void InitChunk(Chunk &chunk)
{
    chunk.iSeq = 0;
    chunk.iFirst = 0;
    chunk.iEnd = 0;
    chunk.bHuge = false;
    chunk.nFormatted = 0;
    chunk.sMessages.nMessages = 0;
    InitTextWriter(chunk.text);
}

// Makes the files' views read afresh, only as far as records iFirst to
// iEnd go.
static void ReadRecordsAfresh(const Layer &layer, const RecordFiles &files,
                              int iFirst, int iEnd)
{
    uint64_t nShapesEnd = 0;
    for (int i = iFirst; i < iEnd; i++)
    {
        nShapesEnd =
            std::max(nShapesEnd, uint64_t{layer.hSHP->panRecOffset[i]} +
                                     RecordShapeBytes(layer, i));
    }
    StartReadsUpTo(files.hSHP->fpSHP, nShapesEnd);
    StartReadsUpTo(
        files.hDBF->fp,
        static_cast<uint64_t>(layer.hDBF->nHeaderLength) +
            static_cast<uint64_t>(iEnd) *
                static_cast<uint64_t>(std::max(0, layer.hDBF->nRecordLength)));
}

void StartChunk(Chunk &chunk, const Layer &layer, const RecordFiles &files,
                int iFirst, int iEnd)
{
    chunk.iFirst = iFirst;
    chunk.iEnd = iEnd;
    chunk.bHuge = IsHugeChunk(layer, iFirst, iEnd);
    chunk.nFormatted = 0;
    chunk.asRecords.resize(static_cast<size_t>(iEnd - iFirst));
    chunk.sMessages.nMessages = 0;
    chunk.sMessages.osText.clear();
    ClearDocWriter(chunk.text);
    if (!chunk.bHuge)
    {
        if (files.bChunkReads)
        {
            ReadRecordsAfresh(layer, files, iFirst, iEnd);
        }
        HoldLibraryMessages(&chunk.sMessages);
    }
}

// One record as the library gives it: its table bytes, valid until the
// table is read again, and its shape; either is nullptr when it could not
// be read in full.
struct RecordRead
{
    const char *pachRecord;
    SHPObject *psShape;
};

// Reads one record: its table, then its shape. Every walk reads records
// here.
static RecordRead ReadRecord(const RecordFiles &files, int iRecord)
{
    RecordRead sRead;
    sRead.pachRecord = DBFReadTuple(files.hDBF, iRecord);
    sRead.psShape = ReadLibraryShape(files.hSHP, iRecord);
    if (sRead.psShape != nullptr &&
        !ShapeFitsRecord(files.hSHP, iRecord, sRead.psShape))
    {
        SHPDestroyObject(sRead.psShape);
        sRead.psShape = nullptr;
    }
    return sRead;
}

// Gives back the shape, and the library's buffers when the record was
// large.
static void ReleaseRecord(const RecordFiles &files, RecordRead &sRead,
                          int iRecord)
{
    if (sRead.psShape != nullptr)
    {
        SHPDestroyObject(sRead.psShape);
        sRead.psShape = nullptr;
    }
    if (iRecord < files.hSHP->nRecords &&
        files.hSHP->panRecSize[iRecord] > KEEP_SHAPE_BYTES)
    {
        ForgetShapeBuffers(files.hSHP);
    }
}

// Writes the record's text and gives the record back, also when memory runs
// out on the way: a shape kept in fast mode stops the next read of its file.
static void WriteReadRecord(DocWriter &doc, const RecordFiles &files,
                            RecordFormat &format, RecordRead &sRead,
                            int iRecord)
{
    try
    {
        WriteRecord(doc, format, sRead.pachRecord, sRead.psShape);
    }
    catch (const std::bad_alloc &)
    {
        ReleaseRecord(files, sRead, iRecord);
        throw;
    }
    ReleaseRecord(files, sRead, iRecord);
}

void FormatNextRecord(Chunk &chunk, const RecordFiles &files,
                      RecordFormat &format)
{
    const size_t k = chunk.nFormatted++;
    const int iRecord = chunk.iFirst + static_cast<int>(k);
    ChunkRecord &sRecord = chunk.asRecords[k];
    const int nBefore = chunk.sMessages.nMessages;
    RecordRead sRead = ReadRecord(files, iRecord);
    sRecord.nMessages = chunk.sMessages.nMessages - nBefore;
    sRecord.nMessageEnd = chunk.sMessages.osText.size();
    sRecord.bAttributes = sRead.pachRecord != nullptr;
    sRecord.bShape = sRead.psShape != nullptr;
    WriteReadRecord(chunk.text, files, format, sRead, iRecord);
}

void EndChunk(Chunk &chunk)
{
    if (!chunk.bHuge)
    {
        HoldLibraryMessages(nullptr);
    }
}

void FormatChunk(Chunk &chunk, const Layer &layer, const RecordFiles &files,
                 RecordFormat &format, int iFirst, int iEnd)
{
    StartChunk(chunk, layer, files, iFirst, iEnd);
    while (!chunk.bHuge && chunk.nFormatted < chunk.asRecords.size())
    {
        FormatNextRecord(chunk, files, format);
    }
    EndChunk(chunk);
}

uint64_t ChunkTextEstimate(const Layer &layer, int iFirst, int iEnd)
{
    if (IsHugeChunk(layer, iFirst, iEnd))
    {
        return 0;
    }
    // A line for each field, and the record's own lines.
    uint64_t nRecordText = 32;
    for (const FieldInfo &sField : layer.asFields)
    {
        nRecordText +=
            sField.osName.size() + static_cast<uint64_t>(sField.nWidth) + 8;
    }
    const uint64_t nRecords = static_cast<uint64_t>(iEnd - iFirst);
    if (layer.hSHP->nShapeType != SHPT_POLYGON)
    {
        // Two end points at most.
        return nRecords * (nRecordText + 96);
    }
    // Each 16 bytes of a polygon's vertices make a pair of some 20 to 30
    // characters.
    uint64_t nText = nRecords * nRecordText;
    for (int i = iFirst; i < iEnd; i++)
    {
        nText += 2 * RecordShapeBytes(layer, i);
    }
    return nText;
}

uint64_t RecordReadBytes(const Layer &layer, int iRecord)
{
    // The record's bytes and the four coordinate arrays of its object.
    const uint64_t nShapeBytes = RecordShapeBytes(layer, iRecord);
    return nShapeBytes > KEEP_SHAPE_BYTES ? 3 * nShapeBytes : 0;
}

// Names a record that could not be read in full, up to the message limit.
static void ReportRecord(int &nUnreadable, int iRecord, bool bAttributes,
                         bool bShape)
{
    if (bAttributes && bShape)
    {
        return;
    }
    nUnreadable++;
    if (nUnreadable <= MAX_RECORD_MESSAGES)
    {
        BreakProgressLine();
        fprintf(stderr, "Unreadable %s in record %d\n",
                bAttributes ? "shape" : "attributes", iRecord);
    }
}

// Reads the huge record of a chunk and writes it straight to doc; the
// library's messages about it print as they come.
static bool WriteHugeRecord(DocWriter &doc, const Chunk &chunk,
                            const RecordFiles &files, RecordFormat &format,
                            int &nUnreadable)
{
    // Read afresh, as any chunk is.
    StartReadsUpTo(files.hSHP->fpSHP, UINT64_MAX);
    StartReadsUpTo(files.hDBF->fp, UINT64_MAX);
    RecordRead sRead = ReadRecord(files, chunk.iFirst);
    ReportRecord(nUnreadable, chunk.iFirst, sRead.pachRecord != nullptr,
                 sRead.psShape != nullptr);
    WriteReadRecord(doc, files, format, sRead, chunk.iFirst);
    if (!doc.bFailed)
    {
        NoteRecordsWritten(chunk.iEnd);
    }
    return !doc.bFailed;
}

bool WriteChunk(DocWriter &doc, Chunk &chunk, const RecordFiles &files,
                RecordFormat &format, int &nUnreadable)
{
    if (chunk.bHuge)
    {
        return WriteHugeRecord(doc, chunk, files, format, nUnreadable);
    }
    const std::string &osMessages = chunk.sMessages.osText;
    size_t nMessageStart = 0;
    for (size_t k = 0; k < chunk.asRecords.size(); k++)
    {
        const ChunkRecord &sRecord = chunk.asRecords[k];
        PassLibraryMessages(
            sRecord.nMessages,
            std::string_view(osMessages.data() + nMessageStart,
                             sRecord.nMessageEnd - nMessageStart));
        nMessageStart = sRecord.nMessageEnd;
        ReportRecord(nUnreadable, chunk.iFirst + static_cast<int>(k),
                     sRecord.bAttributes, sRecord.bShape);
    }
    // A chunk's text is held in memory, where no write fails: a failed
    // allocation throws instead.
    WriteText(doc, chunk.text.pachBuf, chunk.text.nUsed);
    doc.nUnconverted += chunk.text.nUnconverted;
    doc.nUndecodable += chunk.text.nUndecodable;
    NoteRecordsWritten(chunk.iEnd);
    return !doc.bFailed;
}

size_t TrimChunk(Chunk &chunk)
{
    ClearDocWriter(chunk.text);
    const size_t nCapacity = chunk.text.nCapacity;
    if (nCapacity <= KEEP_TEXT_BYTES)
    {
        return 0;
    }
    FreeDocWriter(chunk.text);
    return nCapacity;
}
