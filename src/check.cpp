#include "check.h"

#include "progress.h"

#include <cstdio>
#include <cstdlib>

// Stops the run with its message unless the condition holds.
void Check(int bCondition, const char *pszMessage)
{
    if (bCondition)
    {
        return;
    }
    BreakProgressLine();
    fputs(pszMessage, stderr);
    exit(-1);
}
