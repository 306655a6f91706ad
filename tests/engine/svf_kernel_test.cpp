// The pipelined kernels against the plainest use of their own step: each section over the whole
// buffer, one after the other. Whatever the run's length against the pipeline's depth, the
// number of sections (one pass or several, full vectors or padded ones) and the width, a kernel
// gives the same bits and leaves the same state.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/riruv/dsp/svf_cascade.h"
#include "engines/riruv/dsp/svf_design.h"
#include "engines/riruv/dsp/svf_kernel.h"

namespace {

using riruv::dsp::Lanes;
using riruv::dsp::SvfCascade;
using riruv::dsp::SvfCoeffs;

// Runs each supported kernel's pipelined run and its own one over the same random sections, states
// and samples, then compares output and state byte for byte. The reference comes from the same
// kernel, so the test says nothing about whether two kernels agree with each other.
TEST(SvfKernel, PipelinedRunsMatchOneSectionAtATime) {
    constexpr double kRate = 48000;
    // The fixed seed gives the same draws on every run with a given standard library, so a failure
    // can be repeated.
    std::mt19937 rng(7);
    // Frequency and Q are drawn as logarithms and put through exp later, so each octave from 20 Hz
    // to 20 kHz is equally likely.
    std::uniform_real_distribution<double> logf(std::log(20.0), std::log(20000.0)),
        gain(-12.0, 12.0), logq(std::log(0.5), std::log(6.0));
    std::normal_distribution<float> noise(0.0f, 0.2f);
    constexpr int kMost = 24;
    std::vector<SvfCoeffs> coeffs(kMost);
    std::vector<SvfCascade::State> start(kMost);
    for (int s = 0; s < kMost; ++s) {
        Lanes g, k, m0, m1, m2;
        for (int l = 0; l < 4; ++l) {
            // 1 + rng() % 7 gives types 1 to 7 and never 0. The braces fix the order of the draws
            // from left to right.
            const riruv::dsp::FilterSpec f{static_cast<riruv::dsp::FilterType>(1 + rng() % 7),
                                           std::exp(logf(rng)), gain(rng), std::exp(logq(rng))};
            const auto p = riruv::dsp::DesignSvf(f, kRate);
            g[l] = static_cast<float>(p.g);
            k[l] = static_cast<float>(p.k);
            m0[l] = static_cast<float>(p.m0);
            m1[l] = static_cast<float>(p.m1);
            m2[l] = static_cast<float>(p.m2);
        }
        coeffs[s] = riruv::dsp::CoeffsOf(g, k, m0, m1, m2);
        // Sections start from non-zero state, so a kernel that ignores or mixes up the state it is
        // handed shows even in short runs.
        for (int l = 0; l < 4; ++l) {
            start[s].s1[l] = noise(rng);
            start[s].s2[l] = noise(rng);
        }
    }
    // As long as the largest count below, since each case copies its first count samples from
    // here.
    std::vector<Lanes> input(300);
    for (Lanes& v : input)
        v = Lanes{noise(rng), noise(rng), noise(rng), noise(rng)};

    for (const riruv::dsp::SvfKernel* kernel : riruv::dsp::SvfKernels()) {
        if (!kernel->supported())
            continue;
        for (int width : {1, 2, 3, 4})
            for (int sections = 1; sections <= kMost; ++sections)
                for (std::uint32_t count : {0u, 1u, 2u, 7u, 33u, 300u}) {
                    const std::string where = std::string(kernel->name) + " width " +
                                              std::to_string(width) + ", " +
                                              std::to_string(sections) + " sections, " +
                                              std::to_string(count) + " samples";
                    // Lanes from the width on carry nothing, as a group's do.
                    std::vector<Lanes> x(input.begin(), input.begin() + count);
                    std::vector<SvfCascade::State> st(start.begin(), start.begin() + sections);
                    for (Lanes& v : x)
                        for (int l = width; l < 4; ++l)
                            v[l] = 0.0f;
                    // The state must be cleared along with the input: one takes no width, and
                    // state left in an unused lane would ring on into the comparison, which covers
                    // all four lanes.
                    for (SvfCascade::State& s : st)
                        for (int l = width; l < 4; ++l)
                            s.s1[l] = s.s2[l] = 0.0f;
                    // Copied only after the clearing, so both paths start from identical data.
                    std::vector<Lanes> expected = x;
                    std::vector<SvfCascade::State> expectedState = st;
                    // Each section reads what the one before it wrote over the whole buffer.
                    for (int s = 0; s < sections; ++s)
                        kernel->one(coeffs[s], &expectedState[s], expected.data(), count);

                    std::vector<const SvfCoeffs*> c(sections);
                    std::vector<SvfCascade::State*> p(sections);
                    for (int s = 0; s < sections; ++s) {
                        c[s] = &coeffs[s];
                        p[s] = &st[s];
                    }
                    kernel->run(c.data(), p.data(), sections, width, x.data(), count);
                    // An empty vector's data() may be null, which memcmp must not be given even
                    // for zero bytes.
                    if (count != 0) {
                        ASSERT_EQ(0, std::memcmp(x.data(), expected.data(), count * sizeof(Lanes)))
                            << where;
                    }
                    // Also checked for a count of 0, where the outputs have nothing to compare.
                    for (int s = 0; s < sections; ++s)
                        ASSERT_EQ(0, std::memcmp(&st[s], &expectedState[s], sizeof st[s]))
                            << "state of section " << s << ", " << where;
                }
    }
}

} // namespace
