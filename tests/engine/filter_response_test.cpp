// The EQ's sections measured against the double-precision cookbook (cookbook_reference.h): the
// response of every type at the rates a stream runs at, the self-noise of a low filter at a
// high rate, the crossover pair, and the cascade against a double-precision reference on random
// banks, whatever the buffer sizes.
#include <algorithm>
#include <cstring>
#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cookbook_reference.h"
#include "engines/riruv/dsp/svf_cascade.h"
#include "engines/riruv/dsp/svf_design.h"
#include "engines/riruv/dsp/svf_kernel.h"

namespace {

using riruv::dsp::FilterSpec;
using riruv::dsp::FilterType;
using riruv::dsp::Lanes;
using riruv::dsp::SvfCascade;
using riruv::dsp::SvfTarget;

constexpr double kPi = cookbook::kPi;

SvfTarget Lane0(const FilterSpec& filter, double rate) {
    SvfTarget t = riruv::dsp::IdentityTarget();
    riruv::dsp::SetLane(t, 0, filter.type, riruv::dsp::DesignSvf(filter, rate), rate);
    return t;
}

// The response of a cascade at f as the engine computes it (single precision, lane 0): a unit
// sine runs through it until its ringing has died away, then the output is correlated with the
// sine over whole periods.
// The frequency measured for f: whole periods in whole samples.
double Exact(double f, double rate) {
    const auto periods = std::max(1.0, std::round(f / 10));
    return periods * rate / std::round(periods * rate / f);
}

std::complex<double> Measured(SvfCascade& cascade, double f, double rate, double settleSamples) {
    const auto settle = static_cast<std::uint32_t>(std::max(0.05 * rate, settleSamples));
    const auto periods = std::max(1.0, std::round(f / 10));
    const auto span = static_cast<std::uint32_t>(std::lround(periods * rate / f));
    const double fExact = Exact(f, rate);
    std::vector<Lanes> x(4096);
    std::complex<double> acc = 0.0;
    for (std::uint32_t at = 0; at < settle + span; at += 4096) {
        const std::uint32_t n = std::min<std::uint32_t>(4096, settle + span - at);
        for (std::uint32_t i = 0; i < n; ++i)
            x[i] = Lanes{static_cast<float>(std::sin(2 * kPi * fExact * (at + i) / rate)), 0, 0, 0};
        cascade.Process(x.data(), n);
        for (std::uint32_t i = 0; i < n; ++i)
            if (at + i >= settle)
                acc += static_cast<double>(x[i][0]) *
                       std::polar(1.0, -2 * kPi * fExact * (at + i) / rate);
    }
    // A unit sine correlates to span/2 at phase -90 degrees.
    return acc / (static_cast<double>(span) / 2) * std::complex<double>(0, 1);
}

struct DesignCase {
    const char* name;
    FilterSpec filter;
};

class FilterResponse : public testing::TestWithParam<DesignCase> {};

// Each type at its frequency, around it and across the band from 10 Hz up, at 44.1 to 192 kHz:
// within 0.05 dB of the cookbook wherever the cookbook is above -60 dB.
TEST_P(FilterResponse, MatchesTheCookbookWithinFiveHundredthsOfADecibel) {
    const FilterSpec& filter = GetParam().filter;
    const int type = static_cast<int>(filter.type);
    const double f0 = filter.frequency;
    for (double rate : {44100.0, 48000.0, 96000.0, 192000.0}) {
        const cookbook::Biquad oracle = cookbook::Design(type, f0, filter.gainDb, filter.q, rate);
        for (double f : {10.0, 20.0, 0.5 * f0, 0.9 * f0, 0.995 * f0, f0, 1.1 * f0, 2.0 * f0, 1000.0,
                         10000.0, 20000.0}) {
            if (f < 10.0 || f > 20000.0)
                continue;
            const double expected = oracle.DbAt(Exact(f, rate), rate);
            if (expected < -60.0)
                continue;
            SvfCascade cascade(1);
            const SvfTarget t = Lane0(filter, rate);
            cascade.SetTargets(&t, 0);
            const double got =
                20 * std::log10(std::abs(Measured(cascade, f, rate, oracle.SettleSamples(120))));
            EXPECT_NEAR(got, expected, 0.05)
                << GetParam().name << " at " << f << " Hz, " << rate << " Hz";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cookbook, FilterResponse,
    testing::Values(DesignCase{"peaking +6", {FilterType::Peaking, 1000.0, 6.0, 1.0}},
                    DesignCase{"peaking 60 Hz Q20", {FilterType::Peaking, 60.0, 12.0, 20.0}},
                    DesignCase{"peaking 10 Hz Q20 +24", {FilterType::Peaking, 10.0, 24.0, 20.0}},
                    DesignCase{"peaking 10 Hz Q5 -24", {FilterType::Peaking, 10.0, -24.0, 5.0}},
                    DesignCase{"peaking +3 high", {FilterType::Peaking, 12000.0, 3.0, 0.7}},
                    DesignCase{"low shelf 20 Hz +12", {FilterType::LowShelf, 20.0, 12.0, 0.7071}},
                    DesignCase{"low shelf -6", {FilterType::LowShelf, 400.0, -6.0, 1.0}},
                    DesignCase{"high shelf +4", {FilterType::HighShelf, 6000.0, 4.0, 0.7071}},
                    DesignCase{"high shelf 30 Hz -10", {FilterType::HighShelf, 30.0, -10.0, 0.5}},
                    DesignCase{"low pass 30 Hz", {FilterType::LowPass, 30.0, 0.0, 0.7071}},
                    DesignCase{"low pass resonant", {FilterType::LowPass, 500.0, 0.0, 3.0}},
                    DesignCase{"high pass 20 Hz Q5", {FilterType::HighPass, 20.0, 0.0, 5.0}},
                    DesignCase{"high pass 80 Hz", {FilterType::HighPass, 80.0, 0.0, 0.7071}},
                    DesignCase{"notch 60 Hz", {FilterType::Notch, 60.0, 0.0, 5.0}},
                    DesignCase{"notch 3 kHz", {FilterType::Notch, 3000.0, 0.0, 2.0}},
                    DesignCase{"band pass 40 Hz Q10", {FilterType::BandPass, 40.0, 0.0, 10.0}},
                    DesignCase{"band pass 700 Hz", {FilterType::BandPass, 700.0, 0.0, 1.5}}),
    [](const testing::TestParamInfo<DesignCase>& info) {
        std::string n = info.param.name;
        for (char& c : n)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return n;
    });

TEST(FilterDesign, OffIsTheIdentity) {
    SvfCascade cascade(2);
    SvfTarget t[2] = {riruv::dsp::IdentityTarget(), riruv::dsp::IdentityTarget()};
    riruv::dsp::SetLane(t[1], 0, FilterType::Off,
                        riruv::dsp::DesignSvf({FilterType::Off, 1000, 12, 1}, 48000), 48000);
    cascade.SetTargets(t, 0);
    EXPECT_EQ(cascade.ActiveCount(), 0);
}

// The noise a filter adds is the residue after the tone it passes is fitted and removed: a
// -1 dBFS 1 kHz tone through a 20 Hz high pass at 192 kHz, where a direct form in single
// precision leaves low-frequency noise at -58 dB.
TEST(FilterNoise, LowHighPassAtAHighRateAddsNoNoise) {
    constexpr double kRate192 = 192000;
    for (double q : {0.7071, 5.0}) {
        SvfCascade cascade(1);
        const SvfTarget t = Lane0({FilterType::HighPass, 20.0, 0.0, q}, kRate192);
        cascade.SetTargets(&t, 0);
        const double a = std::pow(10.0, -1.0 / 20);
        const std::uint32_t settle = 192000, span = 192000; // 1 s each, whole periods
        std::vector<Lanes> x(settle + span);
        for (std::size_t n = 0; n < x.size(); ++n)
            x[n] = Lanes{static_cast<float>(a * std::sin(2 * kPi * 1000 * n / kRate192)), 0, 0, 0};
        cascade.Process(x.data(), static_cast<std::uint32_t>(x.size()));
        double s = 0, c = 0;
        for (std::size_t n = settle; n < x.size(); ++n) {
            s += x[n][0] * std::sin(2 * kPi * 1000 * n / kRate192);
            c += x[n][0] * std::cos(2 * kPi * 1000 * n / kRate192);
        }
        s *= 2.0 / span;
        c *= 2.0 / span;
        double residue = 0, tone = 0;
        for (std::size_t n = settle; n < x.size(); ++n) {
            const double fit = s * std::sin(2 * kPi * 1000 * n / kRate192) +
                               c * std::cos(2 * kPi * 1000 * n / kRate192);
            residue += (x[n][0] - fit) * (x[n][0] - fit);
            tone += fit * fit;
        }
        EXPECT_LE(10 * std::log10(residue / tone), -100.0) << "Q " << q;
    }
}

// Linkwitz-Riley: two Butterworth sections per side; low and high pass add up to an all-pass,
// and each side is 6 dB down at the crossover frequency.
TEST(Crossover, LinkwitzRileyPairSumsFlat) {
    constexpr double kRate = 48000;
    for (double fc : {60.0, 80.0, 120.0, 250.0}) {
        for (double f : {20.0, 40.0, 0.5 * fc, fc, 1.5 * fc, 2 * fc, 500.0, 2000.0, 10000.0}) {
            const SvfTarget l[2] = {Lane0({FilterType::LowPass, fc, 0, 0.7071067811865476}, kRate),
                                    Lane0({FilterType::LowPass, fc, 0, 0.7071067811865476}, kRate)};
            const SvfTarget h[2] = {
                Lane0({FilterType::HighPass, fc, 0, 0.7071067811865476}, kRate),
                Lane0({FilterType::HighPass, fc, 0, 0.7071067811865476}, kRate)};
            SvfCascade low(2), high(2);
            low.SetTargets(l, 0);
            high.SetTargets(h, 0);
            const auto hl = Measured(low, f, kRate, 0);
            const auto hh = Measured(high, f, kRate, 0);
            EXPECT_NEAR(20 * std::log10(std::abs(hl + hh)), 0.0, 0.01) << fc << " at " << f;
            if (f == fc) {
                EXPECT_NEAR(20 * std::log10(std::abs(hl)), -6.0206, 0.01);
                EXPECT_NEAR(20 * std::log10(std::abs(hh)), -6.0206, 0.01);
            }
        }
    }
}

// A random bank of 15 bands (random types, frequencies from 10 Hz, gains and Q) on one, two and
// four lanes of noise, through every kernel this processor runs, against the cookbook cascade run
// in double precision: the same signal within -80 dB of the input's level (single precision, the
// engine's arithmetic; a random stack of low and high passes can leave far less than the input),
// and the same bits whatever the buffer sizes, through a glide and a crossfade to a second random
// bank. The kernels with fused multiply-add give the same bits as each other; the baseline stays
// within 1e-6 of them.
TEST(Cascade, RandomBanksMatchTheReferenceAtAnyBufferSize) {
    std::mt19937 rng(23);
    for (double rate : {44100.0, 48000.0, 192000.0}) {
        std::uniform_real_distribution<double> logf(std::log(10.0), std::log(0.45 * rate));
        std::uniform_real_distribution<double> gain(-15.0, 15.0),
            logq(std::log(0.3), std::log(8.0));
        constexpr int kBands = 15;
        auto randomBank = [&](FilterSpec* specs) {
            for (int i = 0; i < kBands; ++i)
                specs[i] = {static_cast<FilterType>(1 + rng() % 7), std::exp(logf(rng)), gain(rng),
                            std::exp(logq(rng))};
        };
        FilterSpec first[kBands], second[kBands];
        randomBank(first);
        randomBank(second);
        // Gains on 4 lanes: a plain sine mix on lane 0, noise on the others.
        const std::size_t frames = static_cast<std::size_t>(rate); // 1 s
        std::vector<Lanes> input(frames);
        std::normal_distribution<double> noise(0.0, 0.05);
        for (std::size_t n = 0; n < frames; ++n)
            input[n] = Lanes{static_cast<float>(0.1 * std::sin(2 * kPi * 97 * n / rate)),
                             static_cast<float>(noise(rng)), static_cast<float>(noise(rng)),
                             static_cast<float>(noise(rng))};

        // The reference: the first bank alone, in double, lane by lane.
        SvfTarget targets[kBands];
        for (int i = 0; i < kBands; ++i) {
            targets[i] = riruv::dsp::IdentityTarget();
            for (int l = 0; l < 4; ++l)
                riruv::dsp::SetLane(targets[i], l, first[i].type,
                                    riruv::dsp::DesignSvf(first[i], rate), rate);
        }
        std::vector<Lanes> fused, plain; // the buffer-size runs of the kernels, for each other
        for (const riruv::dsp::SvfKernel* kernel : riruv::dsp::SvfKernels())
            for (int width : {4, 2, 1}) {
                if (!kernel->supported())
                    continue;
                const std::string where = std::string(kernel->name) + " width " +
                                          std::to_string(width) + " at " + std::to_string(rate);
                {
                    SvfCascade c(kBands, width, kernel);
                    c.SetTargets(targets, 0);
                    std::vector<Lanes> y = input;
                    c.Process(y.data(), static_cast<std::uint32_t>(frames));
                    for (int l = 0; l < width; ++l) {
                        std::vector<double> ref(frames);
                        for (std::size_t n = 0; n < frames; ++n)
                            ref[n] = input[n][l];
                        for (int i = 0; i < kBands; ++i)
                            cookbook::Filter(cookbook::Design(static_cast<int>(first[i].type),
                                                              first[i].frequency, first[i].gainDb,
                                                              first[i].q, rate),
                                             ref);
                        double err = 0, level = 0;
                        for (std::size_t n = 0; n < frames; ++n) {
                            err += (y[n][l] - ref[n]) * (y[n][l] - ref[n]);
                            level += static_cast<double>(input[n][l]) * input[n][l];
                        }
                        EXPECT_LT(10 * std::log10(err / level), -80.0)
                            << "lane " << l << " " << where;
                    }
                }

                // The same bits at any buffer size, through changes.
                std::vector<Lanes> reference;
                for (std::uint32_t block : {1u, 7u, 480u, 4096u}) {
                    SvfCascade c(kBands, width, kernel);
                    c.SetTargets(targets, 0);
                    std::vector<Lanes> y = input;
                    for (std::size_t at = 0; at < frames; at += block) {
                        const auto n =
                            static_cast<std::uint32_t>(std::min<std::size_t>(block, frames - at));
                        if (at <= frames / 4 && frames / 4 < at + n) {
                            SvfTarget next[kBands];
                            for (int i = 0; i < kBands; ++i) {
                                next[i] = riruv::dsp::IdentityTarget();
                                for (int l = 0; l < 4; ++l)
                                    riruv::dsp::SetLane(next[i], l, second[i].type,
                                                        riruv::dsp::DesignSvf(second[i], rate),
                                                        rate);
                            }
                            c.Process(y.data() + at, static_cast<std::uint32_t>(frames / 4 - at));
                            c.SetTargets(next, 960);
                            c.Process(y.data() + frames / 4,
                                      static_cast<std::uint32_t>(at + n - frames / 4));
                        } else {
                            c.Process(y.data() + at, n);
                        }
                    }
                    if (reference.empty()) {
                        reference = y;
                    } else {
                        ASSERT_EQ(0,
                                  std::memcmp(y.data(), reference.data(), frames * sizeof(Lanes)))
                            << "block " << block << " " << where;
                    }
                }
                if (width != 4)
                    continue;
                std::vector<Lanes>& mine = std::string(kernel->name) == "sse2" ? plain : fused;
                if (mine.empty()) {
                    mine = reference;
                } else {
                    EXPECT_EQ(0, std::memcmp(mine.data(), reference.data(), frames * sizeof(Lanes)))
                        << where;
                }
                if (!plain.empty() && !fused.empty()) {
                    double err = 0, level = 0;
                    for (std::size_t n = 0; n < frames; ++n)
                        for (int l = 0; l < 4; ++l) {
                            const double d = static_cast<double>(plain[n][l]) - fused[n][l];
                            err += d * d;
                            level += static_cast<double>(fused[n][l]) * fused[n][l];
                        }
                    EXPECT_LT(std::sqrt(err / level), 1e-6) << where;
                }
            }
    }
}

// Every change of a section lands on its target, and a change arriving during a glide waits and
// lands too.
TEST(Cascade, ChangesLandOnTheirTargets) {
    constexpr double kRate = 48000;
    SvfCascade c(1);
    const SvfTarget a = Lane0({FilterType::Peaking, 200, 9, 2}, kRate);
    const SvfTarget b = Lane0({FilterType::HighShelf, 8000, -6, 0.7}, kRate); // crossfade
    const SvfTarget d = Lane0({FilterType::HighShelf, 7000, -3, 0.7}, kRate); // glide
    c.SetTargets(&a, 0);
    c.SetTargets(&b, 960);
    c.SetTargets(&d, 960); // waits for the crossfade
    std::vector<Lanes> x(48000, Lanes{0.1f, 0, 0, 0});
    c.Process(x.data(), 48000);
    EXPECT_FALSE(c.Gliding());
    const auto measured = Measured(c, 7000, kRate, 0);
    EXPECT_NEAR(20 * std::log10(std::abs(measured)),
                cookbook::Design(3, 7000, -3, 0.7, kRate).DbAt(7000, kRate), 0.01);
    const SvfTarget off = riruv::dsp::IdentityTarget();
    c.SetTargets(&off, 960);
    c.Process(x.data(), 48000);
    EXPECT_EQ(c.ActiveCount(), 0);
}

} // namespace
