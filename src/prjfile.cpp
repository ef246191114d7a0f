#include "prjfile.h"

#include "check.h"
#include "names.h"
#include "served.h"

#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A description is read whole up to this size; a larger one is refused rather
// than cut, so that no parameter is silently dropped.
constexpr size_t PRJ_MAX_BYTES = 1024 * 1024;

// Opens the description, trying osPath and then the same name with an
// upper-case extension, as the library does for the table and the shapes;
// -1 when neither opens. osOpened is set to the name tried last.
static int OpenProjectionFile(const std::string &osPath, std::string &osOpened)
{
    // Non-blocking, so that a FIFO in its place cannot hang the run.
    osOpened = osPath;
    const int fd = open(osPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0)
    {
        return fd;
    }
    osOpened = UpperSpelling(osPath, PROJECTION_FILE);
    return open(osOpened.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

// Reads the description from the archive the data set is read from, as
// ReadArchiveText does: -1 when the data set is not in one.
static int ReadArchivedProjection(const std::string &osPath,
                                  std::string &osText)
{
    const std::string osUpper = UpperSpelling(osPath, PROJECTION_FILE);
    const int nRead =
        ReadArchiveText(osPath, osUpper, PRJ_MAX_BYTES + 1, osText);
    Check(nRead <= 0 || osText.size() <= PRJ_MAX_BYTES,
          "Projection file is too large\n");
    return nRead;
}

bool ReadProjectionFile(const std::string &osPath, std::string &osText)
{
    const int nInArchive = ReadArchivedProjection(osPath, osText);
    if (nInArchive >= 0)
    {
        return nInArchive > 0;
    }
    std::string osOpened;
    const int fd = OpenProjectionFile(osPath, osOpened);
    if (fd < 0)
    {
        return false;
    }
    struct stat sStat;
    if (fstat(fd, &sStat) != 0 || !S_ISREG(sStat.st_mode))
    {
        close(fd);
        return false;
    }
    // One byte more than the file holds shows whether it grew meanwhile.
    const size_t nExpected = static_cast<size_t>(sStat.st_size);
    osText.resize(nExpected < PRJ_MAX_BYTES ? nExpected + 1
                                            : PRJ_MAX_BYTES + 1);
    size_t nRead = 0;
    while (true)
    {
        if (nRead == osText.size())
        {
            if (osText.size() > PRJ_MAX_BYTES)
            {
                break;
            }
            osText.resize(PRJ_MAX_BYTES + 1);
        }
        const ssize_t nGot = read(fd, &osText[nRead], osText.size() - nRead);
        if (nGot < 0 && errno == EINTR)
        {
            continue;
        }
        if (nGot < 0)
        {
            // A text cut short by a failed read would be read as another
            // text.
            const std::string osCannotRead =
                "Cannot read projection file: " + osOpened + "\n";
            Check(false, osCannotRead.c_str());
        }
        if (nGot == 0)
        {
            break;
        }
        nRead += static_cast<size_t>(nGot);
    }
    close(fd);
    Check(nRead <= PRJ_MAX_BYTES, "Projection file is too large\n");
    osText.resize(nRead);
    return true;
}
