// The baseline true-peak kernel (the 32-bit Windows build's only one): 128-bit vectors, each
// product rounded before its sum.
#include <emmintrin.h>

#include <cstdint>

#define RIRUV_KERNEL_TARGET

namespace riruv::dsp {
namespace {
struct Isa {
    typedef float V __attribute__((vector_size(16)));
    typedef std::int32_t I __attribute__((vector_size(16)));
    static constexpr int N = 4;
    static V MulAdd(V a, V b, V c) { return a * b + c; }
    static bool All(I m) { return _mm_movemask_ps(reinterpret_cast<__m128>(m)) == 0xF; }
};
} // namespace
} // namespace riruv::dsp

#include "true_peak_kernel_impl.h"

namespace riruv::dsp {
extern const TruePeakKernel kTruePeakSse2;
const TruePeakKernel kTruePeakSse2{"sse2", Run, [] { return true; }};
} // namespace riruv::dsp
