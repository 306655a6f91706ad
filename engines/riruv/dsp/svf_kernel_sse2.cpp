// The baseline kernel: 128-bit vectors, a product rounded before each sum. The only kernel of the
// 32-bit Windows build.
#include "svf_kernel.h"

#define RIRUV_KERNEL_TARGET

namespace riruv::dsp {
namespace {
struct Isa {
    using V = Lanes;
    typedef std::int32_t I __attribute__((vector_size(16)));
    static constexpr int N = 4;
    // A ten-band stereo bank in one pass, faster even where the 32-bit build's eight registers
    // spill; with five narrow vectors in flight the arithmetic bounds the step rather than the
    // chain between sections, and sections one step apart keep the pipeline short.
    static constexpr int kMaxVectors = 5;
    static constexpr int kSkew = 1;
    static constexpr bool kPadAbove = false;
    static V Fma(V a, V b, V c) { return a * b + c; }
    static V Widen(Lanes x) { return x; }
    static Lanes Low(V x) { return x; }
    static Lanes Step(const SvfCoeffs& k, Lanes& s1, Lanes& s2, Lanes x) {
        return SvfStep(k.a11, k.b1, k.b2, k.d, k.c1, k.c2, s1, s2, x);
    }
};
} // namespace
} // namespace riruv::dsp

#include "svf_kernel_impl.h"

namespace riruv::dsp {
extern const SvfKernel kSvfKernelSse2;
const SvfKernel kSvfKernelSse2{"sse2", Run, One, [] { return true; }};
} // namespace riruv::dsp
