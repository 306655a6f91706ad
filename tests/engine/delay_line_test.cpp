// The channel delays: whole-sample delays per channel, and a crossfade when they change.
#include <vector>

#include <gtest/gtest.h>

#include "engines/riruv/dsp/delay_line.h"

namespace {

using riruv::dsp::DelayLine;

TEST(DelayLine, DelaysEachChannelByItsOwnSamples) {
    for (std::uint32_t block : {1u, 5u, 64u}) {
        DelayLine d(3, 100);
        const std::uint32_t delays[3] = {0, 7, 100};
        d.SetDelays(delays, 0);
        std::vector<float> x(3 * 300, 0.0f);
        for (int c = 0; c < 3; ++c)
            x[3 * 10 + c] = 1.0f + c;
        for (std::size_t at = 0; at < 300; at += block)
            d.Process(x.data() + 3 * at,
                      static_cast<std::uint32_t>(std::min<std::size_t>(block, 300 - at)));
        for (int c = 0; c < 3; ++c)
            for (std::size_t f = 0; f < 300; ++f)
                ASSERT_EQ(x[3 * f + c], f == 10 + delays[c] ? 1.0f + c : 0.0f)
                    << "channel " << c << " frame " << f << " block " << block;
    }
}

// A constant stays constant through the crossfade, and afterwards the new delay holds.
TEST(DelayLine, ChangesCrossfadeFromTheOldTapToTheNew) {
    DelayLine d(1, 1000);
    const std::uint32_t first = 10, second = 500;
    d.SetDelays(&first, 0);
    std::vector<float> ones(2000, 1.0f);
    d.Process(ones.data(), 1000);
    d.SetDelays(&second, 480);
    std::vector<float> x(1000, 1.0f);
    d.Process(x.data(), 1000);
    for (std::size_t i = 0; i < 1000; ++i)
        ASSERT_NEAR(x[i], 1.0f, 1e-6f) << i;
    std::vector<float> y(1000, 0.0f);
    y[0] = 1.0f;
    d.Process(y.data(), 1000);
    // Frames before 500 still carry the constant; the impulse arrives exactly 500 late.
    EXPECT_EQ(y[499], 1.0f);
    EXPECT_EQ(y[500], 1.0f);
    EXPECT_EQ(y[501], 0.0f);
}

// Off, the line keeps no history; switched on again it collects what its tap reads before it
// crossfades, so nothing from before the idle stretch comes back, and the delay then holds.
TEST(DelayLine, SwitchedOnAfterIdlingReadsOnlyFreshHistory) {
    for (std::uint32_t block : {1u, 7u, 480u}) {
        DelayLine d(2, 1000);
        const auto play = [&](std::vector<float>& x) {
            for (std::size_t at = 0; at < x.size() / 2; at += block)
                d.Process(x.data() + 2 * at, static_cast<std::uint32_t>(
                                                 std::min<std::size_t>(block, x.size() / 2 - at)));
        };
        const std::uint32_t on[2] = {300, 40}, off[2] = {0, 0};
        d.SetDelays(on, 0);
        std::vector<float> loud(2 * 2000, 1.0f);
        play(loud);
        d.SetDelays(off, 100);
        std::vector<float> idle(2 * 3000, 0.5f);
        play(idle);
        EXPECT_TRUE(d.Idle());
        d.SetDelays(on, 100);
        std::vector<float> x(2 * 2000, 0.5f);
        x[2 * 1000] = x[2 * 1000 + 1] = 2.0f;
        play(x);
        for (std::size_t f = 0; f < 2000; ++f)
            for (int c = 0; c < 2; ++c) {
                const float want = f == 1000 + on[c] ? 2.0f : 0.5f;
                ASSERT_NEAR(x[2 * f + c], want, 1e-6f)
                    << "frame " << f << " channel " << c << " block " << block;
            }
    }
}

} // namespace
