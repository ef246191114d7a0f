#ifndef LYRDUMP_PIPELINE_H
#define LYRDUMP_PIPELINE_H

#include "chunk.h"
#include "layerdoc.h"

// Writes the element of every record, in record order, to doc. With one
// thread the calling thread does everything; with more, nThreads threads
// each read and format chunks of records through their own handles on the
// layer's files, and the calling thread writes them. What is held in
// memory meanwhile stays within a fixed budget. Every message about a
// record is printed with that record's chunk, in record order. Stops after
// the chunk whose write fails. Returns how many of the records written
// could not be read in full.
int WriteRecords(DocWriter &doc, const Layer &layer, int nThreads);

#endif
