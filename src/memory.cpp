#include "memory.h"

#include "check.h"

#include <atomic>
#include <cstdlib>
#include <exception>
#include <new>

// Enough for the exception a failed allocation throws, and for the stop
// that reports it.
constexpr size_t RESERVE_BYTES = 16 * 1024;

static std::atomic<void *> pReserve{nullptr};
static std::terminate_handler pfnTerminateBefore = nullptr;

// Gives the reserve back and throws the failure, for the run to report.
static void GiveBackReserve()
{
    void *pRoom = pReserve.exchange(nullptr);
    if (pRoom == nullptr)
    {
        std::set_new_handler(nullptr);
    }
    free(pRoom);
    throw std::bad_alloc();
}

// The runtime ends the process without an exception being thrown or
// handled only when it has no room to throw one: a failed allocation that
// cannot be reported the usual way. It is stopped as any other, with a
// message that needs no memory; any other cause ends the run as before.
static void StopWithoutRoom()
{
    if (std::uncaught_exceptions() == 0 && !std::current_exception())
    {
        Check(0, "Out of memory\n");
    }
    pfnTerminateBefore();
}

void KeepRoomForOutOfMemory()
{
    // Called again in one process (the fuzzer runs main many times), it
    // only fills the reserve again where it was given back.
    if (pfnTerminateBefore == nullptr)
    {
        pfnTerminateBefore = std::set_terminate(StopWithoutRoom);
    }
    if (pReserve.load() == nullptr)
    {
        pReserve = malloc(RESERVE_BYTES);
    }
    std::set_new_handler(GiveBackReserve);
}
