// Second-order filter designs after the widely used "audio EQ cookbook" (bilinear transform of
// analog prototypes with pre-warped centre frequency). Coefficients are computed in double and
// normalised so that a0 = 1.
#pragma once

#include <complex>
#include <cstdint>

namespace riruv::dsp {

enum class FilterType : std::uint32_t {
    Off = 0,
    Peaking = 1,
    LowShelf = 2,
    HighShelf = 3,
    LowPass = 4,
    HighPass = 5,
    Notch = 6,
    BandPass = 7, // 0 dB at the centre frequency
};

inline constexpr std::uint32_t kFilterTypeCount = 8;

struct FilterSpec {
    FilterType type = FilterType::Off;
    double frequency = 1000.0; // Hz
    double gainDb = 0.0;       // peaking and shelves only
    double q = 0.7071067811865476;
};

// y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2]
struct BiquadCoeffs {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    bool IsIdentity() const {
        return b0 == 1.0 && b1 == 0.0 && b2 == 0.0 && a1 == 0.0 && a2 == 0.0;
    }
};

// The design for a sample rate; Off gives the identity. The frequency is clamped to
// [1 Hz, 0.49 x rate] and Q to [0.05, 50] so that every design is stable.
BiquadCoeffs Design(const FilterSpec& spec, double sampleRate);

// The response of the coefficients at a frequency: H(e^jw) of the difference equation.
std::complex<double> Response(const BiquadCoeffs& c, double frequency, double sampleRate);

// The analog prototype of a design evaluated where the bilinear transform maps the frequency:
// what the digital filter must answer, derived independently of the coefficient formulas.
std::complex<double> PrototypeResponse(const FilterSpec& spec, double frequency, double sampleRate);

} // namespace riruv::dsp
