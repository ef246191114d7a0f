#ifndef LYRDUMP_TRANSLIT_H
#define LYRDUMP_TRANSLIT_H

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// ICU's transforms that make text ASCII, set up once when --text ascii asks
// for them: "Any-Latin; Latin-ASCII", and "Latin-ASCII" alone for text
// whose letters are all Latin, which it gives the same answer in a third
// of the time. ICU's library is loaded by name then, never linked: no
// other run pays for it.
class Transliteration
{
  public:
    Transliteration() = default;
    ~Transliteration();
    Transliteration(const Transliteration &) = delete;
    Transliteration &operator=(const Transliteration &) = delete;

    // Loads ICU and opens both transforms, or stops the run.
    void Load();

  private:
    // ICU's UTransliterator pointers, which its header names void *.
    void *pvAnyLatin = nullptr;
    void *pvLatinAscii = nullptr;
    // Held while a thread copies the transforms.
    mutable std::mutex mutexCopy;
    // The words' answers that any thread has had from ICU, so that each
    // word reaches ICU once in the run; emptied as a thread's are.
    mutable std::unordered_map<std::string, std::string> oWords;
    mutable size_t nWordBytes = 0;
    // Held while oWords is read or written.
    mutable std::mutex mutexWords;
    // Held while a thread makes a word's answer, so that the threads that
    // meet a word together send it to ICU once.
    mutable std::mutex mutexMaking;

    friend class AsciiThread;
};

// One thread's copies of the transforms.
class AsciiThread
{
  public:
    // Copies the transforms of translit, which must be loaded. Throws
    // std::bad_alloc when ICU cannot make the copies.
    explicit AsciiThread(const Transliteration &translit);
    ~AsciiThread();
    AsciiThread(const AsciiThread &) = delete;
    AsciiThread &operator=(const AsciiThread &) = delete;

    // Replaces osOut with the ASCII form of the UTF-8 text sText: the text
    // transliterated, then each character still outside ASCII as one "~".
    // Where the text splits into words at spaces and digits that no rule
    // of the transforms can look across, each word is transformed on its
    // own, once a thread however often it comes; the answer is the whole
    // text's all the same.
    void ToAscii(std::string_view sText, std::string &osOut);

    // What ToAscii gives, with the whole text sent to ICU as one.
    void ToAsciiWhole(std::string_view sText, std::string &osOut);

    // How many texts this thread has sent to ICU so far.
    size_t IcuCalls() const
    {
        return nIcuCalls;
    }

  private:
    // Replaces osOut with ICU's answer for achText through the transform
    // pvTrans, each character still outside ASCII a "~"; false, and the
    // text as it was, when ICU fails. bMarkFirst tells whether ICU's
    // answer begins with a nonspacing mark.
    bool Transform(const void *pvTrans, std::string &osOut, bool &bMarkFirst);
    // The words' way of ToAscii: false when some word may not be
    // transformed on its own.
    bool SplitToAscii(std::string_view sText, bool bLatin, std::string &osOut);
    // Finds the answer of the word sWord (keyed osWordKey) among those of
    // every thread, or makes it, in osWordOut; false when the word must go
    // with its text.
    bool MakeWord(std::string_view sWord, bool bLatin);

    const Transliteration &translit;
    void *pvAnyLatin = nullptr;
    void *pvLatinAscii = nullptr;
    // The text in UTF-16 as read, and as transformed.
    std::vector<char16_t> achText;
    std::vector<char16_t> achWork;
    // The answers given so far for texts outside ASCII, emptied when they
    // hold CACHE_BYTES: ICU transforms on one thread at a time in the whole
    // process, so a name that comes again is not sent to it twice.
    std::unordered_map<std::string, std::string> oCache;
    // The same for words, keyed by the transform's letter and the word;
    // a word that must not be transformed on its own is kept as "\x01".
    std::unordered_map<std::string, std::string> oWords;
    std::string osWordKey;
    std::string osWordOut;
    size_t nCacheBytes = 0;
    size_t nIcuCalls = 0;
};

#endif
