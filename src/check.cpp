#include "check.h"

#include "progress.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// Stops the run with its message unless the condition holds.
void Check(int bCondition, const char *pszMessage)
{
    Check(bCondition, pszMessage, nullptr);
}

// Stops the run with its message, and on a terminal its hint, unless the
// condition holds.
void Check(int bCondition, const char *pszMessage, const char *pszHint)
{
    if (bCondition)
    {
        return;
    }
    BreakProgressLine();
    fputs(pszMessage, stderr);
    if (pszHint != nullptr && isatty(STDERR_FILENO))
    {
        // Some of the format's messages end without a line feed.
        const size_t nLength = strlen(pszMessage);
        if (nLength > 0 && pszMessage[nLength - 1] != '\n')
        {
            fputc('\n', stderr);
        }
        WriteHint(pszHint);
    }
    exit(-1);
}

void WriteHint(const char *pszHint)
{
    if (isatty(STDERR_FILENO))
    {
        fprintf(stderr, "%s\n", pszHint);
    }
}
