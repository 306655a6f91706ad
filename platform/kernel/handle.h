// Kernel objects behind HANDLEs: events and threads share reference counting, handle
// validation and one process-wide lock under which every waitable state changes.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "qxplat/kernel.h"

namespace qx::kernel {

enum class Kind : std::uint32_t { Event = 1, Thread = 2, Transaction = 3 };

// A handle is the address of its object. The tag lets a stale or foreign pointer that happens
// to be in the live table still be told apart from a real object of the expected kind.
class Object {
  public:
    static constexpr std::uint32_t kTag = 0x4B4F424Au;

    explicit Object(Kind kind) : kind_(kind) {}
    virtual ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    Kind kind() const { return kind_; }
    bool tagged() const { return tag_ == kTag; }

    // Called with the kernel lock held. Whether a wait on this object would be satisfied now.
    virtual bool signaled() const = 0;
    // Called with the kernel lock held when a wait was satisfied by this object (an automatic
    // reset event goes back to not signalled).
    virtual void satisfy() {}

    void add_ref() { refs_.fetch_add(1, std::memory_order_relaxed); }
    void release();

  private:
    std::uint32_t tag_ = kTag;
    Kind kind_;
    std::atomic<std::uint32_t> refs_{1};
};

// The one lock of kernel object state, and the condition every waiter sleeps on. Anything that
// makes an object signalled broadcasts; each waiter rechecks its own objects.
class StateLock {
  public:
    StateLock();
    ~StateLock();
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

    // Sleeps until woken or the deadline passes (deadline: CLOCK_MONOTONIC nanoseconds,
    // kForever for none). Returns false once the deadline has passed.
    bool wait(std::uint64_t deadline_ns);
    static constexpr std::uint64_t kForever = ~std::uint64_t{0};
};
void broadcast(); // call with the state lock held

// Monotonic nanoseconds, and a deadline that many milliseconds from now (INFINITE: kForever).
std::uint64_t monotonic_ns();
std::uint64_t deadline_after(DWORD milliseconds);

// Gives the object (holding its first reference) a handle. Null with ERROR_NOT_ENOUGH_MEMORY
// set when the handle table can't grow; the object is then released.
HANDLE publish(Object* object);

// Takes the handle out of the table and drops its reference; false when it was not open.
bool close(HANDLE handle);

// The object behind a live handle, with a reference added for the caller; null with
// ERROR_INVALID_HANDLE set when the handle is not open or names an object of another kind.
Object* acquire(HANDLE handle);
Object* acquire(HANDLE handle, Kind kind);

// Drops a reference on scope exit.
class Ref {
  public:
    explicit Ref(Object* o) : o_(o) {}
    ~Ref() {
        if (o_)
            o_->release();
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Object* get() const { return o_; }
    explicit operator bool() const { return o_ != nullptr; }

  private:
    Object* o_;
};

} // namespace qx::kernel
