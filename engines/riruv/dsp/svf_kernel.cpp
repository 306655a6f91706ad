#include "svf_kernel.h"

namespace riruv::dsp {
namespace {

// K sections in flight at once: section j works on sample n - j, so the K recursions overlap
// instead of waiting for each other, and the values passed between sections stay in registers.
// Each section sees exactly the samples, and does exactly the arithmetic, it would alone.
template <int K>
inline void Wavefront(const SvfCoeffs* const* c, SvfCascade::State* const* st, Lanes* x,
                      std::uint32_t count) {
    Lanes a11[K], b1[K], b2[K], d[K], c1[K], c2[K], s1[K], s2[K], carry[K];
    for (int j = 0; j < K; ++j) {
        a11[j] = c[j]->a11;
        b1[j] = c[j]->b1;
        b2[j] = c[j]->b2;
        d[j] = c[j]->d;
        c1[j] = c[j]->c1;
        c2[j] = c[j]->c2;
        s1[j] = st[j]->s1;
        s2[j] = st[j]->s2;
        carry[j] = Lanes{};
    }
    const std::int64_t total = static_cast<std::int64_t>(count) + K - 1;
    std::int64_t n = 0;
    // Filling: section j joins at n = j.
    for (; n < K - 1 && n < total; ++n) {
        for (int j = K - 1; j >= 0; --j) {
            const std::int64_t at = n - j;
            if (at < 0 || at >= count)
                continue;
            const Lanes in = j == 0 ? x[at] : carry[j - 1];
            carry[j] = SvfStep(a11[j], b1[j], b2[j], d[j], c1[j], c2[j], s1[j], s2[j], in);
        }
        if (n - (K - 1) >= 0)
            x[n - (K - 1)] = carry[K - 1];
    }
    // Every section busy.
    for (; n < static_cast<std::int64_t>(count); ++n) {
        for (int j = K - 1; j >= 1; --j)
            carry[j] =
                SvfStep(a11[j], b1[j], b2[j], d[j], c1[j], c2[j], s1[j], s2[j], carry[j - 1]);
        carry[0] = SvfStep(a11[0], b1[0], b2[0], d[0], c1[0], c2[0], s1[0], s2[0], x[n]);
        x[n - (K - 1)] = carry[K - 1];
    }
    // Draining: section j leaves after sample count - 1.
    for (; n < total; ++n) {
        for (int j = K - 1; j >= 0; --j) {
            const std::int64_t at = n - j;
            if (at < 0 || at >= count)
                continue;
            const Lanes in = j == 0 ? x[at] : carry[j - 1];
            carry[j] = SvfStep(a11[j], b1[j], b2[j], d[j], c1[j], c2[j], s1[j], s2[j], in);
        }
        x[n - (K - 1)] = carry[K - 1];
    }
    for (int j = 0; j < K; ++j) {
        st[j]->s1 = s1[j];
        st[j]->s2 = s2[j];
    }
}

} // namespace

RIRUV_VECTOR_CLONES void SvfRun(const SvfCoeffs& c, SvfCascade::State* state, Lanes* x,
                                std::uint32_t count) {
    const SvfCoeffs* cs[1] = {&c};
    SvfCascade::State* ss[1] = {state};
    Wavefront<1>(cs, ss, x, count);
}

RIRUV_VECTOR_CLONES void SvfRunMany(const SvfCoeffs* const* c, SvfCascade::State* const* state,
                                    int sections, Lanes* x, std::uint32_t count) {
    int k = 0;
    for (; k + 4 <= sections; k += 4)
        Wavefront<4>(c + k, state + k, x, count);
    switch (sections - k) {
    case 3:
        Wavefront<3>(c + k, state + k, x, count);
        break;
    case 2:
        Wavefront<2>(c + k, state + k, x, count);
        break;
    case 1:
        Wavefront<1>(c + k, state + k, x, count);
        break;
    default:
        break;
    }
}

} // namespace riruv::dsp
