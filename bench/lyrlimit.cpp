// lyrlimit: the limit lyrdump's walk is timed against.
//
//   lyrlimit X.shp
//
// A plain loop on one thread that writes the layer document of a sound data
// set, the same bytes as lyrdump: its files mapped into memory, one
// DBFReadTuple a record, its shape through SHPReadObject in fast mode, a
// fixed-point formatter of its own for five and six decimals, and one buffered
// standard output. It checks nothing and reports nothing: damaged records, the
// library's messages, archives, threads, --exact, the byte budget and --output
// are lyrdump's alone. The projection is lyrdump's own, so that the arithmetic
// is the same on both sides.

#include "projection.h"

#include <shapefil.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

// A file read as memory: the library's reads are copies from its mapping,
// made whole at opening.
struct MappedFile
{
    const char *pachData;
    size_t nSize;
    size_t nPos;
};

SAFile MapOpen(const char *pszName, const char *)
{
    const int fd = open(pszName, O_RDONLY);
    if (fd < 0)
    {
        return nullptr;
    }
    struct stat sStat;
    fstat(fd, &sStat);
    MappedFile *psFile = new MappedFile{nullptr, 0, 0};
    psFile->nSize = static_cast<size_t>(sStat.st_size);
    void *pData = psFile->nSize == 0 ? nullptr
                                     : mmap(nullptr, psFile->nSize, PROT_READ,
                                            MAP_PRIVATE | MAP_POPULATE, fd, 0);
    close(fd);
    if (pData == MAP_FAILED)
    {
        delete psFile;
        return nullptr;
    }
    psFile->pachData = static_cast<const char *>(pData);
    return reinterpret_cast<SAFile>(psFile);
}

SAOffset MapRead(void *p, SAOffset nSize, SAOffset nCount, SAFile hFile)
{
    MappedFile *psFile = reinterpret_cast<MappedFile *>(hFile);
    const size_t nLeft =
        psFile->nPos < psFile->nSize ? psFile->nSize - psFile->nPos : 0;
    const size_t nItems =
        std::min<size_t>(nCount, nSize == 0 ? 0 : nLeft / nSize);
    memcpy(p, psFile->pachData + psFile->nPos, nItems * nSize);
    psFile->nPos += nItems * nSize;
    return nItems;
}

SAOffset MapWrite(void *, SAOffset, SAOffset, SAFile)
{
    return 0;
}

SAOffset MapSeek(SAFile hFile, SAOffset nOffset, int nWhence)
{
    MappedFile *psFile = reinterpret_cast<MappedFile *>(hFile);
    if (nWhence == SEEK_SET)
    {
        psFile->nPos = nOffset;
    }
    else if (nWhence == SEEK_CUR)
    {
        psFile->nPos += nOffset;
    }
    else
    {
        psFile->nPos = psFile->nSize + nOffset;
    }
    return 0;
}

SAOffset MapTell(SAFile hFile)
{
    return reinterpret_cast<MappedFile *>(hFile)->nPos;
}

int MapFlush(SAFile)
{
    return 0;
}

int MapClose(SAFile hFile)
{
    MappedFile *psFile = reinterpret_cast<MappedFile *>(hFile);
    if (psFile->nSize > 0)
    {
        munmap(const_cast<char *>(psFile->pachData), psFile->nSize);
    }
    delete psFile;
    return 0;
}

int MapRemove(const char *)
{
    return -1;
}

void MapError(const char *pszMessage)
{
    fprintf(stderr, "%s\n", pszMessage);
}

// The output buffer, written out in blocks of this size.
constexpr size_t OUT_BYTES = 1 << 20;
// More than the longest piece outside string values.
constexpr size_t PIECE_BYTES = 4096;

char *pachOut;
char *pchOut;

void Drain()
{
    fwrite(pachOut, 1, static_cast<size_t>(pchOut - pachOut), stdout);
    pchOut = pachOut;
}

// Room for nBytes more in the output buffer.
char *Room(size_t nBytes)
{
    if (static_cast<size_t>(pchOut - pachOut) + nBytes > OUT_BYTES)
    {
        Drain();
    }
    return pchOut;
}

void Out(const char *pachText, size_t nBytes)
{
    if (nBytes > OUT_BYTES / 2)
    {
        Drain();
        fwrite(pachText, 1, nBytes, stdout);
        return;
    }
    memcpy(Room(nBytes), pachText, nBytes);
    pchOut += nBytes;
}

const char PAIRS[] = "00010203040506070809101112131415161718192021222324"
                     "25262728293031323334353637383940414243444546474849"
                     "50515253545556575859606162636465666768697071727374"
                     "75767778798081828384858687888990919293949596979899";

__extension__ typedef unsigned __int128 Wide;

// "%.5f" (nScale 10^5) or "%f" (10^6) of dfValue at p: exact rounding of the
// value's bits, ties to even; snprintf beyond 2^52 and for infinities and
// NaNs.
inline char *Fixed(char *p, double dfValue, const uint32_t nScale,
                   const int nDecimals)
{
    uint64_t nBits;
    memcpy(&nBits, &dfValue, 8);
    const int nBiased = static_cast<int>((nBits >> 52) & 0x7ff);
    const int nShift = 1075 - (nBiased == 0 ? 1 : nBiased);
    if (nBiased == 0x7ff || nShift <= 0 || nShift >= 64)
    {
        return p + snprintf(p, PIECE_BYTES / 4, "%.*f", nDecimals, dfValue);
    }
    const uint64_t nMantissa = (nBits & ((uint64_t{1} << 52) - 1)) |
                               (nBiased == 0 ? 0 : uint64_t{1} << 52);
    const Wide nExact = static_cast<Wide>(nMantissa) * nScale;
    uint64_t nScaled = static_cast<uint64_t>(nExact >> nShift);
    const uint64_t nRest =
        static_cast<uint64_t>(nExact) & ((uint64_t{1} << nShift) - 1);
    const uint64_t nHalf = uint64_t{1} << (nShift - 1);
    nScaled += nRest > nHalf || (nRest == nHalf && (nScaled & 1) != 0);
    if (nBits >> 63)
    {
        *p++ = '-';
    }
    uint64_t nInt = nScaled / nScale;
    uint32_t nFrac = static_cast<uint32_t>(nScaled - nInt * nScale);
    char ach[24];
    char *q = ach + sizeof(ach);
    while (nInt >= 100)
    {
        q -= 2;
        memcpy(q, PAIRS + 2 * (nInt % 100), 2);
        nInt /= 100;
    }
    if (nInt >= 10)
    {
        q -= 2;
        memcpy(q, PAIRS + 2 * nInt, 2);
    }
    else
    {
        *--q = static_cast<char>('0' + nInt);
    }
    // Copied in eight-byte words: the buffer has room past the end.
    const size_t nDigits = static_cast<size_t>(ach + sizeof(ach) - q);
    memcpy(p, q, 8);
    if (nDigits > 8)
    {
        memcpy(p + 8, q + 8, 8);
        memcpy(p + 16, q + 16, 8);
    }
    p += nDigits;
    *p++ = '.';
    char *r = p + nDecimals;
    for (int i = 0; i < nDecimals / 2; i++)
    {
        r -= 2;
        memcpy(r, PAIRS + 2 * (nFrac % 100), 2);
        nFrac /= 100;
    }
    if (nDecimals & 1)
    {
        r[-1] = static_cast<char>('0' + nFrac);
    }
    return p + nDecimals;
}

inline char *Coordinate(char *p, double dfValue)
{
    return Fixed(p, dfValue, 100000, 5);
}

inline char *Real(char *p, double dfValue)
{
    return Fixed(p, dfValue, 1000000, 6);
}

struct Field
{
    std::string osName;
    char chType;
    // 'C' string, 'I' integer, 'R' real, 'L' logical (never written).
    char chKind;
    int nOffset;
    int nWidth;
};

bool IsDigit(char ch)
{
    return ch >= '0' && ch <= '9';
}

// A real value's text: exact for up to 19 digits below 10^22 apart, else
// strtod; the same correctly rounded value either way.
double RealOf(const char *pachText, size_t nBytes)
{
    static const double adfPow10[] = {
        1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const char *p = pachText;
    const char *pszEnd = pachText + nBytes;
    while (p < pszEnd && *p == ' ')
    {
        p++;
    }
    const bool bNegative = p < pszEnd && *p == '-';
    if (p < pszEnd && (*p == '-' || *p == '+'))
    {
        p++;
    }
    uint64_t nMantissa = 0;
    int nDigits = 0;
    int nFraction = 0;
    for (; p < pszEnd && IsDigit(*p); p++, nDigits++)
    {
        nMantissa = nMantissa * 10 + static_cast<uint64_t>(*p - '0');
    }
    if (p < pszEnd && *p == '.')
    {
        for (p++; p < pszEnd && IsDigit(*p); p++, nDigits++, nFraction++)
        {
            nMantissa = nMantissa * 10 + static_cast<uint64_t>(*p - '0');
        }
    }
    if ((p < pszEnd && *p != ' ') || nDigits > 15)
    {
        const std::string osText(pachText, nBytes);
        return strtod(osText.c_str(), nullptr);
    }
    const double dfValue = static_cast<double>(nMantissa) / adfPow10[nFraction];
    return bNegative ? -dfValue : dfValue;
}

// Writes the attribute line of one field, if its value is not null.
void WriteField(const Field &sField, const char *pachRecord,
                std::vector<char> &achValue)
{
    static unsigned char abyClean[256];
    if (abyClean['a'] == 0)
    {
        for (int i = 0; i < 256; i++)
        {
            abyClean[i] = static_cast<unsigned char>(i < 128 ? i : '~');
        }
        abyClean['&'] = '/';
        abyClean['"'] = '\'';
        abyClean[237] = 'i';
        abyClean[243] = 'o';
    }
    const char *pachField = pachRecord + sField.nOffset;
    size_t nBytes = strnlen(pachField, static_cast<size_t>(sField.nWidth));
    size_t iStart = 0;
    while (iStart < nBytes && pachField[iStart] == ' ')
    {
        iStart++;
    }
    if (iStart == nBytes)
    {
        if (sField.chKind == 'C')
        {
            return;
        }
    }
    else if (((sField.chType == 'N' || sField.chType == 'F') &&
              pachField[iStart] == '*') ||
             (sField.chType == 'D' && nBytes - iStart >= 8 &&
              memcmp(pachField + iStart, "00000000", 8) == 0))
    {
        return;
    }
    char *p = Room(PIECE_BYTES);
    *p++ = '\t';
    memcpy(p, sField.osName.data(), sField.osName.size());
    p += sField.osName.size();
    if (sField.chKind == 'C')
    {
        while (nBytes > iStart && pachField[nBytes - 1] == ' ')
        {
            nBytes--;
        }
        *p++ = '=';
        *p++ = '"';
        pchOut = p;
        const size_t nValue = nBytes - iStart;
        char *pszValue = achValue.data();
        for (size_t i = 0; i < nValue; i++)
        {
            pszValue[i] = static_cast<char>(
                abyClean[static_cast<unsigned char>(pachField[iStart + i])]);
        }
        Out(pszValue, nValue);
        Out("\"\n", 2);
        return;
    }
    *p++ = '=';
    *p++ = '\'';
    if (sField.chKind == 'R')
    {
        p = Real(p, RealOf(pachField, nBytes));
    }
    else
    {
        // The integer digits as stored, without leading zeros; an exponent
        // takes the real value truncated.
        const char *q = pachField + iStart;
        const char *pszEnd = pachField + nBytes;
        const bool bNegative = q < pszEnd && *q == '-';
        if (q < pszEnd && (*q == '-' || *q == '+'))
        {
            q++;
        }
        while (q < pszEnd && *q == '0')
        {
            q++;
        }
        const char *pszDigits = q;
        while (q < pszEnd && IsDigit(*q))
        {
            q++;
        }
        if (memchr(q, 'e', static_cast<size_t>(pszEnd - q)) != nullptr ||
            memchr(q, 'E', static_cast<size_t>(pszEnd - q)) != nullptr)
        {
            p += snprintf(p, PIECE_BYTES / 2, "%.0f",
                          std::trunc(RealOf(pachField, nBytes)));
        }
        else if (q == pszDigits)
        {
            *p++ = '0';
        }
        else
        {
            if (bNegative)
            {
                *p++ = '-';
            }
            memcpy(p, pszDigits, static_cast<size_t>(q - pszDigits));
            p += q - pszDigits;
        }
    }
    *p++ = '\'';
    *p++ = '\n';
    pchOut = p;
}

// Writes a record's geometry, converting each vertex written.
void WriteShape(const SHPObject *psShape, const Projection &conv)
{
    int nVertices = psShape->nVertices;
    if (psShape->nParts > 1)
    {
        const int iSecond = psShape->panPartStart[1];
        nVertices =
            iSecond < 0 ? 0 : (iSecond < nVertices ? iSecond : nVertices);
    }
    if (psShape->nSHPType == SHPT_POLYGON)
    {
        Out(">\n\t<poly>\n", 10);
        for (int k = 0; k < nVertices; k++)
        {
            double dfX = psShape->padfX[k];
            double dfY = psShape->padfY[k];
            conv.Convert(&dfX, &dfY);
            char *p = Room(PIECE_BYTES);
            *p++ = ' ';
            p = Coordinate(p, dfX);
            *p++ = ' ';
            p = Coordinate(p, dfY);
            if ((k + 1) % 5 == 0)
            {
                *p++ = '\n';
            }
            pchOut = p;
        }
        Out("\n\t</poly>\n</shp>\n", 17);
        return;
    }
    if (nVertices >= 2)
    {
        double adfX[2] = {psShape->padfX[0], psShape->padfX[nVertices - 1]};
        double adfY[2] = {psShape->padfY[0], psShape->padfY[nVertices - 1]};
        conv.Convert(&adfX[0], &adfY[0]);
        conv.Convert(&adfX[1], &adfY[1]);
        char *p = Room(PIECE_BYTES);
        memcpy(p, "\txFrom='", 8);
        p = Coordinate(p + 8, adfX[0]);
        memcpy(p, "' yFrom='", 9);
        p = Coordinate(p + 9, adfY[0]);
        memcpy(p, "' xTo='", 7);
        p = Coordinate(p + 7, adfX[1]);
        memcpy(p, "' yTo='", 7);
        p = Coordinate(p + 7, adfY[1]);
        memcpy(p, "'\n", 2);
        pchOut = p + 2;
    }
    Out("/>\n", 3);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
    {
        fprintf(stderr, "usage: lyrlimit X.shp\n");
        return 2;
    }
    std::string osPath = argv[1];
    const std::string osBase = osPath.substr(0, osPath.rfind('.'));
    SAHooks sHooks;
    SASetupDefaultHooks(&sHooks);
    sHooks.FOpen = MapOpen;
    sHooks.FRead = MapRead;
    sHooks.FWrite = MapWrite;
    sHooks.FSeek = MapSeek;
    sHooks.FTell = MapTell;
    sHooks.FFlush = MapFlush;
    sHooks.FClose = MapClose;
    sHooks.Remove = MapRemove;
    sHooks.Error = MapError;
    DBFHandle hDBF = DBFOpenLL((osBase + ".dbf").c_str(), "rb", &sHooks);
    SHPHandle hSHP = SHPOpenLL((osBase + ".shp").c_str(), "rb", &sHooks);
    if (hDBF == nullptr || hSHP == nullptr)
    {
        fprintf(stderr, "lyrlimit: cannot open %s\n", argv[1]);
        return 1;
    }
    SHPSetFastModeReadObject(hSHP, 1);
    Projection conv;
    conv.Load(osPath);

    std::vector<Field> asFields(static_cast<size_t>(DBFGetFieldCount(hDBF)));
    size_t nMaxWidth = 0;
    for (size_t i = 0; i < asFields.size(); i++)
    {
        char szName[12] = {};
        int nWidth = 0;
        int nDecimals = 0;
        DBFGetFieldInfo(hDBF, static_cast<int>(i), szName, &nWidth, &nDecimals);
        Field &sField = asFields[i];
        sField.osName = szName;
        sField.chType = DBFGetNativeFieldType(hDBF, static_cast<int>(i));
        switch (sField.chType)
        {
        case 'N':
        case 'F':
            sField.chKind = nDecimals > 0 ? 'R' : 'I';
            break;
        case 'D':
            sField.chKind = 'I';
            break;
        case 'L':
            sField.chKind = 'L';
            break;
        default:
            sField.chKind = 'C';
        }
        sField.nOffset = hDBF->panFieldOffset[i];
        sField.nWidth = hDBF->panFieldSize[i];
        nMaxWidth = std::max(nMaxWidth, static_cast<size_t>(sField.nWidth));
    }
    std::vector<char> achValue(nMaxWidth + 1);

    pachOut = static_cast<char *>(malloc(OUT_BYTES + PIECE_BYTES));
    pchOut = pachOut;
    Out("<layer>\n", 8);
    const int nRecords = DBFGetRecordCount(hDBF);
    for (int iRecord = 0; iRecord < nRecords; iRecord++)
    {
        Out("<shp\n", 5);
        const char *pachRecord = DBFReadTuple(hDBF, iRecord);
        for (const Field &sField : asFields)
        {
            if (sField.chKind != 'L')
            {
                WriteField(sField, pachRecord, achValue);
            }
        }
        SHPObject *psShape = SHPReadObject(hSHP, iRecord);
        WriteShape(psShape, conv);
        SHPDestroyObject(psShape);
    }
    Out("</layer>\n", 9);
    Drain();
    fflush(stdout);
    free(pachOut);
    SHPClose(hSHP);
    DBFClose(hDBF);
    return 0;
}
