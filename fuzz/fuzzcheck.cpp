#include "fuzzcheck.h"
#include "check.h"
#include "progress.h"

#include <cstdio>

// Stops the run with its message unless the condition holds: the message goes
// out as the program's own Check writes it, and the stop is thrown rather than
// ending the process, so that one fuzzing process can run the program again.
void Check(int bCondition, const char *pszMessage)
{
    if (bCondition)
    {
        return;
    }
    BreakProgressLine();
    fputs(pszMessage, stderr);
    throw CheckStop{-1};
}

// As Check; the fuzzer's standard error is no terminal, so the hint is never
// written there, as the program would not write it either.
void Check(int bCondition, const char *pszMessage, const char *pszHint)
{
    (void)pszHint;
    Check(bCondition, pszMessage);
}

void WriteHint(const char *pszHint)
{
    (void)pszHint;
}
