// What the engine needs from the system it runs on, and the one place its targets differ: the
// lock of its streams and shared values, and how the entry point is exported.
//
// On Windows the lock is the system's slim reader/writer lock rather than std::mutex: the C++
// runtime's threads library, linked into the DLL, takes a TLS index and handles that its process
// detach never gives back, so a process that loads and frees the engine often would run out of
// them. The slim lock needs no set-up and owns nothing.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <mutex>
#endif

namespace riruv {

#ifdef _WIN32
// Exclusive only; not recursive. Usable with std::lock_guard.
class Lock {
  public:
    Lock() = default;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    void lock() { AcquireSRWLockExclusive(&lock_); }
    void unlock() { ReleaseSRWLockExclusive(&lock_); }

  private:
    SRWLOCK lock_ = SRWLOCK_INIT;
};
#define RIRUV_EXPORT extern "C" __declspec(dllexport)
#else
using Lock = std::mutex;
#define RIRUV_EXPORT extern "C" __attribute__((visibility("default")))
#endif

} // namespace riruv
