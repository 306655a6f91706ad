// The GFX's configuration calls with each of their allocations failing in turn
// (tests/support/configuration_faults.h).
#include "gfx_fixture.h"
#include "tests/support/configuration_faults.h"

namespace qxtest {
namespace {

// A GFX with its endpoint's stores opened, its formats made and its connections described
// before anything is made to fail, so that the failures land in the module alone.
struct Subject {
    explicit Subject(const TestEndpoint& endpoint) {
        fx.p = endpoint.OpenStore(STGM_READ);
        own.p = endpoint.OpenStore(STGM_READWRITE);
        record.APOInit.cbSize = sizeof(record);
        record.APOInit.clsid = CLSID_QXAPOGFX;
        record.pAPOEndpointProperties = own.get();
        record.pAPOSystemEffectsProperties = fx.get();
        stereo.p = MakeType(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 4, 32, 48000.0f);
        // 16-bit integers at another rate: refused with a suggestion, which allocates.
        pcm.p = MakeType(KSDATAFORMAT_SUBTYPE_PCM, 2, 16, 44100.0f);
        in = {APO_CONNECTION_BUFFER_TYPE_EXTERNAL, reinterpret_cast<UINT_PTR>(inBuffer.data()),
              kFrames, stereo.get(), APO_CONNECTION_DESCRIPTOR_SIGNATURE};
        out = {APO_CONNECTION_BUFFER_TYPE_EXTERNAL, reinterpret_cast<UINT_PTR>(outBuffer.data()),
               kFrames, stereo.get(), APO_CONNECTION_DESCRIPTOR_SIGNATURE};
    }
    static IAudioMediaType* MakeType(const GUID& subtype, DWORD bytes, DWORD bits, float rate) {
        UNCOMPRESSEDAUDIOFORMAT u{};
        u.guidFormatType = subtype;
        u.dwSamplesPerFrame = 2;
        u.dwBytesPerSampleContainer = bytes;
        u.dwValidBitsPerSample = bits;
        u.fFramesPerSecond = rate;
        u.dwChannelMask = 3;
        IAudioMediaType* type = nullptr;
        EXPECT_EQ(CreateAudioMediaTypeFromUncompressedAudioFormat(&u, &type), S_OK);
        return type;
    }
    HRESULT Initialize() {
        return gfx.apo->Initialize(sizeof(record), reinterpret_cast<BYTE*>(&record));
    }
    // Locked stereo float to stereo float, and unlocked again when that worked.
    HRESULT LockAndUnlock() {
        APO_CONNECTION_DESCRIPTOR* ins[] = {&in};
        APO_CONNECTION_DESCRIPTOR* outs[] = {&out};
        HRESULT hr = gfx.config->LockForProcess(1, ins, 1, outs);
        if (SUCCEEDED(hr)) {
            EXPECT_EQ(gfx.Unlock(), S_OK);
        }
        return hr;
    }
    // Asks for 16-bit input (or output) beside stereo float; the suggestion is released again.
    HRESULT Supports(bool input) {
        ComRef<IAudioMediaType> suggested;
        auto** result = reinterpret_cast<IAudioMediaType**>(suggested.put_void());
        HRESULT hr = input ? gfx.apo->IsInputFormatSupported(stereo.get(), pcm.get(), result)
                           : gfx.apo->IsOutputFormatSupported(stereo.get(), pcm.get(), result);
        EXPECT_EQ(hr == S_FALSE, static_cast<bool>(suggested)) << "a suggestion with S_FALSE only";
        return hr;
    }

    static constexpr UINT32 kFrames = 480;
    DirectGfx gfx;
    ComRef<IPropertyStore> fx, own;
    ComRef<IAudioMediaType> stereo, pcm;
    APOInitSystemEffects record{};
    std::vector<float> inBuffer = std::vector<float>(2 * kFrames);
    std::vector<float> outBuffer = std::vector<float>(2 * kFrames);
    APO_CONNECTION_DESCRIPTOR in{}, out{};
};

const ConfigurationCall<Subject> kMethods[] = {
    {"Initialize", false, [](Subject& s) { return s.Initialize(); }, S_OK},
    {"LockForProcess", true, [](Subject& s) { return s.LockAndUnlock(); }, S_OK},
    {"IsInputFormatSupported", true, [](Subject& s) { return s.Supports(true); }, S_FALSE},
    {"IsOutputFormatSupported", true, [](Subject& s) { return s.Supports(false); }, S_FALSE},
};

class GfxAllocationFaults : public GfxTest,
                            public testing::WithParamInterface<ConfigurationCall<Subject>> {};

TEST_P(GfxAllocationFaults, OutOfMemoryAndUsableAfterwards) {
    TestEndpoint endpoint;
    ParameterStoreFixture store{endpoint.id, UniqueDeviceNumber()};
    store.ParamTime(1);
    ExpectUsableAfterEachFailedAllocation<Subject>(
        GetParam(), [&] { return std::make_unique<Subject>(endpoint); });
}

INSTANTIATE_TEST_SUITE_P(Methods, GfxAllocationFaults, testing::ValuesIn(kMethods),
                         CallName<Subject>);

} // namespace
} // namespace qxtest
