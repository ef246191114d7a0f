#include "datacheck.h"

#include "check.h"
#include "readhooks.h"

#include <cstdint>

static uint32_t BigEndian32(const unsigned char *paby)
{
    return (static_cast<uint32_t>(paby[0]) << 24) |
           (static_cast<uint32_t>(paby[1]) << 16) |
           (static_cast<uint32_t>(paby[2]) << 8) | paby[3];
}

void CheckIndexCount(const std::string &osBase)
{
    SAFile psIndex = OpenEither(osBase, INDEX_FILE);
    SAFile psShapes = OpenEither(osBase, SHAPES_FILE);
    unsigned char abyHeader[100];
    bool bPlausible = true;
    // Files that are missing, not regular or too short to have a header are
    // left to the library, which refuses them with the usual message.
    if (psIndex != nullptr && psShapes != nullptr &&
        ViewSizeBound(psShapes) >= 100 &&
        ReadViewAt(psIndex, abyHeader, sizeof(abyHeader), 0) ==
            sizeof(abyHeader))
    {
        // The library derives the count from the index header's length, with
        // its top bit masked.
        const uint64_t nIndexBytes =
            2 * uint64_t{BigEndian32(abyHeader + 24) & 0x7FFFFFFF};
        const uint64_t nRecords =
            nIndexBytes > 100 ? (nIndexBytes - 100) / 8 : 0;
        // An index too short for its own count is left to the library: it
        // sizes its arrays by the count, but its read of the entries comes
        // back short, and it refuses the index before it fills them. A
        // record takes at least its 8-byte header and its shape type.
        const bool bIndexHolds = 100 + 8 * nRecords <= ViewSizeBound(psIndex);
        bPlausible =
            !bIndexHolds || nRecords * 12 <= ViewSizeBound(psShapes) - 100;
    }
    for (SAFile psFile : {psIndex, psShapes})
    {
        if (psFile != nullptr)
        {
            CloseView(psFile);
        }
    }
    Check(bPlausible,
          "SHX file lists more records than the SHP file can hold\n");
}

void CheckTableSize(DBFHandle hDBF)
{
    const uint64_t nSize = ViewSizeBound(hDBF->fp);
    // The end-of-file byte after the last record is optional.
    const uint64_t nNeeded = static_cast<uint64_t>(hDBF->nHeaderLength) +
                             static_cast<uint64_t>(hDBF->nRecords) *
                                 static_cast<uint64_t>(hDBF->nRecordLength);
    Check(nNeeded <= nSize, "DBF file is shorter than its header says\n");
}

void CheckIndexTotal(SHPHandle hSHP)
{
    const uint64_t nSize = ViewSizeBound(hSHP->fpSHP);
    uint64_t nTotal = 0;
    for (int i = 0; i < hSHP->nRecords; i++)
    {
        nTotal += hSHP->panRecSize[i];
    }
    // Entry lengths that wrongly count the record header still pass.
    Check(nSize >= 100 && nTotal <= nSize - 100,
          "SHX file entries add up to more than the SHP file holds\n");
}

// The bytes a shape's counts imply in its record, up to its last x and y.
// The library reads no counts for a type it does not parse, so its record
// needs only the type.
static uint64_t ImpliedBytes(const SHPObject *psShape)
{
    const uint64_t nParts = static_cast<uint64_t>(psShape->nParts);
    const uint64_t nVertices = static_cast<uint64_t>(psShape->nVertices);
    switch (psShape->nSHPType)
    {
    case SHPT_POINT:
    case SHPT_POINTZ:
    case SHPT_POINTM:
        return 4 + 16 * nVertices;
    case SHPT_MULTIPOINT:
    case SHPT_MULTIPOINTZ:
    case SHPT_MULTIPOINTM:
        return 40 + 16 * nVertices;
    case SHPT_MULTIPATCH:
        return 44 + 8 * nParts + 16 * nVertices;
    case SHPT_ARC:
    case SHPT_ARCZ:
    case SHPT_ARCM:
    case SHPT_POLYGON:
    case SHPT_POLYGONZ:
    case SHPT_POLYGONM:
        return 44 + 4 * nParts + 16 * nVertices;
    default:
        return 4;
    }
}

bool ShapeFitsRecord(SHPHandle hSHP, int iShape, const SHPObject *psShape)
{
    if (psShape->nParts < 0 || psShape->nVertices < 0)
    {
        return false;
    }
    const uint64_t nSize = ViewSizeBound(hSHP->fpSHP);
    const uint64_t nOffset = hSHP->panRecOffset[iShape];
    if (nOffset + 8 > nSize)
    {
        return false;
    }
    // The record holds what the index says, what the file has and what lies
    // before the next record, whichever is least. The length in the
    // record's own header is not used: the library ignores it, and writers
    // get it wrong.
    uint64_t nContent = hSHP->panRecSize[iShape];
    if (nSize - nOffset - 8 < nContent)
    {
        nContent = nSize - nOffset - 8;
    }
    if (iShape + 1 < hSHP->nRecords)
    {
        const uint64_t nNext = hSHP->panRecOffset[iShape + 1];
        if (nNext > nOffset)
        {
            const uint64_t nBefore =
                nNext >= nOffset + 8 ? nNext - nOffset - 8 : 0;
            nContent = nBefore < nContent ? nBefore : nContent;
        }
    }
    return ImpliedBytes(psShape) <= nContent;
}
