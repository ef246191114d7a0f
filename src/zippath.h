#ifndef LYRDUMP_ZIPPATH_H
#define LYRDUMP_ZIPPATH_H

#include "archive.h"

#include <string>
#include <vector>

// The base that the data set's files are named from. It is osBase, the
// argument osPath without its extension, whenever the table opens there or
// no part of the path is a zip archive (a .zip or .shz file); archive is
// then left closed. Otherwise the archive is opened into archive, for the
// caller to serve, and the base reads ARCHIVE/MEMBER: the member named
// after the archive in osPath (by the file it unpacks to), or the
// archive's one data set when nothing is. Stops the run when the archive
// is not a regular file or not a zip archive, when it holds no data set,
// or several and none is named, when the one named is not there, or when
// a file of the data set is there twice.
std::string FindDataSet(const std::string &osPath, const std::string &osBase,
                        Archive &archive);

// The archive's data sets, in directory order, by the files they unpack to
// (see MemberPath): each .shp or .SHP entry, once, except those under
// __MACOSX/ and those whose name starts with "._".
std::vector<std::string> ListDataSets(const Archive &archive);

#endif
