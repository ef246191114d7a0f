#include "record.h"

#include <gtest/gtest.h>
#include <shapefil.h>

namespace
{

// This shapelib release refuses part starts outside the vertices itself, so
// the clamp is reached only through an object built by hand.
TEST(RecordTest, FirstPartVerticesHoldsTheSecondStartWithinTheVertices)
{
    struct PartCase
    {
        const char *pszCase;
        int nParts;
        int iSecondStart;
        int nVertices;
        int nExpected;
    };
    const PartCase aCases[] = {
        {"no parts (a point or multipoint)", 0, 0, 4, 4},
        {"one part", 1, 0, 7, 7},
        {"second part inside", 2, 3, 7, 3},
        {"second part at the very end", 2, 7, 7, 7},
        {"second part past the end", 2, 9, 7, 7},
        {"second part far past the end", 3, 2000000000, 7, 7},
        {"second part negative", 2, -5, 7, 0},
        {"second part at 0", 2, 0, 7, 0},
    };
    for (const PartCase &c : aCases)
    {
        SCOPED_TRACE(c.pszCase);
        int anPartStart[3] = {0, c.iSecondStart, c.iSecondStart};
        SHPObject sShape = {};
        sShape.nSHPType = SHPT_ARC;
        sShape.nParts = c.nParts;
        sShape.panPartStart = anPartStart;
        sShape.nVertices = c.nVertices;
        EXPECT_EQ(c.nExpected, FirstPartVertices(&sShape));
    }
}

} // namespace
