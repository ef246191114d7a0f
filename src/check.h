#ifndef LYRDUMP_CHECK_H
#define LYRDUMP_CHECK_H

// Returns when bCondition is non-zero; otherwise writes pszMessage to
// standard error exactly as given and ends the process with status -1.
void Check(int bCondition, const char *pszMessage);

// As Check, and when standard error is a terminal, pszHint follows the
// message on a line of its own: what to do next, for a person. A script,
// whose standard error is a pipe or a file, sees the message alone, the
// same bytes as before.
void Check(int bCondition, const char *pszMessage, const char *pszHint);

// Writes pszHint and a line feed to standard error when it is a terminal,
// and nothing otherwise.
void WriteHint(const char *pszHint);

#endif
