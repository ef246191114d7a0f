#ifndef LYRDUMP_CHECK_H
#define LYRDUMP_CHECK_H

// Returns when bCondition is non-zero; otherwise writes pszMessage to
// standard error exactly as given and ends the process with status -1.
void Check(int bCondition, const char *pszMessage);

#endif
