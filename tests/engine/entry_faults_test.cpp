// RIRUV.DLL's entry points when allocations fail inside them: no exception leaves the engine
// (the module's side of the interface has no way to catch one), an entry point that must
// allocate answers null and leaves the engine as it was, and one whose change was accepted
// carries it out in full.
#include <functional>
#include <vector>

#include "engine_fixture.h"
#include "qxplat/checks.h"

namespace {

using namespace riruvtest;
using qx::faults::AllowAllocations;
using qx::faults::ScopedAllocationFailure;
using qx::faults::When;

using EngineFaults = EngineLibrary;

// Fails the first, then the second, ... allocation of `call` until it runs without one failing;
// returns how many allocations it could fail. `call` must not throw for any of them.
unsigned FailEachAllocation(const std::function<void()>& call) {
    for (unsigned n = 1;; ++n) {
        unsigned failed = 0;
        try {
            ScopedAllocationFailure f(When::Nth, n);
            call();
            failed = f.failed();
        } catch (...) {
            ADD_FAILURE() << "an exception left the engine at allocation " << n;
            return n;
        }
        if (failed == 0)
            return n - 1;
    }
}

std::uint32_t MeteredChannels(EffectsEngine* e) {
    MeterRecord r{};
    e->ReadMeters(&r);
    std::uint16_t channels = 0;
    std::memcpy(&channels, r.bytes + 4, 2);
    return channels;
}

TEST_F(EngineFaults, EnginesAndStreamsAreNullWhenTheirAllocationsFail) {
    std::vector<EffectsEngine*> engines;
    EXPECT_GT(FailEachAllocation([&] {
                  if (EffectsEngine* e = create_(0)) {
                      AllowAllocations test;
                      engines.push_back(e);
                  }
              }),
              0u);
    ASSERT_EQ(engines.size(), 1u) << "only the run without a failure made an engine";
    engines[0]->Destroy();

    // The 2-channel stream stays the metered one while opening a 6-channel stream fails.
    ASSERT_NE(engine_->OpenGlobalStream(2, kRate), nullptr);
    std::vector<EngineStream*> globals, locals;
    EXPECT_GT(FailEachAllocation([&] {
                  EngineStream* s = engine_->OpenGlobalStream(6, kRate);
                  AllowAllocations test;
                  if (s)
                      globals.push_back(s);
                  else
                      EXPECT_EQ(MeteredChannels(engine_), 2u);
              }),
              0u);
    EXPECT_EQ(globals.size(), 1u);
    EXPECT_EQ(MeteredChannels(engine_), 6u);

    EXPECT_GT(FailEachAllocation([&] {
                  if (EngineStream* s = engine_->OpenLocalStream(2, 2, kRate)) {
                      AllowAllocations test;
                      locals.push_back(s);
                  }
              }),
              0u);
    ASSERT_EQ(locals.size(), 1u);
    // The stream that did open works, and closing it needs no memory.
    std::vector<float> x = Sine(2, 4800, 1000, 0.5f, {0, 1});
    const std::vector<float> in = x;
    Block(2, true, {F(-6.0f)}).SendTo(locals[0]);
    Play(locals[0], x, 2);
    EXPECT_NEAR(LevelDb(x, 2, 0, 2400, 0.5f), -6.0, 0.05);
    ScopedAllocationFailure all;
    engine_->CloseLocalStream(locals[0]);
    EXPECT_EQ(all.failed(), 0u);
}

// The operations on an open engine allocate nothing, so no failure can lose a change: the volume
// and the full-range flags reach the global stream although every allocation would fail.
TEST_F(EngineFaults, ChangesNeedNoMemoryAndAlwaysArrive) {
    EngineStream* global = engine_->OpenGlobalStream(6, kRate);
    EngineStream* local = engine_->OpenLocalStream(2, 2, kRate);
    ASSERT_NE(global, nullptr);
    ASSERT_NE(local, nullptr);
    auto level = [&](std::uint32_t channel, double hz) {
        std::vector<float> x = Sine(6, 19200, hz, 0.05f, {0});
        Play(global, x, 6);
        return LevelDb(x, 6, channel, 9600, 0.05f);
    };
    struct Case {
        const char* what;
        std::function<void()> change;
        std::uint32_t channel;
        double hz, before, after, tolerance;
    };
    const Case cases[] = {
        {"loudness compensation follows SetMasterVolume", [&] { engine_->SetMasterVolume(0.1f); },
         0, 25, 0, 10, 0.3},
        // The LFE takes the front's bass through the crossover's LR4 low pass (-0.17 dB at
        // 30 Hz), 10 dB down as the LFE channel is carried.
        {"a local stream's block 31 makes the front pair small for bass management",
         [&] {
             Block(31, false, {1, 0}).SendTo(local);
         },
         3, 30, -120, 20 * std::log10(1 / (1 + std::pow(30.0 / 80, 4))) - 10, 0.05},
        {"a global block switches the preamp", [&] { Block(1, true, {F(-6.0f)}).SendTo(global); },
         0, 1000, 0, -6, 0.05},
    };
    Block(27, true).SendTo(global);
    Block(25, true).SendTo(global);
    engine_->SetMasterVolume(1.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const double before = level(c.channel, c.hz);
        if (c.before < -100)
            EXPECT_LT(before, -60);
        else
            EXPECT_NEAR(before, c.before, c.tolerance);
        {
            ScopedAllocationFailure all;
            EXPECT_NO_THROW(c.change());
            EXPECT_EQ(all.failed(), 0u) << "allocated";
        }
        EXPECT_NEAR(level(c.channel, c.hz), c.after, c.tolerance);
        Block(1, false).SendTo(global);
        engine_->SetMasterVolume(1.0f);
    }
    ScopedAllocationFailure all;
    MeterRecord r{};
    engine_->ReadMeters(&r);
    engine_->NotifyLocalEffect();
    engine_->Destroy();
    engine_ = nullptr;
    EXPECT_EQ(all.failed(), 0u);
}

} // namespace
