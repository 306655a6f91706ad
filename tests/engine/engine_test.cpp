// RIRUV.DLL through its ABI: streams, the block map, bass management, live changes, buffer-size
// independence, non-finite input, meters and the floating-point environment.
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <random>
#include <vector>

#include "engine_fixture.h"
#include "engines/riruv/dsp/float_environment.h"
#include "qxplat/checks.h"

namespace {

using namespace riruvtest;

using Engine = EngineLibrary;

TEST_F(Engine, OpensStreamsItCanServeAndRefusesOthers) {
    EXPECT_EQ(create_(1), nullptr); // the argument is reserved
    EXPECT_NE(engine_->OpenGlobalStream(2, kRate), nullptr);
    EXPECT_NE(engine_->OpenGlobalStream(8, 44100), nullptr);
    EXPECT_EQ(engine_->OpenGlobalStream(0, kRate), nullptr);
    EXPECT_EQ(engine_->OpenGlobalStream(9, kRate), nullptr);
    EXPECT_EQ(engine_->OpenGlobalStream(2, 10), nullptr);
    EngineStream* local = engine_->OpenLocalStream(1, 6, kRate);
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(engine_->OpenLocalStream(16, 2, kRate), nullptr);
    engine_->CloseLocalStream(local);
    engine_->CloseLocalStream(nullptr);
    // Streams still open go with the engine (the sanitizers see that nothing leaks).
    EXPECT_NE(engine_->OpenLocalStream(2, 2, kRate), nullptr);
}

// With every block off a local stream is transparent and the global stream only delays by its
// limiter's look-ahead, so switching the limiter never shifts the sound.
TEST_F(Engine, IdleStreamsPassAudioThrough) {
    EngineStream* global = engine_->OpenGlobalStream(6, kRate);
    EngineStream* local = engine_->OpenLocalStream(2, 2, kRate);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(-1, 1);
    std::vector<float> in(6 * 4800), in2(2 * 4800);
    for (auto& v : in)
        v = d(rng);
    for (auto& v : in2)
        v = d(rng);
    std::vector<float> g = in, l = in2;
    Play(global, g, 6);
    Play(local, l, 2);
    EXPECT_EQ(l, in2);
    EXPECT_EQ(g, in); // the limiter, off, is out of the path: nothing is delayed
}

struct Routing {
    const char* name;
    std::uint32_t channels;
    std::uint32_t smallMask;              // block 25 word 2
    bool frontSmall, centreSmall;         // block 31 from a local stream
    std::vector<std::uint32_t> given;     // channels whose bass moves
    std::vector<std::uint32_t> receivers; // channels that take it
    float receiverDb; // level of one channel's bass at each receiver (an LFE takes it 10 dB down)
};

class BassManagement : public EngineLibrary, public testing::WithParamInterface<Routing> {};

// Bass below the crossover leaves every channel that is not full-range and reaches the LFE (or
// the front pair when there is none); above it nothing moves. Channels that are full-range are
// untouched.
TEST_P(BassManagement, RoutesBassOfSmallSpeakers) {
    const Routing& r = GetParam();
    const std::uint32_t n = r.channels;
    for (std::uint32_t source = 0; source < n; ++source) {
        for (double hz : {30.0, 2000.0}) {
            EffectsEngine* engine = create_(0);
            EngineStream* global = engine->OpenGlobalStream(n, kRate);
            EngineStream* local = engine->OpenLocalStream(2, n, kRate);
            ASSERT_NE(global, nullptr);
            Block(0, true, {0, F(5.0f)}).SendTo(global); // layout by channel count, 5 ms glide
            Block(31, false, {r.frontSmall ? 1u : 0u, r.centreSmall ? 1u : 0u}).SendTo(local);
            Block(25, true, {F(80.0f), F(0.0f), r.smallMask}).SendTo(global);
            std::vector<float> x = Sine(n, 48000, hz, 0.5f, {source});
            Play(global, x, n);
            const bool moves = std::find(r.given.begin(), r.given.end(), source) != r.given.end();
            for (std::uint32_t c = 0; c < n; ++c) {
                const double db = LevelDb(x, n, c, 24000, 0.5f);
                const bool receiver =
                    std::find(r.receivers.begin(), r.receivers.end(), c) != r.receivers.end();
                if (c == source && !(receiver && moves)) {
                    if (moves && hz < 80)
                        EXPECT_LT(db, -30) << r.name << " source " << source << " keeps its bass";
                    else
                        EXPECT_NEAR(db, 0.0, 0.05)
                            << r.name << " source " << source << " at " << hz;
                } else if (moves && receiver && hz < 80) {
                    // The low pass of LR4 passes 1 / (1 + (f / fc)^4) of the bass.
                    const double lr4 = 20 * std::log10(1 / (1 + std::pow(hz / 80, 4)));
                    EXPECT_NEAR(db, r.receiverDb + lr4, 0.02)
                        << r.name << " " << source << " -> " << c;
                } else {
                    EXPECT_LT(db, -40)
                        << r.name << " " << source << " leaks to " << c << " at " << hz;
                }
            }
            engine->Destroy();
        }
    }
}

// The LFE convention and the headroom it gives: 40 Hz at -10.5 dBFS in all six channels of 5.1,
// every channel but the LFE small, stays under full scale on the LFE by default (it reached
// +3.3 dBFS when the bass joined at its own level). With the boost the LFE's own content is 10 dB
// louder and the redirected bass joins at its own level.
TEST_F(Engine, LfeCarriesTheBassTenDecibelsDownUnlessBoosted) {
    const float amplitude = std::pow(10.0f, -10.5f / 20);
    const double lr4 = 20 * std::log10(1 / (1 + std::pow(40.0 / 80, 4)));
    struct Case {
        bool boost;
        std::uint32_t source;
        double lfeDb; // the LFE's level for a tone of `amplitude` in each source
    };
    const Case cases[] = {
        {false, 3, 0.0},
        {true, 3, 10.0},
        {false, 0, lr4 - 10},
        {true, 0, lr4},
    };
    for (const Case& c : cases) {
        EffectsEngine* engine = create_(0);
        EngineStream* global = engine->OpenGlobalStream(6, kRate);
        EngineStream* local = engine->OpenLocalStream(2, 6, kRate);
        Block(31, false, {1, 1}).SendTo(local);
        Block(25, true, {F(80.0f), F(0.0f), 0x30, c.boost ? 1u : 0u}).SendTo(global);
        std::vector<float> x = Sine(6, 48000, 40, amplitude, {c.source});
        Play(global, x, 6);
        EXPECT_NEAR(LevelDb(x, 6, 3, 24000, amplitude), c.lfeDb, 0.05)
            << (c.boost ? "boost, source " : "source ") << c.source;
        engine->Destroy();
    }
    EffectsEngine* engine = create_(0);
    EngineStream* global = engine->OpenGlobalStream(6, kRate);
    EngineStream* local = engine->OpenLocalStream(2, 6, kRate);
    Block(31, false, {1, 1}).SendTo(local);
    Block(25, true, {F(80.0f), F(0.0f), 0x30}).SendTo(global);
    std::vector<float> x = Sine(6, 48000, 40, amplitude, {0, 1, 2, 3, 4, 5});
    Play(global, x, 6);
    float peak = 0;
    for (std::size_t f = 0; f < 48000; ++f)
        peak = std::max(peak, std::fabs(x[6 * f + 3]));
    EXPECT_LT(peak, 1.0f) << "the LFE clips";
    engine->Destroy();
}

// A local stream wider than its endpoint folds what the endpoint's mixer drops into the channels
// it keeps: the centre and the surrounds at -3 dB into the front pair, a 7.1 side pair into a
// kept back pair, the LFE left out. A channel the mixer keeps is untouched; switched off, the
// block leaves the dropped channels to be lost.
TEST_F(Engine, LocalStreamsFoldWhatTheMixerDropsIntoWhatItKeeps) {
    struct Case {
        const char* name;
        std::uint32_t in, out, source;
        std::vector<std::pair<std::uint32_t, double>> levels; // channel, dB (others silent)
    };
    const double h = -3.0103;
    const Case cases[] = {
        {"5.1 centre on stereo", 6, 2, 2, {{0, h}, {1, h}, {2, 0}}},
        {"5.1 right surround on stereo", 6, 2, 5, {{1, h}, {5, 0}}},
        {"5.1 LFE on stereo", 6, 2, 3, {{3, 0}}},
        {"5.1 left front on stereo", 6, 2, 0, {{0, 0}}},
        {"7.1 left side on 5.1", 8, 6, 6, {{4, h}, {6, 0}}},
        {"7.1 right side on stereo", 8, 2, 7, {{1, h}, {7, 0}}},
        {"5.1 centre on quad", 6, 4, 2, {{0, h}, {1, h}, {2, 0}}},
        {"7.1 right side on quad", 8, 4, 7, {{5, h}, {7, 0}}},
        {"quad left back on stereo", 4, 2, 2, {{0, h}, {2, 0}}},
    };
    for (const Case& c : cases) {
        EffectsEngine* engine = create_(0);
        EngineStream* local = engine->OpenLocalStream(c.in, c.out, kRate);
        ASSERT_NE(local, nullptr) << c.name;
        std::vector<float> x = Sine(c.in, 9600, 440, 0.5f, {c.source});
        Play(local, x, c.in);
        for (std::uint32_t ch = 0; ch < c.in; ++ch) {
            const double db = LevelDb(x, c.in, ch, 4800, 0.5f);
            double expected = -1000;
            for (const auto& [at, level] : c.levels)
                if (at == ch)
                    expected = level;
            if (expected < -100)
                EXPECT_LT(db, -100) << c.name << " channel " << ch;
            else
                EXPECT_NEAR(db, expected, 0.01) << c.name << " channel " << ch;
        }
        engine->Destroy();
    }
    // Switched off (and the LFE's factor ignored then): the centre stays where it was.
    EffectsEngine* engine = create_(0);
    EngineStream* local = engine->OpenLocalStream(6, 2, kRate);
    Block(26, false, {F(-3.0f), F(-3.0f), F(1.0f)}).SendTo(local);
    std::vector<float> x = Sine(6, 9600, 440, 0.5f, {2});
    Play(local, x, 6);
    EXPECT_LT(LevelDb(x, 6, 0, 4800, 0.5f), -100);
    // On with the LFE at a factor of 1: the LFE reaches both fronts at its own level.
    Block(26, true, {F(-3.0f), F(-3.0f), F(1.0f)}).SendTo(local);
    std::vector<float> y = Sine(6, 9600, 60, 0.5f, {3});
    Play(local, y, 6);
    EXPECT_NEAR(LevelDb(y, 6, 0, 4800, 0.5f), 0.0, 0.01);
    engine->Destroy();
}

INSTANTIATE_TEST_SUITE_P(Layouts, BassManagement,
                         testing::Values(
                             // Stereo without LFE: the fronts must keep their bass; nothing moves.
                             Routing{"stereo", 2, 0, true, false, {}, {}, 0.0f},
                             // 2.1: FL FR LFE.
                             Routing{"two_one", 3, 0, true, false, {0, 1}, {2}, -10.0f},
                             // 5.1: fronts and centre small; the back pair stays full-range.
                             Routing{"five_one", 6, 0, true, true, {0, 1, 2}, {3}, -10.0f},
                             // 7.1: only the side and back pairs small (block 25's mask).
                             Routing{"seven_one", 8, 0xF0, false, false, {4, 5, 6, 7}, {3}, -10.0f},
                             // Quad without LFE: the back pair's bass goes to both fronts at -3 dB.
                             Routing{"quad", 4, 0x0C, false, false, {2, 3}, {0, 1}, -3.01f}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Step {
    const char* name;
    std::vector<Block> before;
    std::vector<Block> after;
};

// The largest change from one sample to the next while a parameter glides is no larger than in
// the steady states before and after it (10% margin): no click.
TEST_F(Engine, ParameterStepsGlideWithoutDiscontinuity) {
    const std::vector<Step> steps = {
        {"preamp", {}, {Block(1, true, {F(6.0f)})}},
        {"channel gain", {}, {Block(23, true, {F(-12.0f), F(4.0f)})}},
        {"eq band", {}, {EqBank(32, ~0u, 0, {{1, 1000.0f, 12.0f, 1.0f}})}},
        {"eq switched off", {EqBank(32, ~0u, 0, {{1, 1000.0f, 12.0f, 1.0f}})}, {Block(32, false)}},
        {"band frequency",
         {EqBank(33, 3, 0, {{4, 20000.0f, 0, 0.7f}})},
         {EqBank(33, 3, 0, {{4, 1200.0f, 0, 0.7f}})}},
        {"delay", {}, {Block(24, true, {F(5.0f), F(0.3f)})}},
        {"limiter on", {}, {Block(29, true, {F(-12.0f), F(50.0f), 0})}},
    };
    for (const Step& s : steps) {
        EffectsEngine* engine = create_(0);
        EngineStream* g = engine->OpenGlobalStream(2, kRate);
        for (const Block& b : s.before)
            b.SendTo(g);
        std::vector<float> a = Sine(2, 24000, 1000, 0.5f, {0, 1});
        Play(g, a, 2);
        for (const Block& b : s.after)
            b.SendTo(g);
        std::vector<float> b = Sine(2, 24000, 1000, 0.5f, {0, 1}, 24000);
        Play(g, b, 2);
        auto maxStep = [](const std::vector<float>& x, std::size_t from, std::size_t to) {
            double m = 0;
            for (std::size_t f = from + 1; f < to; ++f)
                for (int c = 0; c < 2; ++c)
                    m = std::max<double>(m, std::fabs(x[2 * f + c] - x[2 * (f - 1) + c]));
            return m;
        };
        const double before = maxStep(a, 12000, 24000);
        const double after = maxStep(b, 12000, 24000);
        std::vector<float> joined(a.end() - 2 * 200, a.end());
        joined.insert(joined.end(), b.begin(), b.begin() + 2 * 6000);
        const double during = maxStep(joined, 0, joined.size() / 2);
        EXPECT_LE(during, 1.1 * std::max(before, after)) << s.name;
        engine->Destroy();
    }
}

// The same input gives the same output bit for bit, whatever the buffer sizes: glides, delays,
// the limiter and the meters count samples, not buffers.
TEST_F(Engine, OutputDoesNotDependOnBufferSize) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> d(-1.5f, 1.5f);
    std::vector<float> input(6 * 20000);
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = 0.5f * d(rng) + static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
    std::vector<float> reference, referenceMeters;
    for (std::uint32_t block : {4096u, 1u, 7u, 480u}) {
        EffectsEngine* engine = create_(0);
        engine->SetMasterVolume(0.3f);
        EngineStream* g = engine->OpenGlobalStream(6, kRate);
        EngineStream* l = engine->OpenLocalStream(2, 6, kRate);
        Block(31, false, {1, 1}).SendTo(l);
        EqBank(32, ~0u, -3, {{1, 300, 6, 2}, {2, 100, 4, 0.7f}, {7, 5000, 0, 3}}).SendTo(g);
        Block(25, true, {F(90.0f)}).SendTo(g);
        Block(27, true).SendTo(g);
        Block(24, true, {F(1.0f), F(0.0f), F(3.0f)}).SendTo(g);
        Block(29, true, {F(-3.0f), F(80.0f), 1}).SendTo(g);
        Block(2, true, {F(2.0f), F(1.5f)}).SendTo(l);
        EqBank(3, 1, 0, {{5, 200, 0, 0.7f}}).SendTo(l);
        std::vector<float> x = input;
        std::vector<float> y(input.begin(), input.begin() + 6 * 20000);
        Play(g, x, 6, block);
        Play(l, y, 6, block);
        x.insert(x.end(), y.begin(), y.end());
        MeterRecord m;
        engine->ReadMeters(&m);
        std::vector<float> meters(16);
        std::memcpy(meters.data(), m.bytes + 16, 64);
        if (reference.empty()) {
            reference = x;
            referenceMeters = meters;
        } else {
            for (std::size_t i = 0; i < x.size(); ++i)
                if (x[i] != reference[i]) {
                    ADD_FAILURE() << "buffers of " << block << " differ at " << i << ": " << x[i]
                                  << " vs " << reference[i];
                    break;
                }
            // Peaks exactly; RMS sums may round differently per buffer.
            for (std::size_t i = 0; i < meters.size(); i += 2) {
                EXPECT_EQ(meters[i], referenceMeters[i]) << "peak " << i / 2;
                EXPECT_NEAR(meters[i + 1], referenceMeters[i + 1], 1e-5f * referenceMeters[i + 1])
                    << "rms " << i / 2;
            }
        }
        engine->Destroy();
    }
}

// A NaN or an infinity becomes silence, never state: the output stays finite and the filters
// come back to what a clean run gives. Gains that overflow a filter clear it.
TEST_F(Engine, NonFiniteInputNeverPoisonsTheChain) {
    EngineStream* dirty = engine_->OpenGlobalStream(2, kRate);
    EffectsEngine* other = create_(0);
    EngineStream* clean = other->OpenGlobalStream(2, kRate);
    for (EngineStream* s : {dirty, clean}) {
        EqBank(32, ~0u, 0, {{1, 60, 12, 4}, {3, 8000, 6, 0.7f}}).SendTo(s);
        Block(29, true).SendTo(s);
    }
    std::vector<float> x = Sine(2, 9600, 440, 0.5f, {0, 1});
    std::vector<float> y = x;
    const float bad[] = {NAN, INFINITY, -INFINITY, NAN};
    for (int i = 0; i < 4; ++i) {
        x[2 * (1000 + 300 * i)] = bad[i];
        y[2 * (1000 + 300 * i)] = 0.0f;
    }
    x[2 * 2500 + 1] = 1e9f;
    y[2 * 2500 + 1] = 65536.0f; // beyond the input limit: clamped to it
    const std::vector<float> input = x;
    Play(dirty, x, 2);
    Play(clean, y, 2);
    for (float v : x)
        ASSERT_TRUE(std::isfinite(v));
    EXPECT_TRUE(x == y) << "a non-finite sample counts as silence";

    // With every block off, a stream passes its input straight through behind the same guard.
    for (bool global : {true, false}) {
        EffectsEngine* idle = create_(0);
        EngineStream* s =
            global ? idle->OpenGlobalStream(2, kRate) : idle->OpenLocalStream(2, 2, kRate);
        std::vector<float> a = input, expected = input;
        for (int i = 0; i < 4; ++i)
            expected[2 * (1000 + 300 * i)] = 0.0f;
        expected[2 * 2500 + 1] = 65536.0f;
        Play(s, a, 2);
        EXPECT_TRUE(a == expected) << (global ? "global" : "local");
        idle->Destroy();
    }

    // 120 sections of +24 dB at one frequency overflow single precision: the state is cleared
    // and the output stays finite.
    EffectsEngine* loud = create_(0);
    EngineStream* s = loud->OpenLocalStream(2, 2, kRate);
    for (std::uint32_t bank = 3; bank < 7; ++bank) {
        Block b(bank, true, {~0u, F(24.0f)});
        for (std::uint32_t j = 0; j < 15; ++j)
            b.Word(2 + 4 * j, 1)
                .Word(3 + 4 * j, F(1000))
                .Word(4 + 4 * j, F(24))
                .Word(5 + 4 * j, F(1));
        b.SendTo(s);
    }
    std::vector<float> z = Sine(2, 4800, 1000, 1.0f, {0, 1});
    Play(s, z, 2);
    for (float v : z)
        ASSERT_TRUE(std::isfinite(v));
    loud->Destroy();
    other->Destroy();
}

// Words a message does not carry keep their values; a switched-off block in the short form
// turns its effect off and on again with the words it had.
TEST_F(Engine, MessagesChangeOnlyTheWordsTheyCarry) {
    EngineStream* g = engine_->OpenGlobalStream(1, kRate);
    EqBank(32, ~0u, 0, {{1, 1000, 12, 1}}).SendTo(g);
    auto level = [&] {
        std::vector<float> x = Sine(1, 9600, 1000, 0.1f, {0});
        Play(g, x, 1);
        return LevelDb(x, 1, 0, 4800, 0.1f);
    };
    EXPECT_NEAR(level(), 12.0, 0.05);
    Block(32, true, {~0u, F(-2.0f)}).SendTo(g); // the bank gain only
    EXPECT_NEAR(level(), 10.0, 0.05);
    Block(32, false).SendTo(g);
    EXPECT_NEAR(level(), 0.0, 0.05);
    Block(32, true).SendTo(g);
    EXPECT_NEAR(level(), 10.0, 0.05);
    // Out-of-range values are clamped to the documented range (+24 dB), non-finite ones take
    // the default (0 dB).
    Block(32, true, {~0u, F(0.0f), 1, F(1000), F(40.0f)}).SendTo(g);
    EXPECT_NEAR(level(), 24.0, 0.05);
    Block(32, true, {~0u, F(NAN)}).SendTo(g);
    EXPECT_NEAR(level(), 24.0, 0.05);
}

TEST_F(Engine, MalformedMessagesAreIgnored) {
    EngineStream* g = engine_->OpenGlobalStream(1, kRate);
    Block(1, true, {F(6.0f)}).SendTo(g);
    auto level = [&] {
        std::vector<float> x = Sine(1, 9600, 1000, 0.1f, {0});
        Play(g, x, 1);
        return LevelDb(x, 1, 0, 4800, 0.1f);
    };
    EXPECT_NEAR(level(), 6.0, 0.05);
    Block wrongType(1, true, {F(-6.0f)});
    wrongType.message.messageType = 5;
    wrongType.SendTo(g);
    Block unknown(41, true, {F(-6.0f)});
    unknown.SendTo(g);
    const Block off(1, false);
    g->SetBlock(12, &off.message);  // shorter than the header
    g->SetBlock(276, &off.message); // longer than a message
    g->SetBlock(16, nullptr);
    EXPECT_NEAR(level(), 6.0, 0.05);
    // The masks claim 64 words but the length carries one: only that one is read (the heap
    // copy is exactly as long as the length, so a read beyond it would be caught).
    auto exact = std::make_unique<std::uint8_t[]>(20);
    Block partial(1, true, {F(-6.0f)});
    partial.message.presentLow = partial.message.presentHigh = ~0u;
    std::memcpy(exact.get(), &partial.message, 20);
    g->SetBlock(20, reinterpret_cast<const BlockMessage*>(exact.get()));
    EXPECT_NEAR(level(), -6.0, 0.05);
}

// The low shelf of loudness compensation grows as the master volume falls below the reference.
TEST_F(Engine, LoudnessFollowsTheMasterVolume) {
    EngineStream* g = engine_->OpenGlobalStream(2, kRate);
    Block(27, true).SendTo(g); // defaults: reference 0 dB, half of the attenuation at 100 Hz
    auto level = [&](double hz) {
        std::vector<float> x = Sine(2, 19200, hz, 0.05f, {0});
        Play(g, x, 2);
        return LevelDb(x, 2, 0, 9600, 0.05f);
    };
    engine_->SetMasterVolume(1.0f);
    EXPECT_NEAR(level(25), 0.0, 0.05);
    engine_->SetMasterVolume(0.1f); // -20 dB: +10 dB low shelf, +5 dB high shelf
    EXPECT_NEAR(level(25), 10.0, 0.3);
    EXPECT_NEAR(level(1000), 0.0, 0.5);
    engine_->SetMasterVolume(0.01f); // -40 dB: the low shelf stops at its 15 dB maximum
    EXPECT_NEAR(level(25), 15.0, 0.4);
    Block(27, false).SendTo(g);
    EXPECT_NEAR(level(25), 0.0, 0.05);
}

TEST_F(Engine, StreamGainAndWidth) {
    EngineStream* l = engine_->OpenLocalStream(2, 2, kRate);
    Block(2, true, {F(-6.0f), F(0.0f)}).SendTo(l);        // -6 dB, mono
    std::vector<float> x = Sine(2, 9600, 500, 0.5f, {0}); // left only
    Play(l, x, 2);
    // Mono: each side carries half the left, then -6 dB.
    EXPECT_NEAR(LevelDb(x, 2, 0, 4800, 0.5f), -6.02 - 6.02, 0.05);
    EXPECT_NEAR(LevelDb(x, 2, 1, 4800, 0.5f), -6.02 - 6.02, 0.05);
    Block(2, true, {F(0.0f), F(2.0f)}).SendTo(l); // double width
    std::vector<float> y = Sine(2, 9600, 500, 0.5f, {0});
    Play(l, y, 2);
    // L = M + 2S = 1.5 L, R = M - 2S = -0.5 L
    EXPECT_NEAR(LevelDb(y, 2, 0, 4800, 0.5f), 20 * std::log10(1.5), 0.05);
    EXPECT_NEAR(LevelDb(y, 2, 1, 4800, 0.5f), 20 * std::log10(0.5), 0.05);
}

TEST_F(Engine, MetersReportSinceTheLastRead) {
    EngineStream* g = engine_->OpenGlobalStream(2, kRate);
    std::vector<float> x = Sine(2, 48000, 1000, 0.5f, {0});
    for (std::size_t f = 0; f < 48000; ++f)
        x[2 * f + 1] = 0.25f;
    for (int i = 0; i < 10; ++i)
        x[2 * (30000 + i) + 1] = 2.0f; // clipped without the limiter
    Play(g, x, 2);
    MeterRecord m;
    engine_->ReadMeters(&m);
    auto u32 = [&](int at) {
        std::uint32_t v;
        std::memcpy(&v, m.bytes + at, 4);
        return v;
    };
    auto f32 = [&](int at) { return std::bit_cast<float>(u32(at)); };
    EXPECT_EQ(u32(0), 1u);
    EXPECT_EQ(u32(4), 2u);
    EXPECT_EQ(u32(8), 10u);
    EXPECT_FLOAT_EQ(f32(12), 0.0f);
    EXPECT_NEAR(f32(16), 0.5f, 1e-4);                  // peak ch 0
    EXPECT_NEAR(f32(20), 0.5f / std::sqrt(2.f), 2e-3); // rms ch 0
    EXPECT_FLOAT_EQ(f32(24), 2.0f);
    EXPECT_FLOAT_EQ(f32(72), 0.0f); // channel 7 absent
    engine_->ReadMeters(&m);
    EXPECT_EQ(u32(0), 2u);
    EXPECT_EQ(u32(8), 0u);
    EXPECT_FLOAT_EQ(f32(16), 0.0f);
    EXPECT_FLOAT_EQ(f32(20), 0.0f);

    Block(29, true, {F(-6.0f)}).SendTo(g);
    std::vector<float> loud = Sine(2, 9600, 100, 2.0f, {0, 1});
    Play(g, loud, 2);
    engine_->ReadMeters(&m);
    EXPECT_EQ(u32(8), 0u);
    EXPECT_NEAR(f32(12), 12.04f, 0.1f); // 2.0 down to -6 dBFS
    EXPECT_LE(f32(16), 0.50119f);
}

// Process runs with flush-to-zero and gives the caller's floating-point environment back.
TEST_F(Engine, ProcessFlushesDenormalsAndRestoresTheEnvironment) {
    EngineStream* g = engine_->OpenGlobalStream(2, kRate);
    EqBank(32, ~0u, 0, {{4, 30, 0, 8.0f}}).SendTo(g); // slow decay, deep into denormals
    std::vector<float> x(2 * 48000 * 12, 0.0f);
    x[0] = x[1] = 1.0f;
    const unsigned before = riruv::dsp::FloatControlWord();
    Play(g, x, 2);
    EXPECT_EQ(riruv::dsp::FloatControlWord(), before);
    for (float v : x)
        ASSERT_NE(std::fpclassify(v), FP_SUBNORMAL);
    EXPECT_EQ(x[x.size() - 1], 0.0f);
}

} // namespace

namespace {

using namespace riruvtest;

// Process on a thread marked real-time while SetBlock, SetMasterVolume and ReadMeters run on
// others: the real-time checker records nothing (no allocation, no wait), and under
// ThreadSanitizer the hand-off shows no data race.
TEST_F(Engine, ProcessStaysRealTimeWhileBlocksChangeOnOtherThreads) {
    EngineStream* g = engine_->OpenGlobalStream(6, kRate);
    EngineStream* l = engine_->OpenLocalStream(2, 6, kRate);
    ASSERT_NE(g, nullptr);
    ASSERT_NE(l, nullptr);
    std::atomic<bool> done{false};
    std::atomic<int> buffers{0};
    std::vector<float> x = Sine(6, 480, 440, 0.5f, {0, 1, 2, 3, 4, 5});
    std::vector<float> y = x;
    std::thread rt([&] {
        qx::rt::ScopedRealtime marked;
        while (!done.load()) {
            g->Process(x.data(), 480);
            l->Process(y.data(), 480);
            buffers.fetch_add(1);
        }
    });
    std::thread meters([&] {
        MeterRecord m;
        while (!done.load())
            engine_->ReadMeters(&m);
    });
    auto wait = [&](int n) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (buffers.load() < n && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
    };
    for (int i = 0; i < 300; ++i) {
        const int seen = buffers.load();
        EqBank(32 + i % 8, ~0u, 0, {{1, 100.0f + i, 6, 1}, {3, 5000, -3, 0.7f}}).SendTo(g);
        Block(29, i % 2 == 0, {F(-6.0f), F(50.0f), static_cast<std::uint32_t>(i % 3 == 0)})
            .SendTo(g);
        Block(25, true, {F(60.0f + i % 50)}).SendTo(g);
        Block(31, false, {static_cast<std::uint32_t>(i % 2), 1}).SendTo(l);
        Block(2, true, {F(-1.0f * (i % 7)), F(0.5f + (i % 3) * 0.5f)}).SendTo(l);
        engine_->SetMasterVolume(static_cast<float>(i % 10) / 10.0f);
        wait(seen + 1); // at least one buffer between changes, however slow the machine
    }
    done = true;
    rt.join();
    meters.join();
    for (const auto& e : qx::rt::take())
        ADD_FAILURE() << "real-time thread called " << e.what;
}

} // namespace
