#ifndef LYRDUMP_MEMBERPATH_H
#define LYRDUMP_MEMBERPATH_H

#include <string>

// A member's name as an unpacker reads it: the path Info-ZIP's unzip
// writes the member to, below the folder it unpacks into. Two members of
// one path are one file unpacked, the later written over the earlier.
struct MemberPath
{
    // The name with every empty, "." and ".." folder left out: "./d.dbf",
    // "/d.dbf" and "//d.dbf" are d.dbf, "dir//d.dbf" and "dir/./d.dbf"
    // dir/d.dbf. A ".." is left out, not followed, so that no name climbs
    // out of the archive: "dir/../d.dbf" is dir/d.dbf and "../x.dbf" x.dbf.
    // The last part is kept as it is, so that a folder's entry ("dir/")
    // still ends in "/". Letter case and backslashes are kept.
    std::string osPath;
    // Whether a ".." was left out.
    bool bClimbed = false;
};

// The path of the member named osName.
MemberPath ReadMemberPath(const std::string &osName);

// Whether the two names are one file once unpacked.
bool IsSameMember(const std::string &osName, const std::string &osOther);

#endif
