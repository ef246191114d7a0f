#ifndef LYRDUMP_PIPELINE_H
#define LYRDUMP_PIPELINE_H

#include <shapefil.h>

// How many of the shape's vertices the document counts: its first part when
// it has several, else all of them. A second part starting outside the
// vertices is held within them.
int FirstPartVertices(const SHPObject *psShape);

#endif
