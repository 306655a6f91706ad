// The limiter on its own: its ceiling against hostile signals, its delay, and its release.
#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/riruv/dsp/limiter.h"
#include "engines/riruv/dsp/true_peak.h"
#include "engines/riruv/plan.h"

namespace {

using riruv::dsp::Limiter;
using riruv::dsp::LimiterSettings;
using riruv::dsp::TruePeakDetector;
using riruv::dsp::TruePeakKernel;

constexpr double kPi = 3.14159265358979323846;
constexpr std::uint32_t kLookahead = 96; // 2 ms at 48 kHz

LimiterSettings On(float ceiling, bool truePeak = false) {
    LimiterSettings s;
    s.on = true;
    s.ceiling = ceiling;
    s.release = Limiter::ReleaseCoefficient(0.05, 48000);
    s.truePeak = truePeak;
    return s;
}

// Interleaved stereo test signals, each meaner than music.
std::vector<float> Square(std::size_t frames, float amplitude, int period) {
    std::vector<float> x(frames * 2);
    for (std::size_t f = 0; f < frames; ++f)
        x[2 * f] = x[2 * f + 1] = ((f / (period / 2)) % 2 ? -amplitude : amplitude);
    return x;
}
std::vector<float> Impulses(std::size_t frames) {
    std::vector<float> x(frames * 2, 0.0f);
    std::mt19937 rng(7);
    for (std::size_t f = 0; f < frames; f += 37 + rng() % 300)
        x[2 * f + (rng() % 2)] = (rng() % 2 ? 1.0f : -1.0f) * (1.0f + (rng() % 1000) / 100.0f);
    return x;
}
std::vector<float> Noise(std::size_t frames, float amplitude) {
    std::vector<float> x(frames * 2);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(-amplitude, amplitude);
    for (auto& v : x)
        v = d(rng);
    return x;
}
// A sine at a quarter of the rate, phased so that every sample falls between the peaks: the
// samples read 0.707 of the true peak.
std::vector<float> InterSample(std::size_t frames, float amplitude) {
    std::vector<float> x(frames * 2);
    for (std::size_t f = 0; f < frames; ++f)
        x[2 * f] = x[2 * f + 1] =
            amplitude * static_cast<float>(std::sin(2 * kPi * 0.25 * f + kPi / 4));
    return x;
}

float Peak(const std::vector<float>& x) {
    float p = 0;
    for (float v : x)
        p = std::max(p, std::fabs(v));
    return p;
}

// The 4x-oversampled peak of one channel of interleaved stereo, measured with a longer
// interpolator than the limiter's own.
float TruePeak(const std::vector<float>& x, int channel) {
    float p = 0;
    const std::size_t frames = x.size() / 2;
    constexpr int kHalf = 32;
    for (std::size_t f = kHalf; f + kHalf < frames; ++f) {
        for (int k = 0; k < 4; ++k) {
            const double t = f + k / 4.0;
            double acc = 0;
            for (int i = -kHalf + 1; i <= kHalf; ++i) {
                const double u = t - static_cast<double>(f + i);
                const double sinc = u == 0 ? 1.0 : std::sin(kPi * u) / (kPi * u);
                const double w = 0.5 * (1 + std::cos(kPi * u / kHalf));
                acc += x[2 * (f + i) + channel] * sinc * w;
            }
            p = std::max(p, static_cast<float>(std::fabs(acc)));
        }
    }
    return p;
}

struct Hostile {
    const char* name;
    std::vector<float> (*make)();
};

class LimiterCeiling : public testing::TestWithParam<Hostile> {};

TEST_P(LimiterCeiling, NoSampleLeavesAboveTheCeiling) {
    for (float ceiling : {1.0f, 0.891251f, 0.5f}) {
        for (std::uint32_t block : {1u, 64u, 480u}) {
            std::vector<float> x = GetParam().make();
            Limiter lim(2, kLookahead);
            lim.Set(On(ceiling));
            for (std::size_t at = 0; at < x.size() / 2; at += block) {
                const auto n =
                    static_cast<std::uint32_t>(std::min<std::size_t>(block, x.size() / 2 - at));
                float g;
                lim.Process(x.data() + 2 * at, n, &g);
            }
            EXPECT_LE(Peak(x), ceiling) << GetParam().name << " ceiling " << ceiling;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, LimiterCeiling,
    testing::Values(Hostile{"full_scale_square", [] { return Square(48000, 1.0f, 100); }},
                    Hostile{"square_20dB_over", [] { return Square(48000, 10.0f, 480); }},
                    Hostile{"impulses", [] { return Impulses(48000); }},
                    Hostile{"loud_noise", [] { return Noise(48000, 4.0f); }}),
    [](const auto& info) { return std::string(info.param.name); });

// The gain reaches what a peak needs before the peak leaves: the ceiling holds by the gain, not
// by the final clamp, so a lone peak is scaled, not clipped, and keeps its shape.
TEST(Limiter, ScalesAPeakInsteadOfClippingIt) {
    std::vector<float> x(2 * 2000, 0.0f);
    for (int i = 0; i < 5; ++i)
        x[2 * (1000 + i)] = 2.0f * (i + 1) / 5.0f; // a ramp up to 2.0
    Limiter lim(2, kLookahead);
    lim.Set(On(0.5f));
    float g;
    lim.Process(x.data(), 2000, &g);
    const std::size_t out = 1000 + lim.latency();
    EXPECT_NEAR(g, 0.25f, 1e-4);
    // The ramp keeps its proportions: 0.4, 0.8, ... 2.0 scaled by one gain near 0.25.
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(x[2 * (out + i)] / x[2 * (out + 4)], (i + 1) / 5.0, 0.02) << i;
    EXPECT_NEAR(x[2 * (out + 4)], 0.5f, 1e-3);
}

TEST(Limiter, DelaysByItsLatencyOnlyWhileOn) {
    for (bool on : {false, true}) {
        std::vector<float> x(2 * 400, 0.0f);
        x[2 * 10] = 0.25f;
        Limiter lim(2, kLookahead);
        LimiterSettings s = On(1.0f);
        s.on = on;
        lim.Set(s);
        float g;
        lim.Process(x.data(), 400, &g);
        EXPECT_EQ(lim.latency(), on ? kLookahead + TruePeakDetector::kDelay : 0u);
        EXPECT_FLOAT_EQ(x[2 * (10 + lim.latency())], 0.25f) << on;
        EXPECT_FLOAT_EQ(Peak(x), 0.25f);
    }
}

// Switched off and on again while a loud bass tone plays, the limiter steps out of the path and
// back in through crossfades: nothing above 2 kHz (where the tone has nothing) comes near the
// tone, and no sample exceeds the ceiling in force.
TEST(Limiter, SteppingOutOfThePathAndBackDoesNotClick) {
    constexpr std::size_t kFrames = 48000;
    std::vector<float> x(2 * kFrames);
    for (std::size_t f = 0; f < kFrames; ++f)
        x[2 * f] = x[2 * f + 1] = 0.5f * static_cast<float>(std::sin(2 * kPi * 50 * f / 48000.0));
    Limiter lim(2, kLookahead);
    LimiterSettings on = On(0.891251f), off = on;
    off.on = false;
    lim.Set(on);
    float g;
    const std::size_t offAt = 12000, onAt = 30000;
    lim.Process(x.data(), offAt, &g);
    lim.Set(off, 960);
    lim.Process(x.data() + 2 * offAt, onAt - offAt, &g);
    EXPECT_TRUE(lim.bypassed());
    EXPECT_EQ(lim.latency(), 0u);
    lim.Set(on, 960);
    lim.Process(x.data() + 2 * onAt, kFrames - onAt, &g);
    EXPECT_FALSE(lim.bypassed());
    EXPECT_LE(Peak(x), 0.891251f);
    // Above 2 kHz: a fourth-order difference of the output, against the tone's own.
    const auto diff4 = [&](std::size_t f) {
        return x[2 * f] - 4 * x[2 * (f - 1)] + 6 * x[2 * (f - 2)] - 4 * x[2 * (f - 3)] +
               x[2 * (f - 4)];
    };
    double steady = 0, most = 0;
    for (std::size_t f = 4; f < 10000; ++f)
        steady = std::max(steady, static_cast<double>(std::fabs(diff4(f))));
    for (std::size_t f = 10000; f < kFrames; ++f)
        most = std::max(most, static_cast<double>(std::fabs(diff4(f))));
    EXPECT_LT(most, 4 * steady + 1e-6) << "steady " << steady;
}

// Switched on while loud audio already sits in its delay, it brings that audio down to the
// ceiling within the look-ahead by gain, not by the final clamp.
TEST(Limiter, SwitchedOnMidSignalLimitsWhatIsAlreadyInItsDelay) {
    std::vector<float> x = Noise(4000, 3.0f);
    Limiter lim(2, kLookahead);
    LimiterSettings s = On(0.8f);
    s.on = false;
    lim.Set(s);
    float g;
    lim.Process(x.data(), 2000, &g);
    lim.Set(On(0.8f));
    lim.Process(x.data() + 4000, 2000, &g);
    std::vector<float> after(x.begin() + 4000 + 2 * kLookahead, x.end());
    EXPECT_LE(Peak(after), 0.8f);
    // Mostly by gain: only rounding is left to the clamp, so few samples sit exactly on it.
    int onCeiling = 0;
    for (float v : after)
        onCeiling += std::fabs(v) == 0.8f;
    EXPECT_LT(onCeiling, 20);
}

// A ceiling lowered while loud audio plays, and a limiter switched on at a low ceiling, are in
// force within the look-ahead: after it no sample leaves above the new ceiling, and none before
// it leaves above the ceiling on its way down.
TEST(Limiter, ALowerCeilingHoldsWithinTheLookahead) {
    struct Case {
        const char* name;
        bool onBefore;
    };
    for (const Case& c : {Case{"lowered", true}, Case{"switched on", false}}) {
        for (std::uint32_t glide : {1u, 960u, 48000u}) {
            std::vector<float> x = Noise(9600, 2.0f);
            Limiter lim(2, kLookahead);
            LimiterSettings before = On(0.891251f);
            before.on = c.onBefore;
            lim.Set(before);
            float g;
            lim.Process(x.data(), 4800, &g);
            const float lowered = 0.251189f; // -12 dBFS
            lim.Set(On(lowered), glide);
            lim.Process(x.data() + 2 * 4800, 4800, &g);
            std::size_t over = 0;
            for (std::size_t f = 4800; f < 9600; ++f)
                for (int ch = 0; ch < 2; ++ch)
                    if (std::fabs(x[2 * f + ch]) > lowered) {
                        ++over;
                        EXPECT_LT(f, 4800 + kLookahead) << c.name << " glide " << glide;
                    }
            EXPECT_LE(over, 2 * kLookahead) << c.name;
        }
    }
}

// A bass tone 5 dB over the ceiling, at the default release and at 10 ms: the hold keeps the
// gain from following the waveform between the tone's peaks, so the tone stays clean (THD+N at
// most -40 dB; without the hold, -41 and -27 dB).
TEST(Limiter, HoldKeepsALimitedBassToneClean) {
    for (const bool truePeak : {false, true})
        for (double release : {0.1, 0.01}) {
            constexpr double kRate = 48000;
            const auto hold =
                static_cast<std::uint32_t>(std::round(riruv::kLimiterHoldMs * kRate / 1000));
            Limiter lim(2, kLookahead, hold, kRate);
            LimiterSettings s = On(0.891251f, truePeak);
            s.release = Limiter::ReleaseCoefficient(release, kRate);
            lim.Set(s);
            const std::size_t frames = 3 * 48000;
            const double a = 0.891251 * std::pow(10.0, 5.0 / 20);
            std::vector<float> x(2 * frames);
            for (std::size_t f = 0; f < frames; ++f)
                x[2 * f] = x[2 * f + 1] =
                    static_cast<float>(a * std::sin(2 * kPi * 50 * f / kRate));
            float g;
            lim.Process(x.data(), static_cast<std::uint32_t>(frames), &g);
            // The last second, whole periods: fit the 50 Hz tone and weigh what is left.
            double sn = 0, cs = 0;
            const std::size_t from = frames - 48000;
            for (std::size_t f = from; f < frames; ++f) {
                sn += x[2 * f] * std::sin(2 * kPi * 50 * f / kRate);
                cs += x[2 * f] * std::cos(2 * kPi * 50 * f / kRate);
            }
            sn *= 2.0 / 48000;
            cs *= 2.0 / 48000;
            double residue = 0, tone = 0;
            for (std::size_t f = from; f < frames; ++f) {
                const double fit = sn * std::sin(2 * kPi * 50 * f / kRate) +
                                   cs * std::cos(2 * kPi * 50 * f / kRate);
                residue += (x[2 * f] - fit) * (x[2 * f] - fit);
                tone += fit * fit;
            }
            EXPECT_LE(10 * std::log10(residue / tone), -40.0)
                << release << " true peak " << truePeak;
            RecordProperty("thdn_" + std::to_string(static_cast<int>(release * 1000)) + "ms" +
                               (truePeak ? "_true_peak" : ""),
                           std::to_string(10 * std::log10(residue / tone)));
            EXPECT_LE(Peak(x), 0.891251f);
        }
}

TEST(Limiter, ReleasesBackToUnity) {
    std::vector<float> x = Square(48000, 0.3f, 100);
    for (int f = 1000; f < 1100; ++f)
        x[2 * f] = x[2 * f + 1] = 2.0f; // a burst
    Limiter lim(2, kLookahead);
    lim.Set(On(0.5f));
    float g;
    lim.Process(x.data(), 48000, &g);
    EXPECT_LT(g, 0.3f);
    // Half a second later a 0.3 square passes untouched again.
    EXPECT_NEAR(Peak(std::vector<float>(x.end() - 2000, x.end())), 0.3f, 1e-4);
}

// The detector on its own, against the analytic peak of a unit sine: every interval's reading
// stays within a few hundredths of a decibel of the sine's peak at any phase, and the largest
// reading within each period is not far below it either.
TEST(TruePeak, DetectorReadsASinesPeakBothWays) {
    for (double rate : {44100.0, 48000.0, 96000.0}) { // each set of first-stage taps
        for (double hz : {100.0, 1000.0, 5000.0, 10000.0, 15000.0, 18000.0, 19000.0, 20000.0}) {
            for (double phase : {0.0, 0.7, 2.1}) {
                TruePeakDetector detector(1, rate);
                constexpr std::uint32_t kFrames = 4096;
                std::vector<float> x(kFrames), reading(kFrames + TruePeakDetector::kPadding);
                for (std::uint32_t n = 0; n < kFrames; ++n)
                    x[n] = static_cast<float>(std::sin(2 * kPi * hz / rate * n + phase));
                for (std::uint32_t at = 0; at < kFrames; at += 256)
                    detector.Push(x.data() + at, 256, true, reading.data() + at);
                reading.resize(kFrames);
                const std::uint32_t period = static_cast<std::uint32_t>(std::ceil(rate / hz)) + 1;
                double high = 0, low = 0;
                for (std::uint32_t n = 200; n + period < kFrames; n += period) {
                    const double most =
                        *std::max_element(reading.begin() + n, reading.begin() + n + period);
                    high = std::max(high, 20 * std::log10(most));
                    low = std::min(low, 20 * std::log10(most));
                }
                EXPECT_LE(high, 0.04) << hz << " Hz at " << rate;
                EXPECT_GE(low, -0.06) << hz << " Hz at " << rate;
            }
        }
    }
}

// Every kernel the processor runs reads what the baseline reads, within rounding (the wide
// kernels fuse their products), and the same whatever the buffer sizes.
TEST(TruePeak, KernelsAgreeAtAnyBufferSize) {
    std::vector<float> x = Noise(5000, 1.0f); // stereo
    const TruePeakKernel& baseline = *riruv::dsp::TruePeakKernels().back();
    const auto readAll = [&](double rate, const TruePeakKernel& k, std::uint32_t block) {
        TruePeakDetector d(2, rate, k);
        std::vector<float> r(5000 + TruePeakDetector::kPadding);
        for (std::uint32_t at = 0; at < 5000; at += block) {
            const std::uint32_t n = std::min<std::uint32_t>(block, 5000 - at);
            d.Push(x.data() + 2 * at, n, true, r.data() + at);
        }
        r.resize(5000);
        return r;
    };
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        const std::vector<float> reference = readAll(rate, baseline, 256);
        for (const TruePeakKernel* k : riruv::dsp::TruePeakKernels()) {
            if (!k->supported())
                continue;
            const std::vector<float> whole = readAll(rate, *k, 256);
            for (std::uint32_t block : {1u, 7u, 100u})
                EXPECT_EQ(readAll(rate, *k, block), whole) << k->name << " in blocks of " << block;
            for (std::size_t i = 0; i < whole.size(); ++i)
                ASSERT_NEAR(whole[i], reference[i], 1e-6f * std::max(1.0f, reference[i]))
                    << k->name << " at " << i << ", " << rate << " Hz";
        }
    }
}

TEST(TruePeak, OptionKeepsInterSamplePeaksUnderTheCeiling) {
    for (float amplitude : {1.0f, 1.4f, 4.0f}) {
        std::vector<float> x = InterSample(9600, amplitude);
        std::vector<float> y = x;
        Limiter lim(2, kLookahead);
        lim.Set(On(0.9f, true));
        float g;
        lim.Process(y.data(), 9600, &g);
        EXPECT_LE(Peak(y), 0.9f);
        EXPECT_LE(TruePeak(y, 0), 0.9f * 1.01f) << amplitude; // within 0.09 dB
        // Sample-peak detection alone lets the inter-sample peaks through.
        std::vector<float> z = x;
        Limiter plain(2, kLookahead);
        plain.Set(On(0.9f, false));
        plain.Process(z.data(), 9600, &g);
        if (amplitude * 0.7071f > 0.9f) {
            EXPECT_GT(TruePeak(z, 0), 0.9f * 1.2f) << amplitude;
        }
    }
}

// Under a floor the detector may leave a reading unrefined, and only there: every reading is
// the exact one, or both are under the floor (so the gain a frame needs is the same).
TEST(TruePeak, AFloorLeavesOnlyReadingsUnderIt) {
    std::vector<float> x = Noise(5000, 1.0f);
    for (std::size_t f = 2000; f < 3000; ++f)
        x[2 * f] *= 0.3f, x[2 * f + 1] *= 0.3f; // a quiet stretch, far under the floor
    for (const TruePeakKernel* k : riruv::dsp::TruePeakKernels()) {
        if (!k->supported())
            continue;
        for (float floor : {0.5f, 0.9f, 1.2f}) {
            TruePeakDetector exact(2, 48000, *k), skipping(2, 48000, *k);
            std::vector<float> a(256 + TruePeakDetector::kPadding), b(a.size());
            std::size_t unrefined = 0;
            for (std::uint32_t at = 0; at < 5000; at += 200) {
                const std::uint32_t n = std::min<std::uint32_t>(200, 5000 - at);
                exact.Push(x.data() + 2 * at, n, true, a.data());
                skipping.Push(x.data() + 2 * at, n, true, b.data(), floor);
                for (std::uint32_t f = 0; f < n; ++f) {
                    if (a[f] != b[f]) {
                        ++unrefined;
                        ASSERT_LT(a[f], floor) << k->name << " at " << at + f;
                        ASSERT_LT(b[f], floor) << k->name << " at " << at + f;
                    }
                }
            }
            if (floor >= 0.9f) {
                EXPECT_GT(unrefined, 0u) << k->name; // the quiet stretch was left unrefined
            }
        }
    }
}

// A reference true-peak meter: 16x oversampling by a Kaiser-windowed sinc 128 samples long,
// computed in double precision. Its passband is flat to well within 0.01 dB up to 20 kHz at
// 44.1 kHz, so what it reads is the signal's peak, not a property of the limiter's detector.
class Oversampler16x {
  public:
    static constexpr int kPhases = 16;
    static constexpr int kHalf = 64;

    Oversampler16x() {
        constexpr double kBeta = 9.0;
        for (int p = 0; p < kPhases; ++p)
            for (int i = -kHalf + 1; i <= kHalf; ++i) {
                const double u = i - static_cast<double>(p) / kPhases; // sample minus point
                const double sinc = u == 0 ? 1.0 : std::sin(kPi * u) / (kPi * u);
                const double r = u / kHalf;
                const double w = r * r >= 1 ? 0.0 : I0(kBeta * std::sqrt(1 - r * r)) / I0(kBeta);
                taps_[p][i + kHalf - 1] = sinc * w;
            }
    }

    // The largest magnitude of one channel of interleaved stereo, between the samples too.
    double Peak(const std::vector<float>& x, int channel) const {
        const std::size_t frames = x.size() / 2;
        double most = 0;
        for (std::size_t f = kHalf; f + kHalf < frames; ++f)
            for (int p = 0; p < kPhases; ++p) {
                double acc = 0;
                for (int i = -kHalf + 1; i <= kHalf; ++i)
                    acc += x[2 * (f + i) + channel] * taps_[p][i + kHalf - 1];
                most = std::max(most, std::fabs(acc));
            }
        return most;
    }

  private:
    static double I0(double x) {
        double sum = 1, term = 1;
        for (int k = 1; k < 40; ++k) {
            term *= (x / (2 * k)) * (x / (2 * k));
            sum += term;
        }
        return sum;
    }
    double taps_[kPhases][2 * kHalf];
};

double Db(double ratio) {
    return 20 * std::log10(ratio);
}

// Signals band-limited to 20 kHz, far louder than the ceiling.
std::vector<float> Tone(double rate, double hz, std::size_t frames) {
    // Faded in over 10 ms: a tone that starts at once is a click with energy up to half the rate.
    std::vector<float> x(frames * 2);
    const double fade = rate * 0.01;
    for (std::size_t f = 0; f < frames; ++f) {
        const double g = f < fade ? 0.5 - 0.5 * std::cos(kPi * f / fade) : 1.0;
        x[2 * f] = static_cast<float>(1.8 * g * std::sin(2 * kPi * hz / rate * f + 0.3));
        x[2 * f + 1] = static_cast<float>(1.5 * g * std::sin(2 * kPi * hz / rate * f + 1.9));
    }
    return x;
}
std::vector<float> Sweep(double rate, std::size_t frames) {
    // Logarithmic, 20 Hz to 20 kHz.
    std::vector<float> x(frames * 2);
    const double k = std::log(1000.0) / frames;
    for (std::size_t f = 0; f < frames; ++f) {
        const double phase = 2 * kPi * 20 / rate * (std::exp(k * f) - 1) / k;
        x[2 * f] = x[2 * f + 1] = static_cast<float>(2.0 * std::sin(phase));
    }
    return x;
}
std::vector<float> BandNoise(double rate, std::size_t frames) {
    // White noise through a long windowed-sinc low-pass whose stopband starts below 20 kHz.
    constexpr int kHalf = 256;
    const double cut = 19000 / rate;
    std::vector<double> h(2 * kHalf + 1);
    for (int i = -kHalf; i <= kHalf; ++i) {
        const double sinc = i == 0 ? 2 * cut : std::sin(2 * kPi * cut * i) / (kPi * i);
        h[i + kHalf] =
            sinc * (0.42 + 0.5 * std::cos(kPi * i / kHalf) + 0.08 * std::cos(2 * kPi * i / kHalf));
    }
    std::mt19937 rng(11);
    std::normal_distribution<double> d(0.0, 0.8);
    std::vector<double> white((frames + 2 * kHalf) * 2);
    for (double& v : white)
        v = d(rng);
    std::vector<float> x(frames * 2);
    for (std::size_t f = 0; f < frames; ++f)
        for (int c = 0; c < 2; ++c) {
            double acc = 0;
            for (int i = 0; i <= 2 * kHalf; ++i)
                acc += h[i] * white[2 * (f + i) + c];
            x[2 * f + c] = static_cast<float>(acc);
        }
    return x;
}

struct Loud {
    const char* name;
    double rate;
    std::vector<float> (*make)(double rate);
};

class TruePeakCeiling : public testing::TestWithParam<Loud> {};

// Limited in true-peak mode (with the chain's hold), the output's true peak stays within 0.1 dB
// over the ceiling up to 20 kHz; and a sustained tone driven 6 dB over (channel 0 of the tones)
// comes out no more than 0.1 dB under it once the attack is over.
TEST_P(TruePeakCeiling, OutputStaysWithinATenthOfADecibel) {
    const Loud& c = GetParam();
    const Oversampler16x meter;
    std::vector<float> x = c.make(c.rate);
    const std::size_t frames = x.size() / 2;
    constexpr float kCeiling = 0.9f;
    const auto hold = static_cast<std::uint32_t>(std::round(riruv::kLimiterHoldMs * c.rate / 1000));
    Limiter lim(2, static_cast<std::uint32_t>(c.rate * 0.002), hold, c.rate);
    LimiterSettings s = On(kCeiling, true);
    s.release = Limiter::ReleaseCoefficient(0.05, c.rate);
    lim.Set(s);
    float g;
    for (std::size_t f = 0; f < frames; f += 480)
        lim.Process(x.data() + 2 * f,
                    static_cast<std::uint32_t>(std::min<std::size_t>(480, frames - f)), &g);
    for (int ch = 0; ch < 2; ++ch) {
        const double over = Db(meter.Peak(x, ch) / kCeiling);
        EXPECT_LE(over, 0.1) << c.name << " at " << c.rate << " Hz, channel " << ch;
        RecordProperty(std::string(c.name) + "_" + std::to_string(static_cast<int>(c.rate)) +
                           "_ch" + std::to_string(ch),
                       std::to_string(over));
    }
    if (std::string(c.name).starts_with("tone")) {
        const std::vector<float> steady(x.end() - 2 * 3000, x.end());
        const double under = Db(meter.Peak(steady, 0) / kCeiling);
        EXPECT_GE(under, -0.1) << c.name << " at " << c.rate << " Hz";
        RecordProperty(std::string(c.name) + "_" + std::to_string(static_cast<int>(c.rate)) +
                           "_steady",
                       std::to_string(under));
    }
}

template <int Hz> std::vector<float> ToneAt(double rate) {
    return Tone(rate, Hz, 6000);
}
std::vector<float> SweepOf(double rate) {
    return Sweep(rate, static_cast<std::size_t>(rate));
}
std::vector<float> NoiseOf(double rate) {
    return BandNoise(rate, 24000);
}

std::vector<Loud> LoudCases() {
    std::vector<Loud> cases;
    for (double rate : {44100.0, 48000.0, 96000.0})
        for (Loud l : {Loud{"tone_1k", 0, ToneAt<1000>}, Loud{"tone_5k", 0, ToneAt<5000>},
                       Loud{"tone_10k", 0, ToneAt<10000>}, Loud{"tone_15k", 0, ToneAt<15000>},
                       Loud{"tone_17k", 0, ToneAt<17000>}, Loud{"tone_18k", 0, ToneAt<18000>},
                       Loud{"tone_19k", 0, ToneAt<19000>}, Loud{"tone_19k5", 0, ToneAt<19500>},
                       Loud{"tone_20k", 0, ToneAt<20000>}, Loud{"sweep", 0, SweepOf},
                       Loud{"noise", 0, NoiseOf}}) {
            l.rate = rate;
            cases.push_back(l);
        }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Limiter, TruePeakCeiling, testing::ValuesIn(LoudCases()),
                         [](const testing::TestParamInfo<Loud>& i) {
                             return std::string(i.param.name) + "_" +
                                    std::to_string(static_cast<int>(i.param.rate));
                         });

} // namespace
