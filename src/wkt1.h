#ifndef LYRDUMP_WKT1_H
#define LYRDUMP_WKT1_H

#include "lambert.h"
#include "wkt.h"

#include <cstddef>
#include <string>

// Sets the cone's parameter named by osText[iName, iName + nName), one of
// WKT1's names in any letter case, to dfValue (angles in units of dfAngle
// radians); any other name sets nothing.
void SetWkt1Parameter(const std::string &osText, size_t iName, size_t nName,
                      double dfValue, double dfAngle, LambertConic &sCone,
                      LambertForm &sForm);

// Reads WKT1, as ESRI and OGC write it, from its projected description
// iProjcs: the description's own PROJECTION, PARAMETER and UNIT clauses,
// and its geographic part's own UNIT and PRIMEM. Names of the descriptions
// decide nothing. One that names no projection leaves the cone as it is.
ConeRead ReadWkt1(const WktText &oWkt, size_t iProjcs, LambertConic &sCone,
                  LambertForm &sForm);

#endif
