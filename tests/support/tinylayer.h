#ifndef LYRDUMP_TINYLAYER_H
#define LYRDUMP_TINYLAYER_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A fresh directory under $TMPDIR (or /tmp), removed with all it holds when
// the object goes.
class TempDir
{
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &Path() const;

  private:
    std::string osPath;
};

// One field of the attribute table: its type letter is stored as given.
struct TinyField
{
    std::string osName;
    char chType;
    int nWidth;
    int nDecimals;
};

struct TinyPoint
{
    double dfX;
    double dfY;
};

using TinyPart = std::vector<TinyPoint>;

// How Write lays the data set out beyond its records.
struct TinyWriteOptions
{
    // Records of blank values added to the table only.
    int nExtraDbfRecords = 0;
    // Null shapes added to the shape file only.
    int nExtraShpRecords = 0;
};

// A tiny shapefile data set, written with shapelib's own writer.
class TinyLayer
{
  public:
    TinyLayer(int nSHPType, std::vector<TinyField> aoFields);

    // Adds a record. Each value is the exact stored text of its field,
    // padded with spaces to the field's width; std::nullopt stores what
    // DBFWriteNULLAttribute writes. No parts make a null shape; a point or
    // multipoint takes the vertices of all parts.
    void AddRecord(std::vector<std::optional<std::string>> aosValues,
                   std::vector<TinyPart> aoParts);

    // Sets the deleted mark of a record already added.
    void MarkDeleted(int iRecord);

    // Text of the .prj written beside the shape file; none when never set.
    void SetPrj(const std::string &osText);

    // Writes base.shp, base.shx, base.dbf (and base.prj) in dir; returns
    // the path of the .shp.
    std::string
    Write(const TempDir &dir, const std::string &osBase,
          const TinyWriteOptions &options = TinyWriteOptions()) const;

  private:
    struct Record
    {
        std::vector<std::optional<std::string>> aosValues;
        std::vector<TinyPart> aoParts;
        bool bDeleted;
    };

    void WriteShapes(const std::string &osPath,
                     const TinyWriteOptions &options) const;
    void WriteTable(const std::string &osPath,
                    const TinyWriteOptions &options) const;

    int nSHPType;
    std::vector<TinyField> aoFields;
    std::vector<Record> aoRecords;
    std::optional<std::string> osPrj;
};

// The ESRI description of Colorado's north state plane zone in US survey
// feet, a Lambert conformal conic, as GIS tools write it.
extern const char *const LAMBERT_FEET_PRJ;

// The text's lines without their line feeds; text after the last line feed
// makes a last line of its own.
std::vector<std::string> SplitLines(const std::string &osText);

// Replaces the file's content with the given bytes.
void WriteFile(const std::string &osPath, const std::string &osBytes);

// The file's whole content; empty when it cannot be read.
std::string ReadFile(const std::string &osPath);

// Cuts the file down to its first nSize bytes.
void TruncateFile(const std::string &osPath, long nSize);

// Overwrites the bytes at nOffset with osBytes, in place.
void PatchFile(const std::string &osPath, long nOffset,
               const std::string &osBytes);

// The four bytes of nValue, most significant first, as the shape file's
// headers hold their lengths and offsets.
std::string BigEndian32(uint32_t nValue);

// Writes base.shp, .shx and .dbf in dir straight as bytes, fast enough for
// hundreds of thousands of records: point i at (i, nRecords - i), its one
// field ID N(7,0) holding i. Returns the path of the .shp.
std::string WriteManyPoints(const TempDir &dir, const std::string &osBase,
                            int nRecords);

// The tests' own pseudo-random numbers (a 64-bit LCG), so that every
// generated data set is the same on every run.
class Numbers
{
  public:
    explicit Numbers(uint64_t nSeed) : nState(nSeed)
    {
    }
    int Between(int nLow, int nHigh)
    {
        nState = nState * 6364136223846793005ULL + 1442695040888963407ULL;
        return nLow + static_cast<int>((nState >> 33) %
                                       static_cast<uint64_t>(nHigh - nLow + 1));
    }

  private:
    uint64_t nState;
};

#endif
