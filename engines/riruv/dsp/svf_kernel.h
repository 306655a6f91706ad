// The inner loop of a state-variable section: the same arithmetic, in the same order, for every
// lane and every sample, so that any kernel running it gives the same bits.
#pragma once

#include <cstdint>

#include "svf_cascade.h"

namespace riruv::dsp {

// One sample of one section: y = d x + c1 s1 + c2 s2, and the state moves by its increments.
template <typename V>
inline V SvfStep(const V& a11, const V& b1, const V& b2, const V& d, const V& c1, const V& c2,
                 V& s1, V& s2, const V& x) {
    const V r = x - s2;
    const V t1 = a11 * s1 + b1 * r;
    const V t2 = b1 * s1 + b2 * r;
    const V y = d * x + (c1 * s1 + c2 * s2);
    s1 += t1;
    s2 += t2;
    return y;
}

// Runs one section with fixed coefficients over `count` samples in place.
void SvfRun(const SvfCoeffs& c, SvfCascade::State* state, Lanes* x, std::uint32_t count);
// Runs `sections` consecutive sections, several at once: the same bits as one after the other.
void SvfRunMany(const SvfCoeffs* const* c, SvfCascade::State* const* state, int sections, Lanes* x,
                std::uint32_t count);

} // namespace riruv::dsp
