#ifndef LYRDUMP_SERVED_H
#define LYRDUMP_SERVED_H

#include "archive.h"

#include <cstddef>
#include <string>

// Serves the archive's members to the data set's readers from now on: a
// name that reads ARCHIVE/MEMBER stands for the member. nullptr stops.
void ServeArchive(Archive *psArchive);

// Whether osName lies inside the served archive, member or not.
bool InServedArchive(const std::string &osName);

// The reader of the member osName names in the served archive; nullptr
// when there is no such member, or when it cannot be read: then
// osRefusal holds the message that names it (encrypted, or compressed by
// another method than deflate), and is left empty otherwise.
MemberReader *OpenServedMember(const std::string &osName,
                               std::string &osRefusal);

// The message that ends the run on the first member the run has opened
// whose bytes, read whole, do not match the directory's CRC-32 and size;
// empty when every one does. Made once every other read is done.
std::string DamagedMemberMessage();

// Reads the member that osPath (or else osUpper, its other spelling) names
// in the served archive into osText, up to nMax bytes: 1 when it is read,
// 0 when there is no such member, -1 when osPath lies outside the archive.
// Stops the run on a member that cannot be read, or not whole.
int ReadArchiveText(const std::string &osPath, const std::string &osUpper,
                    size_t nMax, std::string &osText);

#endif
