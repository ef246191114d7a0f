#include "dynlib.h"

#include "check.h"

#include <cstring>
#include <dlfcn.h>
#include <string>

void LoadLibrarySymbols(const char *pszWho, const char *pszLibrary,
                        const LibrarySymbol *pasSymbols, size_t nSymbols)
{
    void *hLibrary = dlopen(pszLibrary, RTLD_NOW | RTLD_LOCAL);
    const char *pszError = hLibrary == nullptr ? dlerror() : nullptr;
    const std::string osReason = pszError != nullptr ? pszError : "";
    const std::string osLibrary =
        std::string(pszWho) + "'s library " + pszLibrary;
    const std::string osUnloaded =
        osLibrary + " cannot be loaded: " + osReason + "\n";
    Check(hLibrary != nullptr, osUnloaded.c_str());
    for (size_t i = 0; i < nSymbols; i++)
    {
        void *pvFunction = dlsym(hLibrary, pasSymbols[i].pszName);
        const std::string osMissing =
            osLibrary + " has no " + pasSymbols[i].pszName + "\n";
        Check(pvFunction != nullptr, osMissing.c_str());
        // A function's address comes from dlsym as an object pointer; its
        // bytes are the function pointer's on every system with dlsym.
        static_assert(sizeof(pvFunction) == sizeof(void (*)()),
                      "function and object pointers differ in size");
        memcpy(pasSymbols[i].pvMember, &pvFunction, sizeof(pvFunction));
    }
}
