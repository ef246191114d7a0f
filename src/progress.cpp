#include "progress.h"

#include <atomic>
#include <cstdio>
#include <string>

// Marks on the whole line, the last one "100".
constexpr int PROGRESS_MARKS = 40;

// The line's state, touched only by the thread that writes the document.
// The records of the document; 0 until the line is started.
static int nProgressRecords = 0;
static bool bProgressStarted = false;
// The marks printed so far.
static int nMarksShown = 0;
// Whether marks stand on the last line of standard error: any thread may
// end the line, as Check does before its message on whichever thread stops
// the run.
static std::atomic<bool> bMarksOnLine{false};

// Prints the marks after those shown, up to nMarks.
static void ShowMarks(int nMarks)
{
    std::string osMarks;
    for (; nMarksShown < nMarks; nMarksShown++)
    {
        const int iMark = nMarksShown + 1;
        osMarks += iMark % 4 == 0 ? std::to_string(iMark / 4 * 10) : ".";
    }
    if (!osMarks.empty())
    {
        fputs(osMarks.c_str(), stderr);
        bMarksOnLine = true;
    }
}

void StartProgress(int nRecords)
{
    nProgressRecords = nRecords;
    bProgressStarted = true;
    nMarksShown = 0;
    fputs("0", stderr);
    bMarksOnLine = true;
}

void NoteRecordsWritten(int nWritten)
{
    if (!bProgressStarted || nProgressRecords <= 0)
    {
        return;
    }
    // In 64 bits: the product outgrows an int on a few million records.
    const long long nMarks =
        static_cast<long long>(nWritten) * PROGRESS_MARKS / nProgressRecords;
    // The last mark waits for the end of the document.
    ShowMarks(static_cast<int>(nMarks < PROGRESS_MARKS ? nMarks
                                                       : PROGRESS_MARKS - 1));
}

void FinishProgress()
{
    if (!bProgressStarted)
    {
        return;
    }
    ShowMarks(PROGRESS_MARKS);
    fputs(" - done.\n", stderr);
    bProgressStarted = false;
    bMarksOnLine = false;
}

void BreakProgressLine()
{
    if (bMarksOnLine.exchange(false))
    {
        fputs("\n", stderr);
    }
}
