// Checks for tests: fault injection into platform functions, and the real-time checker.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace qx::faults {

enum class When {
    Always, // every matching call fails
    Nth,    // only the n-th matching call fails (1-based)
    FromNth // the n-th matching call and every later one fail
};

struct Fault {
    std::string function; // the platform function, e.g. "LoadLibraryW", "RegOpenKeyExW"
    When when = When::Always;
    unsigned n = 1;
    std::u16string match;   // empty: any call; else a case-insensitive substring of one of the
                            // call's subjects (library name, key path, value name, device id, ...)
    std::uint32_t code = 0; // what the call reports: a Win32 error or an HRESULT, in the form the
                            // function reports failures (0: the function's natural failure)
};

// Arms a fault; returns its id. Faults may be armed before a module is loaded.
int arm(const Fault& fault);
void disarm(int id);
// Disarms every fault, and stops failing allocations on the calling thread.
void clear();
// How many times an armed fault fired.
unsigned fired(int id);

// For the platform's functions: whether this call must fail, and with which code.
// Costs one atomic load when nothing is armed.
struct Outcome {
    bool fail = false;
    std::uint32_t code = 0;
    explicit operator bool() const { return fail; }
};
Outcome check(const char* function, std::initializer_list<std::u16string_view> subjects = {});

// RAII: arms on construction, disarms on destruction.
class Scoped {
  public:
    explicit Scoped(const Fault& f) : id_(arm(f)) {}
    ~Scoped() { disarm(id_); }
    Scoped(const Scoped&) = delete;
    Scoped& operator=(const Scoped&) = delete;
    unsigned fired() const { return faults::fired(id_); }

  private:
    int id_;
};

// Allocation failures on the calling thread only: while armed, the chosen allocations make
// operator new throw std::bad_alloc and the malloc family return null (in sanitizer builds only
// operator new; docs/platform.md). Other threads allocate as usual. Counting starts at arming.
struct AllocationFault {
    bool armed = false;
    When when = When::Always;
    unsigned n = 1;
    unsigned counted = 0; // allocations seen since arming
    unsigned failed = 0;  // of those, failed
};
void fail_allocations(When when, unsigned n = 1);
void stop_failing_allocations();
// The calling thread's setting and counts (a copy).
AllocationFault allocation_fault();
// For the allocation hooks of the test executables: whether this allocation must fail (counts
// it). Never allocates, never blocks.
bool allocation_must_fail();

// RAII: fails allocations on the calling thread for the scope, then restores what was set
// before (so scopes nest).
class ScopedAllocationFailure {
  public:
    explicit ScopedAllocationFailure(When when = When::Always, unsigned n = 1);
    ~ScopedAllocationFailure();
    ScopedAllocationFailure(const ScopedAllocationFailure&) = delete;
    ScopedAllocationFailure& operator=(const ScopedAllocationFailure&) = delete;
    unsigned failed() const { return allocation_fault().failed; }

  private:
    AllocationFault previous_;
};

// RAII: allocations on the calling thread in its scope neither fail nor count, for a test's own
// bookkeeping inside a failing scope and for the hooks' own work.
class AllowAllocations {
  public:
    AllowAllocations();
    ~AllowAllocations();
    AllowAllocations(const AllowAllocations&) = delete;
    AllowAllocations& operator=(const AllowAllocations&) = delete;

  private:
    bool was_armed_;
};

// Runs `attempt()` with the calling thread's 1st allocation failing, then again with the 2nd,
// and so on, until a run in which none failed; after each run, outside the failing scope,
// `judge(result, n)` sees what it returned. Returns how many runs had an allocation failed (0
// when `attempt` allocates nothing). For proving a call survives running out of memory at every
// point: judge checks it reports the failure and leaves nothing broken.
template <class Attempt, class Judge>
unsigned fail_each_allocation(Attempt&& attempt, Judge&& judge, unsigned limit = 100000) {
    for (unsigned n = 1; n <= limit; ++n) {
        decltype(attempt()) result{};
        unsigned failed = 0;
        {
            ScopedAllocationFailure f(When::Nth, n);
            result = attempt();
            failed = f.failed();
        }
        judge(result, n);
        if (failed == 0)
            return n - 1;
    }
    return limit;
}

} // namespace qx::faults

namespace qx::rt {

// Marks or unmarks the calling thread as real-time.
void set_current_thread_realtime(bool on);
bool current_thread_is_realtime();

// Called by platform functions that may block or allocate: recorded when the calling thread is
// marked. Never allocates. `what` must be a string with static storage (the function's name).
void note(const char* what);

struct Entry {
    std::string what;
    std::uint64_t thread;
};
// The record so far (oldest first); take() also clears it.
std::vector<Entry> record();
std::vector<Entry> take();
void clear();

// RAII: marks the calling thread for the scope.
class ScopedRealtime {
  public:
    ScopedRealtime() { set_current_thread_realtime(true); }
    ~ScopedRealtime() { set_current_thread_realtime(false); }
    ScopedRealtime(const ScopedRealtime&) = delete;
    ScopedRealtime& operator=(const ScopedRealtime&) = delete;
};

} // namespace qx::rt
