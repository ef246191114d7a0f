#include "zippath.h"

#include "check.h"
#include "memberpath.h"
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
    // A file the archive holds twice, under one name or two that unpack to
    // it, is one data set, refused later.
    for (const ArchiveEntry &entry : archive.aoEntries)
    {
        const std::string &osName = entry.osPath;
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

// The archive's data sets as a message lists them: "ARCHIVE holds a.shp,
// b.shp; name one, as in ARCHIVE/b.shp", the first five named and the rest
// counted, with osExample as the one to name.
static std::string DataSetList(const Archive &archive,
                               const std::vector<std::string> &aosNames,
                               const std::string &osExample)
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
    return archive.osPath + " holds " + osList + "; name one, as in " +
           archive.osPath + "/" + osExample;
}

// The one data set of the archive, by its member name without extension;
// stops the run when there is none or more than one.
static std::string OnlyDataSet(const Archive &archive)
{
    const std::vector<std::string> aosNames = ListDataSets(archive);
    const std::string osNoneMessage =
        "No data set in the archive: " + archive.osPath + "\n";
    Check(!aosNames.empty(), osNoneMessage.c_str());
    const std::string osSeveralMessage =
        "Several data sets in the archive: " +
        DataSetList(archive, aosNames, aosNames[0]) + "\n";
    Check(aosNames.size() == 1, osSeveralMessage.c_str());
    return aosNames[0].substr(0, aosNames[0].size() - 4);
}

// Whether the two texts are the same but for the letter case of ASCII
// letters.
static bool IsSameNoCase(const std::string &osText, const std::string &osOther)
{
    return osText.size() == osOther.size() &&
           EndsWithNoCase(osText, osText.size(), osOther.c_str());
}

// The last part of a member's path, after its folders.
static std::string LastPart(const std::string &osPath)
{
    return osPath.substr(osPath.rfind('/') + 1);
}

// The data set a user who named osMemberBase most likely meant: one whose
// name differs only in letter case, else one of the same name in another
// folder (in any case), else the first.
static const std::string &
LikelyDataSet(const std::vector<std::string> &aosNames,
              const std::string &osMemberBase)
{
    for (const std::string &osName : aosNames)
    {
        if (IsSameNoCase(osName.substr(0, osName.size() - 4), osMemberBase))
        {
            return osName;
        }
    }
    for (const std::string &osName : aosNames)
    {
        if (IsSameNoCase(LastPart(osName.substr(0, osName.size() - 4)),
                         LastPart(osMemberBase)))
        {
            return osName;
        }
    }
    return aosNames[0];
}

// Stops the run when the path osInner, named inside the archive, is no
// data set of it: neither its table nor its shapes is there, in either
// spelling, at the base that the path names as unpacked. A path that
// climbs ("..") names none. The message lists the data sets there are.
static void CheckDataSetNamed(const Archive &archive,
                              const std::string &osInner,
                              const MemberPath &base)
{
    bool bThere = false;
    for (const FileNames &file : {TABLE_FILE, SHAPES_FILE})
    {
        for (const char *pszExtension : {file.pszLower, file.pszUpper})
        {
            if (FindEntry(archive, base.osPath + pszExtension) != nullptr)
            {
                bThere = true;
            }
        }
    }
    if (bThere && !base.bClimbed)
    {
        return;
    }
    const std::vector<std::string> aosNames = ListDataSets(archive);
    std::string osNoSuchMessage =
        "No such data set in the archive: " + archive.osPath + "/" + osInner;
    if (!aosNames.empty())
    {
        osNoSuchMessage +=
            "; " + DataSetList(archive, aosNames,
                               LikelyDataSet(aosNames, base.osPath));
    }
    osNoSuchMessage += "\n";
    Check(0, osNoSuchMessage.c_str());
}

// Stops the run when the archive holds any of the files of the data set
// at osMemberBase more than once, under one name or under two that unpack
// to it: which one is meant cannot be told.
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
                nCount += entry.osPath == osName ? 1 : 0;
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
        const MemberPath base = ReadMemberPath(osInner.substr(0, iDot));
        CheckDataSetNamed(archive, osInner, base);
        osMemberBase = base.osPath;
    }
    CheckNamedOnce(archive, osMemberBase);
    return osArchive + "/" + osMemberBase;
}
