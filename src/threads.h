#ifndef LYRDUMP_THREADS_H
#define LYRDUMP_THREADS_H

#include <functional>
#include <pthread.h>
#include <vector>

// Threads on small stacks, joined when the object goes.
struct Threads
{
    std::vector<pthread_t> aThreads;
    Threads() = default;
    ~Threads();
    Threads(const Threads &) = delete;
    Threads &operator=(const Threads &) = delete;

    // Starts a thread running fnRun on a small stack; false when the system
    // has no thread or no memory to give, which leaves the run with fewer.
    bool Start(const std::function<void()> &fnRun);
};

#endif
