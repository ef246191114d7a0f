#ifndef LYRDUMP_BARESCAN_H
#define LYRDUMP_BARESCAN_H

#include "lambert.h"

#include <string>

// Reads a text with no projected description in it, a bare list of
// clauses, as lyrdump always has: every ["name",value] clause up to its
// first closing bracket, wherever it lies. A text that names no
// projection leaves the cone as it is.
ConeRead ReadBareClauses(const std::string &osText, LambertConic &sCone,
                         LambertForm &sForm);

#endif
