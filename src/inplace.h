#ifndef LYRDUMP_INPLACE_H
#define LYRDUMP_INPLACE_H

#include <cstdio>
#include <string>
#include <sys/stat.h>

// A target of --output that a rename may not replace, rewritten in place
// instead: whether the rename is allowed, the file the document is made in
// meanwhile, and the copy over the target once the document is whole.

// Whether a file made in osDir may be renamed over the target there (nullptr
// for none): in a sticky directory only the target's owner, the
// directory's owner, or one who may act as any owner may replace it.
// Whether the directory may be written at all, the attempt to make the
// file says.
bool MayReplaceTarget(const std::string &osDir, const struct stat *psTarget);

// Opens the target for writing, without cutting it, so that it stays as it
// is until the document is whole: when it is still the regular file sTarget
// describes; -1 otherwise.
int OpenTargetInPlace(const std::string &osTargetPath,
                      const struct stat &sTarget);

// The temporary directory: $TMPDIR, else /tmp.
std::string TemporaryDirectory();

// Opens a file for reading and writing in osDir that no ending of the run
// leaves behind: made without a name, or else named and removed at once,
// with signals held between the two; -1 when none can be made.
int OpenScratchFile(const std::string &osDir);

// Copies the document from its file over the target, from the start, and
// cuts the target to its length; false when any of it failed. Room for it
// is taken first where the file system can, so that a full disk fails
// before the target is touched; signals are held during the copy, so that
// none leaves the target half written.
bool CopyOverTarget(FILE *fp, int fdTarget);

#endif
