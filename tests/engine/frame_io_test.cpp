// What moves samples between the interleaved buffer and the filters' lanes, and the guard that
// looks at every sample first: each frame's channels land in their lanes and nowhere else, and a
// broken sample is found wherever it sits, whatever the buffer's length.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "engines/riruv/dsp/lanes.h"
#include "engines/riruv/dsp/sanitize.h"

namespace {

using riruv::dsp::Lanes;

// Every group of every channel count from 1 to 8: the lanes hold the group's channels with
// zeros above its width, and scattering lanes back writes those channels only.
TEST(FrameIo, GroupsMoveTheirOwnChannelsOnly) {
    constexpr std::uint32_t kFrames = 37;
    for (std::uint32_t channels = 1; channels <= 8; ++channels)
        for (std::uint32_t first = 0; first < channels; first += 4) {
            const int width = static_cast<int>(std::min<std::uint32_t>(4, channels - first));
            std::vector<float> frames(kFrames * channels);
            for (std::size_t i = 0; i < frames.size(); ++i)
                frames[i] = 1.0f + static_cast<float>(i);
            std::vector<Lanes> lanes(kFrames);
            riruv::dsp::Gather(frames.data(), channels, first, width, kFrames, lanes.data());
            for (std::uint32_t f = 0; f < kFrames; ++f)
                for (int l = 0; l < 4; ++l)
                    ASSERT_EQ(lanes[f][l], l < width ? frames[f * channels + first + l] : 0.0f)
                        << channels << " channels, group at " << first << ", frame " << f;

            for (std::uint32_t f = 0; f < kFrames; ++f)
                lanes[f] = -lanes[f];
            std::vector<float> out = frames;
            riruv::dsp::Scatter(lanes.data(), kFrames, out.data(), channels, first, width);
            for (std::uint32_t f = 0; f < kFrames; ++f)
                for (std::uint32_t c = 0; c < channels; ++c) {
                    const float v = frames[f * channels + c];
                    const bool mine = c >= first && c < first + static_cast<std::uint32_t>(width);
                    ASSERT_EQ(out[f * channels + c], mine ? -v : v)
                        << channels << " channels, group at " << first << ", frame " << f
                        << ", channel " << c;
                }
        }
}

// One broken sample at any position of buffers of 1 to 40 samples is found and repaired, and
// the values at the limits are not broken.
TEST(FrameIo, TheGuardFindsABrokenSampleAnywhere) {
    const float inf = std::numeric_limits<float>::infinity();
    const float largest = std::numeric_limits<float>::max();
    struct Case {
        float bad, repaired; // by SanitizeBuffer
        bool finite;         // ReplaceNonFinite leaves it
        float limitOk;       // a value SanitizeBuffer keeps as it is
    };
    const Case cases[] = {
        {std::nanf(""), 0.0f, false, riruv::dsp::kInputLimit},
        {inf, 0.0f, false, -riruv::dsp::kInputLimit},
        {-inf, 0.0f, false, riruv::dsp::kInputLimit},
        {1e9f, riruv::dsp::kInputLimit, true, -riruv::dsp::kInputLimit},
        {-largest, -riruv::dsp::kInputLimit, true, riruv::dsp::kInputLimit},
    };
    for (const Case& k : cases)
        for (std::size_t count = 1; count <= 40; ++count)
            for (std::size_t at = 0; at < count; ++at) {
                std::vector<float> x(count, 0.25f);
                x[count - 1 - (at + 1) % count] = k.limitOk;
                EXPECT_FALSE(riruv::dsp::AnyBeyond(x.data(), count, riruv::dsp::kInputLimitBits));
                x[at] = k.bad;
                std::vector<float> y = x;
                riruv::dsp::SanitizeBuffer(y.data(), count);
                ASSERT_EQ(y[at], k.repaired) << "at " << at << " of " << count;
                y[at] = x[at];
                ASSERT_EQ(std::memcmp(y.data(), x.data(), count * sizeof(float)), 0)
                    << "the others stay, at " << at << " of " << count;
                y = x;
                riruv::dsp::ReplaceNonFinite(y.data(), count);
                ASSERT_EQ(std::memcmp(&y[at], k.finite ? &x[at] : &k.repaired, sizeof(float)), 0)
                    << "at " << at << " of " << count;
            }
}

} // namespace
