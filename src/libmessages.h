#ifndef LYRDUMP_LIBMESSAGES_H
#define LYRDUMP_LIBMESSAGES_H

#include <shapefil.h>
#include <string>
#include <string_view>

// Starts the run's count of the library's messages afresh.
void ResetLibraryMessages();

// The library's message hook: passes the message to standard error up to a
// limit, then only counts it; holds it while messages are held.
void PassLibraryMessage(const char *pszMessage);

// How many of the library's messages were held back.
int HeldLibraryMessages();

// The library's messages that came while some records were read: how many,
// and the text of the first few, each ended by a NUL. Only those can be
// among the first messages of the run, which are the ones printed.
struct HeldMessages
{
    int nMessages;
    std::string osText;
};

// While psHeld is set, the library's messages on the calling thread are
// counted and kept there instead of being printed; nullptr prints again.
void HoldLibraryMessages(HeldMessages *psHeld);

// Passes on nMessages held messages whose first texts are sText, in the
// order of the records they came from: as when they are printed at once,
// the run's first few are printed and the others only counted.
void PassLibraryMessages(int nMessages, std::string_view sText);

// SHPReadObject, but a failed allocation of the library's, or of a held
// message's since messages were held, throws std::bad_alloc once the library
// has returned, instead of passing as an unreadable shape.
SHPObject *ReadLibraryShape(SHPHandle hSHP, int iShape);

#endif
