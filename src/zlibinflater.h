#ifndef LYRDUMP_ZLIBINFLATER_H
#define LYRDUMP_ZLIBINFLATER_H

#include "inflater.h"

#include <cstddef>

// Starts zlib's stream of raw deflate data, or puts it back where the
// restart point was; false when there is no memory for it.
bool StartZlib(InflateStream &stream, const RestartPoint *psPoint);

// Inflates the stream's input into nRoom bytes at pabyOut with zlib.
InflateStep InflateZlib(InflateStream &stream, unsigned char *pabyOut,
                        size_t nRoom);

// Keeps a copy of zlib's stream in the restart point; false when it
// cannot.
bool KeepZlibState(const InflateStream &stream, RestartPoint &point);

// Ends zlib's stream in the inflating stream or the restart point.
void EndZlib(z_stream &sStream);

#endif
