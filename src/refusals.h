#ifndef LYRDUMP_REFUSALS_H
#define LYRDUMP_REFUSALS_H

#include <string>

// The files refused while the data set's files are opened: once one is
// recorded, no other file is opened and the library's own complaint about
// the failed open is not passed on. A code page file is only a hint, and is
// never recorded.

// Forgets what was refused before.
void ClearOpenRefusals();

// Records that pszFilename, which the library asked for, exists but is not
// a regular file; only the first such name is kept.
void RefuseNotRegular(const char *pszFilename);

// Records the message osRefusal about the member of the served archive
// that pszFilename names, which cannot be read.
void RefuseMember(const char *pszFilename, const std::string &osRefusal);

// Whether any file has been refused.
bool AnyOpenRefused();

// Stops the run when a file the library asked for exists but is not a
// regular file: the first of a table's, shape file's or index's two
// spellings that exists is the one judged. Made after each open.
void CheckOpenedFiles();

#endif
