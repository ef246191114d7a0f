#ifndef LYRDUMP_FIXED_H
#define LYRDUMP_FIXED_H

// The fixed-point formatter of the document's numbers, the bytes of printf's
// "%.*f" without printf or the locale. Everything here is inline, for the one
// file that writes the document's pieces: each writer compiles it for its own
// precision, so that every divisor is a constant there.

#include <charconv>
#include <cstdint>
#include <cstring>

// Copies a literal into place and returns the end.
static char *Put(char *p, const char *pszText, size_t nBytes)
{
    memcpy(p, pszText, nBytes);
    return p + nBytes;
}

__extension__ typedef unsigned __int128 UInt128;

constexpr uint64_t POW10[] = {1,      10,      100,      1000,      10000,
                              100000, 1000000, 10000000, 100000000, 1000000000};

// "00" to "99", so that digits are written two at a time.
static const char DIGIT_PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536"
    "37383940414243444546474849505152535455565758596061626364656667686970717273"
    "74757677787980818283848586878889909192939495969798"
    "99";

// Writes the last nDigits decimal digits of nValue, zeros in front, into
// their places at p, two at a time; returns the end. The loops unroll where
// nDigits is a constant.
__attribute__((always_inline)) static inline char *
PutDigits32(char *p, uint32_t nValue, int nDigits)
{
    char *q = p + nDigits;
// Unrolled where optimised (an unoptimised build warns of the request).
#ifdef __OPTIMIZE__
#pragma GCC unroll 5
#endif
    for (int i = 0; i < nDigits / 2; i++)
    {
        q -= 2;
        memcpy(q, DIGIT_PAIRS + 2 * (nValue % 100), 2);
        nValue /= 100;
    }
    if ((nDigits & 1) != 0)
    {
        q[-1] = static_cast<char>('0' + nValue % 10);
    }
    return p + nDigits;
}

// The number of decimal digits of nValue, at least 1.
static inline int CountDigits32(uint32_t nValue)
{
    // The bit length times log10(2) is the digit count or one less.
    const uint32_t nOdd = nValue | 1;
    const int nGuess = ((32 - __builtin_clz(nOdd)) * 1233) >> 12;
    return nGuess + 1 - (nOdd < POW10[nGuess] ? 1 : 0);
}

// Writes nValue's decimal digits, at least one, into their places at p,
// each length with its own unrolled code.
static inline char *PutInteger32(char *p, uint32_t nValue)
{
    switch (CountDigits32(nValue))
    {
    case 1:
        return PutDigits32(p, nValue, 1);
    case 2:
        return PutDigits32(p, nValue, 2);
    case 3:
        return PutDigits32(p, nValue, 3);
    case 4:
        return PutDigits32(p, nValue, 4);
    case 5:
        return PutDigits32(p, nValue, 5);
    case 6:
        return PutDigits32(p, nValue, 6);
    case 7:
        return PutDigits32(p, nValue, 7);
    case 8:
        return PutDigits32(p, nValue, 8);
    case 9:
        return PutDigits32(p, nValue, 9);
    default:
        return PutDigits32(p, nValue, 10);
    }
}

// Writes nValue's decimal digits, at least one, into their places at p.
static char *PutDigits64(char *p, uint64_t nValue)
{
    int nDigits = 1;
    for (uint64_t nRest = nValue; nRest >= 10; nRest /= 10)
    {
        nDigits++;
    }
    char *q = p + nDigits;
    while (nValue >= 100)
    {
        q -= 2;
        memcpy(q, DIGIT_PAIRS + 2 * (nValue % 100), 2);
        nValue /= 100;
    }
    if (nValue >= 10)
    {
        memcpy(q - 2, DIGIT_PAIRS + 2 * nValue, 2);
    }
    else
    {
        q[-1] = static_cast<char>('0' + nValue);
    }
    return p + nDigits;
}

// What printf writes for a value outside the integer formatter's range.
static char *FormatFixedByLibrary(char *pszOut, double dfValue, int nPrecision)
{
    return std::to_chars(pszOut, pszOut + 330 + nPrecision, dfValue,
                         std::chars_format::fixed, nPrecision)
        .ptr;
}

// nMantissa * 2^-nShift times 10^nPrecision in nScaled, rounded to the
// nearest and ties to even, as printf rounds; false where that does not fit
// in 64 bits.
__attribute__((always_inline)) static inline bool
ScaleFixed(uint64_t nMantissa, int nShift, int nPrecision, uint64_t &nScaled)
{
    // Below 2^-75 the value rounds to 0 at any precision here.
    if (nShift < 64)
    {
        const UInt128 nExact =
            static_cast<UInt128>(nMantissa) * POW10[nPrecision];
        const uint64_t nHigh = static_cast<uint64_t>(nExact >> 64);
        const uint64_t nLow = static_cast<uint64_t>(nExact);
        const uint64_t nRest = nLow & ((uint64_t{1} << nShift) - 1);
        const uint64_t nHalf = uint64_t{1} << (nShift - 1);
        // Below 2^64 - 1, the rounding up cannot carry out of 64 bits.
        nScaled = (nLow >> nShift) | (nHigh << (64 - nShift));
        if ((nHigh >> nShift) != 0 || nScaled == UINT64_MAX)
        {
            return false;
        }
        if (nRest > nHalf || (nRest == nHalf && (nScaled & 1) != 0))
        {
            nScaled++;
        }
    }
    else if (nShift < 128)
    {
        const UInt128 nExact =
            static_cast<UInt128>(nMantissa) * POW10[nPrecision];
        const UInt128 nQuotient = nExact >> nShift;
        const UInt128 nRest = nExact - (nQuotient << nShift);
        const UInt128 nHalf = static_cast<UInt128>(1) << (nShift - 1);
        nScaled = static_cast<uint64_t>(nQuotient);
        if (nRest > nHalf || (nRest == nHalf && (nScaled & 1) != 0))
        {
            nScaled++;
        }
    }
    return true;
}

// The same bytes as printf's "%.*f", for finite and non-finite values alike.
// Values below 2^52 are rounded exactly in integer arithmetic, to the
// nearest and ties to even as printf does, and written straight into place;
// the rest go to the standard library. Inlined into the writers of the
// precisions the document uses, so that every divisor is a constant there.
__attribute__((always_inline)) static inline char *
FormatFixedAt(char *pszOut, double dfValue, int nPrecision)
{
    uint64_t nBits;
    memcpy(&nBits, &dfValue, sizeof(nBits));
    const bool bNegative = (nBits >> 63) != 0;
    const int nExpBits = static_cast<int>((nBits >> 52) & 0x7ff);
    uint64_t nMantissa = nBits & ((uint64_t{1} << 52) - 1);
    if (nExpBits == 0x7ff)
    {
        // printf spells a NaN with its sign bit.
        if (nMantissa != 0)
        {
            return bNegative ? Put(pszOut, "-nan", 4) : Put(pszOut, "nan", 3);
        }
        return bNegative ? Put(pszOut, "-inf", 4) : Put(pszOut, "inf", 3);
    }
    int nExp = -1074;
    if (nExpBits != 0)
    {
        nMantissa |= uint64_t{1} << 52;
        nExp = nExpBits - 1075;
    }
    if (nExp >= 0 || nPrecision < 0 || nPrecision > 9)
    {
        return FormatFixedByLibrary(pszOut, dfValue, nPrecision);
    }
    // The value is nMantissa * 2^nExp.
    uint64_t nScaled = 0;
    if (!ScaleFixed(nMantissa, -nExp, nPrecision, nScaled))
    {
        return FormatFixedByLibrary(pszOut, dfValue, nPrecision);
    }
    char *p = pszOut;
    if (bNegative)
    {
        *p++ = '-';
    }
    const uint64_t nInteger = nScaled / POW10[nPrecision];
    const uint32_t nFraction =
        static_cast<uint32_t>(nScaled - nInteger * POW10[nPrecision]);
    if (nInteger <= UINT32_MAX)
    {
        const uint32_t nInteger32 = static_cast<uint32_t>(nInteger);
        p = PutInteger32(p, nInteger32);
    }
    else
    {
        p = PutDigits64(p, nInteger);
    }
    if (nPrecision > 0)
    {
        *p++ = '.';
        p = PutDigits32(p, nFraction, nPrecision);
    }
    return p;
}

#endif
