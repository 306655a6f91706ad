// The kernels that run steady state-variable sections (svf_cascade.h), one per instruction set,
// chosen once by what the processor runs. A kernel lays a group's channels and a run of sections
// across the lanes of its widest vector, section j working on sample n - D j (D is 1 or 2, the
// kernel's skew), so that one vector step advances every section of every channel by a sample
// without waiting on the step before; the state stays in registers for the whole buffer and
// nothing is delayed.
//
// Every kernel does the arithmetic of SvfStep lane by lane. The kernels with fused multiply-add
// give the same bits as each other whatever their width; the baseline kernel (the 32-bit Windows
// build's) rounds each product and differs from them by a few units in the last place.
#pragma once

#include <cstdint>
#include <span>

#include "svf_cascade.h"

namespace riruv::dsp {

// One sample of one section, as the baseline kernel computes it: y = d x + c1 s1 + c2 s2, and the
// state moves by its increments.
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

struct SvfKernel {
    const char* name;
    // Runs `sections` consecutive sections over `count` samples of `width` channels (lanes 0 to
    // width - 1) in place; lanes from the width on come out as zero when width < 4.
    void (*run)(const SvfCoeffs* const* c, SvfCascade::State* const* state, int sections, int width,
                Lanes* x, std::uint32_t count);
    // One section, all four lanes, with the same arithmetic (transitions and warm-ups).
    void (*one)(const SvfCoeffs& c, SvfCascade::State* state, Lanes* x, std::uint32_t count);
    bool (*supported)();
};

// The kernels of this build, widest first; the baseline is always last and always supported.
std::span<const SvfKernel* const> SvfKernels();
// The widest kernel this processor runs.
const SvfKernel& BestSvfKernel();

} // namespace riruv::dsp
