// Locking and unlocking both effect classes for processing, through the module as the audio
// service loads it.
#include <atomic>
#include <thread>
#include <vector>

#include "media_types.h"

namespace qxtest {
namespace {

constexpr HRESULT kUnreadable = static_cast<HRESULT>(0x88890021u);

// The connections handed to LockForProcess: by default one float stereo input and output at
// 48000 frames per second with 480 frames each, in separate buffers. Cases edit them.
struct Connections {
    std::vector<Ref<IAudioMediaType>> formats;
    APO_CONNECTION_DESCRIPTOR in[2]{};
    APO_CONNECTION_DESCRIPTOR out[2]{};
    APO_CONNECTION_DESCRIPTOR* inList[2] = {&in[0], &in[1]};
    APO_CONNECTION_DESCRIPTOR* outList[2] = {&out[0], &out[1]};
    APO_CONNECTION_DESCRIPTOR** inArray = inList;
    APO_CONNECTION_DESCRIPTOR** outArray = outList;
    UINT32 numIn = 1;
    UINT32 numOut = 1;
    float inBuffer[2][960]{};
    float outBuffer[2][960]{};

    Connections() {
        for (int i = 0; i < 2; ++i) {
            Describe(in[i], PlatformType(Float(2, 48000)), inBuffer[i]);
            Describe(out[i], PlatformType(Float(2, 48000)), outBuffer[i]);
        }
    }
    void Describe(APO_CONNECTION_DESCRIPTOR& d, Ref<IAudioMediaType> format, float* buffer) {
        d.Type = APO_CONNECTION_BUFFER_TYPE_ALLOCATED;
        d.pBuffer = reinterpret_cast<UINT_PTR>(buffer);
        d.u32MaxFrameCount = 480;
        d.u32Signature = APO_CONNECTION_DESCRIPTOR_SIGNATURE;
        SetFormat(d, std::move(format));
    }
    void SetFormat(APO_CONNECTION_DESCRIPTOR& d, Ref<IAudioMediaType> format) {
        d.pFormat = format.get();
        formats.push_back(std::move(format));
    }
    HRESULT LockThrough(IAudioProcessingObjectConfiguration* config) {
        return config->LockForProcess(numIn, inArray, numOut, outArray);
    }
};

struct LockCase {
    const char* name;
    void (*edit)(Connections&);
    HRESULT gfx;
    HRESULT lfx;
};

constexpr HRESULT kBadFormat = APOERR_FORMAT_NOT_SUPPORTED;
constexpr HRESULT kCount = APOERR_NUM_CONNECTIONS_INVALID;

const LockCase kLockCases[] = {
    {"Valid", [](Connections&) {}, S_OK, S_OK},
    // Both classes work in place.
    {"SameBuffer", [](Connections& c) { c.out[0].pBuffer = c.in[0].pBuffer; }, S_OK, S_OK},
    {"OutputTakesMoreFrames", [](Connections& c) { c.in[0].u32MaxFrameCount = 441; }, S_OK, S_OK},
    {"SixChannelsOut",
     [](Connections& c) { c.SetFormat(c.out[0], PlatformType(Float(6, 48000, 0x3F))); }, kBadFormat,
     S_OK},
    {"NullInputArray", [](Connections& c) { c.inArray = nullptr; }, E_POINTER, E_POINTER},
    {"NullFirstInput", [](Connections& c) { c.inList[0] = nullptr; }, E_POINTER, E_POINTER},
    {"NullOutputArray", [](Connections& c) { c.outArray = nullptr; }, E_POINTER, E_POINTER},
    {"NullInputArrayAndTwoOutputs",
     [](Connections& c) {
         c.inArray = nullptr;
         c.numOut = 2;
     },
     E_POINTER, E_POINTER},
    {"NoInputs", [](Connections& c) { c.numIn = 0; }, kCount, kCount},
    {"TwoInputs", [](Connections& c) { c.numIn = 2; }, kCount, kCount},
    {"NoOutputs", [](Connections& c) { c.numOut = 0; }, kCount, kCount},
    {"TwoOutputs", [](Connections& c) { c.numOut = 2; }, kCount, kCount},
    {"TwoInputsAndNoInputFormat",
     [](Connections& c) {
         c.numIn = 2;
         c.in[0].pFormat = nullptr;
     },
     kCount, kCount},
    {"NoInputFormat", [](Connections& c) { c.in[0].pFormat = nullptr; }, E_POINTER, E_POINTER},
    {"UnreadableInputFormat",
     [](Connections& c) { c.SetFormat(c.in[0], ScriptedMediaType::Failing(kUnreadable)); },
     kUnreadable, kUnreadable},
    // The output's format is judged by the format query, which refuses what it can't read.
    {"NoOutputFormat", [](Connections& c) { c.out[0].pFormat = nullptr; }, kBadFormat, kBadFormat},
    {"UnreadableOutputFormat",
     [](Connections& c) { c.SetFormat(c.out[0], ScriptedMediaType::Failing(kUnreadable)); },
     kBadFormat, kBadFormat},
    {"PcmInput", [](Connections& c) { c.SetFormat(c.in[0], PlatformType(Pcm(2, 16, 48000))); },
     kBadFormat, kBadFormat},
    {"RatesDiffer", [](Connections& c) { c.SetFormat(c.out[0], PlatformType(Float(2, 44100))); },
     kBadFormat, kBadFormat},
    {"BadInputSignature", [](Connections& c) { c.in[0].u32Signature = 0x53444341; }, E_INVALIDARG,
     E_INVALIDARG},
    {"BadOutputSignature", [](Connections& c) { c.out[0].u32Signature = 0; }, E_INVALIDARG,
     E_INVALIDARG},
    // The format pairs are checked before the descriptors.
    {"BadSignatureAndRatesDiffer",
     [](Connections& c) {
         c.in[0].u32Signature = 0;
         c.SetFormat(c.out[0], PlatformType(Float(2, 44100)));
     },
     kBadFormat, kBadFormat},
    {"InputMayCarryMoreFrames", [](Connections& c) { c.out[0].u32MaxFrameCount = 441; },
     APOERR_INVALID_OUTPUT_MAXFRAMECOUNT, APOERR_INVALID_OUTPUT_MAXFRAMECOUNT},
    // The descriptors are checked before the frame counts.
    {"BadSignatureAndMoreFrames",
     [](Connections& c) {
         c.out[0].u32Signature = 0;
         c.out[0].u32MaxFrameCount = 441;
     },
     E_INVALIDARG, E_INVALIDARG},
};

class Lock : public LoadedModule, public ::testing::WithParamInterface<ClassCase> {
  protected:
    void SetUp() override {
        LoadedModule::SetUp();
        config_ = Create<IAudioProcessingObjectConfiguration>(*GetParam().clsid);
        ASSERT_TRUE(config_);
    }
    void TearDown() override {
        config_.reset();
        LoadedModule::TearDown();
    }
    bool IsGfx() const { return *GetParam().clsid == CLSID_QXAPOGFX; }

    Ref<IAudioProcessingObjectConfiguration> config_;
};

TEST_P(Lock, ConnectionChecks) {
    for (const LockCase& lc : kLockCases) {
        SCOPED_TRACE(lc.name);
        Connections c;
        lc.edit(c);
        const HRESULT expected = IsGfx() ? lc.gfx : lc.lfx;
        ASSERT_EQ(c.LockThrough(config_.get()), expected);
        // Locked exactly when the lock succeeded; no media type is kept either way.
        EXPECT_EQ(config_->UnlockForProcess(), expected == S_OK ? S_OK : APOERR_ALREADY_UNLOCKED);
        for (const auto& format : c.formats)
            EXPECT_EQ(RefCount(format.get()), 1u);
    }
}

TEST_P(Lock, SecondLockAndSecondUnlockAreRefused) {
    EXPECT_EQ(config_->UnlockForProcess(), APOERR_ALREADY_UNLOCKED);
    Connections first;
    ASSERT_EQ(first.LockThrough(config_.get()), S_OK);

    // Even connections that would fail every check: the locked state is reported first.
    Connections second;
    second.inArray = nullptr;
    EXPECT_EQ(second.LockThrough(config_.get()), APOERR_APO_LOCKED);
    Connections valid;
    EXPECT_EQ(valid.LockThrough(config_.get()), APOERR_APO_LOCKED);

    // Negotiation and the other queries answer the same while locked.
    Ref<IAudioProcessingObject> apo;
    ASSERT_EQ(config_->QueryInterface(QX_IIDOF(IAudioProcessingObject), apo.put_void()), S_OK);
    Ref<IAudioMediaType> supported;
    EXPECT_EQ(
        apo->IsInputFormatSupported(first.out[0].pFormat, first.in[0].pFormat, supported.put()),
        S_OK);
    HNSTIME latency = -1;
    EXPECT_EQ(apo->GetLatency(&latency), S_OK);
    EXPECT_EQ(latency, 0);
    APO_REG_PROPERTIES* props = nullptr;
    ASSERT_EQ(apo->GetRegistrationProperties(&props), S_OK);
    EXPECT_EQ(props->clsid, *GetParam().clsid);
    CoTaskMemFree(props);
    EXPECT_EQ(apo->GetInputChannelCount(nullptr), APOERR_NOT_INITIALIZED);

    EXPECT_EQ(config_->UnlockForProcess(), S_OK);
    EXPECT_EQ(config_->UnlockForProcess(), APOERR_ALREADY_UNLOCKED);
    // And it locks again once unlocked.
    EXPECT_EQ(valid.LockThrough(config_.get()), S_OK);
    EXPECT_EQ(config_->UnlockForProcess(), S_OK);
}

// Locks on one object are serialized: of many at once, exactly one wins.
TEST_P(Lock, ConcurrentLocksLockOnce) {
    constexpr int kThreads = 4;
    std::vector<Connections> connections(kThreads);
    std::atomic<int> locked{0};
    std::atomic<int> refused{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load())
                std::this_thread::yield();
            HRESULT hr = connections[t].LockThrough(config_.get());
            if (hr == S_OK)
                ++locked;
            else if (hr == APOERR_APO_LOCKED)
                ++refused;
        });
    }
    go = true;
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(locked.load(), 1);
    EXPECT_EQ(refused.load(), kThreads - 1);
    EXPECT_EQ(config_->UnlockForProcess(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Classes, Lock, ::testing::ValuesIn(kClasses), ClassName);

} // namespace
} // namespace qxtest
