#ifndef LYRDUMP_EXACT_H
#define LYRDUMP_EXACT_H

#include "locks.h"

#include <mutex>
#include <string>

// PROJ's own types, named here so that only exact.cpp and projlib.*
// include its header.
struct pj_ctx;
struct PJconsts;

// What a run asks PROJ for: nothing (the default, which never touches
// PROJ), the exact inverse onto the .prj's own geographic system (--exact),
// or the conversion to a system of the user's (--to).
enum class ExactMode
{
    NONE,
    EXACT,
    TO
};

// The run's PROJ operation from the .prj's system, set up once before the
// document starts, and copied for each thread that formats records.
class ExactConversion
{
  public:
    ExactConversion() = default;
    ~ExactConversion();
    ExactConversion(const ExactConversion &) = delete;
    ExactConversion &operator=(const ExactConversion &) = delete;

    // Reads the .prj named by osPath with its extension replaced (osPath is
    // rewritten to that name) and sets up the operation eMode asks for, to
    // osTarget under --to. Stops the run when PROJ cannot read either
    // system, has no inverse for the projection or no operation between
    // them, and when there is no .prj that can be read. Under --exact a
    // data set with a geographic .prj leaves points as they are.
    void Load(std::string &osPath, ExactMode eMode,
              const std::string &osTarget);

    // Whether points are converted at all.
    bool Converts() const;

  private:
    // A copy of the operation for a thread's own context, made under the
    // lock; nullptr when PROJ cannot make it.
    PJconsts *CopyOperation(pj_ctx *psThreadContext) const EXCLUDES(mutexCopy);

    pj_ctx *psContext = nullptr;
    // Held while a thread copies the operation: PROJ does not say that one
    // object may be copied on several threads at once.
    mutable Mutex mutexCopy;
    PJconsts *psOperation GUARDED_BY(mutexCopy) = nullptr;
    // Degrees east of Greenwich of the prime meridian that the operation's
    // longitudes are counted from; 0 but under --exact.
    double dfPrimeMeridian = 0;
    // PROJ's last error message while the operation is set up.
    std::string osProjMessage;

    friend class ExactThread;
};

// One thread's copy of the run's operation, with a PROJ context of its own.
class ExactThread
{
  public:
    // Copies the operation of conversion, which must convert. Throws
    // std::bad_alloc when PROJ cannot make the copy.
    explicit ExactThread(const ExactConversion &conversion);
    ~ExactThread();
    ExactThread(const ExactThread &) = delete;
    ExactThread &operator=(const ExactThread &) = delete;

    // Turns nPoints eastings/northings (x, y in the .prj's axis order for
    // GIS) into the target's coordinates in place, in one call to PROJ.
    // Returns how many points came out with a coordinate that is not
    // finite: those PROJ could not convert, each then set to infinity in
    // both coordinates, even where PROJ converted one of them.
    int Convert(double *padfX, double *padfY, int nPoints);

  private:
    pj_ctx *psContext = nullptr;
    PJconsts *psOperation = nullptr;
    double dfPrimeMeridian = 0;
};

#endif
