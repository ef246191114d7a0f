#ifndef LYRDUMP_ISALINFLATER_H
#define LYRDUMP_ISALINFLATER_H

#include "inflater.h"

#include <cstddef>
#include <cstdint>

// The CRC-32 of nBytes at paby, going on from nCrc, with ISA-L's, some six
// times zlib's speed here: the check is made while a deflated member's
// readers wait for its stream.
uint32_t IsalCrc32(uint32_t nCrc, const unsigned char *paby, size_t nBytes);

// Starts ISA-L's stream of raw deflate data, or puts it back where the
// restart point was; false when there is no memory for it.
bool StartIsal(InflateStream &stream, const RestartPoint *psPoint);

// Inflates the stream's input into nRoom bytes at pabyOut with ISA-L. On a
// fault it gives nothing.
InflateStep InflateIsal(InflateStream &stream, unsigned char *pabyOut,
                        size_t nRoom);

// Keeps ISA-L's state of the stream in the restart point; false when it
// cannot.
bool KeepIsalState(const InflateStream &stream, RestartPoint &point);

#endif
