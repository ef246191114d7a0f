// Preloaded into a run by the tests: no file can be watched, as when the
// user's limit of inotify watches is reached.

#include <cerrno>
#include <sys/inotify.h>

int inotify_add_watch(int, const char *, uint32_t)
{
    errno = ENOSPC;
    return -1;
}
