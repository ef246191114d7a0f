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
