// The cookbook's second-order designs as a trapezoidal state-variable filter: one core with a
// pre-warped integrator gain g = tan(pi f / rate) and damping k, and an output that mixes the
// input (m0), the band-pass (m1) and the low-pass (m2) of the core. The transfer function is
// the cookbook's bilinear design exactly; the form keeps its accuracy in single precision at low
// frequencies and high rates, where direct forms lose it, and its state stays meaningful while
// g, k and the mix move, so changes glide without a transient.
#pragma once

#include <cstdint>

#include "biquad_design.h"

namespace riruv::dsp {

struct SvfParams {
    double g = 0.0;  // pre-warped integrator gain
    double k = 2.0;  // damping (1/Q of the core)
    double m0 = 1.0; // mix of input, band-pass and low-pass
    double m1 = 0.0;
    double m2 = 0.0;
};

// Off gives the identity (m = 1, 0, 0). The frequency is clamped to [1 Hz, 0.49 x rate], Q to
// [0.05, 50] and the gain to +-60 dB, as the biquad designs are.
SvfParams DesignSvf(const FilterSpec& spec, double sampleRate);

// Samples a core started from silence needs before its own ringing has decayed by 80 dB, so that
// it can be faded in without a transient; at most half a second.
std::uint32_t WarmupSamples(const SvfParams& p, double sampleRate);

} // namespace riruv::dsp
