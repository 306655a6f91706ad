// The LFX's configuration calls with each of their allocations failing in turn
// (tests/support/configuration_faults.h).
#include <memory>

#include "lfx_fixture.h"
#include "tests/support/configuration_faults.h"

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

const qxtest::ConfigurationCall<Subject> kMethods[] = {
    {"Initialize", false, [](Subject& s) { return s.Initialize(); }, S_OK},
    {"LockForProcess", true, [](Subject& s) { return s.LockAndUnlock(); }, S_OK},
    {"IsInputFormatSupported", true, [](Subject& s) { return s.Supports(true); }, S_FALSE},
    {"IsOutputFormatSupported", true, [](Subject& s) { return s.Supports(false); }, S_FALSE},
};

class LfxAllocationFaults : public LfxTest,
                            public testing::WithParamInterface<qxtest::ConfigurationCall<Subject>> {
};

TEST_P(LfxAllocationFaults, OutOfMemoryAndUsableAfterwards) {
    const std::u16string guid = AddEndpoint();
    qxtest::FakeStore record, fx;
    NameEndpoint(fx, guid);
    // The endpoint's engine, as its GFX publishes it, so that the lock opens a stream.
    Claim(guid);
    qxtest::ExpectUsableAfterEachFailedAllocation<Subject>(
        GetParam(), [&] { return std::make_unique<Subject>(record, fx); });
}

INSTANTIATE_TEST_SUITE_P(Methods, LfxAllocationFaults, testing::ValuesIn(kMethods),
                         qxtest::CallName<Subject>);

} // namespace
} // namespace lfxtest
