#include "pipeline.h"

int FirstPartVertices(const SHPObject *psShape)
{
    const int nVertices = psShape->nVertices;
    if (psShape->nParts <= 1)
    {
        return nVertices;
    }
    const int iSecond = psShape->panPartStart[1];
    return iSecond < 0 ? 0 : (iSecond < nVertices ? iSecond : nVertices);
}
