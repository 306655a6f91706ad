// The channel mixer as one table: the routing users see, every pair of channel counts from 1 to
// 8 and a few up to the framework's maximum, each buffer fenced by canary samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>

#include "mixer_table.h"
#include "qxapo/lfx/channel_mixer.h"

namespace {

using mixtable::Kind;
using mixtable::Term;

// Each fence is 8 samples, so a stray write is noticed only if it lands within 8 samples of either
// end. The canary value is negative and exact in single precision, while Sample gives only
// positive values, so a copied source sample cannot pass for an intact canary.
constexpr std::uint32_t kCanaries = 8;
constexpr float kCanary = -12345.5f;

// A buffer of frames x channels samples with canaries before and after it.
class Fenced {
  public:
    Fenced(std::uint32_t channels, std::uint32_t frames, float fill)
        : size_(std::size_t{channels} * frames), all_(size_ + 2 * kCanaries, kCanary) {
        for (std::size_t i = 0; i < size_; ++i)
            data()[i] = fill;
    }
    float* data() { return all_.data() + kCanaries; }
    bool CanariesIntact() const {
        for (std::uint32_t i = 0; i < kCanaries; ++i) {
            if (all_[i] != kCanary || all_[kCanaries + size_ + i] != kCanary)
                return false;
        }
        return true;
    }

  private:
    // Must stay declared before all_: members are initialized in declaration order, and all_ takes
    // its length from size_.
    std::size_t size_;
    std::vector<float> all_;
};

void FillSource(float* s, std::uint32_t channels, std::uint32_t frames) {
    for (std::uint32_t f = 0; f < frames; ++f)
        for (std::uint32_t c = 0; c < channels; ++c)
            s[std::size_t{f} * channels + c] = mixtable::Sample(f, c);
}

// The routing rules as they read, each applied only where every channel it names exists.
std::vector<Term> ReferenceTerms(std::uint32_t in, std::uint32_t out) {
    // At most one term may name a destination channel, because the routing test compares term
    // counts with the table. A channel without a term is expected to be 0.
    std::vector<Term> t;
    // Comes before the mono rules: 1 -> 1 is a plain copy, and the pair gain would name a
    // destination channel 1 that does not exist.
    if (in == out) {
        for (std::uint32_t c = 0; c < in; ++c)
            t.push_back({c, c, Kind::Copy});
        return t;
    }
    if (in == 1) {
        if (out >= 6)
            return {{0, 0, Kind::Quarter}, {1, 0, Kind::Quarter}, {2, 0, Kind::Half}};
        return {{0, 0, Kind::PairGain}, {1, 0, Kind::PairGain}};
    }
    if (out == 1)
        return {{0, 0, Kind::Mean}};
    // Both counts are at least 2 from here on, so the front pair exists on both sides.
    const std::uint32_t m = std::min(in, out);
    bool set4 = false;
    t.push_back({0, 0, Kind::Copy});
    t.push_back({1, 1, Kind::Copy});
    if (m >= 6) {
        t.push_back({2, 2, Kind::Copy});
        t.push_back({3, 3, Kind::Copy});
    }
    // Channel 4 is settled here when both sides have six or more; set4 keeps the last rule from
    // adding it a second time.
    if (m >= 4 && in >= 6 && out >= 6) {
        t.push_back({4, 4, Kind::Copy});
        t.push_back({5, 5, Kind::Copy});
        set4 = true;
    }
    // Channels 4 and 5 of a wide source land in 2 and 3 of a quad destination: 6 -> 4 gives 0, 1,
    // 4, 5.
    if (m >= 4 && in >= 6 && out == 4) {
        t.push_back({2, 4, Kind::Copy});
        t.push_back({3, 5, Kind::Copy});
    }
    if (m >= 4 && in == 4) {
        t.push_back({2, 2, Kind::Copy});
        t.push_back({3, 3, Kind::Copy});
    }
    // Exactly 8, not 8 or more: 8 -> 16 copies channels 6 and 7, but 9 -> 10 has m = 9 and leaves
    // them 0.
    if (m == 8) {
        t.push_back({6, 6, Kind::Copy});
        t.push_back({7, 7, Kind::Copy});
    }
    // Reached with effect only when one side has five channels: 5 -> 8 has m = 5, so channels 2
    // and 3 stay 0 while 4 is kept.
    if (!set4 && in >= 5 && out >= 5)
        t.push_back({4, 4, Kind::Copy});
    return t;
}

// Mixes frames of Sample into a destination pre-filled with junk and checks every sample, the
// canaries and the untouched source. Returns the output's checksum.
std::uint64_t MixAndCheck(std::uint32_t in, std::uint32_t out, std::uint32_t frames,
                          const std::vector<Term>& terms) {
    Fenced source(in, frames, 0.0f);
    FillSource(source.data(), in, frames);
    // The fill is not 0, so a silent channel that the mixer skips instead of clearing shows up as
    // 1.5.
    Fenced destination(out, frames, 1.5f);
    qxapo::lfx::MixChannels(source.data(), in, destination.data(), out, frames);

    EXPECT_TRUE(source.CanariesIntact()) << in << " -> " << out;
    EXPECT_TRUE(destination.CanariesIntact()) << in << " -> " << out;
    std::uint32_t wrong = 0;
    for (std::uint32_t f = 0; f < frames; ++f) {
        const float* s = source.data() + std::size_t{f} * in;
        // The expected values below are computed from this same source, so a changed source has to
        // be counted here or it could hide a wrong mix.
        for (std::uint32_t c = 0; c < in; ++c)
            wrong += s[c] != mixtable::Sample(f, c);
        const float* d = destination.data() + std::size_t{f} * out;
        for (std::uint32_t c = 0; c < out; ++c) {
            float expected = 0.0f;
            for (const Term& t : terms)
                if (t.dst == c)
                    expected = mixtable::Apply(t, s);
            // Comparing bits is stricter than comparing floats: it also tells -0 from +0.
            if (mixtable::Bits(d[c]) != mixtable::Bits(expected)) {
                // Counts every mismatch but describes one only while the count is below 4, so a
                // broken route does not flood the log.
                if (wrong++ < 4)
                    ADD_FAILURE() << in << " -> " << out << ": frame " << f << " channel " << c
                                  << " is " << d[c] << ", expected " << expected;
            }
        }
    }
    EXPECT_EQ(wrong, 0u) << in << " -> " << out;
    return mixtable::Checksum(destination.data(), std::size_t{out} * frames);
}

TEST(LfxMixer, EveryRoutingRowGivesExactlyItsSamples) {
    for (const mixtable::Row& row : mixtable::Rows()) {
        SCOPED_TRACE(testing::Message() << row.in << " -> " << row.out);
        // The table users read and the rules agree.
        std::vector<Term> reference = ReferenceTerms(row.in, row.out);
        // Equal counts, together with every table term being found in the reference, make the two
        // lists the same set in whatever order.
        ASSERT_EQ(reference.size(), row.terms.size());
        for (const Term& t : row.terms) {
            bool found = false;
            for (const Term& r : reference)
                found |= r.dst == t.dst && r.src == t.src && r.kind == t.kind;
            EXPECT_TRUE(found) << "d" << t.dst << " from s" << t.src;
        }
        for (std::uint32_t frames : {1u, 7u, 480u})
            MixAndCheck(row.in, row.out, frames, row.terms);
    }
}

TEST(LfxMixer, MonoGainIsTheSinglePrecisionConstant) {
    EXPECT_EQ(mixtable::Bits(qxapo::lfx::kMonoPairGain), 0x3F333333u);
    // 9 x 0.7 rounds differently with the double constant (0x40C9999A).
    const float source[3] = {9.0f, 1.0f, -13.0f};
    float destination[6] = {};
    qxapo::lfx::MixChannels(source, 1, destination, 2, 3);
    // In steps of 2^-21, 9 times the single-precision constant is 13212057.375 and rounds down to
    // 0x40C99999; 9 x 0.7 in double is about 13212057.6 and rounds up to 0x40C9999A. Each source
    // sample appears twice, once per output channel.
    const std::uint32_t expected[6] = {0x40C99999u, 0x40C99999u, 0x3F333333u,
                                       0x3F333333u, 0xC1119999u, 0xC1119999u};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(mixtable::Bits(destination[i]), expected[i]) << i;
}

TEST(LfxMixer, EveryPairOfCountsUpTo8StaysInItsFramesAndMatchesTheWindowsBuild) {
    // With the variable set, the sums are printed in the layout of kPairChecksums, eight to a
    // line, instead of being compared; the sample checks in MixAndCheck still run.
    bool print = std::getenv("QXT_PRINT_MIXER_CHECKSUMS") != nullptr;
    for (std::uint32_t in = 1; in <= 8; ++in) {
        for (std::uint32_t out = 1; out <= 8; ++out) {
            for (std::uint32_t frames : {1u, 3u, 480u})
                MixAndCheck(in, out, frames, ReferenceTerms(in, out));
            // Only this frame count may be compared with the table, since its sums cover exactly
            // kChecksumFrames frames.
            std::uint64_t sum =
                MixAndCheck(in, out, mixtable::kChecksumFrames, ReferenceTerms(in, out));
            if (print)
                std::printf("0x%016llXull,%s", static_cast<unsigned long long>(sum),
                            out == 8 ? "\n" : " ");
            else
                EXPECT_EQ(sum, mixtable::kPairChecksums[in - 1][out - 1]) << in << " -> " << out;
        }
    }
}

TEST(LfxMixer, WideCountsUpToTheFrameworkMaximumStayInTheirFrames) {
    const std::pair<std::uint32_t, std::uint32_t> pairs[] = {
        {1, 4096},    {4096, 1}, {2, 4096}, {4096, 2}, {4096, 4}, {4, 4096}, {5, 4096},   {4096, 5},
        {4096, 4095}, {9, 10},   {10, 9},   {8, 16},   {16, 8},   {64, 6},   {4096, 4096}};
    for (auto [in, out] : pairs) {
        MixAndCheck(in, out, 5, ReferenceTerms(in, out));
        // Exactly the samples and nothing around them, for the sanitizer to watch.
        auto source = std::make_unique<float[]>(std::size_t{in} * 5);
        // In a Fenced buffer a stray read of a canary goes unnoticed and a stray write stays
        // inside the allocation; here, one sample too far leaves the heap block.
        auto destination = std::make_unique<float[]>(std::size_t{out} * 5);
        FillSource(source.get(), in, 5);
        qxapo::lfx::MixChannels(source.get(), in, destination.get(), out, 5);
    }
}

TEST(LfxMixer, EqualCountsCopyOrLeaveTheBufferInPlace) {
    for (std::uint32_t channels : {1u, 2u, 6u}) {
        Fenced buffer(channels, 9, 0.0f);
        FillSource(buffer.data(), channels, 9);
        // Source and destination are the same memory, so the samples must survive whether the
        // mixer copies them or returns early.
        qxapo::lfx::MixChannels(buffer.data(), channels, buffer.data(), channels, 9);
        EXPECT_TRUE(buffer.CanariesIntact());
        for (std::uint32_t f = 0; f < 9; ++f)
            for (std::uint32_t c = 0; c < channels; ++c)
                EXPECT_EQ(buffer.data()[f * channels + c], mixtable::Sample(f, c));
    }
}

TEST(LfxMixer, NoFramesWriteNothing) {
    Fenced source(2, 4, 0.25f);
    // 2 -> 6 normally writes all six channels, four of them with 0, so even one processed frame
    // would disturb the 24 samples of 1.5.
    Fenced destination(6, 4, 1.5f);
    qxapo::lfx::MixChannels(source.data(), 2, destination.data(), 6, 0);
    for (std::uint32_t i = 0; i < 24; ++i)
        EXPECT_EQ(destination.data()[i], 1.5f);
    EXPECT_TRUE(destination.CanariesIntact());
}

} // namespace
