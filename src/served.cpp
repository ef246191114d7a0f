#include "served.h"

#include "check.h"
#include "member.h"

// Set, and read, only on the thread that opens the data set and makes the
// checks after the walk: the walk's threads read members through the
// readers their files were opened with, never through this.
static Archive *psServedArchive = nullptr;

void ServeArchive(Archive *psArchive)
{
    psServedArchive = psArchive;
}

bool InServedArchive(const std::string &osName)
{
    return psServedArchive != nullptr &&
           osName.compare(0, psServedArchive->osPath.size() + 1,
                          psServedArchive->osPath + "/") == 0;
}

// The message that stops the run on a member whose bytes are not what the
// archive says they are.
static std::string DamagedMessage(const std::string &osName)
{
    return "Archive member is damaged: " + osName + "\n";
}

// The message that stops the run on a member whose bytes cannot be read;
// empty for one that can be.
static std::string UnreadableMemberMessage(const std::string &osName,
                                           const ArchiveEntry &entry)
{
    if (IsEncrypted(entry))
    {
        return "Encrypted archive member: " + osName + " (" +
               EncryptionName(entry.nEncryption) + ")\n";
    }
    if (!IsReadableMethod(entry))
    {
        return "Archive member compressed by a method that cannot be read: " +
               osName + " (" + MethodName(entry.nMethod) + ")\n";
    }
    if (!HasPlausibleSizes(entry))
    {
        return DamagedMessage(osName);
    }
    return std::string();
}

MemberReader *OpenServedMember(const std::string &osName,
                               std::string &osRefusal)
{
    osRefusal.clear();
    if (!InServedArchive(osName))
    {
        return nullptr;
    }
    const ArchiveEntry *psEntry = FindEntry(
        *psServedArchive, osName.substr(psServedArchive->osPath.size() + 1));
    if (psEntry == nullptr)
    {
        return nullptr;
    }
    osRefusal = UnreadableMemberMessage(osName, *psEntry);
    if (!osRefusal.empty())
    {
        return nullptr;
    }
    MemberReader *psMember = OpenMember(*psServedArchive, *psEntry);
    if (psMember == nullptr)
    {
        osRefusal = DamagedMessage(osName);
    }
    return psMember;
}

int ReadArchiveText(const std::string &osPath, const std::string &osUpper,
                    size_t nMax, std::string &osText)
{
    if (!InServedArchive(osPath))
    {
        return -1;
    }
    std::string osRefusal;
    std::string osName = osPath;
    MemberReader *psMember = OpenServedMember(osPath, osRefusal);
    if (psMember == nullptr && osRefusal.empty())
    {
        osName = osUpper;
        psMember = OpenServedMember(osUpper, osRefusal);
    }
    Check(osRefusal.empty(), osRefusal.c_str());
    if (psMember == nullptr)
    {
        return 0;
    }
    // A text cut short or changed would be read as another text: only one
    // that is whole, or too long to be read at all, is let through.
    const uint64_t nSize = psMember->nSize;
    const size_t nWant = nSize < nMax ? static_cast<size_t>(nSize) : nMax;
    osText.resize(nWant);
    osText.resize(ReadMember(*psMember, &osText[0], nWant, 0));
    const bool bWhole =
        osText.size() == nWant && (nSize > nMax || MemberIsWhole(*psMember));
    Check(bWhole, DamagedMessage(osName).c_str());
    return 1;
}

std::string DamagedMemberMessage()
{
    if (psServedArchive == nullptr)
    {
        return std::string();
    }
    for (size_t i = 0; i < psServedArchive->apoReaders.size(); i++)
    {
        MemberReader *psMember = psServedArchive->apoReaders[i].get();
        if (psMember != nullptr && !MemberIsWhole(*psMember))
        {
            return DamagedMessage(psServedArchive->osPath + "/" +
                                  psServedArchive->aoEntries[i].osPath);
        }
    }
    return std::string();
}
