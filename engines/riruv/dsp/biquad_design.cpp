/*
 * Turns filter settings into normalised second-order coefficients and computes frequency responses
 * in two ways, from the coefficients and from the analog prototype. Design and PrototypeResponse
 * limit their settings through the same Clamped, so their results describe the same filter and can
 * be compared. The functions keep no state.
 */
#include "biquad_design.h"

#include <algorithm>
#include <cmath>

namespace riruv::dsp {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Keeps the frequency strictly between 0 and Nyquist, where sin(w0) and so alpha stay above zero;
// at 48000 Hz the upper limit is 23520 Hz. The rate must be high enough that 0.49 * rate is not
// below 1, as std::clamp needs ordered bounds.
FilterSpec Clamped(FilterSpec s, double rate) {
    s.frequency = std::clamp(s.frequency, 1.0, 0.49 * rate);
    s.q = std::clamp(s.q, 0.05, 50.0);
    s.gainDb = std::clamp(s.gainDb, -60.0, 60.0);
    return s;
}

} // namespace

BiquadCoeffs Design(const FilterSpec& in, double rate) {
    if (in.type == FilterType::Off)
        return {};
    const FilterSpec s = Clamped(in, rate);
    const double w0 = 2.0 * kPi * s.frequency / rate;
    const double cw = std::cos(w0);
    const double alpha = std::sin(w0) / (2.0 * s.q);
    // Divides by 40, not 20, so A is the square root of the linear gain and the filters reach A *
    // A: 12 dB gives A of about 2 and a peak of about 4.
    const double A = std::pow(10.0, s.gainDb / 40.0);
    double b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
    switch (s.type) {
    // At 0 dB numerator and denominator are equal and the signal passes unchanged, yet a1 and a2
    // are generally not zero, so IsIdentity does not report it.
    case FilterType::Peaking:
        b0 = 1 + alpha * A;
        b1 = -2 * cw;
        b2 = 1 - alpha * A;
        a0 = 1 + alpha / A;
        a1 = -2 * cw;
        a2 = 1 - alpha / A;
        break;
    // The gain is A * A at DC, A at the corner frequency and 1 at Nyquist.
    case FilterType::LowShelf: {
        const double k = 2 * std::sqrt(A) * alpha;
        b0 = A * ((A + 1) - (A - 1) * cw + k);
        b1 = 2 * A * ((A - 1) - (A + 1) * cw);
        b2 = A * ((A + 1) - (A - 1) * cw - k);
        a0 = (A + 1) + (A - 1) * cw + k;
        a1 = -2 * ((A - 1) + (A + 1) * cw);
        a2 = (A + 1) + (A - 1) * cw - k;
        break;
    }
    // The low shelf mirrored by flipping the sign of the cosine terms: 1 at DC, A * A at Nyquist.
    case FilterType::HighShelf: {
        const double k = 2 * std::sqrt(A) * alpha;
        b0 = A * ((A + 1) + (A - 1) * cw + k);
        b1 = -2 * A * ((A - 1) + (A + 1) * cw);
        b2 = A * ((A + 1) + (A - 1) * cw - k);
        a0 = (A + 1) - (A - 1) * cw + k;
        a1 = 2 * ((A - 1) - (A + 1) * cw);
        a2 = (A + 1) - (A - 1) * cw - k;
        break;
    }
    // b1 is twice b0, which puts a double zero at Nyquist; the high pass has -2 times b0 and its
    // double zero at DC. SetLane looks for these ratios when it rounds to float.
    case FilterType::LowPass:
        b0 = (1 - cw) / 2;
        b1 = 1 - cw;
        b2 = (1 - cw) / 2;
        a0 = 1 + alpha;
        a1 = -2 * cw;
        a2 = 1 - alpha;
        break;
    case FilterType::HighPass:
        b0 = (1 + cw) / 2;
        b1 = -(1 + cw);
        b2 = (1 + cw) / 2;
        a0 = 1 + alpha;
        a1 = -2 * cw;
        a2 = 1 - alpha;
        break;
    case FilterType::Notch:
        b0 = 1;
        b1 = -2 * cw;
        b2 = 1;
        a0 = 1 + alpha;
        a1 = -2 * cw;
        a2 = 1 - alpha;
        break;
    case FilterType::BandPass:
        b0 = alpha;
        b1 = 0;
        b2 = -alpha;
        a0 = 1 + alpha;
        a1 = -2 * cw;
        a2 = 1 - alpha;
        break;
    case FilterType::Off:
        break;
    }
    // a0 is positive in every case, because alpha and A are.
    return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

// z1 is a delay of one sample at this frequency; at a quarter of the rate it is -j and z2 is -1.
std::complex<double> Response(const BiquadCoeffs& c, double frequency, double rate) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * frequency / rate);
    const std::complex<double> z2 = z1 * z1;
    return (c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 + c.a1 * z1 + c.a2 * z2);
}

std::complex<double> PrototypeResponse(const FilterSpec& in, double frequency, double rate) {
    if (in.type == FilterType::Off)
        return 1.0;
    const FilterSpec sp = Clamped(in, rate);
    // The bilinear transform maps the digital frequency f to the analog frequency tan(pi f/rate);
    // normalised to the pre-warped centre frequency.
    const double omega = std::tan(kPi * frequency / rate) / std::tan(kPi * sp.frequency / rate);
    // On the imaginary axis, with omega = 1 at the centre frequency. There s2 + 1 vanishes, so the
    // peaking case reduces to (A / Q) * (A * Q) = A * A.
    const std::complex<double> s(0.0, omega);
    const double A = std::pow(10.0, sp.gainDb / 40.0);
    const double Q = sp.q;
    const std::complex<double> s2 = s * s;
    switch (sp.type) {
    case FilterType::Peaking:
        return (s2 + s * (A / Q) + 1.0) / (s2 + s / (A * Q) + 1.0);
    case FilterType::LowShelf:
        return A * (s2 + (std::sqrt(A) / Q) * s + A) / (A * s2 + (std::sqrt(A) / Q) * s + 1.0);
    case FilterType::HighShelf:
        return A * (A * s2 + (std::sqrt(A) / Q) * s + 1.0) / (s2 + (std::sqrt(A) / Q) * s + A);
    case FilterType::LowPass:
        return 1.0 / (s2 + s / Q + 1.0);
    case FilterType::HighPass:
        return s2 / (s2 + s / Q + 1.0);
    case FilterType::Notch:
        return (s2 + 1.0) / (s2 + s / Q + 1.0);
    case FilterType::BandPass:
        return (s / Q) / (s2 + s / Q + 1.0);
    case FilterType::Off:
        break;
    }
    return 1.0;
}

} // namespace riruv::dsp
