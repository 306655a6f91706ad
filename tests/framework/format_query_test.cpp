// Format negotiation of both effect classes, through the module as the audio service loads it.
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "media_types.h"

namespace qxtest {
namespace {

using MakeType = Ref<IAudioMediaType> (*)();
constexpr FLOAT kNaN = std::numeric_limits<FLOAT>::quiet_NaN();

// An effect object of the parameter's class, both format queries within reach.
class FormatQuery : public LoadedModule, public ::testing::WithParamInterface<ClassCase> {
  protected:
    void SetUp() override {
        LoadedModule::SetUp();
        apo_ = Create<IAudioProcessingObject>(*GetParam().clsid);
        ASSERT_TRUE(apo_);
    }
    void TearDown() override {
        apo_.reset();
        LoadedModule::TearDown();
    }
    bool IsGfx() const { return *GetParam().clsid == CLSID_QXAPOGFX; }

    // Both queries, which must agree; the answer of the input query is kept.
    HRESULT Query(IAudioMediaType* opposite, IAudioMediaType* requested,
                  Ref<IAudioMediaType>& supported) {
        Ref<IAudioMediaType> other;
        HRESULT out = apo_->IsOutputFormatSupported(opposite, requested, other.put());
        HRESULT in = apo_->IsInputFormatSupported(opposite, requested, supported.put());
        EXPECT_EQ(in, out) << "the two queries disagree";
        return in;
    }

    Ref<IAudioProcessingObject> apo_;
};

// What a suggestion must hold: the supported sample type, in a plain format for up to two
// channels and an extensible one above.
void ExpectSuggestion(IAudioMediaType* type, DWORD channels, FLOAT rate, DWORD mask) {
    ASSERT_NE(type, nullptr);
    const WAVEFORMATEX* w = type->GetAudioFormat();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->nChannels, channels);
    EXPECT_EQ(w->nSamplesPerSec, static_cast<DWORD>(rate));
    EXPECT_EQ(w->wBitsPerSample, 32);
    EXPECT_EQ(w->nBlockAlign, 4 * channels);
    EXPECT_EQ(w->nAvgBytesPerSec, 4 * channels * static_cast<DWORD>(rate));
    if (channels <= 2) {
        EXPECT_EQ(w->wFormatTag, WAVE_FORMAT_IEEE_FLOAT);
        EXPECT_EQ(w->cbSize, 0);
    } else {
        ASSERT_EQ(w->wFormatTag, WAVE_FORMAT_EXTENSIBLE);
        ASSERT_EQ(w->cbSize, 22);
        const auto* x = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(w);
        EXPECT_EQ(x->SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
        EXPECT_EQ(x->Samples.wValidBitsPerSample, 32);
        EXPECT_EQ(x->dwChannelMask, mask);
    }
    UNCOMPRESSEDAUDIOFORMAT u{};
    ASSERT_EQ(type->GetUncompressedAudioFormat(&u), S_OK);
    EXPECT_EQ(u.guidFormatType, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
    EXPECT_EQ(u.dwSamplesPerFrame, channels);
    EXPECT_EQ(u.dwBytesPerSampleContainer, 4u);
    EXPECT_EQ(u.dwValidBitsPerSample, 32u);
    EXPECT_EQ(u.fFramesPerSecond, rate);
    BOOL compressed = TRUE;
    EXPECT_EQ(type->IsCompressedFormat(&compressed), S_OK);
    EXPECT_FALSE(compressed);
}

struct AloneCase {
    const char* name;
    MakeType requested;
    HRESULT hr;
    // The suggestion, when hr is S_FALSE.
    DWORD channels;
    FLOAT rate;
    DWORD mask;
};

const AloneCase kAlone[] = {
    {"FloatStereo", [] { return PlatformType(Float(2, 48000)); }, S_OK, 0, 0, 0},
    {"FloatSixChannels", [] { return PlatformType(Float(6, 48000, KSAUDIO_SPEAKER_5POINT1)); },
     S_OK, 0, 0, 0},
    {"OneChannel", [] { return PlatformType(Float(1, 48000)); }, S_OK, 0, 0, 0},
    {"MostChannels", [] { return PlatformType(Float(4096, 48000)); }, S_OK, 0, 0, 0},
    {"LowestRate", [] { return PlatformType(Float(2, 10)); }, S_OK, 0, 0, 0},
    {"HighestRate", [] { return PlatformType(Float(2, 384000)); }, S_OK, 0, 0, 0},
    {"RateNotANumber",
     [] {
         return ScriptedMediaType::Reporting(
             Uncompressed(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 2, 4, 32, kNaN));
     },
     S_OK, 0, 0, 0},
    {"Pcm16Stereo", [] { return PlatformType(Pcm(2, 16, 44100)); }, S_FALSE, 2, 44100.0f, 0},
    {"Pcm24SixChannels", [] { return PlatformType(Pcm(6, 24, 48000, KSAUDIO_SPEAKER_5POINT1)); },
     S_FALSE, 6, 48000.0f, KSAUDIO_SPEAKER_5POINT1},
    {"Float64", [] { return PlatformType(Wave(WAVE_FORMAT_IEEE_FLOAT, 2, 64, 48000)); }, S_FALSE, 2,
     48000.0f, 0},
    {"Pcm24In32", [] { return PlatformType(Wave(WAVE_FORMAT_PCM, 2, 32, 48000, 0, 24)); }, S_FALSE,
     2, 48000.0f, 0},
    {"RateTooLow", [] { return PlatformType(Float(2, 5)); }, S_FALSE, 2, 10.0f, 0},
    {"RateTooHigh", [] { return PlatformType(Float(2, 500000)); }, S_FALSE, 2, 384000.0f, 0},
    {"NoChannels",
     [] {
         return ScriptedMediaType::Reporting(
             Uncompressed(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 0, 4, 32, 48000.0f));
     },
     S_FALSE, 1, 48000.0f, 0},
    {"TooManyChannels", [] { return PlatformType(Float(5000, 48000, 0x3F)); }, S_FALSE, 4096,
     48000.0f, 0x3F},
    {"FractionalRate",
     [] { return PlatformType(Uncompressed(KSDATAFORMAT_SUBTYPE_PCM, 2, 2, 16, 44100.5f)); },
     S_FALSE, 2, 44100.5f, 0},
};

TEST_P(FormatQuery, WithoutOppositeFormat) {
    for (const AloneCase& c : kAlone) {
        SCOPED_TRACE(c.name);
        Ref<IAudioMediaType> requested = c.requested();
        ASSERT_TRUE(requested);
        Ref<IAudioMediaType> supported;
        ASSERT_EQ(Query(nullptr, requested.get(), supported), c.hr);
        if (c.hr == S_OK) {
            // The caller's own object, with a reference for the caller.
            EXPECT_EQ(supported.get(), requested.get());
            EXPECT_EQ(RefCount(requested.get()), 2u);
        } else {
            EXPECT_NE(supported.get(), requested.get());
            ExpectSuggestion(supported.get(), c.channels, c.rate, c.mask);
        }
    }
}

struct OppositeCase {
    const char* name;
    MakeType opposite;
    MakeType requested;
    // hr, then the suggestion's channels and mask, for the GFX and then the LFX.
    HRESULT gfx;
    DWORD gfxChannels;
    DWORD gfxMask;
    HRESULT lfx;
    DWORD lfxChannels;
    DWORD lfxMask;
    FLOAT rate;
};

constexpr DWORD kStereo = KSAUDIO_SPEAKER_STEREO;
constexpr DWORD k51 = KSAUDIO_SPEAKER_5POINT1;

const OppositeCase kOpposite[] = {
    {"SameFormat", [] { return PlatformType(Float(2, 48000)); },
     [] { return PlatformType(Float(2, 48000)); }, S_OK, 0, 0, S_OK, 0, 0, 0},
    {"PcmOpposite", [] { return PlatformType(Pcm(2, 16, 48000)); },
     [] { return PlatformType(Float(2, 48000)); }, APOERR_FORMAT_NOT_SUPPORTED, 0, 0,
     APOERR_FORMAT_NOT_SUPPORTED, 0, 0, 0},
    {"PcmOppositePcmRequested", [] { return PlatformType(Pcm(2, 16, 48000)); },
     [] { return PlatformType(Pcm(2, 16, 48000)); }, APOERR_FORMAT_NOT_SUPPORTED, 0, 0,
     APOERR_FORMAT_NOT_SUPPORTED, 0, 0, 0},
    {"OppositeRateOutOfRange", [] { return PlatformType(Float(2, 500000)); },
     [] { return PlatformType(Float(2, 48000)); }, APOERR_FORMAT_NOT_SUPPORTED, 0, 0,
     APOERR_FORMAT_NOT_SUPPORTED, 0, 0, 0},
    {"StereoOppositeSixRequested", [] { return PlatformType(Float(2, 48000, kStereo)); },
     [] { return PlatformType(Float(6, 44100, k51)); }, S_FALSE, 2, kStereo, S_FALSE, 6, k51,
     48000.0f},
    {"SixOppositeStereoRequested", [] { return PlatformType(Float(6, 48000, k51)); },
     [] { return PlatformType(Float(2, 48000)); }, S_FALSE, 6, k51, S_OK, 0, 0, 48000.0f},
    {"PcmRequested", [] { return PlatformType(Float(2, 48000)); },
     [] { return PlatformType(Pcm(2, 16, 48000)); }, S_FALSE, 2, 0, S_FALSE, 2, 0, 48000.0f},
    {"RatesDiffer", [] { return PlatformType(Float(2, 44100)); },
     [] { return PlatformType(Float(2, 48000)); }, S_FALSE, 2, 0, S_FALSE, 2, 0, 44100.0f},
    {"FractionalOppositeRate",
     [] { return PlatformType(Uncompressed(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 2, 4, 32, 44100.5f)); },
     [] { return PlatformType(Float(2, 44100)); }, S_FALSE, 2, 0, S_FALSE, 2, 0, 44100.5f},
};

TEST_P(FormatQuery, AgainstAnOppositeFormat) {
    for (const OppositeCase& c : kOpposite) {
        SCOPED_TRACE(c.name);
        Ref<IAudioMediaType> opposite = c.opposite();
        Ref<IAudioMediaType> requested = c.requested();
        ASSERT_TRUE(opposite && requested);
        const HRESULT hr = IsGfx() ? c.gfx : c.lfx;
        Ref<IAudioMediaType> supported;
        ASSERT_EQ(Query(opposite.get(), requested.get(), supported), hr);
        if (hr == S_OK)
            EXPECT_EQ(supported.get(), requested.get());
        else if (hr == S_FALSE)
            ExpectSuggestion(supported.get(), IsGfx() ? c.gfxChannels : c.lfxChannels, c.rate,
                             IsGfx() ? c.gfxMask : c.lfxMask);
        else
            EXPECT_FALSE(supported);
        // Nothing of the arguments is kept.
        EXPECT_EQ(RefCount(opposite.get()), 1u);
        EXPECT_EQ(RefCount(requested.get()), hr == S_OK ? 2u : 1u);
    }
}

TEST_P(FormatQuery, FailuresLeaveTheResultNull) {
    constexpr HRESULT kUnreadable = static_cast<HRESULT>(0x88890021u);
    Ref<IAudioMediaType> good = PlatformType(Float(2, 48000));
    Ref<IAudioMediaType> pcm = PlatformType(Pcm(2, 16, 48000));
    Ref<IAudioMediaType> unreadable = ScriptedMediaType::Failing(kUnreadable);
    struct Row {
        const char* name;
        IAudioMediaType* opposite;
        IAudioMediaType* requested;
        HRESULT hr;
    } rows[] = {
        {"NoRequestedFormat", good.get(), nullptr, E_POINTER},
        {"UnreadableOpposite", unreadable.get(), good.get(), kUnreadable},
        {"UnreadableRequested", good.get(), unreadable.get(), kUnreadable},
        // The opposite side is judged first.
        {"PcmOppositeUnreadableRequested", pcm.get(), unreadable.get(),
         APOERR_FORMAT_NOT_SUPPORTED},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto* result = static_cast<IAudioMediaType*>(Garbage());
        EXPECT_EQ(apo_->IsInputFormatSupported(r.opposite, r.requested, &result), r.hr);
        EXPECT_EQ(result, nullptr);
        result = static_cast<IAudioMediaType*>(Garbage());
        EXPECT_EQ(apo_->IsOutputFormatSupported(r.opposite, r.requested, &result), r.hr);
        EXPECT_EQ(result, nullptr);
    }
    EXPECT_EQ(apo_->IsInputFormatSupported(nullptr, good.get(), nullptr), E_POINTER);
    EXPECT_EQ(apo_->IsOutputFormatSupported(good.get(), good.get(), nullptr), E_POINTER);
}

TEST_P(FormatQuery, SuggestionThatCannotBeMadeGivesOutOfMemory) {
    Ref<IAudioMediaType> requested = PlatformType(Pcm(2, 16, 44100));
    auto* result = static_cast<IAudioMediaType*>(Garbage());
    {
        qx::faults::Scoped noHeap({.function = "HeapAlloc"});
        EXPECT_EQ(apo_->IsInputFormatSupported(nullptr, requested.get(), &result), E_OUTOFMEMORY);
        EXPECT_GT(noHeap.fired(), 0u);
    }
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(RefCount(requested.get()), 1u);
}

// A suggestion is the module's own media type: it compares with the platform's media type of
// the same format, and keeps the module loaded while the caller holds it.
TEST_P(FormatQuery, SuggestionOutlivesTheEffectObject) {
    Ref<IAudioMediaType> requested = PlatformType(Pcm(2, 16, 44100));
    Ref<IAudioMediaType> suggestion;
    ASSERT_EQ(apo_->IsInputFormatSupported(nullptr, requested.get(), suggestion.put()), S_FALSE);
    apo_.reset();
    EXPECT_EQ(CanUnloadNow(), S_FALSE);

    DWORD flags = 0;
    EXPECT_EQ(suggestion->IsEqual(suggestion.get(), &flags), S_OK);
    EXPECT_EQ(flags, 14u);
    Ref<IAudioMediaType> same = PlatformType(Float(2, 44100));
    EXPECT_EQ(suggestion->IsEqual(same.get(), &flags), S_OK);
    EXPECT_EQ(flags, 14u);
    Ref<IAudioProcessingObject> notAnApo;
    EXPECT_EQ(suggestion->QueryInterface(QX_IIDOF(IAudioProcessingObject), notAnApo.put_void()),
              E_NOINTERFACE);

    suggestion.reset();
    EXPECT_EQ(CanUnloadNow(), S_OK);
}

// The queries share nothing: many at once on one object all get their own answers.
TEST_P(FormatQuery, ConcurrentQueriesAgree) {
    Ref<IAudioMediaType> opposite = PlatformType(Float(2, 48000, kStereo));
    Ref<IAudioMediaType> requested = PlatformType(Float(6, 44100, k51));
    const DWORD channels = IsGfx() ? 2 : 6;
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                IAudioMediaType* s = nullptr;
                HRESULT hr = apo_->IsOutputFormatSupported(opposite.get(), requested.get(), &s);
                if (hr != S_FALSE || !s || s->GetAudioFormat()->nChannels != channels)
                    ++wrong;
                if (s)
                    s->Release();
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(RefCount(opposite.get()), 1u);
    EXPECT_EQ(RefCount(requested.get()), 1u);
}

INSTANTIATE_TEST_SUITE_P(Classes, FormatQuery, ::testing::ValuesIn(kClasses), ClassName);

} // namespace
} // namespace qxtest
