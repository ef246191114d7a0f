#ifndef LYRDUMP_FUZZINPUT_H
#define LYRDUMP_FUZZINPUT_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// One fuzzing input holds a whole data set, or else a zip archive of one:
// an input that starts as a zip archive does ("PK\3\4") is the archive,
// read as in.zip.
// A data set's input is made of
//   three 32-bit little-endian lengths, of the .shp, the .shx and the .dbf
//   (0xFFFFFFFF: the file is absent), then those files' bytes in that order,
//   then the .prj, which is all the rest (absent when there is no rest).
// Any input means a data set: a missing length means an absent file, and a
// length beyond the end of the input is cut to what is there.
constexpr int DATASET_FILES = 4;
constexpr const char *const DATASET_EXTENSIONS[DATASET_FILES] = {
    ".shp", ".shx", ".dbf", ".prj"};
constexpr uint32_t ABSENT_FILE = 0xFFFFFFFF;
constexpr size_t DATASET_HEADER_SIZE = 12;

// Where one file's bytes lie in an input.
struct FilePart
{
    bool bPresent;
    size_t nOffset;
    size_t nLength;
};

// Whether the input is a zip archive rather than a data set's files.
bool IsArchiveInput(const uint8_t *pabyData, size_t nSize);

// Cuts an input into the data set's files, in the order of
// DATASET_EXTENSIONS.
void SplitDataset(const uint8_t *pabyData, size_t nSize,
                  FilePart asParts[DATASET_FILES]);

// The input that holds the given files; std::nullopt marks an absent one.
std::string
JoinDataset(const std::optional<std::string> aosFiles[DATASET_FILES]);

#endif
