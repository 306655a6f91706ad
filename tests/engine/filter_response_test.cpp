// The filter designs and the cascade that runs them: measured responses against the analog
// prototypes the designs come from, the crossover pair, and glides between coefficient sets.
#include <cmath>
#include <complex>
#include <vector>

#include <gtest/gtest.h>

#include "engines/riruv/dsp/biquad_cascade.h"
#include "engines/riruv/dsp/biquad_design.h"

namespace {

using riruv::dsp::BiquadCascade;
using riruv::dsp::FilterSpec;
using riruv::dsp::FilterType;
using riruv::dsp::LaneCoeffs;
using riruv::dsp::Lanes;

constexpr double kRate = 48000.0;
constexpr double kPi = 3.14159265358979323846;

LaneCoeffs Lane0(const riruv::dsp::BiquadCoeffs& c) {
    LaneCoeffs lc = riruv::dsp::IdentityCoeffs();
    riruv::dsp::SetLane(lc, 0, c);
    return lc;
}

// The response of a cascade at f as the engine computes it (single precision, lane 0): a unit
// sine is run through it until it has settled, and the output is correlated with the sine over
// whole periods.
std::complex<double> Measured(BiquadCascade& cascade, double f) {
    const auto settle = static_cast<std::uint32_t>(kRate);
    const auto periods = std::max(1.0, std::round(f));
    const auto span = static_cast<std::uint32_t>(std::lround(periods * kRate / f));
    const double fExact = periods * kRate / span;
    std::vector<Lanes> x(settle + span);
    for (std::size_t n = 0; n < x.size(); ++n)
        x[n] = Lanes{static_cast<float>(std::sin(2 * kPi * fExact * n / kRate)), 0, 0, 0};
    cascade.Process(x.data(), static_cast<std::uint32_t>(x.size()));
    std::complex<double> acc = 0.0;
    for (std::uint32_t n = settle; n < settle + span; ++n)
        acc += static_cast<double>(x[n][0]) * std::polar(1.0, -2 * kPi * fExact * n / kRate);
    // A unit sine correlates to span/2 at phase -90 degrees.
    return acc / (static_cast<double>(span) / 2) * std::complex<double>(0, 1);
}

double MeasuredDb(const riruv::dsp::BiquadCoeffs& c, double f) {
    BiquadCascade cascade(1);
    const LaneCoeffs lc = Lane0(c);
    cascade.SetTargets(&lc, 0);
    return 20.0 * std::log10(std::abs(Measured(cascade, f)));
}

struct DesignCase {
    const char* name;
    FilterSpec filter;
};

class FilterResponse : public testing::TestWithParam<DesignCase> {};

// Each type at its frequency, below, above and at the band edges; the measured response of the
// single-precision cascade is within 0.01 dB of the analog prototype at the warped frequency.
// Frequencies where the prototype is far down (a notch's centre, a pass filter's stop band) are
// compared only while the response is above -60 dB, where 0.01 dB is still meaningful.
TEST_P(FilterResponse, MatchesThePrototypeWithinAHundredthOfADecibel) {
    const FilterSpec& filter = GetParam().filter;
    const auto coeffs = riruv::dsp::Design(filter, kRate);
    const double f0 = filter.frequency;
    for (double f : {20.0, 50.0, 0.25 * f0, 0.5 * f0, 0.8 * f0, 0.95 * f0, f0, 1.05 * f0, 1.25 * f0,
                     2.0 * f0, 4.0 * f0, 8000.0, 15000.0, 20000.0}) {
        if (f <= 0.0 || f >= 0.5 * kRate)
            continue;
        const double expected =
            20.0 * std::log10(std::abs(riruv::dsp::PrototypeResponse(filter, f, kRate)));
        if (expected < -60.0)
            continue;
        EXPECT_NEAR(MeasuredDb(coeffs, f), expected, 0.01)
            << GetParam().name << " at " << f << " Hz";
        // The closed form of the coefficients agrees too.
        EXPECT_NEAR(20.0 * std::log10(std::abs(riruv::dsp::Response(coeffs, f, kRate))), expected,
                    1e-6)
            << GetParam().name << " at " << f << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cookbook, FilterResponse,
    testing::Values(DesignCase{"peaking +6", {FilterType::Peaking, 1000.0, 6.0, 1.0}},
                    DesignCase{"peaking -12 narrow", {FilterType::Peaking, 250.0, -12.0, 4.0}},
                    DesignCase{"peaking +3 high", {FilterType::Peaking, 12000.0, 3.0, 0.7}},
                    DesignCase{"low shelf +8", {FilterType::LowShelf, 120.0, 8.0, 0.7071}},
                    DesignCase{"low shelf -6", {FilterType::LowShelf, 400.0, -6.0, 1.0}},
                    DesignCase{"high shelf +4", {FilterType::HighShelf, 6000.0, 4.0, 0.7071}},
                    DesignCase{"high shelf -10", {FilterType::HighShelf, 2500.0, -10.0, 0.5}},
                    DesignCase{"low pass", {FilterType::LowPass, 2000.0, 0.0, 0.7071}},
                    DesignCase{"low pass resonant", {FilterType::LowPass, 500.0, 0.0, 3.0}},
                    DesignCase{"high pass", {FilterType::HighPass, 80.0, 0.0, 0.7071}},
                    DesignCase{"notch", {FilterType::Notch, 3000.0, 0.0, 2.0}},
                    DesignCase{"band pass", {FilterType::BandPass, 700.0, 0.0, 1.5}}),
    [](const testing::TestParamInfo<DesignCase>& info) {
        std::string n = info.param.name;
        for (char& c : n)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return n;
    });

TEST(FilterDesign, OffIsTheIdentityAndZeroGainPeakingIsFlat) {
    EXPECT_TRUE(riruv::dsp::Design({FilterType::Off, 1000, 12, 1}, kRate).IsIdentity());
    const auto c = riruv::dsp::Design({FilterType::Peaking, 1000, 0, 1}, kRate);
    for (double f : {100.0, 1000.0, 10000.0})
        EXPECT_NEAR(std::abs(riruv::dsp::Response(c, f, kRate)), 1.0, 1e-12);
}

// Linkwitz-Riley: two Butterworth sections per side; low and high pass add up to an all-pass,
// and each side is 6 dB down at the crossover frequency.
TEST(Crossover, LinkwitzRileyPairSumsFlat) {
    for (double fc : {60.0, 80.0, 120.0, 250.0}) {
        const auto lp = riruv::dsp::Design({FilterType::LowPass, fc, 0, 0.7071067811865476}, kRate);
        const auto hp =
            riruv::dsp::Design({FilterType::HighPass, fc, 0, 0.7071067811865476}, kRate);
        for (double f : {20.0, 40.0, 0.5 * fc, fc, 1.5 * fc, 2 * fc, 500.0, 2000.0, 10000.0}) {
            const LaneCoeffs l[2] = {Lane0(lp), Lane0(lp)};
            const LaneCoeffs h[2] = {Lane0(hp), Lane0(hp)};
            BiquadCascade low(2), high(2);
            low.SetTargets(l, 0);
            high.SetTargets(h, 0);
            const auto hl = Measured(low, f);
            const auto hh = Measured(high, f);
            EXPECT_NEAR(20 * std::log10(std::abs(hl + hh)), 0.0, 0.01) << fc << " at " << f;
            if (f == fc) {
                EXPECT_NEAR(20 * std::log10(std::abs(hl)), -6.0206, 0.01);
                EXPECT_NEAR(20 * std::log10(std::abs(hh)), -6.0206, 0.01);
            }
        }
    }
}

// A glide between two sets of coefficients lands on the target exactly, after exactly the
// glide's samples, whatever the block sizes it is processed in.
TEST(Cascade, GlideLandsOnTheTargetAfterItsSamples) {
    const auto from = riruv::dsp::Design({FilterType::Peaking, 200, 9, 2}, kRate);
    const auto to = riruv::dsp::Design({FilterType::HighShelf, 8000, -6, 0.7}, kRate);
    std::vector<float> reference;
    for (std::uint32_t block : {1u, 7u, 100u, 1000u}) {
        BiquadCascade c(1);
        LaneCoeffs a = riruv::dsp::IdentityCoeffs(), b = riruv::dsp::IdentityCoeffs();
        riruv::dsp::SetLane(a, 0, from);
        riruv::dsp::SetLane(b, 0, to);
        c.SetTargets(&a, 0);
        c.SetTargets(&b, 960);
        std::vector<Lanes> x(3000);
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = Lanes{static_cast<float>(std::sin(0.05 * static_cast<double>(i))), 0, 0, 0};
        for (std::size_t at = 0; at < x.size(); at += block) {
            const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(block, x.size() - at));
            c.Process(x.data() + at, n);
            if (at + n < 960) {
                EXPECT_TRUE(c.Gliding());
            }
        }
        EXPECT_FALSE(c.Gliding());
        std::vector<float> out;
        for (auto& v : x)
            out.push_back(v[0]);
        if (reference.empty()) {
            reference = out;
        } else {
            EXPECT_EQ(out, reference) << "block " << block;
        }
    }
}

// A section that joins the cascade later starts from the signal's history at its place, so
// switching a band on mid-signal does not start it from an old or empty state.
TEST(Cascade, SectionsJoiningLaterAreClickFree) {
    BiquadCascade c(3);
    LaneCoeffs t[3] = {riruv::dsp::IdentityCoeffs(), riruv::dsp::IdentityCoeffs(),
                       riruv::dsp::IdentityCoeffs()};
    riruv::dsp::SetLane(t[0], 0, riruv::dsp::Design({FilterType::LowPass, 5000, 0, 0.7}, kRate));
    c.SetTargets(t, 0);
    std::vector<Lanes> x(4800);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = Lanes{static_cast<float>(0.5 * std::sin(2 * kPi * 300.0 * i / kRate)), 0, 0, 0};
    c.Process(x.data(), 2400);
    riruv::dsp::SetLane(t[2], 0, riruv::dsp::Design({FilterType::Peaking, 300, 6, 1}, kRate));
    c.SetTargets(t, 480);
    c.Process(x.data() + 2400, 2400);
    double steady = 0, worst = 0;
    for (std::size_t i = 1; i < x.size(); ++i) {
        const double d = std::fabs(x[i][0] - x[i - 1][0]);
        (i < 2400 ? steady : worst) = std::max(i < 2400 ? steady : worst, d);
    }
    // The band doubles the level (6 dB); the step from sample to sample grows by that, no more.
    EXPECT_LT(worst, 2.05 * steady);
}

} // namespace
