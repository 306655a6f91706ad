// A configuration call of an effect object (Initialize, LockForProcess, a format query) made with
// each of its allocations failing in turn: it either does without what it could not allocate or
// answers E_OUTOFMEMORY, and then the same object does what it would have done without the
// failure. For the GFX's and the LFX's tests alike.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "qxapo/platform.h"
#include "qxplat/checks.h"

namespace qxtest {

// Subject: an effect object ready to be called, with Initialize() and LockAndUnlock().
template <class Subject> struct ConfigurationCall {
    const char* name;
    // Initialized before the call (else the call is Initialize).
    bool initialized;
    std::function<HRESULT(Subject&)> call;
    // What the call answers without a failure.
    HRESULT result;

    friend void PrintTo(const ConfigurationCall& c, std::ostream* os) { *os << c.name; }
};

// Runs c on a fresh object (from `make`, outside any failure) for each allocation in turn.
template <class Subject>
void ExpectUsableAfterEachFailedAllocation(const ConfigurationCall<Subject>& c,
                                           const std::function<std::unique_ptr<Subject>()>& make) {
    auto fresh = [&] {
        std::unique_ptr<Subject> s = make();
        if (c.initialized) {
            EXPECT_EQ(s->Initialize(), S_OK);
        }
        return s;
    };
    std::unique_ptr<Subject> s = fresh();
    const unsigned runs = qx::faults::fail_each_allocation(
        [&] { return c.call(*s); },
        [&](HRESULT hr, unsigned n) {
            SCOPED_TRACE("allocation " + std::to_string(n));
            if (hr != c.result) {
                EXPECT_EQ(hr, E_OUTOFMEMORY);
                // The same object, without the failure, does what it was asked.
                EXPECT_EQ(c.call(*s), c.result);
                if (!c.initialized) {
                    EXPECT_EQ(s->Initialize(), APOERR_ALREADY_INITIALIZED) << "initialized once";
                }
                EXPECT_EQ(s->LockAndUnlock(), S_OK);
            }
            s = fresh();
        });
    s.reset();
    // Where a sanitizer owns malloc only operator new can be made to fail (docs/platform.md),
    // and a call that allocates through the task allocator alone then sees no failure.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_GT(runs, 0u) << "the call allocates";
#else
    (void)runs;
#endif
}

template <class Subject>
std::string CallName(const ::testing::TestParamInfo<ConfigurationCall<Subject>>& info) {
    return info.param.name;
}

} // namespace qxtest
