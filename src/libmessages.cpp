#include "libmessages.h"

#include "progress.h"
#include "refusals.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

// The library's messages that pass through before the rest are only counted.
constexpr int MAX_LIBRARY_MESSAGES = 5;

// Counted on whichever thread passes a message on.
static std::atomic<int> nLibraryMessages{0};

// Where the messages of the calling thread are held, if anywhere.
static thread_local HeldMessages *psHeldMessages = nullptr;

// Whether, since messages were last held or let through on the calling
// thread, the library said it could not allocate what it needed, or one of
// its messages could not be kept.
static thread_local bool bLibraryOutOfMemory = false;

// Whether the calling thread is in ReadLibraryShape.
static thread_local bool bReadingShape = false;

// Writes the library's message on a missing index without its advice to
// set SHAPE_RESTORE_SHX, a setting this program does not offer; false for
// any other message.
static bool WriteMissingIndex(const char *pszMessage)
{
    const char *pszAdvice = strstr(pszMessage, "SHAPE_RESTORE_SHX");
    if (pszAdvice == nullptr)
    {
        return false;
    }
    // The file names run from after the opening words to the end of the
    // sentence before the advice.
    const char *pszNames = pszMessage;
    const char *const pszOpening = "Unable to open ";
    if (strncmp(pszNames, pszOpening, strlen(pszOpening)) == 0)
    {
        pszNames += strlen(pszOpening);
    }
    const char *pszEnd = pszNames;
    for (const char *psz = pszNames; psz + 1 < pszAdvice; psz++)
    {
        if (psz[0] == '.' && psz[1] == ' ')
        {
            pszEnd = psz;
        }
    }
    fprintf(stderr, "Missing index file: %.*s\n",
            static_cast<int>(pszEnd - pszNames), pszNames);
    return true;
}

// A broken file can make the library complain once per record and field;
// the first few messages say enough.
void PassLibraryMessage(const char *pszMessage)
{
    // While a shape is read, the run stops on it with a message of its own.
    const char *const pszNoMemory = "Not enough memory";
    if (strncmp(pszMessage, pszNoMemory, strlen(pszNoMemory)) == 0 &&
        bReadingShape)
    {
        bLibraryOutOfMemory = true;
        return;
    }
    if (AnyOpenRefused())
    {
        return;
    }
    if (psHeldMessages != nullptr)
    {
        if (psHeldMessages->nMessages < MAX_LIBRARY_MESSAGES)
        {
            // A NUL ends each: it is the one byte no message holds. Nothing
            // may be thrown through the library, which would be left half
            // way through its read.
            try
            {
                psHeldMessages->osText += pszMessage;
                psHeldMessages->osText += '\0';
            }
            catch (const std::bad_alloc &)
            {
                bLibraryOutOfMemory = true;
            }
        }
        psHeldMessages->nMessages++;
        return;
    }
    if (++nLibraryMessages <= MAX_LIBRARY_MESSAGES)
    {
        BreakProgressLine();
        if (!WriteMissingIndex(pszMessage))
        {
            fprintf(stderr, "%s\n", pszMessage);
        }
    }
}

void ResetLibraryMessages()
{
    nLibraryMessages = 0;
}

int HeldLibraryMessages()
{
    return nLibraryMessages > MAX_LIBRARY_MESSAGES
               ? nLibraryMessages - MAX_LIBRARY_MESSAGES
               : 0;
}

void HoldLibraryMessages(HeldMessages *psHeld)
{
    psHeldMessages = psHeld;
    bLibraryOutOfMemory = false;
}

void PassLibraryMessages(int nMessages, std::string_view sText)
{
    for (int i = 0; i < nMessages; i++)
    {
        const int nPassed = ++nLibraryMessages;
        const size_t iEnd = sText.find('\0');
        if (nPassed <= MAX_LIBRARY_MESSAGES && iEnd != std::string_view::npos)
        {
            BreakProgressLine();
            fprintf(stderr, "%s\n", sText.data());
        }
        sText.remove_prefix(iEnd == std::string_view::npos ? sText.size()
                                                           : iEnd + 1);
    }
}

SHPObject *ReadLibraryShape(SHPHandle hSHP, int iShape)
{
    bReadingShape = true;
    SHPObject *psShape = SHPReadObject(hSHP, iShape);
    bReadingShape = false;
    if (bLibraryOutOfMemory)
    {
        bLibraryOutOfMemory = false;
        if (psShape != nullptr)
        {
            SHPDestroyObject(psShape);
        }
        throw std::bad_alloc();
    }
    return psShape;
}
