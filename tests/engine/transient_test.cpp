// Changes that must not click, measured as what a change leaves above 2 kHz on a 50 Hz tone:
// the output is high-passed at 2 kHz (8th order, double precision) and its peak after the change
// compared with full scale. The tone alone leaves about -123 dBFS of rounding there; a switched
// filter whose poles are dragged through the unit disc leaves -20 to -30 dBFS.
#include <algorithm>
#include <cmath>
#include <vector>

#include "cookbook_reference.h"
#include "engine_fixture.h"

namespace {

using namespace riruvtest;

using Transients = EngineLibrary;

struct Change {
    const char* name;
    bool global;
    std::vector<Block> before;
    std::vector<Block> after;
    float volumeBefore = 1.0f;
    float volumeAfter = 1.0f;
};

// The peak above 2 kHz of channel 0 in frames [from, to), in dBFS.
double BurstDb(const std::vector<float>& x, std::size_t from, std::size_t to) {
    std::vector<double> y(x.size() / 2);
    for (std::size_t f = 0; f < y.size(); ++f)
        y[f] = x[2 * f];
    cookbook::HighPass8(y, 2000, kRate);
    double peak = 0;
    for (std::size_t f = from; f < to; ++f)
        peak = std::max(peak, std::fabs(y[f]));
    return 20 * std::log10(std::max(peak, 1e-12));
}

TEST_F(Transients, SwitchingAndJumpingLeaveNothingAboveTheTone) {
    const Band shelf{2, 100.0f, 12.0f, 0.7071f};
    const std::vector<Change> changes = {
        {"bank off", true, {EqBank(32, ~0u, 0, {shelf})}, {Block(32, false)}},
        {"bank on", true, {}, {EqBank(32, ~0u, 0, {shelf})}},
        {"peak 60 Hz to type off",
         true,
         {EqBank(32, ~0u, 0, {{1, 60.0f, 12.0f, 1.0f}})},
         {EqBank(32, ~0u, 0, {{0, 60.0f, 12.0f, 1.0f}})}},
        {"high pass 30 Hz to type off",
         true,
         {EqBank(32, ~0u, 0, {{5, 30.0f, 0.0f, 0.7071f}})},
         {EqBank(32, ~0u, 0, {{0, 30.0f, 0.0f, 0.7071f}})}},
        {"peak 60 Hz to high pass 30 Hz",
         true,
         {EqBank(32, ~0u, 0, {{1, 60.0f, 12.0f, 1.0f}})},
         {EqBank(32, ~0u, 0, {{5, 30.0f, 0.0f, 0.7071f}})}},
        {"band 60 Hz to 8 kHz",
         true,
         {EqBank(32, ~0u, 0, {{1, 60.0f, 12.0f, 1.0f}})},
         {EqBank(32, ~0u, 0, {{1, 8000.0f, 12.0f, 1.0f}})}},
        {"local bank off", false, {EqBank(3, ~0u, 0, {shelf})}, {Block(3, false)}},
        {"loudness off", true, {Block(27, true)}, {Block(27, false)}, 0.1f, 0.1f},
        {"volume back to the reference", true, {Block(27, true)}, {}, 0.1f, 1.0f},
    };
    constexpr std::size_t kHalf = 72000; // 1.5 s before and after the change
    for (const Change& c : changes) {
        EffectsEngine* engine = create_(0);
        engine->SetMasterVolume(c.volumeBefore);
        EngineStream* s =
            c.global ? engine->OpenGlobalStream(2, kRate) : engine->OpenLocalStream(2, 2, kRate);
        for (const Block& b : c.before)
            b.SendTo(s);
        std::vector<float> x = Sine(2, 2 * kHalf, 50, 0.5f, {0, 1});
        std::vector<float> first(x.begin(), x.begin() + 2 * kHalf);
        std::vector<float> second(x.begin() + 2 * kHalf, x.end());
        Play(s, first, 2);
        for (const Block& b : c.after)
            b.SendTo(s);
        if (c.volumeAfter != c.volumeBefore)
            engine->SetMasterVolume(c.volumeAfter);
        Play(s, second, 2);
        first.insert(first.end(), second.begin(), second.end());
        const double floor = BurstDb(first, kHalf / 2, kHalf);
        const double burst = BurstDb(first, kHalf, 2 * kHalf);
        EXPECT_LE(burst, -100.0) << c.name << " (the steady tone: " << floor << " dBFS)";
        engine->Destroy();
    }
}

} // namespace
