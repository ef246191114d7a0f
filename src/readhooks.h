#ifndef LYRDUMP_READHOOKS_H
#define LYRDUMP_READHOOKS_H

#include "changes.h"
#include "names.h"

#include <cstddef>
#include <cstdint>
#include <shapefil.h>
#include <string>

// Fills psHooks with read-only, buffered file access for shapelib: a file is
// opened only when it is a regular file, and nothing is ever written. The
// library's messages go to PassLibraryMessage.
void SetupReadHooks(SAHooks *psHooks);

// What the view's file, or for a member the archive it lies in, was when
// it was opened.
const OpenedFile &ViewOpenedFile(SAFile file);

// The name the library opened the view's file by ("" for one it did not
// open).
const char *ViewFileName(SAFile file);

// Drops what the view of the file has buffered, so that what follows is
// read from the file as it is now, and makes buffered reads stop at nEnd: a
// thread reading records up to there fetches nothing beyond them. Reads
// past nEnd still work.
void StartReadsUpTo(SAFile file, uint64_t nEnd);

// Opens, as a view of its own, the first of the file's two spellings after
// osBase that exists, as the library does, when it is a regular file or a
// member that can be read; nullptr otherwise. Closed with CloseView.
SAFile OpenEither(const std::string &osBase, const FileNames &file);

// A new view, at offset 0, of the file another view reads, for another
// thread; nullptr when out of memory.
SAFile ShareView(SAFile file);

// Closes a view; the last one closes the file.
void CloseView(SAFile file);

// Reads up to nBytes at nOffset of the view's file, past its buffer; the
// count read.
size_t ReadViewAt(SAFile file, void *pData, size_t nBytes, uint64_t nOffset);

// The most bytes the view's file is taken to hold: a file's real size when
// it was opened; for an archive's member, the size its directory claims.
uint64_t ViewSizeBound(SAFile file);

#endif
