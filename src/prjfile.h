#ifndef LYRDUMP_PRJFILE_H
#define LYRDUMP_PRJFILE_H

#include <string>

// Reads the whole description osPath names (a name ending in ".prj", tried
// also with ".PRJ"), from the served archive when osPath lies in it, into
// osText; false when there is none to read. Anything but a regular file is
// none, so its points pass through. Stops the run on one too large, or one
// that cannot be read to its end.
bool ReadProjectionFile(const std::string &osPath, std::string &osText);

#endif
