// Allocation failures for tests. The state is the calling thread's, in initial-exec TLS: the
// allocation hooks read it on every allocation, so reading it must never allocate.
#include "qxplat/checks.h"

namespace qx::faults {
namespace {

__attribute__((tls_model("initial-exec"))) thread_local AllocationFault current{};

} // namespace

void fail_allocations(When when, unsigned n) {
    current = AllocationFault{true, when, n, 0, 0};
}

void stop_failing_allocations() {
    current = AllocationFault{};
}

AllocationFault allocation_fault() {
    return current;
}

bool allocation_must_fail() {
    if (!current.armed)
        return false;
    unsigned seen = ++current.counted;
    bool fail = false;
    switch (current.when) {
    case When::Always:
        fail = true;
        break;
    case When::Nth:
        fail = seen == current.n;
        break;
    case When::FromNth:
        fail = seen >= current.n;
        break;
    }
    if (fail)
        ++current.failed;
    return fail;
}

ScopedAllocationFailure::ScopedAllocationFailure(When when, unsigned n) : previous_(current) {
    fail_allocations(when, n);
}

ScopedAllocationFailure::~ScopedAllocationFailure() {
    current = previous_;
}

AllowAllocations::AllowAllocations() : was_armed_(current.armed) {
    current.armed = false;
}

AllowAllocations::~AllowAllocations() {
    current.armed = was_armed_;
}

} // namespace qx::faults
