#ifndef LYRDUMP_TEMPFILE_H
#define LYRDUMP_TEMPFILE_H

#include <climits>
#include <cstddef>
#include <string>

// The temporary file the document is written to beside its target: made
// without a name where the file system can make one, so that not even a
// kill leaves it behind, or else under a name of its own, which is removed
// however the run ends before the rename: by exit() after a stop, or by a
// signal that ends it. Its path is kept in a fixed array, so that the
// signal handler reads it without allocating.

// The room for the temporary file's path, its final NUL included.
constexpr size_t TEMP_PATH_BYTES = PATH_MAX + 32;

// Removes the temporary file on every way out of the run that can be
// caught: exit() after a stop, and the signals that end it.
void RemoveTempFileOnExit();

// Opens a file without a name in osDir, which no ending of the run leaves
// behind; -1 where the file system cannot make one, or where it could not
// be given a name at the end.
int OpenUnnamedFile(const std::string &osDir);

// Makes the temporary file under a name of its own from osTemplate (a
// mkstemp template shorter than TEMP_PATH_BYTES), to be removed however
// the run ends; -1 when it cannot be made.
int OpenNamedFile(const std::string &osTemplate);

// Gives the file without a name open on fd a name of its own in osDir,
// to be removed as a named one is; false when none can be given.
bool NameUnnamedFile(int fd, const std::string &osDir);

// Renames the temporary file to osTarget, after which nothing removes it;
// false when the rename failed.
bool RenameTempFile(const std::string &osTarget);

// Removes the temporary file, if there still is one.
void RemoveTempFile();

#endif
