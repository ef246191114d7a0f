// A hint follows a message only when standard error is a terminal: a
// person reads what to do next, and a script, whose standard error is a
// pipe or a file, sees the same bytes as before.

#include "runtool.h"
#include "tinylayer.h"

#include <gtest/gtest.h>
#include <shapefil.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace
{

constexpr int STOP_STATUS = 255;

// WGS 84 / UTM zone 31N, EPSG:32631: a transverse Mercator.
const char *const UTM31_ESRI =
    "PROJCS[\"WGS_1984_UTM_Zone_31N\",GEOGCS[\"GCS_WGS_1984\","
    "DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137.0,298.257223563]],"
    "PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]],"
    "PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"False_Easting\",500000.0],"
    "PARAMETER[\"False_Northing\",0.0],PARAMETER[\"Central_Meridian\",3.0],"
    "PARAMETER[\"Scale_Factor\",0.9996],"
    "PARAMETER[\"Latitude_Of_Origin\",0.0],UNIT[\"Meter\",1.0]]";

// Runs lyrdump with these arguments, its standard error a pseudo-terminal
// that passes every byte as written (no line feed made a carriage return
// and line feed), its standard output a file and its standard input
// /dev/null. nStatus is the exit status, 255 for -1.
RunResult RunWithTerminalStderr(const std::vector<std::string> &aosArgs)
{
    RunResult result;
    int hMaster = -1;
    int hSlave = -1;
    if (openpty(&hMaster, &hSlave, nullptr, nullptr, nullptr) != 0)
    {
        ADD_FAILURE() << "no pseudo-terminal: " << strerror(errno);
        return result;
    }
    struct termios sTerm;
    tcgetattr(hSlave, &sTerm);
    cfmakeraw(&sTerm);
    tcsetattr(hSlave, TCSANOW, &sTerm);
    FILE *fpOut = tmpfile();
    std::vector<char *> apszArgv;
    const std::string osExe = LYRDUMP_EXE;
    apszArgv.push_back(const_cast<char *>(osExe.c_str()));
    for (const std::string &osArg : aosArgs)
    {
        apszArgv.push_back(const_cast<char *>(osArg.c_str()));
    }
    apszArgv.push_back(nullptr);
    const pid_t nPid = fork();
    if (nPid == 0)
    {
        const int hNull = open("/dev/null", O_RDONLY);
        dup2(hNull, STDIN_FILENO);
        dup2(fileno(fpOut), STDOUT_FILENO);
        dup2(hSlave, STDERR_FILENO);
        close(hMaster);
        close(hSlave);
        alarm(60);
        execv(apszArgv[0], apszArgv.data());
        _exit(127);
    }
    close(hSlave);
    char achBuffer[4096];
    while (true)
    {
        const ssize_t nRead = read(hMaster, achBuffer, sizeof(achBuffer));
        if (nRead < 0 && errno == EINTR)
        {
            continue;
        }
        // EIO once the run has ended and every byte has been read.
        if (nRead <= 0)
        {
            break;
        }
        result.osStderr.append(achBuffer, static_cast<size_t>(nRead));
    }
    close(hMaster);
    int nWaitStatus = 0;
    waitpid(nPid, &nWaitStatus, 0);
    result.nStatus = WIFEXITED(nWaitStatus) ? WEXITSTATUS(nWaitStatus)
                                            : 128 + WTERMSIG(nWaitStatus);
    rewind(fpOut);
    int chByte;
    while ((chByte = fgetc(fpOut)) != EOF)
    {
        result.osStdout += static_cast<char>(chByte);
    }
    fclose(fpOut);
    return result;
}

TEST(HintTest, FollowsTheMessageOnlyOnATerminal)
{
    struct HintCase
    {
        const char *pszCase;
        // The data set's .prj, or none; bNoTable takes its .dbf away.
        const char *pszPrj;
        bool bNoTable;
        const char *pszMessage;
        // What a terminal shows after the message.
        const char *pszHint;
    };
    const HintCase aCases[] = {
        {"another projection", UTM31_ESRI, false,
         "Only Lambert_Conformal_Conic projection is supported",
         "\n(--exact or --to CRS converts it with PROJ)\n"},
        {"a stop with no hint", nullptr, true, "Failed to open DBF file", ""},
    };
    for (const HintCase &c : aCases)
    {
        SCOPED_TRACE(c.pszCase);
        TempDir dir;
        TinyLayer layer(SHPT_POINT, {{"ID", 'N', 4, 0}});
        layer.AddRecord({"1"}, {{{500000, 5000000}}});
        if (c.pszPrj != nullptr)
        {
            layer.SetPrj(c.pszPrj);
        }
        const std::string osShp = layer.Write(dir, "utm");
        if (c.bNoTable)
        {
            ASSERT_EQ(0, unlink((dir.Path() + "/utm.dbf").c_str()));
        }

        const RunResult terminal = RunWithTerminalStderr({osShp});
        EXPECT_EQ(STOP_STATUS, terminal.nStatus);
        EXPECT_EQ("", terminal.osStdout);
        EXPECT_EQ(std::string(c.pszMessage) + c.pszHint, terminal.osStderr);

        const RunResult piped = RunLyrdumpArgs({osShp});
        EXPECT_EQ(STOP_STATUS, piped.nStatus);
        EXPECT_EQ("", piped.osStdout);
        EXPECT_EQ(c.pszMessage, piped.osStderr);
    }
}

} // namespace
