#ifndef LYRDUMP_CHUNK_H
#define LYRDUMP_CHUNK_H

#include "layerdoc.h"
#include "libmessages.h"
#include "record.h"

#include <cstdint>
#include <shapefil.h>
#include <vector>

// The data set as the record walk reads it: its open files, its fields and
// its projection.
struct Layer
{
    DBFHandle hDBF;
    SHPHandle hSHP;
    int nRecords;
    std::vector<FieldInfo> asFields;
    const Projection *psConv;
    // PROJ's operation under --exact or --to; else nullptr.
    const ExactConversion *psExact;
    // The run's text under --text; else nullptr.
    const TextSetup *psText = nullptr;
};

// The handles one thread reads records through: the layer's own, or a share
// of them (see ShareTable and ShareShapeFile).
struct RecordFiles
{
    DBFHandle hDBF;
    SHPHandle hSHP;
    // Whether each chunk reads the files afresh, and only its own bytes: so
    // for threads that take chunks apart. The one-thread walk reads on
    // from one chunk into the next.
    bool bChunkReads;
};

// Where each chunk starts, and the end of the last: a chunk takes records
// until it reaches its bounds, by the sizes the index gives.
std::vector<int> PlanChunks(const Layer &layer);

// The bytes of the shape file the record takes, as the index gives them.
uint64_t RecordShapeBytes(const Layer &layer, int iRecord);

// What became of one record of a chunk.
struct ChunkRecord
{
    bool bAttributes;
    bool bShape;
    // The library's messages while the record was read, and where the text
    // of those kept ends in the chunk's.
    int nMessages;
    size_t nMessageEnd;
};

// A run of consecutive records, read and formatted on one thread and
// written in order.
struct Chunk
{
    int iSeq;
    int iFirst;
    int iEnd;
    // Whether it is one huge record, which the writer reads and formats
    // straight to the document when its turn comes: its text is never held,
    // so that one huge ring costs the library's object and the document's
    // buffer, on any number of threads.
    bool bHuge;
    // How many of its records are in its text so far.
    size_t nFormatted;
    std::vector<ChunkRecord> asRecords;
    HeldMessages sMessages;
    DocWriter text;
};

// An empty chunk whose text collects in memory.
void InitChunk(Chunk &chunk);

// Makes the chunk of records iFirst to iEnd ready to format: nothing read
// yet, the library's messages on this thread held for it, and the files'
// views reading afresh, only as far as its records.
void StartChunk(Chunk &chunk, const Layer &layer, const RecordFiles &files,
                int iFirst, int iEnd);

// Reads the chunk's next record and appends its text.
void FormatNextRecord(Chunk &chunk, const RecordFiles &files,
                      RecordFormat &format);

// Ends the chunk's reading: the library's messages print again.
void EndChunk(Chunk &chunk);

// Reads and formats all of the chunk's records at once: StartChunk, each
// record, EndChunk. A huge record is left to WriteChunk.
void FormatChunk(Chunk &chunk, const Layer &layer, const RecordFiles &files,
                 RecordFormat &format, int iFirst, int iEnd);

// About how many bytes of text records iFirst to iEnd make as a chunk,
// from their sizes in the index and the fields' widths (0 for a huge
// record, which the writer formats); real values of extreme size can take
// more.
uint64_t ChunkTextEstimate(const Layer &layer, int iFirst, int iEnd);

// The bytes the library holds while it reads the record and gives back
// after it (FormatNextRecord); 0 for a shape small enough to keep them.
uint64_t RecordReadBytes(const Layer &layer, int iRecord);

// Prints the messages about the chunk's records in record order, each
// record's own after the library's, then writes the chunk's text and moves
// the progress line on. A huge record is read and formatted here, straight
// to doc, with files and format. False once a write has failed.
bool WriteChunk(DocWriter &doc, Chunk &chunk, const RecordFiles &files,
                RecordFormat &format, int &nUnreadable);

// Empties a written chunk's text, and gives back its buffer when a huge run
// of records made it far larger than chunks are; returns the bytes given
// back.
size_t TrimChunk(Chunk &chunk);

#endif
