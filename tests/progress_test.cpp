// The progress line's marks, against the records written, for documents
// of any size an int can count.

#include "progress.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// The marks the line shows for nWritten of nRecords records, short of the
// end, with the line started afresh.
std::string MarksAfter(int nRecords, int nWritten)
{
    testing::internal::CaptureStderr();
    StartProgress(nRecords);
    NoteRecordsWritten(nWritten);
    const std::string osLine = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    FinishProgress();
    testing::internal::GetCapturedStderr();
    return osLine;
}

} // namespace

// 60 million records: the product of the count and the marks outgrows an
// int, which must not stop the line or send it back.
TEST(ProgressTest, MarksFollowTheRecordsOfAHugeDocument)
{
    constexpr int RECORDS = 60000000;
    const struct
    {
        int nWritten;
        const char *pszLine;
    } aCases[] = {
        {0, "0"},
        {RECORDS / 40 - 1, "0"},
        {RECORDS / 40, "0."},
        {RECORDS / 2, "0...10...20...30...40...50"},
        {58000000, "0...10...20...30...40...50...60...70...80...90.."},
        {RECORDS - 1, "0...10...20...30...40...50...60...70...80...90..."},
        // The last mark waits for the end of the document.
        {RECORDS, "0...10...20...30...40...50...60...70...80...90..."},
    };
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(c.nWritten);
        EXPECT_EQ(c.pszLine, MarksAfter(RECORDS, c.nWritten));
    }

    testing::internal::CaptureStderr();
    StartProgress(RECORDS);
    for (int nWritten = 0; nWritten <= RECORDS; nWritten += 1000000)
    {
        NoteRecordsWritten(nWritten);
    }
    FinishProgress();
    EXPECT_EQ("0...10...20...30...40...50...60...70...80...90...100 - done.\n",
              testing::internal::GetCapturedStderr());
}
