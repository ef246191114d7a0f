#ifndef LYRDUMP_MEMORY_H
#define LYRDUMP_MEMORY_H

// Keeps room for the stop on a failed allocation: a reserve, given back at
// the first failure so that the failure can be thrown and reported; and,
// where even that room cannot be had (an address-space limit so tight that
// the reserve could not be made, nor the runtime's own), the run still
// stops with "Out of memory" and status -1 instead of aborting. Called
// first in main().
void KeepRoomForOutOfMemory();

#endif
