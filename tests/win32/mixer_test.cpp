// The LFX's channel mixer as this build compiles it: the same samples, bit for bit, as the
// Linux build gives for the routing table and for every pair of channel counts from 1 to 8.
#include <gtest/gtest.h>

#include <vector>

#include "qxapo/lfx/channel_mixer.h"
#include "tests/lfx/mixer_table.h"

namespace {

std::vector<float> Source(UINT32 channels, UINT32 frames) {
    std::vector<float> s(std::size_t{channels} * frames);
    for (UINT32 f = 0; f < frames; ++f)
        for (UINT32 c = 0; c < channels; ++c)
            s[std::size_t{f} * channels + c] = mixtable::Sample(f, c);
    return s;
}

TEST(LfxMixer, EveryPairOfCountsGivesTheLinuxBuildsSamples) {
    for (UINT32 in = 1; in <= 8; ++in) {
        for (UINT32 out = 1; out <= 8; ++out) {
            std::vector<float> s = Source(in, mixtable::kChecksumFrames);
            // A sample either side of the destination must survive.
            std::vector<float> d(std::size_t{out} * mixtable::kChecksumFrames + 2, 1.5f);
            qxapo::lfx::MixChannels(s.data(), in, d.data() + 1, out, mixtable::kChecksumFrames);
            EXPECT_EQ(mixtable::Checksum(d.data() + 1, d.size() - 2),
                      mixtable::kPairChecksums[in - 1][out - 1])
                << in << " -> " << out;
            EXPECT_EQ(d.front(), 1.5f);
            EXPECT_EQ(d.back(), 1.5f);
        }
    }
}

TEST(LfxMixer, EveryRoutingRowGivesExactlyItsSamples) {
    constexpr UINT32 kFrames = 480;
    for (const mixtable::Row& row : mixtable::Rows()) {
        std::vector<float> s = Source(row.in, kFrames);
        std::vector<float> d(std::size_t{row.out} * kFrames, 1.5f);
        qxapo::lfx::MixChannels(s.data(), row.in, d.data(), row.out, kFrames);
        UINT32 wrong = 0;
        for (UINT32 f = 0; f < kFrames; ++f) {
            for (UINT32 c = 0; c < row.out; ++c) {
                float expected = 0.0f;
                for (const mixtable::Term& t : row.terms)
                    if (t.dst == c)
                        expected = mixtable::Apply(t, s.data() + std::size_t{f} * row.in);
                wrong +=
                    mixtable::Bits(d[std::size_t{f} * row.out + c]) != mixtable::Bits(expected);
            }
        }
        EXPECT_EQ(wrong, 0u) << row.in << " -> " << row.out;
    }
}

TEST(LfxMixer, MonoGainIsTheSinglePrecisionConstant) {
    const float source[2] = {9.0f, 1.0f};
    float destination[4] = {};
    qxapo::lfx::MixChannels(source, 1, destination, 2, 2);
    EXPECT_EQ(mixtable::Bits(destination[0]), 0x40C99999u);
    EXPECT_EQ(mixtable::Bits(destination[1]), 0x40C99999u);
    EXPECT_EQ(mixtable::Bits(destination[2]), 0x3F333333u);
}

} // namespace
