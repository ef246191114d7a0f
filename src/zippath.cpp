#include "zippath.h"

#include "check.h"
#include "names.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The data sets a message names before it only counts the rest.
constexpr size_t MAX_NAMED_DATA_SETS = 5;

// Whether the file opens, as the library's open of the table would.
static bool Opens(const std::string &osName)
{
    const int fd = open(osName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
    {
        return false;
    }
    close(fd);
    return true;
}

static bool EndsWithNoCase(const std::string &osText, size_t nEnd,
                           const char *pszTail)
{
    const std::string osTail = pszTail;
    if (nEnd < osTail.size())
    {
        return false;
    }
    for (size_t i = 0; i < osTail.size(); i++)
    {
        char ch = osText[nEnd - osTail.size() + i];
        if (ch >= 'A' && ch <= 'Z')
        {
            ch = static_cast<char>(ch - 'A' + 'a');
        }
        if (ch != osTail[i])
        {
            return false;
        }
    }
    return true;
}

// Where the first part of osPath that is an archive file ends: the length
// of the shortest leading run of whole names, ending in .zip or .shz, that
// is something other than a directory; npos when there is none. Stops the
// run when that something is not a regular file.
static size_t FindArchiveEnd(const std::string &osPath)
{
    for (size_t nEnd = 1; nEnd <= osPath.size(); nEnd++)
    {
        if ((nEnd < osPath.size() && osPath[nEnd] != '/') ||
            !(EndsWithNoCase(osPath, nEnd, ".zip") ||
              EndsWithNoCase(osPath, nEnd, ".shz")))
        {
            continue;
        }
        const std::string osArchive = osPath.substr(0, nEnd);
        struct stat sStat;
        if (stat(osArchive.c_str(), &sStat) != 0 || S_ISDIR(sStat.st_mode))
        {
            continue;
        }
        const std::string osMessage = "Not a regular file: " + osArchive + "\n";
        Check(S_ISREG(sStat.st_mode), osMessage.c_str());
        return nEnd;
    }
    return std::string::npos;
}

// Whether a name in the archive stands for no file of a data set: the
// resource copies that macOS adds.
static bool IsMacResourceName(const std::string &osName)
{
    if (osName.compare(0, 9, "__MACOSX/") == 0 ||
        osName.find("/__MACOSX/") != std::string::npos)
    {
        return true;
    }
    const size_t iSlash = osName.rfind('/');
    const size_t iStart = iSlash == std::string::npos ? 0 : iSlash + 1;
    return osName.compare(iStart, 2, "._") == 0;
}

std::vector<std::string> ListDataSets(const Archive &archive)
{
    std::vector<std::string> aosNames;
    // A name the archive holds twice is one data set, refused later.
    for (const ArchiveEntry &entry : archive.aoEntries)
    {
        const std::string &osName = entry.osName;
        const size_t nLength = osName.size();
        const bool bShapes = nLength > 4 && HasExtension(osName, SHAPES_FILE);
        if (bShapes && osName[nLength - 5] != '/' &&
            !IsMacResourceName(osName) &&
            std::find(aosNames.begin(), aosNames.end(), osName) ==
                aosNames.end())
        {
            aosNames.push_back(osName);
        }
    }
    return aosNames;
}

// The one data set of the archive, by its member name without extension;
// stops the run when there is none or more than one.
static std::string OnlyDataSet(const Archive &archive)
{
    const std::vector<std::string> aosNames = ListDataSets(archive);
    const std::string osNoneMessage =
        "No data set in the archive: " + archive.osPath + "\n";
    Check(!aosNames.empty(), osNoneMessage.c_str());
    if (aosNames.size() > 1)
    {
        std::string osList;
        for (size_t i = 0; i < aosNames.size() && i < MAX_NAMED_DATA_SETS; i++)
        {
            osList += (i == 0 ? "" : ", ") + aosNames[i];
        }
        if (aosNames.size() > MAX_NAMED_DATA_SETS)
        {
            osList += " and " +
                      std::to_string(aosNames.size() - MAX_NAMED_DATA_SETS) +
                      " more";
        }
        const std::string osMessage =
            "Several data sets in the archive: " + archive.osPath + " holds " +
            osList + "; name one, as in " + archive.osPath + "/" + aosNames[0] +
            "\n";
        Check(0, osMessage.c_str());
    }
    return aosNames[0].substr(0, aosNames[0].size() - 4);
}

// Stops the run when the archive holds any of the files of the data set
// at osMemberBase more than once: which one is meant cannot be told.
static void CheckNamedOnce(const Archive &archive,
                           const std::string &osMemberBase)
{
    for (const FileNames &file : DATA_SET_FILES)
    {
        for (const char *pszExtension : {file.pszLower, file.pszUpper})
        {
            const std::string osName = osMemberBase + pszExtension;
            size_t nCount = 0;
            for (const ArchiveEntry &entry : archive.aoEntries)
            {
                nCount += entry.osName == osName ? 1 : 0;
            }
            const std::string osMessage =
                "Archive member named more than once: " + archive.osPath + "/" +
                osName + "\n";
            Check(nCount <= 1, osMessage.c_str());
        }
    }
}

std::string FindDataSet(const std::string &osPath, const std::string &osBase,
                        Archive &archive)
{
    CloseArchive(archive);
    if (Opens(osBase + TABLE_FILE.pszLower) ||
        Opens(osBase + TABLE_FILE.pszUpper))
    {
        return osBase;
    }
    const size_t nArchiveEnd = FindArchiveEnd(osPath);
    if (nArchiveEnd == std::string::npos)
    {
        return osBase;
    }
    const std::string osArchive = osPath.substr(0, nArchiveEnd);
    const int fd = open(osArchive.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat sStat;
    const bool bRegular =
        fd >= 0 && fstat(fd, &sStat) == 0 && S_ISREG(sStat.st_mode);
    const std::string osNotZip = "Not a zip archive: " + osArchive + "\n";
    if (!bRegular)
    {
        // Replaced between the look and the open.
        if (fd >= 0)
        {
            close(fd);
        }
        const std::string osMessage = "Not a regular file: " + osArchive + "\n";
        Check(fd < 0, osMessage.c_str());
        Check(0, osNotZip.c_str());
    }
    Check(OpenArchive(archive, osArchive, fd), osNotZip.c_str());

    // The member's path inside the archive, after the slashes that follow
    // the archive's name.
    size_t iInner = nArchiveEnd;
    while (iInner < osPath.size() && osPath[iInner] == '/')
    {
        iInner++;
    }
    std::string osMemberBase;
    if (iInner == osPath.size())
    {
        osMemberBase = OnlyDataSet(archive);
    }
    else
    {
        const std::string osInner = osPath.substr(iInner);
        const size_t iDot = osInner.rfind('.');
        Check(iDot != std::string::npos, "File name doesnt have an extention");
        osMemberBase = osInner.substr(0, iDot);
    }
    CheckNamedOnce(archive, osMemberBase);
    return osArchive + "/" + osMemberBase;
}
