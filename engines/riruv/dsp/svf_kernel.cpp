#include "svf_kernel.h"

namespace riruv::dsp {

RIRUV_VECTOR_CLONES void SvfRun(const SvfCoeffs& c, SvfCascade::State* state, Lanes* x,
                                std::uint32_t count) {
    Lanes s1 = state->s1, s2 = state->s2;
    for (std::uint32_t n = 0; n < count; ++n)
        x[n] = SvfStep(c.a11, c.b1, c.b2, c.d, c.c1, c.c2, s1, s2, x[n]);
    state->s1 = s1;
    state->s2 = s2;
}

} // namespace riruv::dsp
