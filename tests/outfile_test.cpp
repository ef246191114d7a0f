// --output end to end: the target file holds the whole new document or stays
// exactly as it was, however the run ends; messages and status are those of
// the same run on standard output.

#include "outfile.h"
#include "runtool.h"
#include "tinylayer.h"

#include <gtest/gtest.h>
#include <shapefil.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

constexpr int STOP_STATUS = 255;

const char *const OLD_DOC = "<layer>\nthe document of an earlier run\n";

const std::string EXAMPLE_SHP = LYRDUMP_EXAMPLES "/roads.shp";
const std::string EXAMPLE_DOC = LYRDUMP_EXAMPLES "/roads.txt";

// The example data set copied into dir, for a run as another user: the
// repository may lie where only root can read, as under /root.
std::string CopyExampleFor(const TempDir &dir)
{
    for (const char *pszExtension : {".dbf", ".shp", ".shx", ".prj"})
    {
        WriteFile(
            dir.Path() + "/roads" + pszExtension,
            ReadFile(LYRDUMP_EXAMPLES "/roads" + std::string(pszExtension)));
    }
    return dir.Path() + "/roads.shp";
}

bool EndsWith(const std::string &osText, const std::string &osEnd)
{
    return osText.size() >= osEnd.size() &&
           osText.compare(osText.size() - osEnd.size(), osEnd.size(), osEnd) ==
               0;
}

// The names in a directory, "." and ".." left out, sorted.
std::vector<std::string> DirEntries(const std::string &osDir)
{
    std::vector<std::string> aosNames;
    DIR *psDir = opendir(osDir.c_str());
    if (psDir == nullptr)
    {
        ADD_FAILURE() << "cannot list " << osDir;
        return aosNames;
    }
    while (const dirent *psEntry = readdir(psDir))
    {
        const std::string osName = psEntry->d_name;
        if (osName != "." && osName != "..")
        {
            aosNames.push_back(osName);
        }
    }
    closedir(psDir);
    std::sort(aosNames.begin(), aosNames.end());
    return aosNames;
}

// A directory of its own for the target, holding the earlier document.
struct Target
{
    TempDir dir;
    std::string osPath = dir.Path() + "/out.txt";
    Target()
    {
        WriteFile(osPath, OLD_DOC);
    }
    // The target is the earlier document and nothing else is beside it.
    void ExpectUntouched() const
    {
        EXPECT_EQ(OLD_DOC, ReadFile(osPath));
        EXPECT_EQ(std::vector<std::string>{"out.txt"}, DirEntries(dir.Path()));
    }
};

// Polygons of nVertices vertices each, nRecords of them, as BASE.shp in
// dir; returns the path of the .shp.
std::string WritePolygons(const TempDir &dir, int nRecords, int nVertices)
{
    TinyLayer layer(SHPT_POLYGON, {{"ID", 'N', 8, 0}});
    for (int i = 0; i < nRecords; i++)
    {
        TinyPart ring;
        for (int k = 0; k < nVertices; k++)
        {
            ring.push_back({1000.0 * i + k, 0.5 * k});
        }
        ring.push_back(ring.front());
        layer.AddRecord({std::to_string(i)}, {ring});
    }
    return layer.Write(dir, "many");
}

// Signals that end a run by default, which the tests send.
const int ENDING_SIGNALS[] = {SIGHUP,  SIGINT,  SIGTERM,   SIGXFSZ, SIGPIPE,
                              SIGQUIT, SIGALRM, SIGUSR1,   SIGUSR2, SIGXCPU,
                              SIGPROF, SIGIO,   SIGVTALRM, SIGPWR,  SIGABRT};

// How a child run is set up beyond its arguments.
struct ChildSetup
{
    // RLIMIT_FSIZE, in bytes; none when 0.
    rlim_t nFileLimit = 0;
    // Whether SIGXFSZ is ignored, so that a write beyond the limit fails
    // with EFBIG instead of ending the run.
    bool bIgnoreFileLimitSignal = false;
    // Whether a run as root drops to the user and group "nobody" (65534),
    // for whom file modes count.
    bool bAsNobody = false;
    // With bAsNobody, the one supplementary group the run keeps; 0 keeps
    // those it has.
    gid_t nOtherGroup = 0;
};

// Starts lyrdump with these arguments, standard output and standard error
// on the given descriptors; ended by SIGALRM after a minute.
pid_t StartLyrdump(const std::vector<std::string> &aosArgs,
                   const ChildSetup &setup, int fdOut, int fdErr)
{
    std::vector<std::string> aosCopy = aosArgs;
    std::vector<char *> apszArgv;
    std::string osName = "lyrdump";
    apszArgv.push_back(&osName[0]);
    for (std::string &osArg : aosCopy)
    {
        apszArgv.push_back(&osArg[0]);
    }
    apszArgv.push_back(nullptr);
    fflush(stdout);
    fflush(stderr);
    const pid_t nPid = fork();
    if (nPid == 0)
    {
        alarm(60);
        // The signals a test sends end the run as they do from a terminal,
        // even where the suite itself runs with them ignored.
        for (const int nSignal : ENDING_SIGNALS)
        {
            signal(nSignal, SIG_DFL);
        }
        // A signal that dumps core leaves no core file in the test's way.
        const rlimit sNoCore = {0, 0};
        setrlimit(RLIMIT_CORE, &sNoCore);
        const int fdIn = open("/dev/null", O_RDONLY);
        if (fdIn < 0 || dup2(fdIn, 0) < 0 || dup2(fdOut, 1) < 0 ||
            dup2(fdErr, 2) < 0)
        {
            _exit(126);
        }
        if (setup.bIgnoreFileLimitSignal)
        {
            signal(SIGXFSZ, SIG_IGN);
        }
        if (setup.nFileLimit > 0)
        {
            const rlimit sLimit = {setup.nFileLimit, setup.nFileLimit};
            if (setrlimit(RLIMIT_FSIZE, &sLimit) != 0)
            {
                _exit(126);
            }
        }
        // The program is opened before the user changes, so that it runs
        // from a tree nobody may enter (a clone in /root, say).
        const int fdExe = open(LYRDUMP_EXE, O_RDONLY | O_CLOEXEC);
        if (setup.bAsNobody && geteuid() == 0 && setup.nOtherGroup != 0 &&
            setgroups(1, &setup.nOtherGroup) != 0)
        {
            _exit(126);
        }
        if (setup.bAsNobody && geteuid() == 0 &&
            (setgid(65534) != 0 || setuid(65534) != 0))
        {
            _exit(126);
        }
        if (fdExe >= 0)
        {
            fexecve(fdExe, apszArgv.data(), environ);
        }
        _exit(127);
    }
    EXPECT_GT(nPid, 0) << "cannot fork";
    return nPid;
}

// Waits for the run; its status as the shell gives it.
int WaitStatus(pid_t nPid)
{
    int nWait = 0;
    while (waitpid(nPid, &nWait, 0) < 0 && errno == EINTR)
    {
    }
    return WIFEXITED(nWait) ? WEXITSTATUS(nWait) : 128 + WTERMSIG(nWait);
}

// The whole content of a capture file.
std::string ReadCapture(FILE *fp)
{
    std::string osBytes;
    rewind(fp);
    char achBuf[4096];
    size_t nRead = 0;
    while ((nRead = fread(achBuf, 1, sizeof(achBuf), fp)) > 0)
    {
        osBytes.append(achBuf, nRead);
    }
    return osBytes;
}

// Runs lyrdump set up as asked, capturing both streams.
RunResult RunSetUp(const std::vector<std::string> &aosArgs,
                   const ChildSetup &setup)
{
    RunResult run;
    FILE *fpOut = tmpfile();
    FILE *fpErr = tmpfile();
    if (fpOut == nullptr || fpErr == nullptr)
    {
        ADD_FAILURE() << "cannot make capture files";
        return run;
    }
    run.nStatus =
        WaitStatus(StartLyrdump(aosArgs, setup, fileno(fpOut), fileno(fpErr)));
    run.osStdout = ReadCapture(fpOut);
    run.osStderr = ReadCapture(fpErr);
    fclose(fpOut);
    fclose(fpErr);
    return run;
}

} // namespace

// Wherever the option stands and however it is written, the target ends up
// holding the example's document, with nothing beside it and nothing on
// standard output.
TEST(OutfileTest, WholeDocumentReplacesTheTarget)
{
    const std::string osExpected = ReadFile(EXAMPLE_DOC);
    ASSERT_FALSE(osExpected.empty());
    struct FormCase
    {
        const char *pszCase;
        std::vector<std::string> aosBefore;
        std::vector<std::string> aosAfter;
    };
    const FormCase aoCases[] = {
        {"-o first", {"-o", "TARGET"}, {}},
        {"-o after", {}, {"-o", "TARGET"}},
        {"--output", {"--output", "TARGET"}, {}},
        {"--output= after, one thread",
         {"--threads", "1"},
         {"--output=TARGET"}},
        {"--output on four threads", {"--threads=4", "--output", "TARGET"}, {}},
        {"before --", {"-o", "TARGET", "--"}, {}},
    };
    for (const FormCase &c : aoCases)
    {
        SCOPED_TRACE(c.pszCase);
        Target target;
        std::vector<std::string> aosArgs;
        for (const std::vector<std::string> *paos : {&c.aosBefore, &c.aosAfter})
        {
            for (const std::string &osArg : *paos)
            {
                std::string osCopy = osArg;
                const size_t iAt = osCopy.find("TARGET");
                if (iAt != std::string::npos)
                {
                    osCopy.replace(iAt, 6, target.osPath);
                }
                aosArgs.push_back(osCopy);
            }
            if (paos == &c.aosBefore)
            {
                aosArgs.push_back(EXAMPLE_SHP);
            }
        }
        const RunResult run = RunLyrdumpArgs(aosArgs);
        EXPECT_EQ(0, run.nStatus);
        EXPECT_EQ("", run.osStderr);
        EXPECT_EQ("", run.osStdout);
        EXPECT_EQ(osExpected, ReadFile(target.osPath));
        EXPECT_EQ(std::vector<std::string>{"out.txt"},
                  DirEntries(target.dir.Path()));
    }
}

// A new file gets the mode the umask gives; a replaced one keeps its own; a
// link is followed, so the file it names is replaced and the link stays.
TEST(OutfileTest, ModesAndLinksAreKept)
{
    const std::string osExpected = ReadFile(EXAMPLE_DOC);
    TempDir dir;
    const std::string osNew = dir.Path() + "/new.txt";
    const mode_t nMask = umask(022);
    const RunResult made = RunLyrdumpArgs({EXAMPLE_SHP, "-o", osNew});
    umask(nMask);
    EXPECT_EQ(0, made.nStatus);
    struct stat sFile;
    ASSERT_EQ(0, stat(osNew.c_str(), &sFile));
    EXPECT_EQ(0644u, sFile.st_mode & 07777);
    EXPECT_EQ(osExpected, ReadFile(osNew));

    const std::string osKept = dir.Path() + "/kept.txt";
    WriteFile(osKept, OLD_DOC);
    ASSERT_EQ(0, chmod(osKept.c_str(), 0640));
    const std::string osLink = dir.Path() + "/link.txt";
    ASSERT_EQ(0, symlink("kept.txt", osLink.c_str()));
    const RunResult replaced = RunLyrdumpArgs({EXAMPLE_SHP, "-o", osLink});
    EXPECT_EQ(0, replaced.nStatus);
    EXPECT_EQ(osExpected, ReadFile(osKept));
    ASSERT_EQ(0, stat(osKept.c_str(), &sFile));
    EXPECT_EQ(0640u, sFile.st_mode & 07777);
    ASSERT_EQ(0, lstat(osLink.c_str(), &sFile));
    EXPECT_TRUE(S_ISLNK(sFile.st_mode));
    EXPECT_EQ((std::vector<std::string>{"kept.txt", "link.txt", "new.txt"}),
              DirEntries(dir.Path()));

    // The set-group-ID and sticky bits are the target's too.
    for (const mode_t nMode : {02640, 01644, 03600})
    {
        SCOPED_TRACE(nMode);
        const std::string osSpecial = dir.Path() + "/special.txt";
        WriteFile(osSpecial, OLD_DOC);
        ASSERT_EQ(0, chmod(osSpecial.c_str(), nMode));
        ASSERT_EQ(0, stat(osSpecial.c_str(), &sFile));
        if ((sFile.st_mode & 07777) != nMode)
        {
            // The file system or the user may not set them.
            unlink(osSpecial.c_str());
            continue;
        }
        const RunResult special =
            RunLyrdumpArgs({EXAMPLE_SHP, "-o", osSpecial});
        EXPECT_EQ(0, special.nStatus);
        EXPECT_EQ(osExpected, ReadFile(osSpecial));
        ASSERT_EQ(0, stat(osSpecial.c_str(), &sFile));
        EXPECT_EQ(nMode, sFile.st_mode & 07777);
        unlink(osSpecial.c_str());
    }
}

// The document's file is synced to the disk before it takes the target's
// name, as strace shows (skipped where strace cannot trace the run).
TEST(OutfileTest, DocumentIsSyncedBeforeItTakesTheTargetsName)
{
    TempDir dir;
    const std::string osTarget = dir.Path() + "/out.txt";
    const std::string osTrace = dir.Path() + "/trace";
    const RunResult run =
        // LeakSanitizer cannot run under a tracer.
        RunCommand({"strace", "-f", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0",
                    "-o", osTrace, "-e",
                    "trace=fsync,fdatasync,rename,renameat,renameat2,linkat",
                    LYRDUMP_EXE, EXAMPLE_SHP, "-o", osTarget});
    if (run.nStatus == 127 || ReadFile(osTrace).empty())
    {
        GTEST_SKIP() << "strace cannot trace here: " << run.osStderr;
    }
    EXPECT_EQ(0, run.nStatus) << run.osStderr;
    EXPECT_EQ(ReadFile(EXAMPLE_DOC), ReadFile(osTarget));
    const std::vector<std::string> aosCalls = SplitLines(ReadFile(osTrace));
    size_t iNamed = aosCalls.size();
    for (size_t i = 0; i < aosCalls.size(); i++)
    {
        if (aosCalls[i].find(osTarget) != std::string::npos &&
            (aosCalls[i].find("rename") != std::string::npos ||
             aosCalls[i].find("linkat") != std::string::npos))
        {
            iNamed = i;
        }
    }
    ASSERT_LT(iNamed, aosCalls.size()) << ReadFile(osTrace);
    bool bSynced = false;
    for (size_t i = 0; i < iNamed; i++)
    {
        bSynced = bSynced || aosCalls[i].find("fsync(") != std::string::npos ||
                  aosCalls[i].find("fdatasync(") != std::string::npos;
    }
    EXPECT_TRUE(bSynced) << ReadFile(osTrace);
}

// A run that stops before the document leaves the target as it was, with
// the message and status it has on standard output.
TEST(OutfileTest, StopBeforeOutputLeavesTheTarget)
{
    TempDir data;
    TinyLayer layer(SHPT_POINT, {{"ID", 'N', 4, 0}});
    layer.AddRecord({"1"}, {{{1, 2}}});
    layer.SetPrj("PROJCS[\"x\",PROJECTION[\"Mercator\"]]");
    const std::string osRefused = layer.Write(data, "refused");
    const char *const apszPaths[] = {"no-extension", "/nonexistent/roads.shp"};
    std::vector<std::string> aosPaths(std::begin(apszPaths),
                                      std::end(apszPaths));
    aosPaths.push_back(osRefused);
    for (const std::string &osPath : aosPaths)
    {
        SCOPED_TRACE(osPath);
        const RunResult plain = RunLyrdump(osPath);
        ASSERT_EQ(STOP_STATUS, plain.nStatus);
        Target target;
        const RunResult run = RunLyrdumpArgs({osPath, "-o", target.osPath});
        EXPECT_EQ(plain.nStatus, run.nStatus);
        EXPECT_EQ(plain.osStderr, run.osStderr);
        EXPECT_EQ("", run.osStdout);
        target.ExpectUntouched();
    }
}

// A document with an unreadable record is whole: it replaces the target,
// and the run still reports the record and ends with 255.
TEST(OutfileTest, DocumentWithUnreadableRecordReplacesTheTarget)
{
    TempDir data;
    TinyLayer layer(SHPT_POLYGON, {{"NAME", 'C', 10, 0}});
    layer.AddRecord({"a"}, {{{0, 0}, {0, 1}, {1, 0}}});
    layer.AddRecord({"b"}, {{{2, 2}, {2, 3}, {3, 2}}});
    const std::string osShp = layer.Write(data, "parks");
    // Entry 1 of the index points past the shape file's end.
    PatchFile(data.Path() + "/parks.shx", 100 + 8 * 1,
              std::string("\x00\x10\x00\x00", 4));
    const std::string osDoc = "<layer>\n"
                              "<shp\n\tNAME=\"a\"\n>\n\t<poly>\n"
                              " 0.00000 0.00000 0.00000 1.00000 1.00000 "
                              "0.00000\n\t</poly>\n</shp>\n"
                              "<shp\n\tNAME=\"b\"\n/>\n"
                              "</layer>\n";
    const RunResult plain = RunLyrdump(osShp);
    ASSERT_EQ(osDoc, plain.osStdout);
    for (const char *pszThreads : {"1", "3"})
    {
        SCOPED_TRACE(pszThreads);
        Target target;
        const RunResult run = RunLyrdumpArgs(
            {"--threads", pszThreads, osShp, "--output", target.osPath});
        EXPECT_EQ(STOP_STATUS, run.nStatus);
        EXPECT_EQ(plain.osStderr, run.osStderr);
        EXPECT_TRUE(EndsWith(run.osStderr,
                             "Unreadable shape in record 1\n"
                             "1 records could not be read in full\n"))
            << run.osStderr;
        EXPECT_EQ("", run.osStdout);
        EXPECT_EQ(osDoc, ReadFile(target.osPath));
        EXPECT_EQ(std::vector<std::string>{"out.txt"},
                  DirEntries(target.dir.Path()));
    }
}

// A write that fails (here beyond a file size limit) leaves the target as
// it was and removes what was written. With SIGXFSZ ignored the write fails
// and the run says so; by default the signal ends the run, as it would with
// standard output on the file.
TEST(OutfileTest, FailedWriteLeavesTheTarget)
{
    TempDir data;
    const std::string osShp = WritePolygons(data, 200, 20);
    for (const bool bIgnore : {true, false})
    {
        SCOPED_TRACE(bIgnore ? "SIGXFSZ ignored" : "SIGXFSZ by default");
        for (const char *pszThreads : {"1", "4"})
        {
            SCOPED_TRACE(pszThreads);
            Target target;
            ChildSetup setup;
            setup.nFileLimit = 16 * 1024;
            setup.bIgnoreFileLimitSignal = bIgnore;
            const RunResult run = RunSetUp(
                {"-o", target.osPath, "--threads", pszThreads, osShp}, setup);
            if (bIgnore)
            {
                EXPECT_EQ(STOP_STATUS, run.nStatus);
                EXPECT_EQ("Failed to write to " + target.osPath + "\n",
                          run.osStderr);
            }
            else
            {
                EXPECT_EQ(128 + SIGXFSZ, run.nStatus);
                EXPECT_EQ("", run.osStderr);
            }
            EXPECT_EQ("", run.osStdout);
            target.ExpectUntouched();
        }
    }
}

// A target that is a directory, not a regular file or not writable stops
// the run before the data set is looked at, whatever state that is in.
TEST(OutfileTest, UnusableTargetStopsBeforeAnyWork)
{
    TempDir dir;
    ASSERT_EQ(0, chmod(dir.Path().c_str(), 0755));
    const std::string osDir = dir.Path() + "/dir";
    ASSERT_EQ(0, mkdir(osDir.c_str(), 0777));
    const std::string osReadOnly = dir.Path() + "/readonly.txt";
    WriteFile(osReadOnly, OLD_DOC);
    ASSERT_EQ(0, chmod(osReadOnly.c_str(), 0444));
    // A file its user may not write, in a directory anyone may write to.
    const std::string osOpen = dir.Path() + "/open";
    ASSERT_EQ(0, mkdir(osOpen.c_str(), 0777));
    ASSERT_EQ(0, chmod(osOpen.c_str(), 0777));
    const std::string osReadOnlyInOpen = osOpen + "/readonly.txt";
    WriteFile(osReadOnlyInOpen, OLD_DOC);
    ASSERT_EQ(0, chmod(osReadOnlyInOpen.c_str(), 0444));
    struct UnusableCase
    {
        const char *pszCase;
        std::string osTarget;
        const char *pszMessage;
    };
    const UnusableCase aoCases[] = {
        {"a directory", osDir, "Output is a directory: "},
        {"a directory named with its slash", osDir + "/",
         "Output is a directory: "},
        {"a name ending in a slash", dir.Path() + "/none/",
         "Output is a directory: "},
        {"a device", "/dev/null", "Output is not a regular file: "},
        {"in a missing directory", dir.Path() + "/none/out.txt",
         "Cannot write to "},
        {"a read-only file", osReadOnly, "Cannot write to "},
        {"a read-only file in a writable directory", osReadOnlyInOpen,
         "Cannot write to "},
    };
    for (const UnusableCase &c : aoCases)
    {
        SCOPED_TRACE(c.pszCase);
        ChildSetup setup;
        setup.bAsNobody = true;
        for (const char *pszData : {EXAMPLE_SHP.c_str(), "no-extension"})
        {
            SCOPED_TRACE(pszData);
            const RunResult run =
                RunSetUp({pszData, "--output", c.osTarget}, setup);
            EXPECT_EQ(STOP_STATUS, run.nStatus);
            EXPECT_EQ(c.pszMessage + c.osTarget + "\n", run.osStderr);
            EXPECT_EQ("", run.osStdout);
        }
    }
    EXPECT_EQ(std::vector<std::string>{}, DirEntries(osDir));
    EXPECT_EQ(OLD_DOC, ReadFile(osReadOnly));
    EXPECT_EQ(OLD_DOC, ReadFile(osReadOnlyInOpen));
    EXPECT_EQ(std::vector<std::string>{"readonly.txt"}, DirEntries(osOpen));
    EXPECT_EQ((std::vector<std::string>{"dir", "open", "readonly.txt"}),
              DirEntries(dir.Path()));
}

// The document never replaces a file of the data set it is made from,
// under the file's own name or another that links to it.
TEST(OutfileTest, FileOfTheDataSetIsNoTarget)
{
    TempDir dir;
    TinyLayer layer(SHPT_POINT, {{"ID", 'N', 4, 0}});
    layer.AddRecord({"1"}, {{{1, 2}}});
    layer.SetPrj("GEOGCS[\"x\"]");
    const std::string osShp = layer.Write(dir, "parks");
    const std::string osStem = dir.Path() + "/parks";
    const std::string osLinked = dir.Path() + "/linked.txt";
    ASSERT_EQ(0, link((osStem + ".shx").c_str(), osLinked.c_str()));
    const std::string osSymlink = dir.Path() + "/symlink.txt";
    ASSERT_EQ(0, symlink("parks.prj", osSymlink.c_str()));
    std::vector<std::string> aosBefore;
    for (const char *pszExtension : {".dbf", ".shp", ".shx", ".prj"})
    {
        aosBefore.push_back(ReadFile(osStem + pszExtension));
    }
    for (const std::string &osTarget :
         {osStem + ".dbf", osStem + ".shp", osStem + ".shx", osStem + ".prj",
          osLinked, osSymlink})
    {
        SCOPED_TRACE(osTarget);
        const RunResult run = RunLyrdumpArgs({osStem + ".x", "-o", osTarget});
        EXPECT_EQ(STOP_STATUS, run.nStatus);
        EXPECT_EQ("Output is a file of the data set: " + osTarget + "\n",
                  run.osStderr);
        EXPECT_EQ("", run.osStdout);
    }
    size_t iFile = 0;
    for (const char *pszExtension : {".dbf", ".shp", ".shx", ".prj"})
    {
        EXPECT_EQ(aosBefore[iFile++], ReadFile(osStem + pszExtension));
    }
    EXPECT_EQ(
        (std::vector<std::string>{"linked.txt", "parks.dbf", "parks.prj",
                                  "parks.shp", "parks.shx", "symlink.txt"}),
        DirEntries(dir.Path()));
}

// A run ended in the middle of the document leaves the target as it was.
// The run is held there without a race: its standard error is a pipe with
// room for only part of the progress line, so it blocks on a mark once a
// good part of the document has reached the temporary file.
TEST(OutfileTest, RunEndedInTheMiddleLeavesTheTarget)
{
    TempDir data;
    const std::string osShp = WritePolygons(data, 4000, 20);
    const RunResult plain = RunLyrdumpArgs({osShp});
    ASSERT_EQ(0, plain.nStatus);
    ASSERT_GT(plain.osStdout.size(), 1000000u);
    for (const int nSignal : {SIGKILL, SIGTERM, SIGINT})
    {
        SCOPED_TRACE(nSignal);
        Target target;
        char *pszDirReal = realpath(target.dir.Path().c_str(), nullptr);
        ASSERT_NE(nullptr, pszDirReal);
        const std::string osDirReal = std::string(pszDirReal) + "/";
        free(pszDirReal);
        int afdErr[2];
        ASSERT_EQ(0, pipe(afdErr));
        // Room for "0...10...20...30...40" and no more.
        const int nCapacity = fcntl(afdErr[1], F_SETPIPE_SZ, 4096);
        ASSERT_GT(nCapacity, 0);
        const std::string osFill(static_cast<size_t>(nCapacity) - 21, 'x');
        ASSERT_EQ(static_cast<ssize_t>(osFill.size()),
                  write(afdErr[1], osFill.data(), osFill.size()));
        const int fdNull = open("/dev/null", O_WRONLY);
        ASSERT_GE(fdNull, 0);
        const pid_t nPid =
            StartLyrdump({"--progress", "-o", target.osPath, osShp},
                         ChildSetup(), fdNull, afdErr[1]);
        close(fdNull);
        close(afdErr[1]);
        // Wait for the temporary file, named or not, to hold part of the
        // document: the run has it open beside the target.
        std::string osTemp;
        const std::string osFds = "/proc/" + std::to_string(nPid) + "/fd";
        for (int iTry = 0; iTry < 6000 && osTemp.empty(); iTry++)
        {
            for (const std::string &osFd : DirEntries(osFds))
            {
                struct stat sFile;
                char achLink[4096];
                const std::string osFdPath = osFds + "/" + osFd;
                const ssize_t nLink =
                    readlink(osFdPath.c_str(), achLink, sizeof(achLink));
                const std::string osLink =
                    nLink > 0 ? std::string(achLink, nLink) : std::string();
                if (osLink.compare(0, osDirReal.size(), osDirReal) == 0 &&
                    osLink != osDirReal + "out.txt" &&
                    stat(osFdPath.c_str(), &sFile) == 0 && sFile.st_size > 0)
                {
                    osTemp = osLink;
                }
            }
            usleep(10000);
        }
        ASSERT_FALSE(osTemp.empty()) << "no temporary file was written";
        int nWait = 0;
        EXPECT_EQ(0, waitpid(nPid, &nWait, WNOHANG)) << "the run had ended";
        EXPECT_EQ(OLD_DOC, ReadFile(target.osPath));
        kill(nPid, nSignal);
        EXPECT_EQ(128 + nSignal, WaitStatus(nPid));
        close(afdErr[0]);
        EXPECT_EQ(OLD_DOC, ReadFile(target.osPath));
        // Only an uncatchable kill leaves the temporary file behind, and
        // only one that had a name.
        std::vector<std::string> aosLeft = {"out.txt"};
        if (nSignal == SIGKILL && !EndsWith(osTemp, " (deleted)"))
        {
            aosLeft.push_back(osTemp.substr(osTemp.rfind('/') + 1));
            std::sort(aosLeft.begin(), aosLeft.end());
        }
        EXPECT_EQ(aosLeft, DirEntries(target.dir.Path()));
    }

    // Left alone, the same run replaces the target with the document.
    Target target;
    const RunResult run =
        RunLyrdumpArgs({"--progress", "-o", target.osPath, osShp});
    EXPECT_EQ(0, run.nStatus);
    EXPECT_EQ("0...10...20...30...40...50...60...70...80...90...100 - done.\n",
              run.osStderr);
    EXPECT_EQ(plain.osStdout, ReadFile(target.osPath));
}

// Waits, up to a minute, until the pipe holds nBytes; false if it never
// does.
static bool WaitForPipeBytes(int fdRead, int nBytes)
{
    for (int iTry = 0; iTry < 60000; iTry++)
    {
        int nQueued = 0;
        if (ioctl(fdRead, FIONREAD, &nQueued) == 0 && nQueued >= nBytes)
        {
            return true;
        }
        usleep(1000);
    }
    return false;
}

// Starts a run with --progress writing osShp's document to osTarget, its
// standard error a pipe of nCapacity bytes with nRoom left, so that it
// waits on the first progress mark that does not fit; fdRead is the pipe's
// reading end, which the run itself does not hold. Its pid, or -1.
static pid_t StartHeldOnProgress(const std::string &osTarget,
                                 const std::string &osShp, size_t nRoom,
                                 int &fdRead, int &nCapacity)
{
    int afdErr[2];
    if (pipe2(afdErr, O_CLOEXEC) != 0)
    {
        return -1;
    }
    fdRead = afdErr[0];
    nCapacity = fcntl(afdErr[1], F_SETPIPE_SZ, 4096);
    const std::string osFill(static_cast<size_t>(nCapacity) - nRoom, 'x');
    const int fdNull = open("/dev/null", O_WRONLY);
    pid_t nPid = -1;
    if (nCapacity > 0 && fdNull >= 0 &&
        write(afdErr[1], osFill.data(), osFill.size()) ==
            static_cast<ssize_t>(osFill.size()))
    {
        nPid = StartLyrdump({"--progress", "-o", osTarget, osShp}, ChildSetup(),
                            fdNull, afdErr[1]);
    }
    close(fdNull);
    close(afdErr[1]);
    return nPid;
}

// The likeliest way a signal ends a run with --output: its progress line
// piped into a reader that stops, which ends the run by SIGPIPE at the
// next mark. No temporary file is left, named or not.
TEST(OutfileTest, ProgressToAReaderThatStopsLeavesNoTemporaryFile)
{
    TempDir data;
    const std::string osShp = WritePolygons(data, 4000, 20);
    Target target;
    // Room for the first mark only: the reader stops while the run waits
    // to write the next.
    int fdRead = -1;
    int nCapacity = 0;
    const pid_t nPid =
        StartHeldOnProgress(target.osPath, osShp, 1, fdRead, nCapacity);
    ASSERT_GT(nPid, 0);
    ASSERT_TRUE(WaitForPipeBytes(fdRead, nCapacity));
    close(fdRead);
    EXPECT_EQ(128 + SIGPIPE, WaitStatus(nPid));
    target.ExpectUntouched();
}

// Every signal that ends the run by default, sent while the document is
// half written, leaves the target as it was and nothing beside it.
TEST(OutfileTest, EveryEndingSignalLeavesNoTemporaryFile)
{
    TempDir data;
    const std::string osShp = WritePolygons(data, 4000, 20);
    std::vector<int> anSignals(std::begin(ENDING_SIGNALS),
                               std::end(ENDING_SIGNALS));
    anSignals.push_back(SIGRTMIN);
    anSignals.push_back(SIGRTMAX);
    for (const int nSignal : anSignals)
    {
        SCOPED_TRACE(nSignal);
        Target target;
        // Room for "0...10" and no more: the run waits on a mark.
        int fdRead = -1;
        int nCapacity = 0;
        const pid_t nPid =
            StartHeldOnProgress(target.osPath, osShp, 6, fdRead, nCapacity);
        ASSERT_GT(nPid, 0);
        // Within the walk once the first mark is out.
        ASSERT_TRUE(WaitForPipeBytes(fdRead, nCapacity - 5));
        kill(nPid, nSignal);
        EXPECT_EQ(128 + nSignal, WaitStatus(nPid));
        close(fdRead);
        target.ExpectUntouched();
    }
}

// Where the temporary file has a name (a file system that cannot make one
// without), the signals that end the run remove it: each is raised in a
// child that has made the file and written to it. The faults' signals are
// among them, and SIGSTKFLT, which a list written by hand once missed.
TEST(OutfileTest, NamedTemporaryFileIsRemovedOnEveryEndingSignal)
{
    std::vector<int> anSignals(std::begin(ENDING_SIGNALS),
                               std::end(ENDING_SIGNALS));
    anSignals.insert(anSignals.end(), {SIGBUS, SIGILL, SIGTRAP, SIGFPE, SIGSEGV,
                                       SIGSYS, SIGSTKFLT});
    anSignals.push_back(SIGRTMIN);
    anSignals.push_back(SIGRTMIN + 1);
    anSignals.push_back(SIGRTMAX);
    for (const int nSignal : anSignals)
    {
        SCOPED_TRACE(nSignal);
        Target target;
        fflush(stdout);
        fflush(stderr);
        const pid_t nPid = fork();
        if (nPid == 0)
        {
            alarm(60);
            for (const int nEnding : anSignals)
            {
                signal(nEnding, SIG_DFL);
            }
            const rlimit sNoCore = {0, 0};
            setrlimit(RLIMIT_CORE, &sNoCore);
            OutputFile out = OpenOutputFile(target.osPath, TempFile::NAMED);
            // The named file is there before the signal comes.
            if (out.bUnnamed || DirEntries(target.dir.Path()).size() != 2)
            {
                _exit(3);
            }
            fputs("part of a document", out.fp);
            fflush(out.fp);
            raise(nSignal);
            _exit(4);
        }
        ASSERT_GT(nPid, 0);
        EXPECT_EQ(128 + nSignal, WaitStatus(nPid));
        target.ExpectUntouched();
    }
}

// A symbolic link is followed whether or not the file it names exists, as
// the shell's > follows it: the file it names is made, and the link stays.
TEST(OutfileTest, DanglingLinkMakesTheFileItNames)
{
    const std::string osExpected = ReadFile(EXAMPLE_DOC);
    struct LinkCase
    {
        const char *pszCase;
        std::vector<std::pair<std::string, std::string>> aoLinks;
        const char *pszMade; // in the second directory
    };
    const LinkCase aCases[] = {
        {"beside it", {{"a/link.txt", "made.txt"}}, "a/made.txt"},
        {"in another directory",
         {{"a/link.txt", "../b/made.txt"}},
         "b/made.txt"},
        {"through a second link",
         {{"a/link.txt", "../b/next.txt"}, {"b/next.txt", "made.txt"}},
         "b/made.txt"},
    };
    for (const LinkCase &c : aCases)
    {
        SCOPED_TRACE(c.pszCase);
        TempDir dir;
        ASSERT_EQ(0, mkdir((dir.Path() + "/a").c_str(), 0755));
        ASSERT_EQ(0, mkdir((dir.Path() + "/b").c_str(), 0755));
        for (const auto &oLink : c.aoLinks)
        {
            ASSERT_EQ(0, symlink(oLink.second.c_str(),
                                 (dir.Path() + "/" + oLink.first).c_str()));
        }
        const std::string osLink = dir.Path() + "/a/link.txt";
        const RunResult run = RunLyrdumpArgs({EXAMPLE_SHP, "-o", osLink});
        EXPECT_EQ(0, run.nStatus);
        EXPECT_EQ("", run.osStderr);
        EXPECT_EQ(osExpected, ReadFile(dir.Path() + "/" + c.pszMade));
        for (const auto &oLink : c.aoLinks)
        {
            struct stat sLink;
            ASSERT_EQ(0,
                      lstat((dir.Path() + "/" + oLink.first).c_str(), &sLink));
            EXPECT_TRUE(S_ISLNK(sLink.st_mode)) << oLink.first;
        }
    }
    // A link into a directory that does not exist names no file that can
    // be made, as with >.
    TempDir dir;
    const std::string osLink = dir.Path() + "/link.txt";
    ASSERT_EQ(0, symlink("nowhere/made.txt", osLink.c_str()));
    const RunResult run = RunLyrdumpArgs({EXAMPLE_SHP, "-o", osLink});
    EXPECT_EQ(STOP_STATUS, run.nStatus);
    EXPECT_EQ("Cannot write to " + osLink + "\n", run.osStderr);
    EXPECT_EQ(std::vector<std::string>{"link.txt"}, DirEntries(dir.Path()));
}

// The replaced target keeps its owner and group (here as root, who may
// give any); the target is a new file, so another hard link to the old
// one keeps the old document.
TEST(OutfileTest, OwnerAndGroupAreKeptAndHardLinksSplit)
{
    const std::string osExpected = ReadFile(EXAMPLE_DOC);
    Target target;
    const std::string osOther = target.dir.Path() + "/other.txt";
    ASSERT_EQ(0, link(target.osPath.c_str(), osOther.c_str()));
    const bool bRoot = geteuid() == 0;
    if (bRoot)
    {
        ASSERT_EQ(0, chown(target.osPath.c_str(), 65534, 65534));
    }
    const RunResult run = RunLyrdumpArgs({EXAMPLE_SHP, "-o", target.osPath});
    EXPECT_EQ(0, run.nStatus);
    EXPECT_EQ(osExpected, ReadFile(target.osPath));
    EXPECT_EQ(OLD_DOC, ReadFile(osOther));
    struct stat sFile;
    ASSERT_EQ(0, stat(target.osPath.c_str(), &sFile));
    if (bRoot)
    {
        EXPECT_EQ(65534u, sFile.st_uid);
        EXPECT_EQ(65534u, sFile.st_gid);
    }
    else
    {
        EXPECT_EQ(geteuid(), sFile.st_uid);
    }
}

// A target that bears a name the data set is read by, in either spelling,
// is refused even where no such file exists: -o r.shp beside r.SHP would
// hide the data set's own shape file from then on.
TEST(OutfileTest, NameOfTheDataSetIsNoTarget)
{
    struct NameCase
    {
        const char *pszTarget;
        bool bUpperData; // the data set stored as R.SHP, R.DBF, R.SHX
    };
    const NameCase aCases[] = {
        {"r.shp", true},  {"r.dbf", true},  {"r.shx", true},
        {"r.prj", true},  {"r.cpg", true},  {"r.PRJ", false},
        {"r.CPG", false}, {"r.SHP", false}, {"r.DBF", false},
    };
    for (const NameCase &c : aCases)
    {
        SCOPED_TRACE(c.pszTarget);
        TempDir dir;
        TinyLayer layer(SHPT_POINT, {{"ID", 'N', 4, 0}});
        layer.AddRecord({"1"}, {{{1, 2}}});
        const std::string osShp = layer.Write(dir, "r");
        const std::string osStem = dir.Path() + "/r";
        if (c.bUpperData)
        {
            for (const char *pszExt : {"shp", "dbf", "shx"})
            {
                std::string osUpper = pszExt;
                for (char &ch : osUpper)
                {
                    ch = static_cast<char>(ch - 'a' + 'A');
                }
                ASSERT_EQ(0, rename((osStem + "." + pszExt).c_str(),
                                    (osStem + "." + osUpper).c_str()));
            }
        }
        const std::vector<std::string> aosBefore = DirEntries(dir.Path());
        const std::string osTarget = dir.Path() + "/" + c.pszTarget;
        const RunResult run = RunLyrdumpArgs(
            {osStem + (c.bUpperData ? ".SHP" : ".shp"), "-o", osTarget});
        EXPECT_EQ(STOP_STATUS, run.nStatus);
        EXPECT_EQ("Output is a file of the data set: " + osTarget + "\n",
                  run.osStderr);
        EXPECT_EQ("", run.osStdout);
        EXPECT_EQ(aosBefore, DirEntries(dir.Path()));
    }
    // Other names beside it are fine.
    TempDir dir;
    TinyLayer layer(SHPT_POINT, {{"ID", 'N', 4, 0}});
    layer.AddRecord({"1"}, {{{1, 2}}});
    const std::string osShp = layer.Write(dir, "r");
    for (const char *pszTarget : {"r.txt", "rr.shp", "r.Shp"})
    {
        SCOPED_TRACE(pszTarget);
        const RunResult run =
            RunLyrdumpArgs({osShp, "-o", dir.Path() + "/" + pszTarget});
        EXPECT_EQ(0, run.nStatus);
        EXPECT_EQ("", run.osStderr);
    }
}

// A target the run may write but not replace by a rename (in a directory
// it may not write, or another user's file in a sticky directory such as
// /tmp) is rewritten in place once the document is whole: the same file,
// with its mode, and nothing left beside it. Where no temporary file can
// be made in the temporary directory either, the run stops before any work
// and says so. The run is the user "nobody", for whom modes count.
TEST(OutfileTest, TargetThatCannotBeRenamedOverIsRewrittenInPlace)
{
    if (geteuid() != 0)
    {
        GTEST_SKIP() << "only root can run lyrdump as another user here";
    }
    const std::string osExpected = ReadFile(EXAMPLE_DOC);
    struct InPlaceCase
    {
        const char *pszCase;
        mode_t nDirMode;
        bool bScratch;
    };
    const InPlaceCase aCases[] = {
        {"a directory it may not write", 0555, true},
        {"a sticky directory", 01777, true},
        {"a directory it may not write, no temporary directory", 0555, false},
        {"a sticky directory, no temporary directory", 01777, false},
    };
    for (const InPlaceCase &c : aCases)
    {
        SCOPED_TRACE(c.pszCase);
        TempDir dir;
        ASSERT_EQ(0, chmod(dir.Path().c_str(), 0755));
        const std::string osDir = dir.Path() + "/target";
        const std::string osScratch = dir.Path() + "/scratch";
        ASSERT_EQ(0, mkdir(osDir.c_str(), 0755));
        ASSERT_EQ(0, mkdir(osScratch.c_str(), 0755));
        ASSERT_EQ(0, chmod(osScratch.c_str(), c.bScratch ? 0777 : 0555));
        const std::string osTarget = osDir + "/report.txt";
        WriteFile(osTarget, OLD_DOC);
        ASSERT_EQ(0, chmod(osTarget.c_str(), 0666));
        ASSERT_EQ(0, chmod(osDir.c_str(), c.nDirMode));
        struct stat sBefore;
        ASSERT_EQ(0, stat(osTarget.c_str(), &sBefore));
        const char *pszTmpDir = getenv("TMPDIR");
        const std::string osTmpDirBefore = pszTmpDir ? pszTmpDir : "";
        setenv("TMPDIR", osScratch.c_str(), 1);
        ChildSetup setup;
        setup.bAsNobody = true;
        const RunResult run =
            RunSetUp({CopyExampleFor(dir), "-o", osTarget}, setup);
        if (pszTmpDir != nullptr)
        {
            setenv("TMPDIR", osTmpDirBefore.c_str(), 1);
        }
        else
        {
            unsetenv("TMPDIR");
        }
        EXPECT_EQ("", run.osStdout);
        if (c.bScratch)
        {
            EXPECT_EQ(0, run.nStatus);
            EXPECT_EQ("", run.osStderr);
            EXPECT_TRUE(osExpected == ReadFile(osTarget));
        }
        else
        {
            EXPECT_EQ(STOP_STATUS, run.nStatus);
            EXPECT_EQ("Cannot write to " + osTarget +
                          ": no temporary file can be made beside it or in " +
                          osScratch + "\n",
                      run.osStderr);
            EXPECT_EQ(OLD_DOC, ReadFile(osTarget));
        }
        struct stat sAfter;
        ASSERT_EQ(0, stat(osTarget.c_str(), &sAfter));
        EXPECT_EQ(sBefore.st_ino, sAfter.st_ino);
        EXPECT_EQ(sBefore.st_mode, sAfter.st_mode);
        EXPECT_EQ(std::vector<std::string>{"report.txt"}, DirEntries(osDir));
        EXPECT_EQ(std::vector<std::string>{}, DirEntries(osScratch));
        chmod(osDir.c_str(), 0755);
        chmod(osScratch.c_str(), 0755);
    }
}

// The system follows 40 links in a path, and so does the option: a target
// through exactly 40 links to a missing file makes that file; through 41,
// it names no file that can be made, as with >, and every link stays.
TEST(OutfileTest, FortyLinksAreFollowedAndNoMore)
{
    const std::string osExpected = ReadFile(EXAMPLE_DOC);
    for (const int nLinks : {40, 41})
    {
        SCOPED_TRACE(nLinks);
        TempDir dir;
        // link0 -> link1 -> ... -> link(N-1) -> made.txt
        for (int i = 0; i < nLinks; i++)
        {
            const std::string osTo = i + 1 < nLinks
                                         ? "link" + std::to_string(i + 1)
                                         : std::string("made.txt");
            const std::string osLink = dir.Path() + "/link" + std::to_string(i);
            ASSERT_EQ(0, symlink(osTo.c_str(), osLink.c_str()));
        }
        const std::string osTarget = dir.Path() + "/link0";
        const RunResult run = RunLyrdumpArgs({EXAMPLE_SHP, "-o", osTarget});
        const std::vector<std::string> aosNames = DirEntries(dir.Path());
        if (nLinks == 40)
        {
            EXPECT_EQ(0, run.nStatus);
            EXPECT_EQ("", run.osStderr);
            EXPECT_EQ(osExpected, ReadFile(dir.Path() + "/made.txt"));
            EXPECT_EQ(static_cast<size_t>(nLinks) + 1, aosNames.size());
        }
        else
        {
            EXPECT_EQ(STOP_STATUS, run.nStatus);
            EXPECT_EQ("Cannot write to " + osTarget + "\n", run.osStderr);
            EXPECT_EQ(static_cast<size_t>(nLinks), aosNames.size());
        }
        for (int i = 0; i < nLinks; i++)
        {
            struct stat sLink;
            ASSERT_EQ(0,
                      lstat((dir.Path() + "/link" + std::to_string(i)).c_str(),
                            &sLink));
            EXPECT_TRUE(S_ISLNK(sLink.st_mode)) << i;
        }
    }
}

// A link that names itself names no file: the run stops before the work,
// and the link stays as it was.
TEST(OutfileTest, SelfLinkIsNoTarget)
{
    TempDir dir;
    const std::string osLink = dir.Path() + "/self.txt";
    ASSERT_EQ(0, symlink("self.txt", osLink.c_str()));
    const RunResult run = RunLyrdumpArgs({EXAMPLE_SHP, "-o", osLink});
    EXPECT_EQ(STOP_STATUS, run.nStatus);
    EXPECT_EQ("Cannot write to " + osLink + "\n", run.osStderr);
    EXPECT_EQ("", run.osStdout);
    char achLink[64];
    const ssize_t nLink = readlink(osLink.c_str(), achLink, sizeof(achLink));
    EXPECT_EQ("self.txt", std::string(achLink, nLink > 0 ? nLink : 0));
    EXPECT_EQ(std::vector<std::string>{"self.txt"}, DirEntries(dir.Path()));
}

// A run that is not root keeps what it may of the target's owner and
// group: another user's file gives its group alone, where the run is in
// it; and the set-group-ID bit of a target the run owns stays, as the
// owner is given before the mode (a change of owner clears the bit).
TEST(OutfileTest, UserKeepsTheGroupAndTheSetGroupBitItMay)
{
    if (geteuid() != 0)
    {
        GTEST_SKIP() << "only root can run lyrdump as another user here";
    }
    constexpr gid_t GROUP = 4242;
    struct OwnerCase
    {
        const char *pszCase;
        uid_t nOwner;
        mode_t nMode;
        uid_t nOwnerAfter;
        mode_t nModeAfter;
    };
    const OwnerCase aCases[] = {
        {"another user's file", 1234, 0666, 65534, 0666},
        {"its own file, set-group-ID", 65534, 02770, 65534, 02770},
    };
    for (const OwnerCase &c : aCases)
    {
        SCOPED_TRACE(c.pszCase);
        TempDir dir;
        ASSERT_EQ(0, chmod(dir.Path().c_str(), 0777));
        const std::string osTarget = dir.Path() + "/out.txt";
        WriteFile(osTarget, OLD_DOC);
        ASSERT_EQ(0, chown(osTarget.c_str(), c.nOwner, GROUP));
        ASSERT_EQ(0, chmod(osTarget.c_str(), c.nMode));
        ChildSetup setup;
        setup.bAsNobody = true;
        setup.nOtherGroup = GROUP;
        const RunResult run =
            RunSetUp({CopyExampleFor(dir), "-o", osTarget}, setup);
        EXPECT_EQ(0, run.nStatus) << run.osStderr;
        EXPECT_EQ(ReadFile(EXAMPLE_DOC), ReadFile(osTarget));
        struct stat sAfter;
        ASSERT_EQ(0, stat(osTarget.c_str(), &sAfter));
        EXPECT_EQ(c.nOwnerAfter, sAfter.st_uid);
        EXPECT_EQ(GROUP, sAfter.st_gid);
        EXPECT_EQ(c.nModeAfter, sAfter.st_mode & 07777);
    }
}

// Once the document has the target's name, the directory is synced too,
// so that the new name is as durable as the bytes (skipped where strace
// cannot trace the run).
TEST(OutfileTest, DirectoryIsSyncedAfterTheRename)
{
    TempDir dir;
    const std::string osTarget = dir.Path() + "/out.txt";
    const std::string osTrace = dir.Path() + "/trace";
    const RunResult run = RunCommand(
        {"strace", "-f", "-qq", "-y", "-E", "ASAN_OPTIONS=detect_leaks=0", "-o",
         osTrace, "-e", "trace=fsync,fdatasync,rename,renameat,renameat2",
         LYRDUMP_EXE, EXAMPLE_SHP, "-o", osTarget});
    if (run.nStatus == 127 || ReadFile(osTrace).empty())
    {
        GTEST_SKIP() << "strace cannot trace here: " << run.osStderr;
    }
    EXPECT_EQ(0, run.nStatus) << run.osStderr;
    const std::vector<std::string> aosCalls = SplitLines(ReadFile(osTrace));
    char *pszReal = realpath(dir.Path().c_str(), nullptr);
    ASSERT_NE(nullptr, pszReal);
    const std::string osDirSync = std::string("<") + pszReal + ">)";
    free(pszReal);
    size_t iRenamed = aosCalls.size();
    bool bDirSynced = false;
    for (size_t i = 0; i < aosCalls.size(); i++)
    {
        if (aosCalls[i].find("rename") != std::string::npos &&
            aosCalls[i].find(osTarget) != std::string::npos)
        {
            iRenamed = i;
        }
        bDirSynced =
            bDirSynced || (i > iRenamed && iRenamed < aosCalls.size() &&
                           aosCalls[i].find("fsync(") != std::string::npos &&
                           aosCalls[i].find(osDirSync) != std::string::npos);
    }
    EXPECT_LT(iRenamed, aosCalls.size()) << ReadFile(osTrace);
    EXPECT_TRUE(bDirSynced) << ReadFile(osTrace);
}
