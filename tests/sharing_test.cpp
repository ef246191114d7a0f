#include "sharing.h"

#include <gtest/gtest.h>
#include <shapefil.h>

#include <cstddef>

namespace
{

// A member of the library's handle, where it lay when the copy of the
// handle was checked against shapelib 1.5.0 on a 64-bit build.
struct MemberAt
{
    const char *pszMember;
    size_t nOffset;
    size_t nChecked;
};

// The copy of a handle is only sound for the layout it was checked on: a
// member added, moved or grown may be a buffer the copy would share.
TEST(SharingTest, LibraryHandlesHaveTheLayoutTheCopyWasCheckedOn)
{
    if (sizeof(void *) != 8)
    {
        GTEST_SKIP() << "the layout was checked on a 64-bit build";
    }
    const MemberAt aMembers[] = {
        {"sizeof(SHPInfo)", sizeof(SHPInfo), 240},
        {"SHPInfo::fpSHP", offsetof(SHPInfo, fpSHP), 80},
        {"SHPInfo::fpSHX", offsetof(SHPInfo, fpSHX), 88},
        {"SHPInfo::nRecords", offsetof(SHPInfo, nRecords), 104},
        {"SHPInfo::panRecOffset", offsetof(SHPInfo, panRecOffset), 112},
        {"SHPInfo::panRecSize", offsetof(SHPInfo, panRecSize), 120},
        {"SHPInfo::pabyRec", offsetof(SHPInfo, pabyRec), 200},
        {"SHPInfo::nBufSize", offsetof(SHPInfo, nBufSize), 208},
        {"SHPInfo::bFastModeReadObject", offsetof(SHPInfo, bFastModeReadObject),
         212},
        {"SHPInfo::pabyObjectBuf", offsetof(SHPInfo, pabyObjectBuf), 216},
        {"SHPInfo::nObjectBufSize", offsetof(SHPInfo, nObjectBufSize), 224},
        {"SHPInfo::psCachedObject", offsetof(SHPInfo, psCachedObject), 232},
        {"sizeof(DBFInfo)", sizeof(DBFInfo), 224},
        {"DBFInfo::fp", offsetof(DBFInfo, fp), 80},
        {"DBFInfo::nRecordLength", offsetof(DBFInfo, nRecordLength), 92},
        {"DBFInfo::nCurrentRecord", offsetof(DBFInfo, nCurrentRecord), 144},
        {"DBFInfo::bCurrentRecordModified",
         offsetof(DBFInfo, bCurrentRecordModified), 148},
        {"DBFInfo::pszCurrentRecord", offsetof(DBFInfo, pszCurrentRecord), 152},
        {"DBFInfo::nWorkFieldLength", offsetof(DBFInfo, nWorkFieldLength), 160},
        {"DBFInfo::pszWorkField", offsetof(DBFInfo, pszWorkField), 168},
    };
    for (const MemberAt &m : aMembers)
    {
        SCOPED_TRACE(m.pszMember);
        EXPECT_EQ(m.nChecked, m.nOffset);
    }
}

} // namespace
