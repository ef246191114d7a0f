#include "refusals.h"

#include "check.h"
#include "names.h"

// The first name the library asked for that exists but is not a regular
// file.
static std::string osRefusedName;

// The message about the first member of the served archive the library
// asked for that cannot be read.
static std::string osRefusedMember;

// Whether the name is a code page file's, in either spelling.
static bool IsCodePageName(const char *pszFilename)
{
    return HasExtension(pszFilename, CODE_PAGE_FILE);
}

void ClearOpenRefusals()
{
    osRefusedName.clear();
    osRefusedMember.clear();
}

void RefuseNotRegular(const char *pszFilename)
{
    if (!IsCodePageName(pszFilename))
    {
        osRefusedName = pszFilename;
    }
}

void RefuseMember(const char *pszFilename, const std::string &osRefusal)
{
    if (!IsCodePageName(pszFilename))
    {
        osRefusedMember = osRefusal;
    }
}

bool AnyOpenRefused()
{
    return !osRefusedName.empty() || !osRefusedMember.empty();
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
