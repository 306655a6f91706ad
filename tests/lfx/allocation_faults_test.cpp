// The LFX's configuration methods when an allocation fails inside them, at each allocation in
// turn: Initialize, LockForProcess and the format queries either do without what could not be
// allocated or answer E_OUTOFMEMORY, and then the same object does what it would have done
// without the failure.
#include <functional>
#include <memory>

#include "lfx_fixture.h"

namespace lfxtest {
namespace {

// An LFX with its stores, formats and connections made before anything is made to fail, so that
// the failures land in the module alone.
struct Subject {
    Subject(qxtest::FakeStore& record, qxtest::FakeStore& fx) : record(record), fx(fx) {
        // 16-bit integers at another rate: refused with a suggestion, which allocates.
        pcm = qxtest::PlatformType(qxtest::Pcm(2, 16, 44100));
        stereo = qxtest::PlatformType(qxtest::Float(2, 48000));
    }
    HRESULT Initialize() { return lfx.Initialize(&record, &fx); }
    // Locked stereo to stereo, and unlocked again when that worked.
    HRESULT LockAndUnlock() {
        HRESULT hr = connections.Lock(lfx);
        if (SUCCEEDED(hr)) {
            EXPECT_EQ(lfx.config->UnlockForProcess(), S_OK);
        }
        return hr;
    }
    // Asks for 16-bit input (or output) beside stereo float; the suggestion is released again.
    HRESULT Supports(bool input) {
        Ref<IAudioMediaType> suggested;
        HRESULT hr =
            input ? lfx.apo->IsInputFormatSupported(stereo.get(), pcm.get(), suggested.put())
                  : lfx.apo->IsOutputFormatSupported(stereo.get(), pcm.get(), suggested.put());
        EXPECT_EQ(hr == S_FALSE, static_cast<bool>(suggested)) << "a suggestion with S_FALSE only";
        return hr;
    }

    qxtest::FakeStore& record;
    qxtest::FakeStore& fx;
    Lfx lfx;
    Connections connections{2, 2};
    Ref<IAudioMediaType> stereo, pcm;
};

struct MethodCase {
    const char* name;
    // Initialized before the call (else the call is Initialize).
    bool initialized;
    std::function<HRESULT(Subject&)> call;
    // What the call answers without a failure.
    HRESULT result;
};

void PrintTo(const MethodCase& c, std::ostream* os) {
    *os << c.name;
}

const MethodCase kMethods[] = {
    {"Initialize", false, [](Subject& s) { return s.Initialize(); }, S_OK},
    {"LockForProcess", true, [](Subject& s) { return s.LockAndUnlock(); }, S_OK},
    {"IsInputFormatSupported", true, [](Subject& s) { return s.Supports(true); }, S_FALSE},
    {"IsOutputFormatSupported", true, [](Subject& s) { return s.Supports(false); }, S_FALSE},
};

class LfxAllocationFaults : public LfxTest, public testing::WithParamInterface<MethodCase> {};

TEST_P(LfxAllocationFaults, OutOfMemoryAndUsableAfterwards) {
    const MethodCase& c = GetParam();
    const std::u16string guid = AddEndpoint();
    qxtest::FakeStore record, fx;
    NameEndpoint(fx, guid);
    // The endpoint's engine, as its GFX publishes it, so that the lock opens a stream.
    Claim(guid);
    // A fresh object for every run, made outside the failing allocation.
    auto fresh = [&] {
        auto s = std::make_unique<Subject>(record, fx);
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
            if (hr == c.result) {
                s = fresh();
                return;
            }
            EXPECT_EQ(hr, E_OUTOFMEMORY);
            // The same object, without the failure, does what it was asked.
            EXPECT_EQ(c.call(*s), c.result);
            if (!c.initialized) {
                EXPECT_EQ(s->Initialize(), APOERR_ALREADY_INITIALIZED) << "initialized once";
            }
            EXPECT_EQ(s->LockAndUnlock(), S_OK);
            s = fresh();
        });
    s.reset();
    EXPECT_GT(runs, 0u) << "the call allocates";
}

INSTANTIATE_TEST_SUITE_P(Methods, LfxAllocationFaults, testing::ValuesIn(kMethods),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace lfxtest
