#include "served.h"

#include "check.h"
#include "member.h"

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
    return OpenMember(*psServedArchive, *psEntry);
}

int ReadArchiveText(const std::string &osPath, const std::string &osUpper,
                    size_t nMax, std::string &osText)
{
    if (!InServedArchive(osPath))
    {
        return -1;
    }
    std::string osRefusal;
    MemberReader *psMember = OpenServedMember(osPath, osRefusal);
    if (psMember == nullptr && osRefusal.empty())
    {
        psMember = OpenServedMember(osUpper, osRefusal);
    }
    Check(osRefusal.empty(), osRefusal.c_str());
    if (psMember == nullptr)
    {
        return 0;
    }
    const uint64_t nSize = psMember->nSize;
    osText.resize(nSize < nMax ? static_cast<size_t>(nSize) : nMax);
    osText.resize(ReadMember(*psMember, &osText[0], osText.size(), 0));
    return 1;
}
