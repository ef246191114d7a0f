#ifndef LYRDUMP_TOVALUE_H
#define LYRDUMP_TOVALUE_H

#include <string>

// The text PROJ is given for the value of --to, osTarget: the contents of
// the regular file it names, or else the value itself, made a system when
// it is a PROJ string. Stops the run when the file cannot be read or is
// over 1 MiB, and when the value is a bare number, a code without its
// authority.
std::string TargetText(const std::string &osTarget);

// Whether the value is a PROJ string that names an init file, as in
// "+init=epsg:4326", rather than a file's name.
bool NamesInitFile(const std::string &osTarget);

// For a value PROJ reads no system in: stops the run when the value reads
// as a file's name and no file bears it.
void CheckTargetFileThere(const std::string &osTarget);

#endif
