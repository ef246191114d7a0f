#include "threads.h"

#include <cstddef>
#include <memory>
#include <new>

// Each thread's stack. A worker uses under 10 KiB of it; the sanitizers'
// frames and their own runtime take several times more. Left at the
// default (8 MiB), the stacks of joined threads stay mapped in the C
// library's cache, and a run that ran out of memory on many threads has no
// room left to go on alone.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t THREAD_STACK_BYTES = 4 * 1024 * 1024;
#else
constexpr size_t THREAD_STACK_BYTES = 256 * 1024;
#endif

// A thread's start: runs the function it was given, and deletes it.
static void *RunThread(void *pvRun)
{
    const std::unique_ptr<std::function<void()>> poRun(
        static_cast<std::function<void()> *>(pvRun));
    (*poRun)();
    return nullptr;
}

Threads::~Threads()
{
    for (const pthread_t &thread : aThreads)
    {
        pthread_join(thread, nullptr);
    }
}

bool Threads::Start(const std::function<void()> &fnRun)
{
    try
    {
        aThreads.reserve(aThreads.size() + 1);
        auto poRun = std::make_unique<std::function<void()>>(fnRun);
        pthread_attr_t attr;
        if (pthread_attr_init(&attr) != 0)
        {
            return false;
        }
        pthread_t thread;
        const bool bStarted =
            pthread_attr_setstacksize(&attr, THREAD_STACK_BYTES) == 0 &&
            pthread_create(&thread, &attr, RunThread, poRun.get()) == 0;
        pthread_attr_destroy(&attr);
        if (!bStarted)
        {
            return false;
        }
        poRun.release();
        aThreads.push_back(thread);
    }
    catch (const std::bad_alloc &)
    {
        return false;
    }
    return true;
}
