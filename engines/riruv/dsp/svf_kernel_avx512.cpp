// The kernel for processors with AVX-512: 512-bit vectors, sixteen lanes.
#include <immintrin.h>

#include <cstring>

#include "svf_kernel.h"
#include "svf_kernel_fused.h"

#define RIRUV_KERNEL_TARGET __attribute__((target("avx512f,fma")))

namespace riruv::dsp {
namespace {
struct Isa {
    using V = __m512;
    typedef std::int32_t I __attribute__((vector_size(64)));
    static constexpr int N = 16;
    // A ten-band bank of a four-channel group in one pass; sections two steps apart, since with
    // one step the chain from a section to the next bounds the step; the padding above them, so
    // that the pipeline is only as deep as the sections (a ten-band stereo bank fills in 18
    // steps rather than 30), for one lane pick a step.
    static constexpr int kMaxVectors = 3;
    static constexpr int kSkew = 2;
    static constexpr bool kPadAbove = true;
    RIRUV_KERNEL_TARGET static V Fma(V a, V b, V c) { return _mm512_fmadd_ps(a, b, c); }
    RIRUV_KERNEL_TARGET static V Widen(Lanes x) { return _mm512_castps128_ps512(x); }
    RIRUV_KERNEL_TARGET static Lanes Low(V x) {
        Lanes low;
        std::memcpy(&low, &x, sizeof low);
        return low;
    }
    RIRUV_KERNEL_TARGET static Lanes Step(const SvfCoeffs& k, Lanes& s1, Lanes& s2, Lanes x) {
        return FusedStep(k, s1, s2, x);
    }
};
} // namespace
} // namespace riruv::dsp

#include "svf_kernel_impl.h"

namespace riruv::dsp {
extern const SvfKernel kSvfKernelAvx2;
namespace {
// Runs that fill half a vector or less go through the 256-bit kernel: the same bits, without a
// pipeline twice as deep as the run (the crossover's two sections).
RIRUV_KERNEL_TARGET void RunFitting(const SvfCoeffs* const* c, SvfCascade::State* const* st,
                                    int sections, int width, Lanes* x, std::uint32_t count) {
    const int lanes = width <= 1 ? 1 : width == 2 ? 2 : 4;
    if (sections * lanes <= N / 2)
        kSvfKernelAvx2.run(c, st, sections, width, x, count);
    else
        Run(c, st, sections, width, x, count);
}
} // namespace

extern const SvfKernel kSvfKernelAvx512;
const SvfKernel kSvfKernelAvx512{"avx512", RunFitting, One, [] {
                                     __builtin_cpu_init();
                                     return __builtin_cpu_supports("avx512f") != 0;
                                 }};
} // namespace riruv::dsp
