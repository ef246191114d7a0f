#include "refusals.h"

#include "check.h"
#include "names.h"

#include <atomic>

// The refusals are recorded, checked and cleared on the thread that opens
// the data set's files; only whether there is one is read on any thread, by
// the library's message hook.

// The first name the library asked for that exists but is not a regular
// file.
static std::string osRefusedName;

// The message about the first member of the served archive the library
// asked for that cannot be read.
static std::string osRefusedMember;

// Whether either of the two is set.
static std::atomic<bool> bAnyRefused{false};

// Whether the name is a code page file's, in either spelling.
static bool IsCodePageName(const char *pszFilename)
{
    return HasExtension(pszFilename, CODE_PAGE_FILE);
}

void ClearOpenRefusals()
{
    osRefusedName.clear();
    osRefusedMember.clear();
    bAnyRefused = false;
}

void RefuseNotRegular(const char *pszFilename)
{
    if (!IsCodePageName(pszFilename))
    {
        osRefusedName = pszFilename;
        bAnyRefused = true;
    }
}

void RefuseMember(const char *pszFilename, const std::string &osRefusal)
{
    if (!IsCodePageName(pszFilename))
    {
        osRefusedMember = osRefusal;
        bAnyRefused = true;
    }
}

bool AnyOpenRefused()
{
    return bAnyRefused;
}

void CheckOpenedFiles()
{
    if (!osRefusedName.empty())
    {
        const std::string osMessage =
            "Not a regular file: " + osRefusedName + "\n";
        Check(0, osMessage.c_str());
    }
    Check(osRefusedMember.empty(), osRefusedMember.c_str());
}
