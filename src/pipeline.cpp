#include "pipeline.h"

#include "attrvalue.h"
#include "datafiles.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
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
constexpr uint64_t CHUNK_SHAPE_BYTES = 128 * 1024;
constexpr uint64_t CHUNK_TABLE_BYTES = 128 * 1024;

// Chunks in flight beyond one for each reader and worker: room for a few to
// wait for the writer while a slower one before them is finished.
constexpr int SPARE_CHUNKS = 8;

// Readers of their own beyond the first: one for every this many workers,
// up to MAX_READERS in all, each with its own copy of the index.
constexpr int WORKERS_PER_READER = 4;
constexpr int MAX_READERS = 3;
// The index copies of the further readers stay within this many bytes.
constexpr uint64_t MAX_EXTRA_INDEX_BYTES = 32 * 1024 * 1024;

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
    // The kept vertices of all records, x then y.
    std::vector<double> adfXY;
    size_t nXY;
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

// Makes room for nMore values more in adfXY.
static double *GrowVertices(Chunk &chunk, size_t nMore)
{
    if (chunk.adfXY.size() - chunk.nXY < nMore)
    {
        chunk.adfXY.resize(std::max(chunk.nXY + nMore, 2 * chunk.adfXY.size()));
    }
    double *padf = chunk.adfXY.data() + chunk.nXY;
    chunk.nXY += nMore;
    return padf;
}

// Keeps what the document needs of one record's shape; false when it could
// not be read.
static bool KeepShape(Chunk &chunk, ChunkRecord &sRecord, SHPHandle hSHP,
                      int iRecord)
{
    SHPObject *psShape = SHPReadObject(hSHP, iRecord);
    if (psShape == nullptr)
    {
        return false;
    }
    if (!ShapeFitsRecord(hSHP, iRecord, psShape))
    {
        SHPDestroyObject(psShape);
        return false;
    }
    sRecord.nSHPType = psShape->nSHPType;
    const int nVertices = FirstPartVertices(psShape);
    const double *padfX = psShape->padfX;
    const double *padfY = psShape->padfY;
    if (psShape->nSHPType == SHPT_POLYGON)
    {
        sRecord.nVertices = nVertices;
        double *padfXY =
            GrowVertices(chunk, 2 * static_cast<size_t>(nVertices));
        for (int k = 0; k < nVertices; k++)
        {
            padfXY[2 * k] = padfX[k];
            padfXY[2 * k + 1] = padfY[k];
        }
    }
    else if (nVertices >= 2)
    {
        const int iLast = nVertices - 1;
        sRecord.nVertices = 2;
        double *padfXY = GrowVertices(chunk, 4);
        padfXY[0] = padfX[0];
        padfXY[1] = padfY[0];
        padfXY[2] = padfX[iLast];
        padfXY[3] = padfY[iLast];
    }
    SHPDestroyObject(psShape);
    return true;
}

// Reads the chunk's records with the given files: their table bytes, the
// vertices the document needs and the library's messages about each, in
// the order the records are read when nothing is held: table, then shape.
static void ReadChunk(Chunk &chunk, DBFHandle hDBF, SHPHandle hSHP)
{
    const size_t nRecordLength =
        static_cast<size_t>(std::max(0, hDBF->nRecordLength));
    const size_t nRecords = static_cast<size_t>(chunk.iEnd - chunk.iFirst);
    chunk.asRecords.resize(nRecords);
    if (chunk.achAttributes.size() < nRecords * nRecordLength)
    {
        chunk.achAttributes.resize(nRecords * nRecordLength);
    }
    chunk.nXY = 0;
    chunk.sMessages.nMessages = 0;
    chunk.sMessages.osText.clear();
    HoldLibraryMessages(&chunk.sMessages);
    for (size_t k = 0; k < nRecords; k++)
    {
        const int iRecord = chunk.iFirst + static_cast<int>(k);
        ChunkRecord &sRecord = chunk.asRecords[k];
        sRecord.nSHPType = SHPT_NULL;
        sRecord.nVertices = 0;
        const int nBefore = chunk.sMessages.nMessages;
        const char *pachRecord = DBFReadTuple(hDBF, iRecord);
        sRecord.bAttributes = pachRecord != nullptr;
        if (pachRecord != nullptr)
        {
            memcpy(chunk.achAttributes.data() + k * nRecordLength, pachRecord,
                   nRecordLength);
        }
        sRecord.bShape = KeepShape(chunk, sRecord, hSHP, iRecord);
        sRecord.nMessages = chunk.sMessages.nMessages - nBefore;
        sRecord.nMessageEnd = chunk.sMessages.osText.size();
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
static void WriteGeometry(DocWriter &doc, const ChunkRecord &sRecord,
                          const double *padfXY, const Projection &conv)
{
    if (sRecord.bShape && sRecord.nSHPType == SHPT_POLYGON)
    {
        WritePolygonOpening(doc);
        for (int k = 0; k < sRecord.nVertices; k++)
        {
            double dfX = padfXY[2 * k];
            double dfY = padfXY[2 * k + 1];
            conv.Convert(&dfX, &dfY);
            WritePair(doc, dfX, dfY, k + 1);
        }
        WritePolygonClosing(doc);
        return;
    }
    if (sRecord.bShape && sRecord.nVertices == 2)
    {
        double adf[4] = {padfXY[0], padfXY[1], padfXY[2], padfXY[3]};
        conv.Convert(&adf[0], &adf[1]);
        conv.Convert(&adf[2], &adf[3]);
        WriteEndPoints(doc, adf[0], adf[1], adf[2], adf[3]);
    }
    WriteEmptyRecordEnd(doc);
}

// Turns one record into its element's text; every thread that formats
// records calls this, so the bytes are the same on any of them.
static void WriteRecordText(DocWriter &doc, const Layer &layer,
                            const ChunkRecord &sRecord, const char *pachRecord,
                            const double *padfXY, std::vector<char> &achValue)
{
    WriteRecordOpening(doc);
    if (sRecord.bAttributes)
    {
        WriteAttributes(doc, layer.asFields, pachRecord, achValue);
    }
    WriteGeometry(doc, sRecord, padfXY, *layer.psConv);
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

// Turns the chunk's records into its text.
static void FormatChunk(Chunk &chunk, const Layer &layer,
                        std::vector<char> &achValue)
{
    const size_t nRecordLength =
        static_cast<size_t>(std::max(0, layer.hDBF->nRecordLength));
    ClearDocWriter(chunk.text);
    const double *padfXY = chunk.adfXY.data();
    for (size_t k = 0; k < chunk.asRecords.size(); k++)
    {
        const ChunkRecord &sRecord = chunk.asRecords[k];
        WriteRecordText(chunk.text, layer, sRecord,
                        chunk.achAttributes.data() + k * nRecordLength, padfXY,
                        achValue);
        padfXY += 2 * static_cast<size_t>(sRecord.nVertices);
    }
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
// record's own after the library's, then writes the chunk's text. False
// once a write has failed.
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
    }
    return !doc.bFailed;
}

// Starts an empty chunk.
static void InitChunk(Chunk &chunk)
{
    chunk.iSeq = 0;
    chunk.iFirst = 0;
    chunk.iEnd = 0;
    chunk.nXY = 0;
    chunk.sMessages.nMessages = 0;
    InitTextWriter(chunk.text);
}

// A chunk's buffers are kept from one use to the next, unless one huge
// record made them far larger than a chunk's bounds ask for.
static void TrimChunk(Chunk &chunk)
{
    if (chunk.adfXY.size() > 2 * CHUNK_SHAPE_BYTES / sizeof(double))
    {
        std::vector<double>().swap(chunk.adfXY);
    }
    if (chunk.text.nCapacity > 32 * (CHUNK_SHAPE_BYTES + CHUNK_TABLE_BYTES))
    {
        FreeDocWriter(chunk.text);
    }
}

// The whole walk on the calling thread: read, format and write each chunk.
static int WriteRecordsHere(DocWriter &doc, const Layer &layer,
                            const std::vector<int> &anStart)
{
    int nUnreadable = 0;
    Chunk chunk;
    InitChunk(chunk);
    std::vector<char> achValue(ValueRoom(layer));
    for (size_t iChunk = 0; iChunk + 1 < anStart.size(); iChunk++)
    {
        chunk.iFirst = anStart[iChunk];
        chunk.iEnd = anStart[iChunk + 1];
        ReadChunk(chunk, layer.hDBF, layer.hSHP);
        FormatChunk(chunk, layer, achValue);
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
};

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
static int RunWriter(Pipeline &pipe, DocWriter &doc)
{
    int nUnreadable = 0;
    std::unique_lock<std::mutex> lock(pipe.mutex);
    while (pipe.iNextWrite < pipe.nChunks)
    {
        const size_t iSlot =
            static_cast<size_t>(pipe.iNextWrite) % pipe.apsFormatted.size();
        pipe.cvFormatted.wait(lock, [&pipe, iSlot]
                              { return pipe.apsFormatted[iSlot] != nullptr; });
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
    return nUnreadable;
}

// Starts a thread running fnRun; false when the system has no thread to
// give, which leaves the run with fewer.
static bool StartThread(std::vector<std::thread> &aoThreads,
                        const std::function<void()> &fnRun)
{
    try
    {
        aoThreads.emplace_back(fnRun);
    }
    catch (const std::system_error &)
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
        return WriteRecordsHere(doc, layer, anStart);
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

    std::vector<std::thread> aoThreads;
    int nStarted = 0;
    for (const ReaderFiles &files : asReaders)
    {
        if (!StartThread(aoThreads, [&pipe, files] { RunReader(pipe, files); }))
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
           StartThread(aoThreads, [&pipe] { RunWorker(pipe); }))
    {
        nWorkers++;
    }

    int nUnreadable = 0;
    if (nStarted > 0 && nWorkers > 0)
    {
        nUnreadable = RunWriter(pipe, doc);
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
        return WriteRecordsHere(doc, layer, anStart);
    }
    return nUnreadable;
}
