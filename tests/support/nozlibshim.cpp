// Preloaded into a run by the tests: zlib has no memory for an inflating
// stream, as under a memory limit, while ISA-L and everything else have.

#include <zlib.h>

extern "C" int inflateInit2_(z_streamp, int, const char *, int)
{
    return Z_MEM_ERROR;
}

extern "C" int inflateCopy(z_streamp, z_streamp)
{
    return Z_MEM_ERROR;
}
