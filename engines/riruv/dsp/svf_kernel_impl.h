// The body of every state-variable kernel (svf_kernel.h), compiled once per instruction set: the
// including file defines RIRUV_KERNEL_TARGET (its target attribute, or nothing) and a struct Isa
// with the vector type V of N floats, its integer twin I, Fma(a, b, c) = a b + c, Widen (a
// Lanes in the low four lanes of a V), Low (the low four lanes of a V), the four-lane Step, the
// most vectors a pass keeps in flight (kMaxVectors), the steps from a section's sample to the
// next section's (kSkew) and where the identities that fill the last vector go (kPadAbove; see
// Pipe).
// Everything here has internal linkage, so the copies compiled for different targets never meet.
#pragma once

#include <algorithm>
#include <cstring>
#include <utility>

#include "svf_kernel.h"

namespace riruv::dsp {
namespace {

#define RIRUV_KERNEL_INLINE RIRUV_KERNEL_TARGET inline __attribute__((always_inline))

using V = Isa::V;
using I = Isa::I;
constexpr int N = Isa::N;

struct Coeffs {
    V a11, b1, b2, d, c1, c2;
};

RIRUV_KERNEL_INLINE V StepV(const Coeffs& k, V& s1, V& s2, V x) {
    const V r = x - s2;
    const V t1 = Isa::Fma(k.b1, r, k.a11 * s1);
    const V t2 = Isa::Fma(k.b2, r, k.b1 * s1);
    const V y = Isa::Fma(k.d, x, Isa::Fma(k.c1, s1, k.c2 * s2));
    s1 += t1;
    s2 += t2;
    return y;
}

// The input of a vector for the next step: its own outputs moved up by one section (C lanes),
// and in the lowest section the outputs of the previous vector's top section (from = N - C) or
// the new sample (from = 0).
template <int C, int From, std::size_t... L>
RIRUV_KERNEL_INLINE V ShiftBy(V own, V below, std::index_sequence<L...>) {
    const I mask{
        (static_cast<int>(L) < C ? N + From + static_cast<int>(L) : static_cast<int>(L) - C)...};
    return __builtin_shuffle(own, below, mask);
}

template <int C, int From> RIRUV_KERNEL_INLINE V Shift(V own, V below) {
    return ShiftBy<C, From>(own, below, std::make_index_sequence<N>());
}

// The outputs of a vector's top section in lanes 0 to C - 1 of a Lanes, zero above.
template <int C, std::size_t... L> RIRUV_KERNEL_INLINE Lanes TopBy(V y, std::index_sequence<L...>) {
    const I mask{(static_cast<int>(L) < C ? N - C + static_cast<int>(L) : N)...};
    return Isa::Low(__builtin_shuffle(y, V{}, mask));
}

template <int C> RIRUV_KERNEL_INLINE Lanes Top(V y) {
    return TopBy<C>(y, std::make_index_sequence<N>());
}

// M vectors in flight: lane L of vector m holds stage m * N / C + L / C of channel L % C. The
// stages the sections do not take are identities, above the sections (kPadAbove: the output is
// picked from the last section's lanes) or below them (the last section ends the pipeline, and
// its lanes are fixed). Stage s works on sample n - D s at step n: a section's output reaches the
// next one D steps later, so the path from one section's input through its state and output to
// the next section's input spans D + 1 steps, and no step waits on the one just before it.
template <int C, int M, int D> struct Pipe {
    static constexpr int K = N / C;
    Coeffs k[M];
    V s1[M], s2[M], index[M];
    V y[D][M];    // y[d]: the outputs of step n - 1 - d
    I pick, keep; // where the last section's outputs are in vector M - 1 (kPadAbove)
    int last;
    std::int64_t count;

    // One step at time n. Masked steps (filling and draining) keep the state of sections whose
    // sample is outside the buffer.
    template <bool Masked> RIRUV_KERNEL_INLINE void Step(Lanes* x, std::int64_t n) {
        const V in = Isa::Widen(n < count ? x[n] : Lanes{});
        V lo{}, hi{};
        if constexpr (Masked) {
            lo = lo + static_cast<float>(n - count);
            hi = hi + static_cast<float>(n);
        }
        V out[M];
        for (int m = M - 1; m >= 0; --m) {
            const V& from = y[D - 1][m];
            const V xin = m == 0 ? Shift<C, 0>(from, in) : Shift<C, N - C>(from, y[D - 1][m - 1]);
            if constexpr (Masked) {
                const V o1 = s1[m], o2 = s2[m];
                out[m] = StepV(k[m], s1[m], s2[m], xin);
                const I live = (index[m] > lo) & (index[m] <= hi);
                s1[m] = live ? s1[m] : o1;
                s2[m] = live ? s2[m] : o2;
            } else {
                out[m] = StepV(k[m], s1[m], s2[m], xin);
            }
        }
        for (int d = D - 1; d > 0; --d)
            for (int m = 0; m < M; ++m)
                y[d][m] = y[d - 1][m];
        for (int m = 0; m < M; ++m)
            y[0][m] = out[m];
        const std::int64_t at = n - static_cast<std::int64_t>(D) * last;
        if (!Masked || (at >= 0 && at < count)) {
            if constexpr (Isa::kPadAbove)
                x[at] = Isa::Low(reinterpret_cast<V>(
                    reinterpret_cast<I>(__builtin_shuffle(out[M - 1], pick)) & keep));
            else
                x[at] = Top<C>(out[M - 1]);
        }
    }
};

// One pass of M vectors over the buffer: `sections` (at most M * N / C) sections.
template <int C, int M>
RIRUV_KERNEL_TARGET void Pass(const SvfCoeffs* const* c, SvfCascade::State* const* st, int sections,
                              Lanes* x, std::uint32_t count) {
    constexpr int D = Isa::kSkew;
    using P = Pipe<C, M, D>;
    constexpr int K = P::K;
    const int pad = M * K - sections;
    // The stage of the first section: the identities that fill the last vector sit above the
    // sections where the kernel can take the output from any lane, so that the pipeline is no
    // deeper than the sections; below them otherwise.
    const int base = Isa::kPadAbove ? 0 : pad;
    alignas(64) float f[8][M][N];
    for (int m = 0; m < M; ++m)
        for (int l = 0; l < N; ++l) {
            const int s = m * K + l / C - base, ch = l % C;
            const bool real = s >= 0 && s < sections;
            f[0][m][l] = real ? c[s]->a11[ch] : 0.0f;
            f[1][m][l] = real ? c[s]->b1[ch] : 0.0f;
            f[2][m][l] = real ? c[s]->b2[ch] : 0.0f;
            f[3][m][l] = real ? c[s]->d[ch] : 1.0f;
            f[4][m][l] = real ? c[s]->c1[ch] : 0.0f;
            f[5][m][l] = real ? c[s]->c2[ch] : 0.0f;
            f[6][m][l] = real ? st[s]->s1[ch] : 0.0f;
            f[7][m][l] = real ? st[s]->s2[ch] : 0.0f;
        }
    P p;
    for (int m = 0; m < M; ++m) {
        std::memcpy(&p.k[m].a11, f[0][m], sizeof(V));
        std::memcpy(&p.k[m].b1, f[1][m], sizeof(V));
        std::memcpy(&p.k[m].b2, f[2][m], sizeof(V));
        std::memcpy(&p.k[m].d, f[3][m], sizeof(V));
        std::memcpy(&p.k[m].c1, f[4][m], sizeof(V));
        std::memcpy(&p.k[m].c2, f[5][m], sizeof(V));
        std::memcpy(&p.s1[m], f[6][m], sizeof(V));
        std::memcpy(&p.s2[m], f[7][m], sizeof(V));
        for (int d = 0; d < D; ++d)
            p.y[d][m] = V{};
        alignas(64) float at[N];
        for (int l = 0; l < N; ++l)
            at[l] = static_cast<float>(D * (m * K + l / C));
        std::memcpy(&p.index[m], at, sizeof(V));
    }
    p.last = sections - 1 + base;
    alignas(64) std::int32_t pick[N], keep[N];
    for (int l = 0; l < N; ++l) {
        pick[l] = l < C ? (p.last % K) * C + l : 0;
        keep[l] = l < C ? -1 : 0;
    }
    std::memcpy(&p.pick, pick, sizeof(I));
    std::memcpy(&p.keep, keep, sizeof(I));
    p.count = count;

    const std::int64_t depth = static_cast<std::int64_t>(D) * p.last;
    const std::int64_t total = p.count + depth;
    const std::int64_t filled = std::min<std::int64_t>(depth, total);
    std::int64_t n = 0;
    for (; n < filled; ++n) {
        p.template Step<true>(x, n);
    }
    // Two steps a turn: the outputs' history moves by renaming rather than by copies.
#pragma GCC unroll 2
    for (; n < p.count; ++n)
        p.template Step<false>(x, n);
    for (; n < total; ++n)
        p.template Step<true>(x, n);

    for (int m = 0; m < M; ++m) {
        std::memcpy(f[6][m], &p.s1[m], sizeof(V));
        std::memcpy(f[7][m], &p.s2[m], sizeof(V));
    }
    for (int s = 0; s < sections; ++s)
        for (int ch = 0; ch < C; ++ch) {
            const int m = (s + base) / K, l = ((s + base) % K) * C + ch;
            st[s]->s1[ch] = f[6][m][l];
            st[s]->s2[ch] = f[7][m][l];
        }
}

// A pass of exactly as many vectors as `sections` needs, M at most.
template <int C, int M>
RIRUV_KERNEL_INLINE void PassOf(int vectors, const SvfCoeffs* const* c,
                                SvfCascade::State* const* st, int sections, Lanes* x,
                                std::uint32_t count) {
    if constexpr (M > 1) {
        if (vectors < M)
            return PassOf<C, M - 1>(vectors, c, st, sections, x, count);
    }
    Pass<C, M>(c, st, sections, x, count);
}

template <int C>
RIRUV_KERNEL_TARGET void RunWidth(const SvfCoeffs* const* c, SvfCascade::State* const* st,
                                  int sections, Lanes* x, std::uint32_t count) {
    constexpr int K = N / C;
    constexpr int kMaxVectors = Isa::kMaxVectors;
    while (sections > 0) {
        const int now = std::min(sections, kMaxVectors * K);
        PassOf<C, kMaxVectors>((now + K - 1) / K, c, st, now, x, count);
        c += now;
        st += now;
        sections -= now;
    }
}

RIRUV_KERNEL_TARGET void Run(const SvfCoeffs* const* c, SvfCascade::State* const* st, int sections,
                             int width, Lanes* x, std::uint32_t count) {
    if (width <= 1)
        RunWidth<1>(c, st, sections, x, count);
    else if (width == 2)
        RunWidth<2>(c, st, sections, x, count);
    else
        RunWidth<4>(c, st, sections, x, count);
}

RIRUV_KERNEL_TARGET void One(const SvfCoeffs& c, SvfCascade::State* st, Lanes* x,
                             std::uint32_t count) {
    Lanes s1 = st->s1, s2 = st->s2;
    for (std::uint32_t n = 0; n < count; ++n)
        x[n] = Isa::Step(c, s1, s2, x[n]);
    st->s1 = s1;
    st->s2 = s2;
}

#undef RIRUV_KERNEL_INLINE

} // namespace
} // namespace riruv::dsp
