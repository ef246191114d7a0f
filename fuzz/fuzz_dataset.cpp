// libFuzzer target: each input is a data set (see fuzzinput.h), or a zip
// archive holding one, written to a directory of this process's own and
// converted by the program's main, run in-process, on one thread or on
// LYRDUMP_FUZZ_THREADS. The document goes to /dev/null; a stop through Check is
// caught here, after the program's locals have been unwound.
#include "fuzzcheck.h"
#include "fuzzinput.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

int LyrdumpMain(int argc, char **argv);

static std::string osDir;
static std::string osStem;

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

    // The document itself is not looked at; LYRDUMP_FUZZ_STDOUT keeps it,
    // to see what an input gives.
    if (getenv("LYRDUMP_FUZZ_STDOUT") == nullptr)
    {
        const int fdNull = open("/dev/null", O_WRONLY);
        if (fdNull < 0 || dup2(fdNull, STDOUT_FILENO) < 0)
        {
            perror("/dev/null");
            abort();
        }
        close(fdNull);
    }
    return 0;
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

    std::string osArg = osStem + (bArchive ? ".zip" : ".shp");
    char achName[] = "lyrdump";
    char achOption[] = "--threads";
    // One thread unless LYRDUMP_FUZZ_THREADS asks for more.
    const char *pszThreads = getenv("LYRDUMP_FUZZ_THREADS");
    std::string osThreads = pszThreads != nullptr ? pszThreads : "1";
    char *apszArgv[] = {achName, achOption, &osThreads[0], &osArg[0], nullptr};
    try
    {
        LyrdumpMain(4, apszArgv);
    }
    catch (const CheckStop &)
    {
    }
    // The program's writes go through stdio; what a stop left buffered must
    // not reach the next run.
    fflush(stdout);
    return 0;
}
