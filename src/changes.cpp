#include "changes.h"

#include "readhooks.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>

// The files watched at once; a data set opens a handful. One more is
// judged without a watch.
constexpr int MAX_WATCHES = 64;

// One watched file: the kernel's watch, the open files that share it (a
// file opened twice has one watch), and the writes it has reported.
struct Watch
{
    int nWatch = -1;
    int nUsers = 0;
    uint64_t nWrites = 0;
};

// The watches, with the descriptor they are read from: made at the first
// open, -1 once it could not be made.
static std::mutex watchMutex;
static int fdWatches = -2;
static Watch asWatches[MAX_WATCHES];

// Takes in the writes reported so far. A queue that overflowed lost some:
// every watched file is then taken as written to. Called with the lock
// held.
static void ReadWatchEvents()
{
    alignas(inotify_event) char achEvents[4096];
    for (;;)
    {
        const ssize_t nRead = read(fdWatches, achEvents, sizeof(achEvents));
        if (nRead <= 0)
        {
            return;
        }
        for (ssize_t i = 0; i < nRead;)
        {
            inotify_event sEvent;
            memcpy(&sEvent, achEvents + i, sizeof(sEvent));
            i += static_cast<ssize_t>(sizeof(sEvent) + sEvent.len);
            for (Watch &watch : asWatches)
            {
                if (watch.nUsers > 0 && ((sEvent.mask & IN_Q_OVERFLOW) != 0 ||
                                         (watch.nWatch == sEvent.wd &&
                                          (sEvent.mask & IN_MODIFY) != 0)))
                {
                    watch.nWrites++;
                }
            }
        }
    }
}

// Watches the file open on fd for writes; its slot, or -1 where no watch
// can be had (no inotify, no /proc, the user's watch limit reached). Called
// with the lock held.
static int WatchFile(int fd)
{
    if (fdWatches == -2)
    {
        fdWatches = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    }
    if (fdWatches < 0)
    {
        return -1;
    }
    // By the descriptor, so that the watch is on the file that was opened,
    // whatever its name names now.
    const std::string osPath = "/proc/self/fd/" + std::to_string(fd);
    const int nWatch = inotify_add_watch(fdWatches, osPath.c_str(), IN_MODIFY);
    if (nWatch < 0)
    {
        return -1;
    }
    ReadWatchEvents();
    int iFree = -1;
    for (int i = 0; i < MAX_WATCHES; i++)
    {
        if (asWatches[i].nUsers > 0 && asWatches[i].nWatch == nWatch)
        {
            asWatches[i].nUsers++;
            return i;
        }
        if (asWatches[i].nUsers == 0 && iFree < 0)
        {
            iFree = i;
        }
    }
    if (iFree < 0)
    {
        inotify_rm_watch(fdWatches, nWatch);
        return -1;
    }
    asWatches[iFree].nWatch = nWatch;
    asWatches[iFree].nUsers = 1;
    asWatches[iFree].nWrites = 0;
    return iFree;
}

bool NoteOpenedFile(int fd, OpenedFile &sFile)
{
    sFile.fd = fd;
    if (fstat(fd, &sFile.sStat) != 0)
    {
        memset(&sFile.sStat, 0, sizeof(sFile.sStat));
        return false;
    }
    std::lock_guard<std::mutex> lock(watchMutex);
    sFile.iWatch = WatchFile(fd);
    sFile.nWritesBefore =
        sFile.iWatch < 0 ? 0 : asWatches[sFile.iWatch].nWrites;
    return true;
}

void ForgetOpenedFile(OpenedFile &sFile)
{
    if (sFile.iWatch < 0)
    {
        return;
    }
    std::lock_guard<std::mutex> lock(watchMutex);
    Watch &watch = asWatches[sFile.iWatch];
    if (--watch.nUsers == 0)
    {
        inotify_rm_watch(fdWatches, watch.nWatch);
    }
    sFile.iWatch = -1;
}

// Whether two times of a file's status differ.
static bool TimesDiffer(const struct timespec &sOne,
                        const struct timespec &sOther)
{
    return sOne.tv_sec != sOther.tv_sec || sOne.tv_nsec != sOther.tv_nsec;
}

bool FileChangedSince(const OpenedFile &sFile)
{
    struct stat sNow;
    if (fstat(sFile.fd, &sNow) != 0)
    {
        return false;
    }
    const struct stat &sThen = sFile.sStat;
    const bool bResized = sNow.st_size != sThen.st_size ||
                          TimesDiffer(sNow.st_mtim, sThen.st_mtim);
    if (sFile.iWatch >= 0)
    {
        std::lock_guard<std::mutex> lock(watchMutex);
        ReadWatchEvents();
        return bResized ||
               asWatches[sFile.iWatch].nWrites != sFile.nWritesBefore;
    }
    // A name moved or removed changes only the link count and the status
    // time: the bytes the run reads stay those it opened.
    const bool bRelinked = sNow.st_nlink != sThen.st_nlink;
    return bResized || (!bRelinked && TimesDiffer(sNow.st_ctim, sThen.st_ctim));
}

bool ViewFileChanged(SAFile file)
{
    return FileChangedSince(ViewOpenedFile(file));
}

std::string ChangedFileName(DBFHandle hDBF, SHPHandle hSHP,
                            const std::string &osArchive)
{
    for (SAFile file : {hDBF->fp, hSHP->fpSHP, hSHP->fpSHX})
    {
        if (file != nullptr && ViewFileChanged(file))
        {
            return osArchive.empty() ? ViewFileName(file) : osArchive;
        }
    }
    return std::string();
}
