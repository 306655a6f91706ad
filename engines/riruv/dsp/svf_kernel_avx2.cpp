// The kernel for processors with AVX2 and fused multiply-add: 256-bit vectors.
#include <immintrin.h>

#include "svf_kernel.h"
#include "svf_kernel_fused.h"

#define RIRUV_KERNEL_TARGET __attribute__((target("avx2,fma")))

namespace riruv::dsp {
namespace {
struct Isa {
    using V = __m256;
    typedef std::int32_t I __attribute__((vector_size(32)));
    static constexpr int N = 8;
    // A ten-band stereo bank in one pass; sections two steps apart, since with one step the chain
    // from a section to the next bounds the step. Padding above the sections measured slower
    // here: ten stereo bands leave two stages, and the lane pick costs more than they save.
    static constexpr int kMaxVectors = 3;
    static constexpr int kSkew = 2;
    static constexpr bool kPadAbove = false;
    RIRUV_KERNEL_TARGET static V Fma(V a, V b, V c) { return _mm256_fmadd_ps(a, b, c); }
    RIRUV_KERNEL_TARGET static V Widen(Lanes x) { return _mm256_castps128_ps256(x); }
    RIRUV_KERNEL_TARGET static Lanes Low(V x) { return _mm256_castps256_ps128(x); }
    RIRUV_KERNEL_TARGET static Lanes Step(const SvfCoeffs& k, Lanes& s1, Lanes& s2, Lanes x) {
        return FusedStep(k, s1, s2, x);
    }
};
} // namespace
} // namespace riruv::dsp

#include "svf_kernel_impl.h"

namespace riruv::dsp {
extern const SvfKernel kSvfKernelAvx2;
const SvfKernel kSvfKernelAvx2{"avx2", Run, One, [] {
                                   __builtin_cpu_init();
                                   return __builtin_cpu_supports("avx2") &&
                                          __builtin_cpu_supports("fma");
                               }};
} // namespace riruv::dsp
