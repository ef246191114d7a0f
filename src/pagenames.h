#ifndef LYRDUMP_PAGENAMES_H
#define LYRDUMP_PAGENAMES_H

#include <string>

// The names a code page goes by: as writers spell it in a .cpg or the user
// gives it, and as a table's language driver byte declares it, each with
// the page iconv reads for it.

// The key a name is looked up by: in upper case, without spaces, tabs or
// line ends.
std::string PageKey(const std::string &osName);

// The page iconv reads for the name whose key is osKey, as writers spell
// it; nullptr for a name the table does not hold.
const char *WriterPage(const std::string &osKey);

// The page the language driver byte nLdid declares; nullptr for a byte
// that declares none.
const char *LdidPage(int nLdid);

#endif
