// The true-peak kernel for processors with AVX2 and fused multiply-add: 256-bit vectors.
#include <immintrin.h>

#include <cstdint>

// Applied per function, so the supported() check below, which lacks it, can run on processors
// without AVX2.
#define RIRUV_KERNEL_TARGET __attribute__((target("avx2,fma")))

namespace riruv::dsp {
namespace {
struct Isa {
    using V = __m256;
    typedef std::int32_t I __attribute__((vector_size(32)));
    static constexpr int N = 8;
    RIRUV_KERNEL_TARGET static V MulAdd(V a, V b, V c) { return _mm256_fmadd_ps(a, b, c); }
    // Collects the sign bit of each lane; a true comparison sets all bits of its lane, so eight
    // true lanes give 0xFF.
    RIRUV_KERNEL_TARGET static bool All(I m) {
        return _mm256_movemask_ps(reinterpret_cast<__m256>(m)) == 0xFF;
    }
};
} // namespace
} // namespace riruv::dsp

#include "true_peak_kernel_impl.h"

namespace riruv::dsp {
extern const TruePeakKernel kTruePeakAvx2;
// FMA has a processor flag of its own, and MulAdd needs it besides AVX2.
const TruePeakKernel kTruePeakAvx2{"avx2", Run, [] {
                                       __builtin_cpu_init();
                                       return __builtin_cpu_supports("avx2") &&
                                              __builtin_cpu_supports("fma");
                                   }};
} // namespace riruv::dsp
