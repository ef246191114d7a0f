#ifndef LYRDUMP_LOCKS_H
#define LYRDUMP_LOCKS_H

#include <mutex>

// The names clang's thread-safety analysis reads; other compilers see
// nothing of them.
#if defined(__clang__)
#define LYRDUMP_TSA(x) __attribute__((x))
#else
#define LYRDUMP_TSA(x)
#endif
#define CAPABILITY(x) LYRDUMP_TSA(capability(x))
#define SCOPED_CAPABILITY LYRDUMP_TSA(scoped_lockable)
#define GUARDED_BY(x) LYRDUMP_TSA(guarded_by(x))
#define REQUIRES(...) LYRDUMP_TSA(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) LYRDUMP_TSA(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) LYRDUMP_TSA(acquire_capability(__VA_ARGS__))
#define RELEASE(...) LYRDUMP_TSA(release_capability(__VA_ARGS__))
#define ACQUIRED_BEFORE(...) LYRDUMP_TSA(acquired_before(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS LYRDUMP_TSA(no_thread_safety_analysis)

// A mutex the analysis knows: std::mutex with its locking named.
class CAPABILITY("mutex") Mutex
{
  public:
    void Lock() ACQUIRE()
    {
        mutex.lock();
    }
    void Unlock() RELEASE()
    {
        mutex.unlock();
    }
    // For a condition variable's wait, which unlocks and locks again.
    std::mutex &Native()
    {
        return mutex;
    }

  private:
    std::mutex mutex;
};

// Holds a Mutex from its making to its end, and lets it go and take it
// again in between (around a wait, or work done without it).
class SCOPED_CAPABILITY MutexLock
{
  public:
    explicit MutexLock(Mutex &m) ACQUIRE(m) : lock(m.Native())
    {
    }
    ~MutexLock() RELEASE()
    {
    }
    void Unlock() RELEASE()
    {
        lock.unlock();
    }
    void Lock() ACQUIRE()
    {
        lock.lock();
    }
    // What a std::condition_variable waits with.
    std::unique_lock<std::mutex> &Native()
    {
        return lock;
    }
    MutexLock(const MutexLock &) = delete;
    MutexLock &operator=(const MutexLock &) = delete;

  private:
    std::unique_lock<std::mutex> lock;
};

#endif
