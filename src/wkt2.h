#ifndef LYRDUMP_WKT2_H
#define LYRDUMP_WKT2_H

#include "lambert.h"
#include "wkt.h"

#include <cstddef>

// Reads WKT2 (ISO 19162) from its projected description iProjcrs: the
// conversion's method and parameters, each in its own unit, the axes'
// length unit, and the base system's prime meridian in its own angular
// unit. A method other than the Lambert conic conformal ones is another
// projection.
ConeRead ReadWkt2(const WktText &oWkt, size_t iProjcrs, LambertConic &sCone,
                  LambertForm &sForm);

#endif
