// The base's lock for processing on an effect class of the test's own, whose registration
// properties and answers the test chooses: what the module's two classes can't show (the
// buffer overlap test, other connection counts, AcceptConnections, a class answering format
// queries differently, the cached values themselves).
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "media_types.h"
#include "qxapo/framework/apo_base.h"
#include "qxapo/framework/registration_properties.h"

namespace qxtest {
namespace {

constexpr UINT32 kGfxFlags = 15;
constexpr UINT32 kLfxFlags = 13;
// Every value must match, but the buffers must be apart.
constexpr UINT32 kApartFlags = 14;
constexpr HRESULT kUnreadableFormat = static_cast<HRESULT>(0x88890021u);

enum class Answers { Base, AlwaysAccept, AlwaysSuggest };

// The class's record, built before the base that keeps a pointer to it.
struct RecordHolder {
    APO_REG_PROPERTIES props_;
};

class TestApo final : private RecordHolder, public CAPOBase {
  public:
    explicit TestApo(UINT32 flags, UINT32 minIn = 1, UINT32 maxIn = 1, UINT32 minOut = 1,
                     UINT32 maxOut = 1)
        : RecordHolder{Record(flags, minIn, maxIn, minOut, maxOut)}, CAPOBase(&props_) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
        if (ppv)
            *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE Initialize(UINT32, BYTE*) override {
        isInitialized_ = true;
        return S_OK;
    }
    void STDMETHODCALLTYPE APOProcess(UINT32, APO_CONNECTION_PROPERTY**, UINT32,
                                      APO_CONNECTION_PROPERTY**) override {}

    HRESULT AcceptConnections(UINT32 numIn, APO_CONNECTION_DESCRIPTOR** in, UINT32 numOut,
                              APO_CONNECTION_DESCRIPTOR** out) override {
        ++accepted;
        EXPECT_EQ(CAPOBase::AcceptConnections(numIn, in, numOut, out), S_OK);
        return acceptResult;
    }

    HRESULT STDMETHODCALLTYPE IsInputFormatSupported(IAudioMediaType* opposite,
                                                     IAudioMediaType* requested,
                                                     IAudioMediaType** supported) override {
        return Answer(opposite, requested, supported, true);
    }
    HRESULT STDMETHODCALLTYPE IsOutputFormatSupported(IAudioMediaType* opposite,
                                                      IAudioMediaType* requested,
                                                      IAudioMediaType** supported) override {
        return Answer(opposite, requested, supported, false);
    }

    UINT32 ValidBits() const { return validBitsPerSample_; }
    FLOAT Rate() const { return framesPerSecond_; }

    Answers answers = Answers::Base;
    HRESULT acceptResult = S_OK;
    int accepted = 0;
    int queries = 0;
    Ref<IAudioMediaType> suggestion = PlatformType(Float(2, 48000));

  private:
    static APO_REG_PROPERTIES Record(UINT32 flags, UINT32 minIn, UINT32 maxIn, UINT32 minOut,
                                     UINT32 maxOut) {
        APO_REG_PROPERTIES p = *qxapo::GfxRegistrationProperties();
        p.Flags = static_cast<APO_FLAG>(flags);
        p.u32MinInputConnections = minIn;
        p.u32MaxInputConnections = maxIn;
        p.u32MinOutputConnections = minOut;
        p.u32MaxOutputConnections = maxOut;
        return p;
    }

    HRESULT Answer(IAudioMediaType* opposite, IAudioMediaType* requested,
                   IAudioMediaType** supported, bool input) {
        ++queries;
        switch (answers) {
        case Answers::Base:
            return input ? CAPOBase::IsInputFormatSupported(opposite, requested, supported)
                         : CAPOBase::IsOutputFormatSupported(opposite, requested, supported);
        case Answers::AlwaysAccept:
            // Also a missing format, so that the descriptor checks after the pairs see it.
            if (requested)
                requested->AddRef();
            *supported = requested;
            return S_OK;
        case Answers::AlwaysSuggest:
            suggestion->AddRef();
            *supported = suggestion.get();
            return S_FALSE;
        }
        return E_UNEXPECTED;
    }
};

// Up to two connections a side; buffers are given as plain addresses and never touched.
struct Sides {
    std::vector<Ref<IAudioMediaType>> formats;
    APO_CONNECTION_DESCRIPTOR in[2]{};
    APO_CONNECTION_DESCRIPTOR out[2]{};
    APO_CONNECTION_DESCRIPTOR* inList[2] = {&in[0], &in[1]};
    APO_CONNECTION_DESCRIPTOR* outList[2] = {&out[0], &out[1]};
    UINT32 numIn = 1;
    UINT32 numOut = 1;

    Sides() {
        for (int i = 0; i < 2; ++i) {
            Describe(in[i], PlatformType(Float(2, 48000)), 0x100000 + 0x10000 * i);
            Describe(out[i], PlatformType(Float(2, 48000)), 0x200000 + 0x10000 * i);
        }
    }
    void Describe(APO_CONNECTION_DESCRIPTOR& d, Ref<IAudioMediaType> format, UINT_PTR buffer) {
        d.pBuffer = buffer;
        d.u32MaxFrameCount = 480;
        d.u32Signature = APO_CONNECTION_DESCRIPTOR_SIGNATURE;
        Format(d, std::move(format));
    }
    void Format(APO_CONNECTION_DESCRIPTOR& d, Ref<IAudioMediaType> format) {
        d.pFormat = format.get();
        formats.push_back(std::move(format));
    }
    HRESULT Lock(CAPOBase& apo) { return apo.LockForProcess(numIn, inList, numOut, outList); }
};

struct RuleCase {
    const char* name;
    UINT32 flags;
    void (*edit)(Sides&);
    HRESULT hr;
};

// Float stereo takes 8 bytes a frame, so 480 frames span 3840 bytes.
constexpr UINT_PTR kTop = ~static_cast<UINT_PTR>(0);

const RuleCase kRules[] = {
    {"ApartBuffers", kApartFlags, [](Sides&) {}, S_OK},
    {"SameBuffer", kApartFlags, [](Sides& s) { s.out[0].pBuffer = s.in[0].pBuffer; },
     APOERR_BUFFERS_OVERLAP},
    {"SameBufferInPlace", kGfxFlags, [](Sides& s) { s.out[0].pBuffer = s.in[0].pBuffer; }, S_OK},
    {"OutputStartsInsideInput", kApartFlags,
     [](Sides& s) { s.out[0].pBuffer = s.in[0].pBuffer + 3839; }, APOERR_BUFFERS_OVERLAP},
    {"OutputRightAfterInput", kApartFlags,
     [](Sides& s) { s.out[0].pBuffer = s.in[0].pBuffer + 3840; }, S_OK},
    {"InputStartsInsideOutput", kApartFlags,
     [](Sides& s) { s.in[0].pBuffer = s.out[0].pBuffer + 8; }, APOERR_BUFFERS_OVERLAP},
    {"InputRightAfterOutput", kApartFlags,
     [](Sides& s) { s.in[0].pBuffer = s.out[0].pBuffer + 3840; }, S_OK},
    // Without the rate rule the input may be the larger and hold the whole output.
    {"InputHoldsOutput", 10,
     [](Sides& s) {
         s.in[0].u32MaxFrameCount = 960;
         s.out[0].u32MaxFrameCount = 10;
         s.out[0].pBuffer = s.in[0].pBuffer + 800;
     },
     APOERR_BUFFERS_OVERLAP},
    // A buffer without an address is left out of the test.
    {"NoInputAddress", kApartFlags,
     [](Sides& s) {
         s.in[0].pBuffer = 0;
         s.out[0].pBuffer = 0;
     },
     S_OK},
    // Near the top of the address space an end must not wrap round to a small value.
    {"InputEndsAtTheTop", kApartFlags,
     [](Sides& s) {
         s.in[0].pBuffer = kTop - 1000;
         s.out[0].pBuffer = kTop - 500;
     },
     APOERR_BUFFERS_OVERLAP},
    {"OutputBelowInputEndingAtTheTop", kApartFlags,
     [](Sides& s) {
         s.in[0].pBuffer = kTop - 1000;
         s.out[0].pBuffer = 0x1000;
     },
     S_OK},
    {"SecondOutputOverlaps", 10,
     [](Sides& s) {
         s.numOut = 2;
         s.out[1].pBuffer = s.in[0].pBuffer + 16;
     },
     APOERR_NUM_CONNECTIONS_INVALID},
    // The frame counts are compared only when rates must match.
    {"InputMayCarryMoreFrames", kApartFlags, [](Sides& s) { s.out[0].u32MaxFrameCount = 441; },
     APOERR_INVALID_OUTPUT_MAXFRAMECOUNT},
    {"InputMayCarryMoreFramesAnyRate", 11, [](Sides& s) { s.out[0].u32MaxFrameCount = 441; }, S_OK},
    // The frame counts come before the buffers.
    {"MoreFramesAndSameBuffer", kApartFlags,
     [](Sides& s) {
         s.out[0].u32MaxFrameCount = 441;
         s.out[0].pBuffer = s.in[0].pBuffer;
     },
     APOERR_INVALID_OUTPUT_MAXFRAMECOUNT},
};

TEST(BaseLock, FrameCountAndOverlapRules) {
    for (const RuleCase& c : kRules) {
        SCOPED_TRACE(c.name);
        TestApo apo(c.flags);
        Sides s;
        c.edit(s);
        EXPECT_EQ(s.Lock(apo), c.hr);
        EXPECT_EQ(apo.accepted, c.hr == S_OK ? 1 : 0);
        EXPECT_EQ(apo.UnlockForProcess(), c.hr == S_OK ? S_OK : APOERR_ALREADY_UNLOCKED);
    }
}

TEST(BaseLock, OtherConnectionCounts) {
    struct Row {
        const char* name;
        UINT32 numIn;
        UINT32 numOut;
        Answers answers;
        void (*edit)(Sides&);
        HRESULT hr;
    } rows[] = {
        {"OutputOnly", 0, 1, Answers::Base, [](Sides&) {}, S_OK},
        {"Nothing", 0, 0, Answers::Base, [](Sides&) {}, S_OK},
        {"TwoInputs", 2, 1, Answers::Base, [](Sides&) {}, S_OK},
        {"SecondInputBadSignature", 2, 1, Answers::Base, [](Sides& s) { s.in[1].u32Signature = 0; },
         E_INVALIDARG},
        {"SecondInputOtherRate", 2, 1, Answers::Base,
         [](Sides& s) { s.Format(s.in[1], PlatformType(Float(2, 48000))); },
         APOERR_FORMAT_NOT_SUPPORTED},
        // Only the first element of each array is checked for null.
        {"NullArrayNoInputs", 0, 1, Answers::Base, [](Sides& s) { s.inList[0] = nullptr; }, S_OK},
        {"TooManyOutputs", 1, 2, Answers::Base, [](Sides&) {}, APOERR_NUM_CONNECTIONS_INVALID},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TestApo apo(kGfxFlags, 0, 2, 0, 1);
        apo.answers = r.answers;
        Sides s;
        s.numIn = r.numIn;
        s.numOut = r.numOut;
        s.Format(s.out[0], PlatformType(Float(2, 44100)));
        if (r.numIn > 0)
            for (UINT32 i = 0; i < 2; ++i)
                s.Format(s.in[i], PlatformType(Float(2, 44100)));
        r.edit(s);
        EXPECT_EQ(s.Lock(apo), r.hr);
    }
    // With no inputs the first output sets the cached values.
    TestApo apo(kGfxFlags, 0, 2, 0, 1);
    Sides s;
    s.numIn = 0;
    s.Format(s.out[0], PlatformType(Float(3, 32000, 7)));
    ASSERT_EQ(s.Lock(apo), S_OK);
    EXPECT_EQ(apo.SamplesPerFrame(), 3u);
    EXPECT_EQ(apo.Rate(), 32000.0f);
}

// The cached values are written from the first input before the format pairs are judged, and
// stay after a failed lock and after an unlock.
TEST(BaseLock, CachedValuesSurviveFailureAndUnlock) {
    struct Row {
        const char* name;
        UINT32 flags;
        UINT32 samples;
        UINT32 bytes;
        UINT32 bits;
    } rows[] = {
        {"GfxFlags", kGfxFlags, 6, 4, 32},
        {"LfxFlags", kLfxFlags, 0, 4, 32},
        {"RateOnly", APO_FLAG_INPLACE | APO_FLAG_FRAMESPERSECOND_MUST_MATCH, 0, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TestApo apo(r.flags);
        ASSERT_EQ(apo.Initialize(0, nullptr), S_OK);
        Sides s;
        s.Format(s.in[0], PlatformType(Float(6, 96000, KSAUDIO_SPEAKER_5POINT1)));
        s.Format(s.out[0], PlatformType(Pcm(2, 16, 44100)));
        EXPECT_EQ(s.Lock(apo), APOERR_FORMAT_NOT_SUPPORTED);
        EXPECT_EQ(apo.SamplesPerFrame(), r.samples);
        EXPECT_EQ(apo.BytesPerSampleContainer(), r.bytes);
        EXPECT_EQ(apo.ValidBits(), r.bits);
        EXPECT_EQ(apo.Rate(), 96000.0f);
        UINT32 channels = 99;
        EXPECT_EQ(apo.GetInputChannelCount(&channels), S_OK);
        EXPECT_EQ(channels, r.samples);

        Sides good;
        good.Format(good.in[0], PlatformType(Float(1, 22050)));
        good.Format(good.out[0], PlatformType(Float(1, 22050)));
        ASSERT_EQ(good.Lock(apo), S_OK);
        ASSERT_EQ(apo.UnlockForProcess(), S_OK);
        EXPECT_EQ(apo.Rate(), 22050.0f);
        EXPECT_EQ(apo.SamplesPerFrame(), r.samples == 0 ? 0u : 1u);

        // A first input that can't be read changes nothing.
        Sides unreadable;
        unreadable.Format(unreadable.in[0], ScriptedMediaType::Failing(E_OUTOFMEMORY));
        EXPECT_EQ(unreadable.Lock(apo), E_OUTOFMEMORY);
        EXPECT_EQ(apo.Rate(), 22050.0f);
    }
}

// A lock refused because the object is locked already leaves the values of the lock in force.
TEST(BaseLock, RefusedSecondLockKeepsTheCachedValues) {
    TestApo apo(kGfxFlags);
    Sides first;
    first.Format(first.in[0], PlatformType(Float(6, 96000, KSAUDIO_SPEAKER_5POINT1)));
    first.Format(first.out[0], PlatformType(Float(6, 96000, KSAUDIO_SPEAKER_5POINT1)));
    ASSERT_EQ(first.Lock(apo), S_OK);

    Sides second;
    second.Format(second.in[0], PlatformType(Wave(WAVE_FORMAT_PCM, 1, 16, 22050)));
    EXPECT_EQ(second.Lock(apo), APOERR_APO_LOCKED);
    EXPECT_EQ(apo.SamplesPerFrame(), 6u);
    EXPECT_EQ(apo.BytesPerSampleContainer(), 4u);
    EXPECT_EQ(apo.ValidBits(), 32u);
    EXPECT_EQ(apo.Rate(), 96000.0f);
    EXPECT_EQ(apo.accepted, 1);
    EXPECT_EQ(apo.UnlockForProcess(), S_OK);
}

TEST(BaseLock, AcceptConnectionsHasTheLastWord) {
    struct Row {
        HRESULT accept;
        bool locked;
    } rows[] = {{E_FAIL, false}, {S_FALSE, true}, {E_OUTOFMEMORY, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.accept);
        TestApo apo(kGfxFlags);
        apo.acceptResult = r.accept;
        Sides s;
        EXPECT_EQ(s.Lock(apo), r.accept);
        EXPECT_EQ(apo.accepted, 1);
        EXPECT_EQ(apo.UnlockForProcess(), r.locked ? S_OK : APOERR_ALREADY_UNLOCKED);
    }
}

// The format pairs are judged by the object's own answers, and what those hand back is let go.
TEST(BaseLock, FormatPairsAskTheObject) {
    struct Row {
        const char* name;
        Answers answers;
        void (*edit)(Sides&);
        HRESULT hr;
        int queries;
    } rows[] = {
        {"SuggestionRefuses", Answers::AlwaysSuggest, [](Sides&) {}, APOERR_FORMAT_NOT_SUPPORTED,
         1},
        {"AcceptedChannelMismatch", Answers::AlwaysAccept,
         [](Sides& s) { s.Format(s.out[0], PlatformType(Float(6, 48000, 0x3F))); },
         APOERR_INVALID_CONNECTION_FORMAT, 2},
        {"AcceptedRateMismatch", Answers::AlwaysAccept,
         [](Sides& s) { s.Format(s.out[0], PlatformType(Float(2, 44100))); },
         APOERR_INVALID_CONNECTION_FORMAT, 2},
        {"AcceptedSampleSizeMismatch", Answers::AlwaysAccept,
         [](Sides& s) { s.Format(s.out[0], PlatformType(Pcm(2, 16, 48000))); },
         APOERR_INVALID_CONNECTION_FORMAT, 2},
        {"AcceptedSameMediaTypeBothSides", Answers::AlwaysAccept,
         [](Sides& s) { s.out[0].pFormat = s.in[0].pFormat; }, S_OK, 2},
        // A descriptor without a media type, or with one that can't be read, is caught after
        // the pairs.
        {"AcceptedNoOutputFormat", Answers::AlwaysAccept,
         [](Sides& s) { s.out[0].pFormat = nullptr; }, E_POINTER, 2},
        {"AcceptedUnreadableOutputFormat", Answers::AlwaysAccept,
         [](Sides& s) { s.Format(s.out[0], ScriptedMediaType::Failing(kUnreadableFormat)); },
         kUnreadableFormat, 2},
        // The signature is checked before the media type.
        {"AcceptedNoOutputFormatBadSignature", Answers::AlwaysAccept,
         [](Sides& s) {
             s.out[0].pFormat = nullptr;
             s.out[0].u32Signature = 0;
         },
         E_INVALIDARG, 2},
        // The inputs are checked before the outputs.
        {"AcceptedBadInputSignatureNoOutputFormat", Answers::AlwaysAccept,
         [](Sides& s) {
             s.in[0].u32Signature = 0;
             s.out[0].pFormat = nullptr;
         },
         E_INVALIDARG, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TestApo apo(kGfxFlags);
        apo.answers = r.answers;
        Sides s;
        r.edit(s);
        EXPECT_EQ(s.Lock(apo), r.hr);
        EXPECT_EQ(apo.queries, r.queries);
        EXPECT_EQ(RefCount(apo.suggestion.get()), 1u);
        for (const auto& f : s.formats)
            EXPECT_EQ(RefCount(f.get()), 1u);
    }
}

// A media type whose read waits until the test lets it go, to hold a lock in progress.
class GateMediaType final : public IAudioMediaType {
  public:
    explicit GateMediaType(IAudioMediaType* inner) : inner_(inner) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        return inner_->QueryInterface(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE IsCompressedFormat(BOOL* p) override {
        return inner_->IsCompressedFormat(p);
    }
    HRESULT STDMETHODCALLTYPE IsEqual(IAudioMediaType* t, DWORD* f) override {
        return inner_->IsEqual(t, f);
    }
    const WAVEFORMATEX* STDMETHODCALLTYPE GetAudioFormat() override {
        return inner_->GetAudioFormat();
    }
    HRESULT STDMETHODCALLTYPE GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT* p) override {
        std::unique_lock<std::mutex> hold(mutex_);
        if (!entered_) {
            entered_ = true;
            changed_.notify_all();
            changed_.wait(hold, [&] { return open_; });
        }
        return inner_->GetUncompressedAudioFormat(p);
    }
    void WaitEntered() {
        std::unique_lock<std::mutex> hold(mutex_);
        changed_.wait(hold, [&] { return entered_; });
    }
    void Open() {
        std::lock_guard<std::mutex> hold(mutex_);
        open_ = true;
        changed_.notify_all();
    }

  private:
    IAudioMediaType* inner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool open_ = false;
};

// An unlock that arrives while a lock is in progress waits for it, and then finds the object
// locked.
TEST(BaseLock, UnlockWaitsForALockInProgress) {
    TestApo apo(kGfxFlags);
    Sides s;
    GateMediaType gate(s.in[0].pFormat);
    s.in[0].pFormat = &gate;

    HRESULT lockResult = E_FAIL;
    std::thread locker([&] { lockResult = s.Lock(apo); });
    gate.WaitEntered();
    HRESULT unlockResult = E_FAIL;
    std::atomic<bool> unlockDone{false};
    std::thread unlocker([&] {
        unlockResult = apo.UnlockForProcess();
        unlockDone = true;
    });
    // However long the unlock had, it can't have finished while the lock is held.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(unlockDone.load());
    gate.Open();
    locker.join();
    unlocker.join();
    EXPECT_EQ(lockResult, S_OK);
    EXPECT_EQ(unlockResult, S_OK);
}

} // namespace
} // namespace qxtest
