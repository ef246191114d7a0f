// Preloaded into a run by the tests: every other read, pread and pread64 a
// thread makes fails with EINTR before it is made, as when a signal comes
// in, so that every read loop must try again.

#include <cerrno>
#include <dlfcn.h>
#include <sys/types.h>
#include <unistd.h>

namespace
{

thread_local unsigned nCalls = 0;

// Whether this call is one that fails.
bool Interrupted()
{
    if (nCalls++ % 2 == 0)
    {
        errno = EINTR;
        return true;
    }
    return false;
}

template <typename F> F Next(const char *pszName)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, pszName));
}

} // namespace

extern "C" ssize_t read(int fd, void *pBuf, size_t nBytes)
{
    static const auto pfnRead = Next<ssize_t (*)(int, void *, size_t)>("read");
    return Interrupted() ? -1 : pfnRead(fd, pBuf, nBytes);
}

extern "C" ssize_t pread(int fd, void *pBuf, size_t nBytes, off_t nOffset)
{
    static const auto pfnPread =
        Next<ssize_t (*)(int, void *, size_t, off_t)>("pread");
    return Interrupted() ? -1 : pfnPread(fd, pBuf, nBytes, nOffset);
}

extern "C" ssize_t pread64(int fd, void *pBuf, size_t nBytes, off64_t nOffset)
{
    static const auto pfnPread =
        Next<ssize_t (*)(int, void *, size_t, off64_t)>("pread64");
    return Interrupted() ? -1 : pfnPread(fd, pBuf, nBytes, nOffset);
}
