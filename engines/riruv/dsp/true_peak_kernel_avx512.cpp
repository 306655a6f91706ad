// The true-peak kernel for processors with AVX-512: 512-bit vectors.
#include <immintrin.h>

#include <cstdint>

#define RIRUV_KERNEL_TARGET __attribute__((target("avx512f")))

namespace riruv::dsp {
namespace {
struct Isa {
    using V = __m512;
    typedef std::int32_t I __attribute__((vector_size(64)));
    static constexpr int N = 16;
    RIRUV_KERNEL_TARGET static V MulAdd(V a, V b, V c) { return _mm512_fmadd_ps(a, b, c); }
    // AVX-512F has no sign-bit movemask for floats, so lanes are compared with zero instead: 16
    // true lanes give 0xFFFF, and a false lowest lane gives 0xFFFE.
    RIRUV_KERNEL_TARGET static bool All(I m) {
        return _mm512_cmpneq_epi32_mask(reinterpret_cast<__m512i>(m), _mm512_setzero_si512()) ==
               0xFFFF;
    }
};
} // namespace
} // namespace riruv::dsp

#include "true_peak_kernel_impl.h"

namespace riruv::dsp {
extern const TruePeakKernel kTruePeakAvx512;
// Run may be called only where this returns true; the foundation flag suffices, as the target
// attribute enables nothing beyond it.
const TruePeakKernel kTruePeakAvx512{"avx512", Run, []() -> bool {
                                         __builtin_cpu_init();
                                         return __builtin_cpu_supports("avx512f");
                                     }};
} // namespace riruv::dsp
