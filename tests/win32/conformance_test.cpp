// The certification-style checks that need no endpoint, on the Windows DLL: processing of every
// frame count with the output prefilled with +infinity (no engine, so without Initialize),
// formats accepted or refused alike by both queries and the lock, and the answers that must not
// depend on the lock. The load/unload cycles are in load_cycles_test.cpp.
#include <cmath>
#include <cstring>
#include <vector>

#include "tests/framework/media_types.h"
#include "tests/module/module_fixture.h"

namespace qxtest {
namespace {

// A media type holding one wave format, answering as the audio engine's own do.
Ref<IAudioMediaType> WaveType(WORD tag, WORD channels, WORD bits, DWORD rate, DWORD mask) {
    return ScriptedMediaType::Answering(Wave(tag, channels, bits, rate, mask));
}

Ref<IAudioMediaType> FloatType(WORD channels, DWORD rate = 48000) {
    const DWORD masks[] = {0, 0x4, 0x3, 0, 0x33, 0, 0x3F, 0, 0x63F};
    return WaveType(WAVE_FORMAT_IEEE_FLOAT, channels, 32, rate, channels < 9 ? masks[channels] : 0);
}

// One lock's connections with buffers of the locked maximum.
struct Connection {
    Ref<IAudioMediaType> inType, outType;
    UINT32 inChannels, outChannels, maxFrames;
    bool inPlace;
    std::vector<float> in, out, last;
    APO_CONNECTION_DESCRIPTOR inDesc{}, outDesc{};
    APO_CONNECTION_PROPERTY inProp{}, outProp{};

    Connection(UINT32 i, UINT32 o, UINT32 frames, bool place, Ref<IAudioMediaType> a = {},
               Ref<IAudioMediaType> b = {})
        : inType(a ? std::move(a) : FloatType(static_cast<WORD>(i))),
          outType(b ? std::move(b) : FloatType(static_cast<WORD>(o))), inChannels(i),
          outChannels(o), maxFrames(frames), inPlace(place), in(size_t{frames} * i),
          out(place ? 0 : size_t{frames} * o) {
        Describe(inDesc, inType.get(), in.data());
        Describe(outDesc, outType.get(), place ? in.data() : out.data());
        inProp = {reinterpret_cast<UINT_PTR>(in.data()), 0, BUFFER_VALID,
                  APO_CONNECTION_PROPERTY_SIGNATURE};
        outProp = {outDesc.pBuffer, 0, BUFFER_INVALID, APO_CONNECTION_PROPERTY_SIGNATURE};
    }
    void Describe(APO_CONNECTION_DESCRIPTOR& d, IAudioMediaType* t, float* buffer) {
        d.Type = APO_CONNECTION_BUFFER_TYPE_EXTERNAL;
        d.pBuffer = reinterpret_cast<UINT_PTR>(buffer);
        d.u32MaxFrameCount = maxFrames;
        d.pFormat = t;
        d.u32Signature = APO_CONNECTION_DESCRIPTOR_SIGNATURE;
    }
    HRESULT Lock(IAudioProcessingObjectConfiguration* config) {
        APO_CONNECTION_DESCRIPTOR* i[] = {&inDesc};
        APO_CONNECTION_DESCRIPTOR* o[] = {&outDesc};
        return config->LockForProcess(1, i, 1, o);
    }
    APO_CONNECTION_PROPERTY Process(IAudioProcessingObjectRT* rt, UINT32 frames) {
        for (size_t s = 0; s < size_t{frames} * inChannels; ++s)
            in[s] = static_cast<float>((s * 7919u) % 2001u) / 1000.0f - 1.0f;
        if (!inPlace)
            std::fill(out.begin(), out.end(), INFINITY);
        last.assign(in.begin(),
                    in.begin() + static_cast<std::ptrdiff_t>(size_t{frames} * inChannels));
        inProp.u32ValidFrameCount = frames;
        inProp.u32BufferFlags = BUFFER_VALID;
        outProp.u32ValidFrameCount = 0xFFFFFFFFu;
        outProp.u32BufferFlags = BUFFER_INVALID;
        APO_CONNECTION_PROPERTY* i[] = {&inProp};
        APO_CONNECTION_PROPERTY* o[] = {&outProp};
        rt->APOProcess(1, i, 1, o);
        return outProp;
    }
    bool AllFinite(UINT32 frames) const {
        const float* o = inPlace ? in.data() : out.data();
        for (size_t s = 0; s < size_t{frames} * outChannels; ++s)
            if (!std::isfinite(o[s]))
                return false;
        return true;
    }
};

class Conformance : public LoadedModule, public ::testing::WithParamInterface<ClassCase> {
  protected:
    void SetUp() override {
        LoadedModule::SetUp();
        if (HasFatalFailure())
            return;
        apo_ = Create<IAudioProcessingObject>(*GetParam().clsid);
        ASSERT_TRUE(apo_);
        ASSERT_EQ(apo_->QueryInterface(QX_IIDOF(IAudioProcessingObjectRT), rt_.put_void()), S_OK);
        ASSERT_EQ(
            apo_->QueryInterface(QX_IIDOF(IAudioProcessingObjectConfiguration), config_.put_void()),
            S_OK);
    }
    void TearDown() override {
        config_.reset();
        rt_.reset();
        apo_.reset();
        LoadedModule::TearDown();
    }
    bool Gfx() const { return IsEqualGUID(*GetParam().clsid, kGfxClsid); }

    Ref<IAudioProcessingObject> apo_;
    Ref<IAudioProcessingObjectRT> rt_;
    Ref<IAudioProcessingObjectConfiguration> config_;
};

// Without an engine the GFX passes audio through and the LFX only mixes: every frame count up
// to the maximum comes back whole and finite, with equal channel counts unchanged.
TEST_P(Conformance, EveryFrameCountWithoutAnEngine) {
    struct Layout {
        UINT32 in, out;
        bool inPlace;
    };
    const Layout layouts[] = {{2, Gfx() ? 2u : 6u, false}, {2, 2, true}};
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.inPlace ? "in place" : "out of place");
        Connection c(l.in, l.out, 480, l.inPlace);
        ASSERT_EQ(c.Lock(config_.get()), S_OK);
        for (UINT32 frames = 1; frames <= 480; ++frames) {
            const APO_CONNECTION_PROPERTY o = c.Process(rt_.get(), frames);
            ASSERT_EQ(o.u32ValidFrameCount, frames);
            ASSERT_EQ(o.u32BufferFlags, BUFFER_VALID);
            ASSERT_TRUE(c.AllFinite(frames)) << frames << " frames";
            if (l.in == l.out) {
                const float* out = l.inPlace ? c.in.data() : c.out.data();
                ASSERT_EQ(std::memcmp(out, c.last.data(), c.last.size() * sizeof(float)), 0)
                    << frames << " frames";
            }
        }
        EXPECT_EQ(config_->UnlockForProcess(), S_OK);
    }
}

// A format either class takes as it stands locks; one it would change is refused by both
// queries (with a suggestion) and by the lock.
TEST_P(Conformance, FormatsAlikeInBothQueriesAndTheLock) {
    struct Case {
        const char* name;
        WORD tag, bits, channels;
        DWORD rate;
        bool accepted;
    };
    const Case cases[] = {
        {"float stereo", WAVE_FORMAT_IEEE_FLOAT, 32, 2, 48000, true},
        {"float 7.1", WAVE_FORMAT_IEEE_FLOAT, 32, 8, 96000, true},
        {"float 10 Hz", WAVE_FORMAT_IEEE_FLOAT, 32, 2, 10, true},
        {"float 384 kHz", WAVE_FORMAT_IEEE_FLOAT, 32, 2, 384000, true},
        {"PCM 16", WAVE_FORMAT_PCM, 16, 2, 44100, false},
        {"PCM 24 5.1", WAVE_FORMAT_PCM, 24, 6, 48000, false},
        {"float 64", WAVE_FORMAT_IEEE_FLOAT, 64, 2, 48000, false},
        {"float 9 Hz", WAVE_FORMAT_IEEE_FLOAT, 32, 2, 9, false},
    };
    for (const Case& f : cases) {
        SCOPED_TRACE(f.name);
        const DWORD mask = f.channels > 2 ? (f.channels == 6 ? 0x3Fu : 0x63Fu) : 0u;
        Ref<IAudioMediaType> t = WaveType(f.tag, f.channels, f.bits, f.rate, mask);
        for (bool input : {true, false}) {
            IAudioMediaType* s = nullptr;
            const HRESULT hr = input ? apo_->IsInputFormatSupported(nullptr, t.get(), &s)
                                     : apo_->IsOutputFormatSupported(nullptr, t.get(), &s);
            EXPECT_EQ(hr, f.accepted ? S_OK : S_FALSE) << (input ? "input" : "output");
            EXPECT_NE(s, nullptr) << (input ? "input" : "output");
            if (s)
                s->Release();
        }
        Connection c(f.channels, f.channels, 480, false,
                     WaveType(f.tag, f.channels, f.bits, f.rate, mask),
                     WaveType(f.tag, f.channels, f.bits, f.rate, mask));
        const HRESULT lock = c.Lock(config_.get());
        EXPECT_EQ(lock, f.accepted ? S_OK : APOERR_FORMAT_NOT_SUPPORTED);
        if (SUCCEEDED(lock)) {
            EXPECT_EQ(config_->UnlockForProcess(), S_OK);
        }
    }
}

TEST_P(Conformance, AnswersAlikeLockedAndUnlocked) {
    auto ask = [&] {
        std::vector<UINT32> r;
        HNSTIME latency = -1;
        r.push_back(static_cast<UINT32>(apo_->Reset()));
        r.push_back(static_cast<UINT32>(apo_->GetLatency(&latency)));
        r.push_back(static_cast<UINT32>(latency));
        for (UINT32 n : {0u, 1u, 480u, 0xFFFFFFFFu}) {
            r.push_back(rt_->CalcInputFrames(n));
            r.push_back(rt_->CalcOutputFrames(n));
        }
        return r;
    };
    const std::vector<UINT32> before = ask();
    EXPECT_EQ(before,
              (std::vector<UINT32>{0, 0, 0, 0, 0, 1, 1, 480, 480, 0xFFFFFFFFu, 0xFFFFFFFFu}));
    Connection c(2, Gfx() ? 2 : 6, 480, false);
    ASSERT_EQ(c.Lock(config_.get()), S_OK);
    EXPECT_EQ(ask(), before) << "locked";
    EXPECT_EQ(config_->UnlockForProcess(), S_OK);
    EXPECT_EQ(ask(), before) << "unlocked";
}

INSTANTIATE_TEST_SUITE_P(Classes, Conformance, ::testing::ValuesIn(kClasses), ClassName);

} // namespace
} // namespace qxtest
