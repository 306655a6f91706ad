// Formats and the object's answers around the lock: every format a class accepts locks and
// processes, every one it refuses is refused alike by both queries and by the lock; a second
// lock with other formats works; the frame-count, latency and reset answers do not depend on
// the lock.
#include "conformance_fixture.h"

namespace qxtest::conformance {
namespace {

using Formats = Conformance;

struct FormatCase {
    const char* name;
    WORD tag; // WAVE_FORMAT_IEEE_FLOAT or WAVE_FORMAT_PCM
    WORD bits;
    WORD channels;
    FLOAT rate;
    DWORD mask;
    bool accepted;
};

// The same format on both sides: what either class takes as it stands.
const FormatCase kFormats[] = {
    {"FloatMono", WAVE_FORMAT_IEEE_FLOAT, 32, 1, 48000.0f, 0x4, true},
    {"FloatStereo", WAVE_FORMAT_IEEE_FLOAT, 32, 2, 48000.0f, 0x3, true},
    {"FloatQuad", WAVE_FORMAT_IEEE_FLOAT, 32, 4, 44100.0f, 0x33, true},
    {"Float51", WAVE_FORMAT_IEEE_FLOAT, 32, 6, 48000.0f, 0x3F, true},
    {"Float71", WAVE_FORMAT_IEEE_FLOAT, 32, 8, 96000.0f, 0x63F, true},
    {"FloatNoMask", WAVE_FORMAT_IEEE_FLOAT, 32, 3, 48000.0f, 0, true},
    {"Float4096Channels", WAVE_FORMAT_IEEE_FLOAT, 32, 4096, 48000.0f, 0, true},
    {"FloatLowestRate", WAVE_FORMAT_IEEE_FLOAT, 32, 2, 10.0f, 0x3, true},
    {"FloatHighestRate", WAVE_FORMAT_IEEE_FLOAT, 32, 2, 384000.0f, 0x3, true},
    {"FloatFractionalRate", WAVE_FORMAT_IEEE_FLOAT, 32, 2, 44100.5f, 0x3, true},
    {"Pcm16", WAVE_FORMAT_PCM, 16, 2, 44100.0f, 0x3, false},
    {"Pcm24Surround", WAVE_FORMAT_PCM, 24, 6, 48000.0f, 0x3F, false},
    {"Pcm32", WAVE_FORMAT_PCM, 32, 2, 48000.0f, 0x3, false},
    {"Float64", WAVE_FORMAT_IEEE_FLOAT, 64, 2, 48000.0f, 0x3, false},
    {"RateBelowRange", WAVE_FORMAT_IEEE_FLOAT, 32, 2, 9.0f, 0x3, false},
    {"RateAboveRange", WAVE_FORMAT_IEEE_FLOAT, 32, 2, 384001.0f, 0x3, false},
    {"TooManyChannels", WAVE_FORMAT_IEEE_FLOAT, 32, 4097, 48000.0f, 0, false},
};

Ref<IAudioMediaType> TypeOf(const FormatCase& f) {
    UNCOMPRESSEDAUDIOFORMAT u{};
    u.guidFormatType =
        f.tag == WAVE_FORMAT_PCM ? KSDATAFORMAT_SUBTYPE_PCM : KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    u.dwSamplesPerFrame = f.channels;
    u.dwBytesPerSampleContainer = f.bits / 8u;
    u.dwValidBitsPerSample = f.bits;
    u.fFramesPerSecond = f.rate;
    u.dwChannelMask = f.mask;
    Ref<IAudioMediaType> type;
    EXPECT_EQ(CreateAudioMediaTypeFromUncompressedAudioFormat(&u, type.put()), S_OK) << f.name;
    return type;
}

// Whether a query answered "as it stands" (S_OK with the requested type itself) or suggested
// another format that the class then takes as it stands.
enum class Answer { AsItStands, Suggested, Other };

Answer Ask(IAudioProcessingObject* apo, bool input, IAudioMediaType* opposite,
           IAudioMediaType* requested, std::string* detail) {
    Ref<IAudioMediaType> supported;
    const HRESULT hr = input ? apo->IsInputFormatSupported(opposite, requested, supported.put())
                             : apo->IsOutputFormatSupported(opposite, requested, supported.put());
    if (hr == S_OK && supported.get() == requested)
        return Answer::AsItStands;
    if (hr != S_FALSE || !supported) {
        *detail = "result " + std::to_string(static_cast<unsigned long>(hr));
        return Answer::Other;
    }
    // A suggestion must itself be acceptable as it stands (without the opposite it came from,
    // whose rules it already follows).
    Ref<IAudioMediaType> again;
    const HRESULT hr2 = input ? apo->IsInputFormatSupported(nullptr, supported.get(), again.put())
                              : apo->IsOutputFormatSupported(nullptr, supported.get(), again.put());
    if (hr2 != S_OK || again.get() != supported.get()) {
        *detail = "the suggestion is not taken as it stands";
        return Answer::Other;
    }
    return Answer::Suggested;
}

TEST_P(Formats, EachFormatIsAcceptedOrRefusedAlikeByBothQueriesAndTheLock) {
    for (const FormatCase& f : kFormats) {
        SCOPED_TRACE(f.name);
        Apo a = NewInitialized();
        ASSERT_TRUE(a);
        Ref<IAudioMediaType> type = TypeOf(f);
        ASSERT_TRUE(type);
        std::string detail;
        const Answer in = Ask(a.apo.get(), true, nullptr, type.get(), &detail);
        const Answer out = Ask(a.apo.get(), false, nullptr, type.get(), &detail);
        const Answer expected = f.accepted ? Answer::AsItStands : Answer::Suggested;
        EXPECT_EQ(in, expected) << "input query " << detail;
        EXPECT_EQ(out, expected) << "output query " << detail;

        constexpr UINT32 kFrames = 480;
        Connection c(TypeOf(f), TypeOf(f), f.channels, f.channels, kFrames, false);
        const HRESULT lock = c.Lock(a.config.get());
        if (!f.accepted) {
            EXPECT_EQ(lock, APOERR_FORMAT_NOT_SUPPORTED);
            continue;
        }
        ASSERT_EQ(lock, S_OK);
        APO_CONNECTION_PROPERTY o = c.Process(a.rt.get(), kFrames);
        EXPECT_EQ(o.u32ValidFrameCount, kFrames);
        EXPECT_EQ(o.u32BufferFlags, BUFFER_VALID);
        EXPECT_EQ(c.FirstNonFinite(kFrames), -1);
        EXPECT_EQ(a.config->UnlockForProcess(), S_OK);
    }
}

// Pairs of formats: the LFX may change the channel count, the GFX may not; neither may change
// the rate.
TEST_P(Formats, PairsAreAcceptedOrRefusedAlikeByBothQueriesAndTheLock) {
    struct Pair {
        const char* name;
        UINT32 in, out;
        FLOAT inRate, outRate;
        bool gfx, lfx;
    };
    const Pair pairs[] = {
        {"2to2", 2, 2, 48000.0f, 48000.0f, true, true},
        {"1to2", 1, 2, 48000.0f, 48000.0f, false, true},
        {"2to6", 2, 6, 48000.0f, 48000.0f, false, true},
        {"6to2", 6, 2, 44100.0f, 44100.0f, false, true},
        {"8to2", 8, 2, 48000.0f, 48000.0f, false, true},
        {"2to8", 2, 8, 48000.0f, 48000.0f, false, true},
        {"4to6", 4, 6, 48000.0f, 48000.0f, false, true},
        {"RateChange", 2, 2, 48000.0f, 44100.0f, false, false},
    };
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.name);
        const bool accepted = IsGfx(GetParam()) ? p.gfx : p.lfx;
        Apo a = NewInitialized();
        ASSERT_TRUE(a);
        Ref<IAudioMediaType> in = FloatType(p.in, p.inRate, UsualMask(p.in));
        Ref<IAudioMediaType> out = FloatType(p.out, p.outRate, UsualMask(p.out));
        std::string detail;
        const Answer outAnswer = Ask(a.apo.get(), false, in.get(), out.get(), &detail);
        const Answer inAnswer = Ask(a.apo.get(), true, out.get(), in.get(), &detail);
        EXPECT_EQ(outAnswer == Answer::AsItStands, accepted) << "output query " << detail;
        EXPECT_EQ(inAnswer == Answer::AsItStands, accepted) << "input query " << detail;

        Connection c(FloatType(p.in, p.inRate, UsualMask(p.in)),
                     FloatType(p.out, p.outRate, UsualMask(p.out)), p.in, p.out, 480, false);
        const HRESULT lock = c.Lock(a.config.get());
        if (!accepted) {
            EXPECT_EQ(lock, APOERR_FORMAT_NOT_SUPPORTED);
            continue;
        }
        ASSERT_EQ(lock, S_OK);
        APO_CONNECTION_PROPERTY o = c.Process(a.rt.get(), 480);
        EXPECT_EQ(o.u32ValidFrameCount, 480u);
        EXPECT_EQ(c.FirstNonFinite(480), -1);
        EXPECT_EQ(a.config->UnlockForProcess(), S_OK);
    }
}

// One object locked, unlocked and locked again with other formats processes both times.
TEST_P(Formats, LockUnlockLockWithOtherFormats) {
    Apo a = NewInitialized();
    ASSERT_TRUE(a);
    const bool gfx = IsGfx(GetParam());
    struct Step {
        UINT32 in, out;
        FLOAT rate;
        UINT32 maxFrames;
    };
    const Step steps[] = {{2, 2, 48000.0f, 480}, {6, gfx ? 6u : 2u, 44100.0f, 441}};
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.in << " to " << s.out << " at " << s.rate);
        Connection c(FloatType(s.in, s.rate, UsualMask(s.in)),
                     FloatType(s.out, s.rate, UsualMask(s.out)), s.in, s.out, s.maxFrames, false);
        ASSERT_EQ(c.Lock(a.config.get()), S_OK);
        for (UINT32 frames : {s.maxFrames, 1u, s.maxFrames / 2}) {
            APO_CONNECTION_PROPERTY o = c.Process(a.rt.get(), frames);
            EXPECT_EQ(o.u32ValidFrameCount, frames);
            EXPECT_EQ(o.u32BufferFlags, BUFFER_VALID);
            EXPECT_EQ(c.FirstNonFinite(frames), -1);
        }
        EXPECT_EQ(a.config->UnlockForProcess(), S_OK);
    }
    EXPECT_EQ(a.config->UnlockForProcess(), APOERR_ALREADY_UNLOCKED);
}

// Reset, GetLatency and the frame-count calculations answer the same before the lock, while
// locked and after the unlock.
TEST_P(Formats, AnswersAreTheSameLockedAndUnlocked) {
    Apo a = NewInitialized();
    ASSERT_TRUE(a);
    struct Answers {
        HRESULT reset;
        HRESULT latencyResult;
        HNSTIME latency;
        std::vector<UINT32> inputFrames, outputFrames;
        bool operator==(const Answers&) const = default;
    };
    const UINT32 counts[] = {0, 1, 240, 441, 480, 4096, 0xFFFFFFFFu};
    auto ask = [&] {
        Answers r{};
        r.reset = a.apo->Reset();
        r.latency = -1;
        r.latencyResult = a.apo->GetLatency(&r.latency);
        for (UINT32 n : counts) {
            r.inputFrames.push_back(a.rt->CalcInputFrames(n));
            r.outputFrames.push_back(a.rt->CalcOutputFrames(n));
        }
        return r;
    };
    const Answers before = ask();
    EXPECT_EQ(before.reset, S_OK);
    EXPECT_EQ(before.latencyResult, S_OK);
    EXPECT_EQ(before.latency, 0);
    EXPECT_EQ(before.inputFrames, std::vector<UINT32>(std::begin(counts), std::end(counts)));
    EXPECT_EQ(before.outputFrames, before.inputFrames);

    const UINT32 out = IsGfx(GetParam()) ? 2 : 6;
    Connection c(FloatType(2, 48000.0f, 0x3), FloatType(out, 48000.0f, UsualMask(out)), 2, out, 480,
                 false);
    ASSERT_EQ(c.Lock(a.config.get()), S_OK);
    c.Process(a.rt.get(), 480);
    EXPECT_TRUE(ask() == before) << "while locked";
    // Reset while locked must not stop the stream: the next buffer still processes.
    APO_CONNECTION_PROPERTY o = c.Process(a.rt.get(), 480);
    EXPECT_EQ(o.u32ValidFrameCount, 480u);
    EXPECT_EQ(c.FirstNonFinite(480), -1);
    EXPECT_EQ(a.config->UnlockForProcess(), S_OK);
    EXPECT_TRUE(ask() == before) << "after the unlock";
}

INSTANTIATE_TEST_SUITE_P(Classes, Formats, ::testing::ValuesIn(AllParams()), ParamName);

} // namespace
} // namespace qxtest::conformance
