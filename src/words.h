#ifndef LYRDUMP_WORDS_H
#define LYRDUMP_WORDS_H

#include "iculib.h"
#include "utf8.h"

#include <string_view>

// Where --text ascii splits a text into words, and which words ICU may
// take alone: inline, as the words' path had them.

// The characters a text is split at into words. Read out of the rules of
// Latin-ASCII and of the transforms Any-Latin runs for the scripts that
// IsSplitScript() names, no rule's key or context can match a space or an
// ASCII digit, nor holds an anchor, but for these:
// - rules whose outermost context is a set that holds every separator and
//   the text's end (as ICU's sets of "all but" do): Hangul's "-" between
//   vowels, the Indic scripts' mark on a vowel that begins a word. They
//   read a separator as they read the end of a word alone.
// - Latin-ASCII drops nonspacing marks after a Latin letter or a digit: no
//   word may begin with a mark, nor may ICU's answer for it.
// - Han-Latin reads U+85CF, U+91CD, U+6C88 and U+79D8 by the character
//   after an optional space: no word may end with one of them.
// - Greek-Latin reads ";" as a question mark, and Any-Latin hands signs
//   and marks to the script on either side: a word must begin and end
//   with a letter of a script named there.
// The other scripts' rules read a separator otherwise than the end (Arabic,
// Ethiopic, Thai, Bopomofo, kana, Gurmukhi), or were not read: a text
// holding one of them is sent whole.
static inline bool IsSeparator(unsigned char chByte)
{
    return chByte == ' ' || (chByte >= '0' && chByte <= '9');
}

// Whether Any-Latin's part for the script eScript was read and found to
// look across no separator; with bStrong, whether the script is one of a
// letter, not Common or Inherited.
static inline bool IsSplitScript(int eScript, bool bStrong)
{
    switch (eScript)
    {
    case USCRIPT_COMMON:
    case USCRIPT_INHERITED:
        return !bStrong;
    case USCRIPT_LATIN:
    case USCRIPT_CYRILLIC:
    case USCRIPT_GREEK:
    case USCRIPT_ARMENIAN:
    case USCRIPT_GEORGIAN:
    case USCRIPT_HEBREW:
    case USCRIPT_HAN:
    case USCRIPT_HANGUL:
    case USCRIPT_MYANMAR:
    case USCRIPT_SYRIAC:
    case USCRIPT_THAANA:
    case USCRIPT_DEVANAGARI:
    case USCRIPT_BENGALI:
    case USCRIPT_GUJARATI:
    case USCRIPT_KANNADA:
    case USCRIPT_MALAYALAM:
    case USCRIPT_ORIYA:
    case USCRIPT_TAMIL:
    case USCRIPT_TELUGU:
        return true;
    default:
        return false;
    }
}

// Whether the word sWord (not ASCII, no separators) may be transformed on
// its own by "Any-Latin; Latin-ASCII" (or by "Latin-ASCII" with bLatin).
static inline bool MaySplit(std::string_view sWord, bool bLatin)
{
    const IcuFunctions &icu = Icu();
    const unsigned char *pabyWord =
        reinterpret_cast<const unsigned char *>(sWord.data());
    const size_t nBytes = sWord.size();
    unsigned nFirst = 0;
    // One past the last character, 0 before the first.
    unsigned nLast = 0;
    for (size_t i = 0; i < nBytes;)
    {
        const unsigned nCode = NextCode(pabyWord, nBytes, i);
        UErrorCode eStatus = U_ZERO_ERROR;
        const int eScript =
            icu.getScript(static_cast<UChar32>(nCode), &eStatus);
        if (!bLatin && !IsSplitScript(eScript, false))
        {
            return false;
        }
        if (nLast == 0 && nFirst == 0)
        {
            nFirst = nCode;
        }
        nLast = nCode + 1;
    }
    if (icu.charType(static_cast<UChar32>(nFirst)) == U_NON_SPACING_MARK)
    {
        return false;
    }
    if (bLatin)
    {
        return true;
    }
    UErrorCode eStatus = U_ZERO_ERROR;
    const int eFirst = icu.getScript(static_cast<UChar32>(nFirst), &eStatus);
    nLast--;
    const int eLast = icu.getScript(static_cast<UChar32>(nLast), &eStatus);
    if (!IsSplitScript(eFirst, true) || !IsSplitScript(eLast, true))
    {
        return false;
    }
    if (nLast == 0x85CF || nLast == 0x91CD || nLast == 0x6C88 ||
        nLast == 0x79D8)
    {
        return false;
    }
    return true;
}

#endif
