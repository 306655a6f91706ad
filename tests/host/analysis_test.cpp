// The true peak against libebur128's own over the same samples in one pass: the same figure at
// every rate libebur128 treats differently (4x, 2x, no oversampling), for signals whose peaks
// fall between samples, fed in uneven stretches and from a channel group of wider frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include <ebur128.h>

#include "analysis.h"

namespace {

double library_peak_db(const std::vector<float>& x, unsigned channels, unsigned rate) {
    ebur128_state* st = ebur128_init(channels, rate, EBUR128_MODE_TRUE_PEAK);
    ebur128_add_frames_float(st, x.data(), x.size() / channels);
    double peak = 0, p = 0;
    for (unsigned c = 0; c < channels; ++c) {
        ebur128_true_peak(st, c, &p);
        peak = std::max(peak, p);
    }
    ebur128_destroy(&st);
    return 20 * std::log10(peak);
}

TEST(TruePeak, IsLibebur128sOverTheWholeSignal) {
    struct Signal {
        const char* name;
        float (*at)(std::size_t i, unsigned rate, unsigned channel);
    };
    const Signal signals[] = {
        {"997 Hz",
         [](std::size_t i, unsigned r, unsigned c) {
             return static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 997 * i / r + c));
         }},
        // A quarter of the rate, phased so that every sample misses the crest by 45 degrees.
        {"rate / 4",
         [](std::size_t i, unsigned, unsigned) {
             return static_cast<float>(0.7 *
                                       std::sin(std::numbers::pi / 2 * i + std::numbers::pi / 4));
         }},
        {"16 kHz",
         [](std::size_t i, unsigned r, unsigned) {
             return static_cast<float>(0.9 * std::sin(2 * std::numbers::pi * 16000 * i / r + 0.4));
         }},
        // Alternating full-scale steps: the largest overshoot between samples.
        {"steps",
         [](std::size_t i, unsigned, unsigned c) { return ((i / 3 + c) % 2) ? 1.0f : -1.0f; }},
        {"noise",
         [](std::size_t i, unsigned, unsigned c) {
             std::uint32_t s = static_cast<std::uint32_t>(i * 2654435761u + c * 40503u);
             s ^= s >> 13;
             s *= 0x5bd1e995u;
             s ^= s >> 15;
             return static_cast<float>(s) / 4294967296.0f - 0.5f;
         }},
    };
    for (unsigned rate : {44100u, 48000u, 96000u, 192000u}) {
        for (const auto& signal : signals) {
            SCOPED_TRACE(std::string(signal.name) + " at " + std::to_string(rate));
            const unsigned channels = 3;
            std::vector<float> x(rate / 2 * channels);
            for (std::size_t i = 0; i < x.size() / channels; ++i)
                for (unsigned c = 0; c < channels; ++c)
                    x[i * channels + c] = signal.at(i, rate, c);
            // Channels 1 and 2 of the three, in stretches of odd lengths.
            qxhost::TruePeak ours(channels, 1, 2, rate);
            std::vector<float> group;
            for (std::size_t i = 0; i < x.size() / channels; ++i)
                group.insert(group.end(), {x[i * channels + 1], x[i * channels + 2]});
            std::size_t done = 0, step = 1;
            while (done < x.size() / channels) {
                std::size_t n = std::min(step, x.size() / channels - done);
                ours.add(x.data() + done * channels, n);
                done += n;
                step = step * 3 + 1;
            }
            EXPECT_NEAR(20 * std::log10(ours.peak()), library_peak_db(group, 2, rate), 0.001);
        }
    }
}

} // namespace
