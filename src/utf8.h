#ifndef LYRDUMP_UTF8_H
#define LYRDUMP_UTF8_H

#include <cstddef>

// The character of the well-formed UTF-8 text pabyText (nBytes long) at
// byte i, moving i past it.
static inline unsigned NextCode(const unsigned char *pabyText, size_t nBytes,
                                size_t &i)
{
    const unsigned nLead = pabyText[i];
    unsigned nCode = nLead;
    size_t nLength = 1;
    if (nLead >= 0xF0)
    {
        nCode = nLead & 0x07;
        nLength = 4;
    }
    else if (nLead >= 0xE0)
    {
        nCode = nLead & 0x0F;
        nLength = 3;
    }
    else if (nLead >= 0xC0)
    {
        nCode = nLead & 0x1F;
        nLength = 2;
    }
    for (size_t k = 1; k < nLength && i + k < nBytes; k++)
    {
        nCode = (nCode << 6) | (pabyText[i + k] & 0x3F);
    }
    i += nLength;
    return nCode;
}

#endif
