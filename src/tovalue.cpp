#include "tovalue.h"

#include "check.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

// A --to file is read whole up to this size, as a .prj is.
constexpr size_t TARGET_MAX_BYTES = 1024 * 1024;

// Whether osTarget names a regular file, which --to then reads.
static bool IsRegularFile(const std::string &osTarget)
{
    struct stat sStat;
    return stat(osTarget.c_str(), &sStat) == 0 && S_ISREG(sStat.st_mode);
}

// Whether the --to value is digits alone: a code without its authority.
static bool IsBareNumber(const std::string &osTarget)
{
    return !osTarget.empty() &&
           osTarget.find_first_not_of("0123456789") == std::string::npos;
}

// Whether the --to value reads as the name of a file that is not there: it
// holds a slash (not the " / " of a system's name, as in "NAD83 / UTM zone
// 18N") or ends in an extension such as ".wkt", it holds none of the
// characters of a description, a PROJ string or an authority's code, and
// no file of that name exists.
static bool NamesMissingFile(const std::string &osTarget)
{
    if (osTarget.find_first_of("[]{}()=:\"") != std::string::npos)
    {
        return false;
    }
    bool bPath = false;
    for (size_t i = osTarget.find('/'); i != std::string::npos;
         i = osTarget.find('/', i + 1))
    {
        bPath = bPath || i == 0 || i + 1 == osTarget.size() ||
                osTarget[i - 1] != ' ' || osTarget[i + 1] != ' ';
    }
    const size_t iDot = osTarget.rfind('.');
    const std::string osExtension =
        iDot == std::string::npos ? "" : osTarget.substr(iDot + 1);
    const char *const pszAlnum = "abcdefghijklmnopqrstuvwxyz"
                                 "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    bPath = bPath ||
            (!osExtension.empty() && osExtension.size() <= 5 &&
             osExtension.find_first_not_of(pszAlnum) == std::string::npos &&
             osExtension.find_first_not_of("0123456789") != std::string::npos);
    struct stat sStat;
    return bPath && stat(osTarget.c_str(), &sStat) != 0 &&
           (errno == ENOENT || errno == ENOTDIR);
}

std::string TargetText(const std::string &osTarget)
{
    if (IsRegularFile(osTarget))
    {
        FILE *fp = fopen(osTarget.c_str(), "rb");
        std::string osText(TARGET_MAX_BYTES + 1, '\0');
        const size_t nRead =
            fp == nullptr ? 0 : fread(&osText[0], 1, osText.size(), fp);
        if (fp != nullptr)
        {
            fclose(fp);
        }
        const std::string osUnread = "Failed to read " + osTarget + "\n";
        Check(fp != nullptr, osUnread.c_str());
        const std::string osLarge = osTarget + " is too large\n";
        Check(nRead <= TARGET_MAX_BYTES, osLarge.c_str());
        osText.resize(nRead);
        return osText;
    }
    // PROJ takes digits alone for a name, and finds a system whose name
    // holds them ("84" finds one): a user who types them means a code.
    const std::string osBare =
        "--to takes a code with its authority: EPSG:" + osTarget + ", not " +
        osTarget + "\n";
    Check(!IsBareNumber(osTarget), osBare.c_str());
    // "+proj=longlat +datum=WGS84" alone is an operation to PROJ, but as
    // the system to convert to it can only mean the system.
    if ((osTarget.compare(0, 1, "+") == 0 ||
         osTarget.compare(0, 5, "proj=") == 0) &&
        osTarget.find("type=crs") == std::string::npos)
    {
        return osTarget + " +type=crs";
    }
    return osTarget;
}

bool NamesInitFile(const std::string &osTarget)
{
    return osTarget.find("+init=") != std::string::npos &&
           !IsRegularFile(osTarget);
}

void CheckTargetFileThere(const std::string &osTarget)
{
    const std::string osNoFile = "No such file: " + osTarget + "\n";
    Check(IsRegularFile(osTarget) || !NamesMissingFile(osTarget),
          osNoFile.c_str());
}
