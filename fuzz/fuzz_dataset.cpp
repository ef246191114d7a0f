// libFuzzer target: each input is a data set (see fuzzinput.h), or a zip
// archive holding one, written to a directory of this process's own and
// converted by the program's main, run in-process, four times: on one thread
// and on LYRDUMP_FUZZ_THREADS (4), then both again. A stop through Check is
// caught here, after the program's locals have been unwound. The four runs must
// give the same status, document and messages; when they do not, the input is a
// finding.
#include "fuzzcheck.h"
#include "fuzzinput.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

int LyrdumpMain(int argc, char **argv);

static std::string osDir;
static std::string osStem;
// What the program is given: the data set's .shp, or the archive.
static std::string osRunPath;

// Where each run's document and messages are caught; the process's own
// standard error gets the first run's messages.
static int fdCaughtOut = -1;
static int fdCaughtErr = -1;
static bool bShowDocument = false;

// The place for this process's directory: $LYRDUMP_FUZZ_DIR, else the
// memory-backed /dev/shm, else $TMPDIR, else /tmp.
static std::string WorkBase()
{
    const char *pszBase = getenv("LYRDUMP_FUZZ_DIR");
    if (pszBase != nullptr && pszBase[0] != '\0')
    {
        return pszBase;
    }
    if (access("/dev/shm", W_OK) == 0)
    {
        return "/dev/shm";
    }
    pszBase = getenv("TMPDIR");
    if (pszBase != nullptr && pszBase[0] != '\0')
    {
        return pszBase;
    }
    return "/tmp";
}

static void RemoveWorkDir()
{
    for (const char *pszExt : DATASET_EXTENSIONS)
    {
        unlink((osStem + pszExt).c_str());
    }
    unlink((osStem + ".zip").c_str());
    rmdir(osDir.c_str());
}

// Replaces the file with the given bytes, or removes it when it is absent.
static void PutFile(const std::string &osPath, const uint8_t *pabyData,
                    const FilePart &sPart)
{
    if (!sPart.bPresent)
    {
        unlink(osPath.c_str());
        return;
    }
    const int fd = open(osPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
    {
        perror(osPath.c_str());
        abort();
    }
    size_t nDone = 0;
    while (nDone < sPart.nLength)
    {
        const ssize_t nPut =
            write(fd, pabyData + sPart.nOffset + nDone, sPart.nLength - nDone);
        if (nPut <= 0)
        {
            perror(osPath.c_str());
            abort();
        }
        nDone += static_cast<size_t>(nPut);
    }
    close(fd);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    std::string osTemplate = WorkBase() + "/lyrdump-fuzz-XXXXXX";
    if (mkdtemp(&osTemplate[0]) == nullptr)
    {
        perror(osTemplate.c_str());
        abort();
    }
    osDir = osTemplate;
    osStem = osDir + "/in";
    atexit(RemoveWorkDir);

    // The document is compared, not shown; LYRDUMP_FUZZ_STDOUT shows the
    // first run's, to see what an input gives. The messages of the first run
    // go to standard error, which -close_fd_mask=2 silences.
    bShowDocument = getenv("LYRDUMP_FUZZ_STDOUT") != nullptr;
    fdCaughtOut = memfd_create("lyrdump-fuzz-stdout", MFD_CLOEXEC);
    fdCaughtErr = memfd_create("lyrdump-fuzz-stderr", MFD_CLOEXEC);
    if (fdCaughtOut < 0 || fdCaughtErr < 0)
    {
        perror("lyrdump-fuzz");
        abort();
    }
    return 0;
}

// Everything written to a catching file since it was last emptied, which it
// is again.
static std::string TakeCaught(int fd)
{
    std::string osBytes;
    char achBuf[65536];
    off_t nAt = 0;
    ssize_t nGot = 0;
    while ((nGot = pread(fd, achBuf, sizeof(achBuf), nAt)) > 0)
    {
        osBytes.append(achBuf, static_cast<size_t>(nGot));
        nAt += nGot;
    }
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0)
    {
        perror("lyrdump-fuzz");
        abort();
    }
    return osBytes;
}

// What one conversion left behind.
struct RunOutput
{
    int nStatus;
    std::string osStdout;
    std::string osStderr;
};

// A stream over a new descriptor of the catching file fd.
static FILE *CatchingStream(int fd)
{
    FILE *fp = fdopen(dup(fd), "w");
    if (fp == nullptr)
    {
        perror("lyrdump-fuzz");
        abort();
    }
    return fp;
}

// Converts the data set on the given number of threads. The program writes
// through stdout and stderr, which point at the catching files meanwhile;
// the descriptors 1 and 2 stay where they were, so that a report of
// libFuzzer's or a sanitizer's is never caught with the program's messages.
static RunOutput RunOnce(const char *pszThreads)
{
    std::string osArg = osRunPath;
    std::string osThreads = pszThreads;
    char achName[] = "lyrdump";
    char achOption[] = "--threads";
    char *apszArgv[] = {achName, achOption, &osThreads[0], &osArg[0], nullptr};
    RunOutput sRun;
    FILE *const fpOwnOut = stdout;
    FILE *const fpOwnErr = stderr;
    stdout = CatchingStream(fdCaughtOut);
    stderr = CatchingStream(fdCaughtErr);
    setvbuf(stderr, nullptr, _IONBF, 0);
    try
    {
        sRun.nStatus = LyrdumpMain(4, apszArgv);
    }
    catch (const CheckStop &stop)
    {
        sRun.nStatus = stop.nStatus;
    }
    // What a stop left buffered goes with this run, not the next.
    fclose(stdout);
    fclose(stderr);
    stdout = fpOwnOut;
    stderr = fpOwnErr;
    sRun.osStdout = TakeCaught(fdCaughtOut);
    sRun.osStderr = TakeCaught(fdCaughtErr);
    return sRun;
}

// Writes all the bytes to fd, as far as it takes them.
static void WriteAll(int fd, const std::string &osBytes)
{
    size_t nDone = 0;
    while (nDone < osBytes.size())
    {
        const ssize_t nPut =
            write(fd, osBytes.data() + nDone, osBytes.size() - nDone);
        if (nPut <= 0)
        {
            return;
        }
        nDone += static_cast<size_t>(nPut);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pabyData, size_t nSize)
{
    FilePart asParts[DATASET_FILES];
    const bool bArchive = IsArchiveInput(pabyData, nSize);
    SplitDataset(pabyData, bArchive ? 0 : nSize, asParts);
    for (int iFile = 0; iFile < DATASET_FILES; iFile++)
    {
        PutFile(osStem + DATASET_EXTENSIONS[iFile], pabyData, asParts[iFile]);
    }
    const FilePart sArchive = {bArchive, 0, nSize};
    PutFile(osStem + ".zip", pabyData, sArchive);
    osRunPath = osStem + (bArchive ? ".zip" : ".shp");

    const char *pszThreads = getenv("LYRDUMP_FUZZ_THREADS");
    const char *const apszThreads[] = {
        "1", pszThreads != nullptr && pszThreads[0] != '\0' ? pszThreads : "4"};
    const RunOutput sFirst = RunOnce(apszThreads[0]);
    WriteAll(STDERR_FILENO, sFirst.osStderr);
    if (bShowDocument)
    {
        WriteAll(STDOUT_FILENO, sFirst.osStdout);
    }
    for (int iRun = 1; iRun < 4; iRun++)
    {
        const char *pszRunThreads = apszThreads[iRun % 2];
        const RunOutput sRun = RunOnce(pszRunThreads);
        const bool bSameDocument = sRun.osStdout == sFirst.osStdout;
        if (sRun.nStatus != sFirst.nStatus || !bSameDocument ||
            sRun.osStderr != sFirst.osStderr)
        {
            dprintf(STDERR_FILENO,
                    "lyrdump-fuzz: run %d, on %s threads, differs from the "
                    "first, on 1: status %d, not %d; the document %s; "
                    "standard error:\n%s",
                    iRun + 1, pszRunThreads, sRun.nStatus, sFirst.nStatus,
                    bSameDocument ? "the same" : "differs",
                    sRun.osStderr.c_str());
            abort();
        }
    }
    return 0;
}
