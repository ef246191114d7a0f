#include "memberpath.h"

MemberPath ReadMemberPath(const std::string &osName)
{
    MemberPath path;
    size_t iStart = 0;
    for (size_t iSlash = osName.find('/'); iSlash != std::string::npos;
         iSlash = osName.find('/', iStart))
    {
        const std::string osPart = osName.substr(iStart, iSlash - iStart);
        iStart = iSlash + 1;
        if (osPart == "..")
        {
            path.bClimbed = true;
        }
        else if (!osPart.empty() && osPart != ".")
        {
            path.osPath += osPart + "/";
        }
    }
    path.osPath += osName.substr(iStart);
    return path;
}

bool IsSameMember(const std::string &osName, const std::string &osOther)
{
    return ReadMemberPath(osName).osPath == ReadMemberPath(osOther).osPath;
}
