#include "pipeline.h"

#include "attrvalue.h"
#include "check.h"
#include "datafiles.h"
#include "progress.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

// A chunk ends at whichever of these it reaches first. They bound its
// memory whatever the records hold: the vertices kept never take more than
// the shape bytes read, and the text is a small multiple of both. The
// fuzzing build makes chunks of a few records, so that its small inputs
// span many.
#ifndef LYRDUMP_CHUNK_RECORDS
#define LYRDUMP_CHUNK_RECORDS 1024
#endif
constexpr int CHUNK_RECORDS = LYRDUMP_CHUNK_RECORDS;
constexpr uint64_t CHUNK_SHAPE_BYTES = 64 * 1024;
constexpr uint64_t CHUNK_TABLE_BYTES = 64 * 1024;

// Chunks in flight beyond one for each reader and worker: room for a few to
// wait for the writer while a slower one before them is finished.
constexpr int SPARE_CHUNKS = 8;

// Readers of their own beyond the first: one for every this many workers,
// up to MAX_READERS in all, each with its own copy of the index.
constexpr int WORKERS_PER_READER = 4;
constexpr int MAX_READERS = 3;
// The index copies of the further readers stay within this many bytes.
constexpr uint64_t MAX_EXTRA_INDEX_BYTES = 16 * 1024 * 1024;

// Records whose faults are named one by one; the rest are only counted.
constexpr int MAX_RECORD_MESSAGES = 10;

std::vector<FieldInfo> ReadFields(DBFHandle hDBF)
{
    std::vector<FieldInfo> asFields(
        static_cast<size_t>(DBFGetFieldCount(hDBF)));
    for (size_t iField = 0; iField < asFields.size(); iField++)
    {
        FieldInfo &sField = asFields[iField];
        int nWidth = 0;
        int nDecimals = 0;
        DBFGetFieldInfo(hDBF, static_cast<int>(iField), sField.col, &nWidth,
                        &nDecimals);
        sField.sName = std::string_view(sField.col);
        sField.chType = DBFGetNativeFieldType(hDBF, static_cast<int>(iField));
        sField.eKind = FieldKind(sField.chType, nDecimals);
        sField.nOffset = hDBF->panFieldOffset[iField];
        sField.nWidth = std::max(0, hDBF->panFieldSize[iField]);
    }
    return asFields;
}

int FirstPartVertices(const SHPObject *psShape)
{
    const int nVertices = psShape->nVertices;
    if (psShape->nParts <= 1)
    {
        return nVertices;
    }
    const int iSecond = psShape->panPartStart[1];
    return iSecond < 0 ? 0 : (iSecond < nVertices ? iSecond : nVertices);
}

// What the reader kept of one record.
struct ChunkRecord
{
    bool bAttributes;
    bool bShape;
    int nSHPType;
    // The vertices kept: a polygon's first ring, or the first and last
    // vertex of any other shape's first part when it has two or more.
    int nVertices;
    // The library's messages while the record was read, and where the text
    // of those kept ends in the chunk's.
    int nMessages;
    size_t nMessageEnd;
};

// A run of consecutive records on its way from a reader to the writer.
struct Chunk
{
    int iSeq;
    int iFirst;
    int iEnd;
    std::vector<ChunkRecord> asRecords;
    // Each record's table bytes, a record's length apart.
    std::vector<char> achAttributes;
    // The kept vertices of all records, in record order.
    std::vector<double> adfX;
    std::vector<double> adfY;
    size_t nKept;
    HeldMessages sMessages;
    // The chunk's text, once a worker has made it.
    DocWriter text;
};

// Where each chunk starts: a chunk takes records until it reaches any of
// its bounds, by the sizes the index gives, so that chunks are the same
// however many threads there are.
static std::vector<int> PlanChunks(const Layer &layer)
{
    std::vector<int> anStart;
    const uint64_t nRecordLength =
        static_cast<uint64_t>(std::max(0, layer.hDBF->nRecordLength));
    int nInChunk = 0;
    uint64_t nShapeBytes = 0;
    uint64_t nTableBytes = 0;
    for (int i = 0; i < layer.nRecords; i++)
    {
        if (nInChunk == 0)
        {
            anStart.push_back(i);
        }
        nInChunk++;
        nShapeBytes += 8 + uint64_t{layer.hSHP->panRecSize[i]};
        nTableBytes += nRecordLength;
        if (nInChunk == CHUNK_RECORDS || nShapeBytes >= CHUNK_SHAPE_BYTES ||
            nTableBytes >= CHUNK_TABLE_BYTES)
        {
            nInChunk = 0;
            nShapeBytes = 0;
            nTableBytes = 0;
        }
    }
    anStart.push_back(layer.nRecords);
    return anStart;
}

// The vertices of one record that the document writes, wherever they are.
struct ShapeView
{
    // False when the shape could not be read: it is written without any.
    bool bRead;
    int nSHPType;
    // A polygon's first ring, or another shape's first part, of which only
    // the first and the last vertex are written.
    int nVertices;
    const double *padfX;
    const double *padfY;
};

// A shape from the library, given back however its record's turn ends: a
// shape kept in fast mode stops the next read of its file.
struct HeldShape
{
    SHPObject *psShape;
    ~HeldShape()
    {
        if (psShape != nullptr)
        {
            SHPDestroyObject(psShape);
        }
    }
};

// Reads one record's shape; nullptr when it could not be read in full.
static SHPObject *ReadShape(SHPHandle hSHP, int iRecord)
{
    SHPObject *psShape = ReadLibraryShape(hSHP, iRecord);
    if (psShape != nullptr && !ShapeFitsRecord(hSHP, iRecord, psShape))
    {
        SHPDestroyObject(psShape);
        return nullptr;
    }
    return psShape;
}

// What the document writes of a shape as the library gives it.
static ShapeView ViewOf(const SHPObject *psShape)
{
    if (psShape == nullptr)
    {
        return {false, SHPT_NULL, 0, nullptr, nullptr};
    }
    return {true, psShape->nSHPType, FirstPartVertices(psShape), psShape->padfX,
            psShape->padfY};
}

// Keeps the vertices the document writes of one shape in the chunk: a
// polygon's first ring, or the first and the last vertex of another shape's
// first part when it has two or more.
static void KeepShape(Chunk &chunk, ChunkRecord &sRecord,
                      const ShapeView &shape)
{
    sRecord.bShape = shape.bRead;
    sRecord.nSHPType = shape.nSHPType;
    sRecord.nVertices = 0;
    if (shape.bRead && shape.nSHPType == SHPT_POLYGON)
    {
        sRecord.nVertices = shape.nVertices;
    }
    else if (shape.bRead && shape.nVertices >= 2)
    {
        sRecord.nVertices = 2;
    }
    const size_t nKeep = static_cast<size_t>(sRecord.nVertices);
    if (chunk.adfX.size() - chunk.nKept < nKeep)
    {
        const size_t nSize =
            std::max(chunk.nKept + nKeep, 2 * chunk.adfX.size());
        chunk.adfX.resize(nSize);
        chunk.adfY.resize(nSize);
    }
    double *padfX = chunk.adfX.data() + chunk.nKept;
    double *padfY = chunk.adfY.data() + chunk.nKept;
    chunk.nKept += nKeep;
    if (nKeep == 2 && shape.nSHPType != SHPT_POLYGON)
    {
        const size_t iLast = static_cast<size_t>(shape.nVertices) - 1;
        padfX[0] = shape.padfX[0];
        padfY[0] = shape.padfY[0];
        padfX[1] = shape.padfX[iLast];
        padfY[1] = shape.padfY[iLast];
        return;
    }
    if (nKeep > 0)
    {
        memcpy(padfX, shape.padfX, nKeep * sizeof(double));
        memcpy(padfY, shape.padfY, nKeep * sizeof(double));
    }
}

// Starts reading the chunk's records, with the library's messages held.
static void StartChunk(Chunk &chunk)
{
    chunk.asRecords.resize(static_cast<size_t>(chunk.iEnd - chunk.iFirst));
    chunk.nKept = 0;
    chunk.sMessages.nMessages = 0;
    chunk.sMessages.osText.clear();
    HoldLibraryMessages(&chunk.sMessages);
}

// Notes which of the chunk's held messages came while record k was read.
static void NoteMessages(Chunk &chunk, size_t k, int nBefore)
{
    chunk.asRecords[k].nMessages = chunk.sMessages.nMessages - nBefore;
    chunk.asRecords[k].nMessageEnd = chunk.sMessages.osText.size();
}

// Reads the chunk's records with the given files, keeping their table bytes,
// the vertices the document needs and the library's messages about each.
// Each record is read as when nothing is held: its table, then its shape.
static void ReadChunk(Chunk &chunk, DBFHandle hDBF, SHPHandle hSHP)
{
    const size_t nRecordLength =
        static_cast<size_t>(std::max(0, hDBF->nRecordLength));
    StartChunk(chunk);
    const size_t nRecords = chunk.asRecords.size();
    if (chunk.achAttributes.size() < nRecords * nRecordLength)
    {
        chunk.achAttributes.resize(nRecords * nRecordLength);
    }
    for (size_t k = 0; k < nRecords; k++)
    {
        const int iRecord = chunk.iFirst + static_cast<int>(k);
        ChunkRecord &sRecord = chunk.asRecords[k];
        const int nBefore = chunk.sMessages.nMessages;
        const char *pachRecord = DBFReadTuple(hDBF, iRecord);
        sRecord.bAttributes = pachRecord != nullptr;
        if (pachRecord != nullptr)
        {
            memcpy(chunk.achAttributes.data() + k * nRecordLength, pachRecord,
                   nRecordLength);
        }
        const HeldShape shape = {ReadShape(hSHP, iRecord)};
        KeepShape(chunk, sRecord, ViewOf(shape.psShape));
        NoteMessages(chunk, k, nBefore);
    }
    HoldLibraryMessages(nullptr);
}

// Writes the attribute lines of one record from its table bytes.
static void WriteAttributes(DocWriter &doc,
                            const std::vector<FieldInfo> &asFields,
                            const char *pachRecord, std::vector<char> &achValue)
{
    for (const FieldInfo &sField : asFields)
    {
        const std::string_view sValue = StoredText(
            pachRecord + sField.nOffset, static_cast<size_t>(sField.nWidth));
        if (sField.eKind == FTLogical || IsNullValue(sField.chType, sValue))
        {
            continue;
        }
        if (sField.eKind == FTString)
        {
            // Cleaned in a copy: the record's bytes are read only.
            const std::string_view sTrimmed = TrimSpaces(sValue);
            memcpy(achValue.data(), sTrimmed.data(), sTrimmed.size());
            achValue[sTrimmed.size()] = '\0';
            WriteStringLine(
                doc, sField.sName,
                std::string_view(CleanText(achValue.data()), sTrimmed.size()));
        }
        else if (sField.eKind == FTInteger)
        {
            char achDigits[INTEGER_TEXT_SIZE];
            const size_t nDigits = IntegerText(sValue, achDigits);
            WriteIntegerLine(doc, sField.sName,
                             std::string_view(achDigits, nDigits));
        }
        else
        {
            WriteRealLine(doc, sField.sName, RealValue(sValue));
        }
    }
}

// Writes the geometry of one record, converting each vertex it writes; an
// unreadable shape is written as one without vertices.
static void WriteGeometry(DocWriter &doc, const ShapeView &shape,
                          const Projection &conv)
{
    if (shape.bRead && shape.nSHPType == SHPT_POLYGON)
    {
        WritePolygonOpening(doc);
        for (int k = 0; k < shape.nVertices; k++)
        {
            double dfX = shape.padfX[k];
            double dfY = shape.padfY[k];
            conv.Convert(&dfX, &dfY);
            WritePair(doc, dfX, dfY, k + 1);
        }
        WritePolygonClosing(doc);
        return;
    }
    if (shape.bRead && shape.nVertices >= 2)
    {
        const int iLast = shape.nVertices - 1;
        double dfX0 = shape.padfX[0];
        double dfY0 = shape.padfY[0];
        double dfX1 = shape.padfX[iLast];
        double dfY1 = shape.padfY[iLast];
        conv.Convert(&dfX0, &dfY0);
        conv.Convert(&dfX1, &dfY1);
        WriteEndPoints(doc, dfX0, dfY0, dfX1, dfY1);
    }
    WriteEmptyRecordEnd(doc);
}

// Turns one record into its element's text, from its table bytes (nullptr
// when they could not be read) and its shape. Every thread that formats
// records calls this, so the bytes are the same on any of them.
static void WriteRecordText(DocWriter &doc, const Layer &layer,
                            const char *pachRecord, const ShapeView &shape,
                            std::vector<char> &achValue)
{
    WriteRecordOpening(doc);
    if (pachRecord != nullptr)
    {
        WriteAttributes(doc, layer.asFields, pachRecord, achValue);
    }
    WriteGeometry(doc, shape, *layer.psConv);
}

// Room for the widest value: some writers give text fields more than 255
// bytes.
static size_t ValueRoom(const Layer &layer)
{
    size_t nMaxWidth = 0;
    for (const FieldInfo &sField : layer.asFields)
    {
        nMaxWidth = std::max(nMaxWidth, static_cast<size_t>(sField.nWidth));
    }
    return nMaxWidth + 1;
}

// Turns the chunk's records, as a reader kept them, into its text.
static void FormatChunk(Chunk &chunk, const Layer &layer,
                        std::vector<char> &achValue)
{
    const size_t nRecordLength =
        static_cast<size_t>(std::max(0, layer.hDBF->nRecordLength));
    ClearDocWriter(chunk.text);
    size_t iVertex = 0;
    for (size_t k = 0; k < chunk.asRecords.size(); k++)
    {
        const ChunkRecord &sRecord = chunk.asRecords[k];
        const ShapeView shape = {sRecord.bShape, sRecord.nSHPType,
                                 sRecord.nVertices, chunk.adfX.data() + iVertex,
                                 chunk.adfY.data() + iVertex};
        WriteRecordText(chunk.text, layer,
                        sRecord.bAttributes
                            ? chunk.achAttributes.data() + k * nRecordLength
                            : nullptr,
                        shape, achValue);
        iVertex += static_cast<size_t>(sRecord.nVertices);
    }
}

// Reads the chunk's records and turns each into text at once, straight from
// what the library gives: the walk on one thread keeps nothing but the
// messages.
static void ReadAndFormatChunk(Chunk &chunk, const Layer &layer,
                               std::vector<char> &achValue)
{
    StartChunk(chunk);
    ClearDocWriter(chunk.text);
    for (size_t k = 0; k < chunk.asRecords.size(); k++)
    {
        const int iRecord = chunk.iFirst + static_cast<int>(k);
        ChunkRecord &sRecord = chunk.asRecords[k];
        const int nBefore = chunk.sMessages.nMessages;
        // The table bytes stay valid until the table is read again.
        const char *pachRecord = DBFReadTuple(layer.hDBF, iRecord);
        const HeldShape shape = {ReadShape(layer.hSHP, iRecord)};
        NoteMessages(chunk, k, nBefore);
        sRecord.bAttributes = pachRecord != nullptr;
        sRecord.bShape = shape.psShape != nullptr;
        WriteRecordText(chunk.text, layer, pachRecord, ViewOf(shape.psShape),
                        achValue);
    }
    HoldLibraryMessages(nullptr);
}

// Names a record that could not be read in full, up to the message limit.
static void ReportRecord(int &nUnreadable, int iRecord, const char *pszWhat)
{
    nUnreadable++;
    if (nUnreadable <= MAX_RECORD_MESSAGES)
    {
        fprintf(stderr, "Unreadable %s in record %d\n", pszWhat, iRecord);
    }
}

// Prints the messages about the chunk's records in record order, each
// record's own after the library's, then writes the chunk's text and moves
// the progress line on. False once a write has failed.
static bool WriteChunk(DocWriter &doc, const Chunk &chunk, int &nUnreadable)
{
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
        const int iRecord = chunk.iFirst + static_cast<int>(k);
        if (!sRecord.bAttributes)
        {
            ReportRecord(nUnreadable, iRecord, "attributes");
        }
        else if (!sRecord.bShape)
        {
            ReportRecord(nUnreadable, iRecord, "shape");
        }
    }
    if (chunk.text.bFailed)
    {
        doc.bFailed = true;
    }
    else
    {
        WriteText(doc, chunk.text.pachBuf, chunk.text.nUsed);
        NoteRecordsWritten(chunk.iEnd);
    }
    return !doc.bFailed;
}

// Starts an empty chunk.
static void InitChunk(Chunk &chunk)
{
    chunk.iSeq = 0;
    chunk.iFirst = 0;
    chunk.iEnd = 0;
    chunk.nKept = 0;
    chunk.sMessages.nMessages = 0;
    InitTextWriter(chunk.text);
}

// A chunk's buffers are kept from one use to the next, unless one huge
// record made them far larger than a chunk's bounds ask for.
static void TrimChunk(Chunk &chunk)
{
    if (chunk.adfX.size() > CHUNK_SHAPE_BYTES / sizeof(double))
    {
        std::vector<double>().swap(chunk.adfX);
        std::vector<double>().swap(chunk.adfY);
    }
    if (chunk.text.nCapacity > 32 * (CHUNK_SHAPE_BYTES + CHUNK_TABLE_BYTES))
    {
        FreeDocWriter(chunk.text);
    }
}

// Ends the run when memory ran out during the walk, once every other thread
// has stopped: the document's first nWritten records are written whole, and
// the message says so. It makes no allocation of its own.
static void StopOutOfMemory(DocWriter &doc, int nWritten)
{
    HoldLibraryMessages(nullptr);
    // A file of --output is left as it was however this flush goes.
    Check(FlushDoc(doc) || doc.fp != stdout,
          "Failed to write to standard output\n");
    fprintf(stderr, "Out of memory after writing %d records\n", nWritten);
    // The message is out: stop as Check does.
    Check(0, "");
}

// The walk on the calling thread from chunk iChunk on: read, format and
// write each chunk. nUnreadable counts on from the chunks before.
static int WriteRecordsHere(DocWriter &doc, const Layer &layer,
                            const std::vector<int> &anStart, size_t iChunk,
                            int nUnreadable)
{
    Chunk chunk;
    InitChunk(chunk);
    std::vector<char> achValue;
    for (; iChunk + 1 < anStart.size(); iChunk++)
    {
        chunk.iFirst = anStart[iChunk];
        chunk.iEnd = anStart[iChunk + 1];
        try
        {
            achValue.resize(ValueRoom(layer));
            ReadAndFormatChunk(chunk, layer, achValue);
        }
        catch (const std::bad_alloc &)
        {
            FreeDocWriter(chunk.text);
            StopOutOfMemory(doc, chunk.iFirst);
        }
        const bool bWritten = WriteChunk(doc, chunk, nUnreadable);
        TrimChunk(chunk);
        if (!bWritten)
        {
            break;
        }
    }
    FreeDocWriter(chunk.text);
    return nUnreadable;
}

// The files one reader reads through.
struct ReaderFiles
{
    DBFHandle hDBF;
    SHPHandle hSHP;
    bool bOwn;
};

// Opens the data set again for a further reader, with the library's
// messages held and dropped: a further reader is only a help, and one whose
// files do not match the first reader's is not used.
static bool OpenReaderFiles(const Layer &layer, ReaderFiles &files)
{
    HeldMessages sDropped = {0, std::string()};
    HoldLibraryMessages(&sDropped);
    files.hDBF = DBFOpenLL(layer.osDbfPath.c_str(), "rb", layer.psHooks);
    files.hSHP = files.hDBF == nullptr
                     ? nullptr
                     : SHPOpenLL(layer.osShpPath.c_str(), "rb", layer.psHooks);
    HoldLibraryMessages(nullptr);
    files.bOwn = true;
    const bool bSame =
        files.hDBF != nullptr && files.hSHP != nullptr &&
        files.hDBF->nRecords == layer.hDBF->nRecords &&
        files.hDBF->nRecordLength == layer.hDBF->nRecordLength &&
        files.hDBF->nHeaderLength == layer.hDBF->nHeaderLength &&
        files.hSHP->nRecords == layer.hSHP->nRecords &&
        memcmp(files.hSHP->panRecOffset, layer.hSHP->panRecOffset,
               sizeof(unsigned) * static_cast<size_t>(layer.nRecords)) == 0 &&
        memcmp(files.hSHP->panRecSize, layer.hSHP->panRecSize,
               sizeof(unsigned) * static_cast<size_t>(layer.nRecords)) == 0;
    if (!bSame)
    {
        if (files.hDBF != nullptr)
        {
            DBFClose(files.hDBF);
        }
        if (files.hSHP != nullptr)
        {
            SHPClose(files.hSHP);
        }
        return false;
    }
    SHPSetFastModeReadObject(files.hSHP, 1);
    return true;
}

// What the threads share: the chunks, where each is on its way, and the
// writer's place. One mutex guards it all; a chunk is touched only by the
// thread that took it from a list.
struct Pipeline
{
    const Layer *psLayer;
    const std::vector<int> *panStart;
    int nChunks;
    std::mutex mutex;
    std::condition_variable cvFree;
    std::condition_variable cvRead;
    std::condition_variable cvFormatted;
    std::vector<Chunk *> apsFree;
    std::vector<Chunk *> apsRead;
    // Formatted chunks by sequence number, modulo their count.
    std::vector<Chunk *> apsFormatted;
    int iNextRead;
    int iNextWrite;
    int nReadersLeft;
    bool bStop;
    // Set when a thread ran out of memory: everything stops after the
    // chunks written so far.
    bool bOutOfMemory;
};

// Stops every thread because one ran out of memory.
static void StopPipeline(Pipeline &pipe)
{
    std::lock_guard<std::mutex> lock(pipe.mutex);
    pipe.bOutOfMemory = true;
    pipe.bStop = true;
    pipe.cvFree.notify_all();
    pipe.cvRead.notify_all();
    pipe.cvFormatted.notify_all();
}

// A reader: takes the next chunk number and a free chunk, fills it with its
// own files and hands it to the workers, until no chunk is left.
static void RunReader(Pipeline &pipe, ReaderFiles files)
{
    std::unique_lock<std::mutex> lock(pipe.mutex);
    while (true)
    {
        pipe.cvFree.wait(lock,
                         [&pipe]
                         {
                             return pipe.bStop ||
                                    pipe.iNextRead >= pipe.nChunks ||
                                    !pipe.apsFree.empty();
                         });
        if (pipe.bStop || pipe.iNextRead >= pipe.nChunks)
        {
            break;
        }
        Chunk *psChunk = pipe.apsFree.back();
        pipe.apsFree.pop_back();
        psChunk->iSeq = pipe.iNextRead++;
        psChunk->iFirst = (*pipe.panStart)[static_cast<size_t>(psChunk->iSeq)];
        psChunk->iEnd =
            (*pipe.panStart)[static_cast<size_t>(psChunk->iSeq) + 1];
        lock.unlock();
        ReadChunk(*psChunk, files.hDBF, files.hSHP);
        lock.lock();
        pipe.apsRead.push_back(psChunk);
        pipe.cvRead.notify_one();
    }
    pipe.nReadersLeft--;
    if (pipe.nReadersLeft == 0)
    {
        pipe.cvRead.notify_all();
    }
}

// A worker: formats read chunks, earliest first, until the readers are done
// and nothing is left to format.
static void RunWorker(Pipeline &pipe)
{
    std::vector<char> achValue(ValueRoom(*pipe.psLayer));
    std::unique_lock<std::mutex> lock(pipe.mutex);
    while (true)
    {
        pipe.cvRead.wait(lock,
                         [&pipe] {
                             return pipe.bStop || !pipe.apsRead.empty() ||
                                    pipe.nReadersLeft == 0;
                         });
        if (pipe.bStop || pipe.apsRead.empty())
        {
            break;
        }
        auto itEarliest = std::min_element(
            pipe.apsRead.begin(), pipe.apsRead.end(),
            [](const Chunk *a, const Chunk *b) { return a->iSeq < b->iSeq; });
        Chunk *psChunk = *itEarliest;
        pipe.apsRead.erase(itEarliest);
        lock.unlock();
        FormatChunk(*psChunk, *pipe.psLayer, achValue);
        lock.lock();
        pipe.apsFormatted[static_cast<size_t>(psChunk->iSeq) %
                          pipe.apsFormatted.size()] = psChunk;
        if (psChunk->iSeq == pipe.iNextWrite)
        {
            pipe.cvFormatted.notify_one();
        }
    }
}

// The writer, on the calling thread: writes the formatted chunks in order
// and gives each back to the readers; stops everything after a failed
// write.
static void RunWriter(Pipeline &pipe, DocWriter &doc, int &nUnreadable)
{
    std::unique_lock<std::mutex> lock(pipe.mutex);
    while (pipe.iNextWrite < pipe.nChunks)
    {
        const size_t iSlot =
            static_cast<size_t>(pipe.iNextWrite) % pipe.apsFormatted.size();
        pipe.cvFormatted.wait(lock,
                              [&pipe, iSlot] {
                                  return pipe.apsFormatted[iSlot] != nullptr ||
                                         pipe.bOutOfMemory;
                              });
        if (pipe.bOutOfMemory)
        {
            break;
        }
        Chunk *psChunk = pipe.apsFormatted[iSlot];
        pipe.apsFormatted[iSlot] = nullptr;
        lock.unlock();
        const bool bWritten = WriteChunk(doc, *psChunk, nUnreadable);
        TrimChunk(*psChunk);
        lock.lock();
        pipe.iNextWrite++;
        pipe.apsFree.push_back(psChunk);
        pipe.cvFree.notify_one();
        if (!bWritten)
        {
            pipe.bStop = true;
            pipe.cvFree.notify_all();
            pipe.cvRead.notify_all();
            break;
        }
    }
}

// Starts a thread running fnRun; false when the system has no thread or no
// memory to give, which leaves the run with fewer. A thread that runs out of
// memory stops them all.
static bool StartThread(std::vector<std::thread> &aoThreads, Pipeline &pipe,
                        const std::function<void()> &fnRun)
{
    try
    {
        aoThreads.emplace_back(
            [&pipe, fnRun]
            {
                try
                {
                    fnRun();
                }
                catch (const std::bad_alloc &)
                {
                    StopPipeline(pipe);
                }
            });
    }
    catch (const std::system_error &)
    {
        return false;
    }
    catch (const std::bad_alloc &)
    {
        return false;
    }
    return true;
}

int WriteRecords(DocWriter &doc, const Layer &layer, int nThreads)
{
    const std::vector<int> anStart = PlanChunks(layer);
    const int nChunks = static_cast<int>(anStart.size()) - 1;
    if (nThreads <= 1 || nChunks <= 1)
    {
        return WriteRecordsHere(doc, layer, anStart, 0, 0);
    }

    // Further readers, each with its own files, while their index copies
    // stay small.
    std::vector<ReaderFiles> asReaders = {{layer.hDBF, layer.hSHP, false}};
    const int nWantReaders =
        std::min(MAX_READERS, 1 + nThreads / WORKERS_PER_READER);
    const uint64_t nIndexBytes = 8 * static_cast<uint64_t>(layer.nRecords);
    while (static_cast<int>(asReaders.size()) < nWantReaders &&
           nIndexBytes * asReaders.size() <= MAX_EXTRA_INDEX_BYTES)
    {
        ReaderFiles files;
        if (!OpenReaderFiles(layer, files))
        {
            break;
        }
        asReaders.push_back(files);
    }
    const int nReaders = static_cast<int>(asReaders.size());

    Pipeline pipe;
    pipe.psLayer = &layer;
    pipe.panStart = &anStart;
    pipe.nChunks = nChunks;
    const int nInFlight = std::min(nChunks, nReaders + nThreads + SPARE_CHUNKS);
    std::vector<Chunk> asChunks(static_cast<size_t>(nInFlight));
    for (Chunk &chunk : asChunks)
    {
        InitChunk(chunk);
        pipe.apsFree.push_back(&chunk);
    }
    pipe.apsFormatted.assign(asChunks.size(), nullptr);
    pipe.iNextRead = 0;
    pipe.iNextWrite = 0;
    pipe.nReadersLeft = nReaders;
    pipe.bStop = false;
    pipe.bOutOfMemory = false;

    std::vector<std::thread> aoThreads;
    int nStarted = 0;
    for (const ReaderFiles &files : asReaders)
    {
        if (!StartThread(aoThreads, pipe,
                         [&pipe, files] { RunReader(pipe, files); }))
        {
            break;
        }
        nStarted++;
    }
    {
        // Readers that never started are not waited for.
        std::lock_guard<std::mutex> lock(pipe.mutex);
        pipe.nReadersLeft -= nReaders - nStarted;
    }
    int nWorkers = 0;
    while (nStarted > 0 && nWorkers < nThreads &&
           StartThread(aoThreads, pipe, [&pipe] { RunWorker(pipe); }))
    {
        nWorkers++;
    }

    int nUnreadable = 0;
    if (nStarted > 0 && nWorkers > 0)
    {
        try
        {
            RunWriter(pipe, doc, nUnreadable);
        }
        catch (const std::bad_alloc &)
        {
            StopPipeline(pipe);
        }
    }
    else
    {
        std::lock_guard<std::mutex> lock(pipe.mutex);
        pipe.bStop = true;
        pipe.cvFree.notify_all();
        pipe.cvRead.notify_all();
    }
    for (std::thread &oThread : aoThreads)
    {
        oThread.join();
    }
    for (ReaderFiles &files : asReaders)
    {
        if (files.bOwn)
        {
            DBFClose(files.hDBF);
            SHPClose(files.hSHP);
        }
    }
    for (Chunk &chunk : asChunks)
    {
        FreeDocWriter(chunk.text);
    }
    if (nStarted == 0 || nWorkers == 0)
    {
        // Nothing has been written yet: the calling thread does it all.
        return WriteRecordsHere(doc, layer, anStart, 0, 0);
    }
    if (pipe.bOutOfMemory)
    {
        // With the other threads and their chunks gone, the calling thread
        // goes on alone from the first chunk not written, as one thread
        // writes it; the run ends there if memory runs out again.
        asChunks.clear();
        return WriteRecordsHere(doc, layer, anStart,
                                static_cast<size_t>(pipe.iNextWrite),
                                nUnreadable);
    }
    return nUnreadable;
}
