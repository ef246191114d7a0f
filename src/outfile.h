#ifndef LYRDUMP_OUTFILE_H
#define LYRDUMP_OUTFILE_H

#include <cstdio>
#include <string>
#include <sys/types.h>

// The document as a file that is replaced whole or not at all: it is
// written to a temporary file beside the target, which takes the target's
// name only once the document is complete. However the run ends before
// that, by a stop, a failed write or a signal that ends it, the temporary
// file is removed and the target is left as it was; a kill that cannot be
// caught leaves the target as it was, and a temporary file that had a name
// behind. The target is replaced by a rename: a new file, so that a target
// with other hard links is split from them. Where the rename is not
// allowed (a directory the run may not write, or a sticky one where the
// target is another user's) but the target itself may be written, the
// document is made in a temporary file of the temporary directory ($TMPDIR,
// else /tmp) instead and copied over the target once it is complete: the
// target is then rewritten in place, and keeps its links, owner and mode.

// The document's file while it is written: the temporary file's stream,
// and the target as it was given and as the file it names.
struct OutputFile
{
    FILE *fp = nullptr;
    std::string osName;
    std::string osTargetPath;
    // Whether the temporary file has no name until it is complete.
    bool bUnnamed = false;
    // The mode the document's file takes.
    mode_t nMode = 0;
    // The target, open for writing, when the document is copied over it in
    // place; -1 when it replaces the target by a rename.
    int fdInPlace = -1;
};

// How the temporary file is made: without a name where the file system
// can make one, so that not even a kill leaves it behind, or else with a
// name beside the target, removed however else the run ends.
enum class TempFile
{
    UNNAMED_IF_ABLE,
    NAMED
};

// Makes the temporary file beside the file osTarget names (its links
// followed, whether or not that file exists), or in the temporary
// directory where it could not take the target's name, and returns it.
// Stops the run when the target is a directory or some other file that is
// not a regular file, or when it cannot be written, nor replaced by a file
// made beside it. The document's file takes the target's mode, and its
// owner and group as far as the run may give them.
OutputFile OpenOutputFile(const std::string &osTarget,
                          TempFile eTemp = TempFile::UNNAMED_IF_ABLE);

// Stops the run when the target is one of the files of the data set named
// by osBase (the path without its extension), under any name, or bears one
// of the names the data set is read by in either spelling: the document
// must never replace or hide what it is made from.
void CheckOutputIsNoInput(const OutputFile &out, const std::string &osBase);

// Stops the run, as above, when the target is the file osFile (an archive
// the data set is read from), under any name; nothing for an empty name.
void CheckOutputIsNotFile(const OutputFile &out, const std::string &osFile);

// Ends the document's file: flushes, syncs and closes the temporary file
// and, when bWhole, renames it over the target (or copies it over the
// target, which is cut to the document's length). False when bWhole is false
// or any of it failed; the temporary file is then removed.
bool CloseOutputFile(OutputFile &out, bool bWhole);

#endif
