/*
 * Maps a filter specification to the parameters of a state-variable core and estimates how long
 * that core rings. WarmupSamples takes DesignSvf's result and needs the same rate, since g fixes
 * the frequency only relative to it. Neither keeps state.
 */
#include "svf_design.h"

#include <algorithm>
#include <cmath>

namespace riruv::dsp {
namespace {

constexpr double kPi = 3.14159265358979323846;

} // namespace

SvfParams DesignSvf(const FilterSpec& in, double rate) {
    if (in.type == FilterType::Off)
        return {};
    // Stopping short of half the rate keeps the tangent below finite and positive.
    const double f = std::clamp(in.frequency, 1.0, 0.49 * rate);
    const double q = std::clamp(in.q, 0.05, 50.0);
    // Square root of the linear gain: +12 dB gives A near 2, and A * A near 4.
    const double A = std::pow(10.0, std::clamp(in.gainDb, -60.0, 60.0) / 40.0);
    const double g = std::tan(kPi * f / rate);
    const double k = 1.0 / q;
    switch (in.type) {
    case FilterType::Peaking:
        return {g, k / A, 1.0, k / A * (A * A - 1.0), 0.0};
    case FilterType::LowShelf:
        return {g / std::sqrt(A), k, 1.0, k * (A - 1.0), A * A - 1.0};
    case FilterType::HighShelf:
        return {g * std::sqrt(A), k, A * A, k * (1.0 - A) * A, 1.0 - A * A};
    case FilterType::LowPass:
        return {g, k, 0.0, 0.0, 1.0};
    case FilterType::HighPass:
        return {g, k, 1.0, -k, -1.0};
    case FilterType::Notch:
        return {g, k, 1.0, -k, 0.0};
    case FilterType::BandPass:
        return {g, k, 0.0, k, 0.0};
    case FilterType::Off:
        break;
    }
    return {};
}

std::uint32_t WarmupSamples(const SvfParams& p, double rate) {
    if (p.g <= 0.0)
        return 0;
    // The core's poles in the analog domain, normalised to its frequency: s = -k/2 +- sqrt(k^2/4
    // - 1); the slower one decides how long the ringing lasts.
    const double w0 = 2.0 * rate * std::atan(p.g); // rad/s
    const double half = p.k / 2.0;
    // Above 1 the poles are real and split: k = 20 gives 10 - sqrt(99), about 0.05.
    const double slowest = half > 1.0 ? half - std::sqrt(half * half - 1.0) : half;
    const double decay = w0 * slowest; // 1/s
    // 80 dB is a factor of 1e4, about 9.2 time constants.
    const double seconds = std::log(1e4) / std::max(decay, 1e-9);
    return static_cast<std::uint32_t>(std::ceil(std::min(seconds, 0.5) * rate));
}

} // namespace riruv::dsp
