// The four-lane step of the kernels with fused multiply-add (svf_kernel_avx2.cpp and
// svf_kernel_avx512.cpp): SvfStep's arithmetic with each product fused into its sum, as their
// wide vectors compute it, so that a section gives the same bits in either.
#pragma once

#include <immintrin.h>

#include "svf_cascade.h"

namespace riruv::dsp {
namespace {

__attribute__((target("fma"), always_inline)) inline Lanes FusedStep(const SvfCoeffs& k, Lanes& s1,
                                                                     Lanes& s2, Lanes x) {
    const Lanes r = x - s2;
    const Lanes t1 = _mm_fmadd_ps(k.b1, r, k.a11 * s1);
    const Lanes t2 = _mm_fmadd_ps(k.b2, r, k.b1 * s1);
    const Lanes y = _mm_fmadd_ps(k.d, x, _mm_fmadd_ps(k.c1, s1, k.c2 * s2));
    s1 += t1;
    s2 += t2;
    return y;
}

} // namespace
} // namespace riruv::dsp
