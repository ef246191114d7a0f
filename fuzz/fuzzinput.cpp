/*
 * Cuts one flat fuzzing input into the files of a data set and, the other way round, joins files
 * into such an input. SplitDataset copies no bytes: it gives offsets into the caller's buffer,
 * each part starting where the one before it ends. JoinDataset writes the same layout, so its
 * result splits back into the files it was given, except that an empty .prj comes back as absent.
 */
#include "fuzzinput.h"

static uint32_t LittleEndian32(const uint8_t *paby)
{
    return static_cast<uint32_t>(paby[0]) |
           (static_cast<uint32_t>(paby[1]) << 8) |
           (static_cast<uint32_t>(paby[2]) << 16) |
           (static_cast<uint32_t>(paby[3]) << 24);
}

bool IsArchiveInput(const uint8_t *pabyData, size_t nSize)
{
    return nSize >= 4 && pabyData[0] == 'P' && pabyData[1] == 'K' &&
           pabyData[2] == 3 && pabyData[3] == 4;
}

void SplitDataset(const uint8_t *pabyData, size_t nSize,
                  FilePart asParts[DATASET_FILES])
{
    size_t nOffset = nSize < DATASET_HEADER_SIZE ? nSize : DATASET_HEADER_SIZE;
    for (int iFile = 0; iFile < DATASET_FILES - 1; iFile++)
    {
        FilePart &sPart = asParts[iFile];
        const size_t iLength = 4 * static_cast<size_t>(iFile);
        sPart = {false, nOffset, 0};
        if (iLength + 4 > nSize)
        {
            continue;
        }
        const uint32_t nLength = LittleEndian32(pabyData + iLength);
        if (nLength == ABSENT_FILE)
        {
            continue;
        }
        const size_t nLeft = nSize - nOffset;
        sPart.bPresent = true;
        // The cut keeps nOffset from passing nSize. In a 20-byte input with lengths 5, 100 and 0,
        // the .shp takes bytes 12 to 16, the .shx the 3 left at 17, the .dbf is present but empty,
        // and there is no .prj.
        sPart.nLength = nLength < nLeft ? nLength : nLeft;
        nOffset += sPart.nLength;
    }
    asParts[DATASET_FILES - 1] = {nOffset < nSize, nOffset, nSize - nOffset};
}

static void AppendLength(std::string &osOut, uint32_t nLength)
{
    for (int iByte = 0; iByte < 4; iByte++)
    {
        osOut += static_cast<char>((nLength >> (8 * iByte)) & 0xFF);
    }
}

std::string
JoinDataset(const std::optional<std::string> aosFiles[DATASET_FILES])
{
    std::string osOut;
    for (int iFile = 0; iFile < DATASET_FILES - 1; iFile++)
    {
        AppendLength(osOut, aosFiles[iFile]
                                ? static_cast<uint32_t>(aosFiles[iFile]->size())
                                : ABSENT_FILE);
    }
    for (int iFile = 0; iFile < DATASET_FILES; iFile++)
    {
        if (aosFiles[iFile])
        {
            osOut += *aosFiles[iFile];
        }
    }
    return osOut;
}
