// The published "audio EQ cookbook" formulas, evaluated in double precision: the oracle the
// engine's filters are measured against. Written out here from the formulas themselves, not
// taken from the engine, so that a fault in the engine's designs cannot hide in its own oracle.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

namespace cookbook {

inline constexpr double kPi = 3.14159265358979323846;

// The engine's type numbers: 1 peaking, 2 low shelf, 3 high shelf, 4 low pass, 5 high pass,
// 6 notch, 7 band pass (0 dB peak).
struct Biquad {
    double b0, b1, b2, a0, a1, a2;

    std::complex<double> At(double f, double rate) const {
        const std::complex<double> z = std::polar(1.0, -2 * kPi * f / rate);
        return (b0 + b1 * z + b2 * z * z) / (a0 + a1 * z + a2 * z * z);
    }
    double DbAt(double f, double rate) const { return 20 * std::log10(std::abs(At(f, rate))); }
    // Samples for the slower pole's ringing to fall by `db`.
    double SettleSamples(double db) const {
        const double p = a1 / a0, q = a2 / a0;
        const double disc = p * p / 4 - q;
        const double r = disc < 0 ? std::sqrt(q)
                                  : std::max(std::fabs(-p / 2 + std::sqrt(disc)),
                                             std::fabs(-p / 2 - std::sqrt(disc)));
        return db / 20 * std::log(10.0) / -std::log(r);
    }
};

inline Biquad Design(int type, double f0, double gainDb, double q, double rate) {
    const double A = std::pow(10, gainDb / 40);
    const double w0 = 2 * kPi * f0 / rate, c = std::cos(w0), s = std::sin(w0);
    const double alpha = s / (2 * q);
    const double sa = 2 * std::sqrt(A) * alpha;
    switch (type) {
    case 1:
        return {1 + alpha * A, -2 * c, 1 - alpha * A, 1 + alpha / A, -2 * c, 1 - alpha / A};
    case 2:
        return {A * ((A + 1) - (A - 1) * c + sa), 2 * A * ((A - 1) - (A + 1) * c),
                A * ((A + 1) - (A - 1) * c - sa), (A + 1) + (A - 1) * c + sa,
                -2 * ((A - 1) + (A + 1) * c),     (A + 1) + (A - 1) * c - sa};
    case 3:
        return {A * ((A + 1) + (A - 1) * c + sa), -2 * A * ((A - 1) + (A + 1) * c),
                A * ((A + 1) + (A - 1) * c - sa), (A + 1) - (A - 1) * c + sa,
                2 * ((A - 1) - (A + 1) * c),      (A + 1) - (A - 1) * c - sa};
    case 4:
        return {(1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha};
    case 5:
        return {(1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha};
    case 6:
        return {1, -2 * c, 1, 1 + alpha, -2 * c, 1 - alpha};
    case 7:
        return {alpha, 0, -alpha, 1 + alpha, -2 * c, 1 - alpha};
    default:
        return {1, 0, 0, 1, 0, 0};
    }
}

// Runs a biquad in double precision (direct form I) over a signal.
inline void Filter(const Biquad& b, std::vector<double>& x) {
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (double& v : x) {
        const double y = (b.b0 * v + b.b1 * x1 + b.b2 * x2 - b.a1 * y1 - b.a2 * y2) / b.a0;
        x2 = x1;
        x1 = v;
        y2 = y1;
        y1 = y;
        v = y;
    }
}

// An 8th-order Butterworth high pass (four sections), for what a change leaves above a
// frequency.
inline void HighPass8(std::vector<double>& x, double f, double rate) {
    for (int i = 0; i < 4; ++i) {
        const double q = 1 / (2 * std::cos(kPi * (2 * i + 1) / 16));
        Filter(Design(5, f, 0, q, rate), x);
    }
}

} // namespace cookbook
