#include "progress.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <unistd.h>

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
// the run, and so may the signal handler.
static std::atomic<bool> bMarksOnLine{false};

// The signals a user ends a run with, from the terminal or by kill, after
// which the line of marks is ended; and what each did before.
static const int anUserSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
static struct sigaction asBefore[sizeof(anUserSignals) / sizeof(int)];
static bool bHandlersSet = false;

// Ends the line of marks on the way out, then lets the signal do what it
// did before: end the run, or first remove --output's temporary file. The
// line feed is written only when it cannot block, as on a full pipe.
static void EndLineOnSignal(int nSignal)
{
    const int nErrno = errno;
    if (bMarksOnLine.load())
    {
        struct pollfd sPoll = {STDERR_FILENO, POLLOUT, 0};
        if (poll(&sPoll, 1, 0) == 1 && (sPoll.revents & POLLOUT) != 0 &&
            write(STDERR_FILENO, "\n", 1) == 1)
        {
            bMarksOnLine = false;
        }
    }
    for (size_t i = 0; i < sizeof(anUserSignals) / sizeof(int); i++)
    {
        if (anUserSignals[i] == nSignal)
        {
            sigaction(nSignal, &asBefore[i], nullptr);
        }
    }
    errno = nErrno;
    raise(nSignal);
}

// Ends the line on the user's signals, unless they are ignored.
static void EndLineOnUserSignals()
{
    if (bHandlersSet)
    {
        return;
    }
    bHandlersSet = true;
    for (size_t i = 0; i < sizeof(anUserSignals) / sizeof(int); i++)
    {
        if (sigaction(anUserSignals[i], nullptr, &asBefore[i]) != 0 ||
            asBefore[i].sa_handler == SIG_IGN)
        {
            continue;
        }
        struct sigaction sNew;
        memset(&sNew, 0, sizeof(sNew));
        sNew.sa_handler = EndLineOnSignal;
        sigemptyset(&sNew.sa_mask);
        sigaction(anUserSignals[i], &sNew, nullptr);
    }
}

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
    EndLineOnUserSignals();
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
