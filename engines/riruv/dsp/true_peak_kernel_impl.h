// The body of every true-peak kernel (true_peak.h), compiled once per instruction set: the
// including file defines RIRUV_KERNEL_TARGET (its target attribute, or nothing) and a struct Isa
// with the vector type V of N floats, its integer twin I and MulAdd(a, b, c) = a b + c (fused or
// not) and All(mask), whether every lane of a comparison is true. Lanes are consecutive intervals
// and each goes through the same operations in the same order, so a kernel's answers do not depend
// on where a buffer starts.
#pragma once

#include <algorithm>
#include <cstring>

#include "true_peak.h"

namespace riruv::dsp {
namespace {

#define RIRUV_KERNEL_INLINE RIRUV_KERNEL_TARGET inline __attribute__((always_inline))

using V = Isa::V;
using I = Isa::I;
constexpr int N = Isa::N;
using D = TruePeakDetector;

RIRUV_KERNEL_INLINE V Load(const float* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

RIRUV_KERNEL_INLINE V Splat(float s) {
    return V{} + s;
}

RIRUV_KERNEL_INLINE V Abs(V x) {
    return reinterpret_cast<V>(reinterpret_cast<I>(x) & 0x7FFFFFFF);
}

RIRUV_KERNEL_INLINE V Select(I mask, V yes, V no) {
    return reinterpret_cast<V>((mask & reinterpret_cast<I>(yes)) |
                               (~mask & reinterpret_cast<I>(no)));
}

// The magnitude at the vertex of the parabola through a, b, c (one point apart) where |b| is a
// peak among them, else |b|. The neighbours are taken in b's sign, so that a negative peak
// refines like a positive one.
RIRUV_KERNEL_INLINE V Refine(V a, V b, V c) {
    const I sign = reinterpret_cast<I>(b) & static_cast<int>(0x80000000u);
    const V top = Abs(b);
    const V left = reinterpret_cast<V>(reinterpret_cast<I>(a) ^ sign);
    const V right = reinterpret_cast<V>(reinterpret_cast<I>(c) ^ sign);
    const V u = top - left, v = top - right;
    const V den = u + v;
    const I peak = (u >= 0.0f) & (v >= 0.0f) & (den > 0.0f);
    const V d = left - right;
    const V q = (d * d) / (Select(peak, den, Splat(1.0f)) * 8.0f);
    const V cap = top * D::kMaxRefinement;
    const V corr = q < cap ? q : cap;
    return top + reinterpret_cast<V>(reinterpret_cast<I>(corr) & peak);
}

// mid[k]: the point halfway between history[k + 15] and history[k + 16].
template <int Pairs>
RIRUV_KERNEL_INLINE V Halfway(const float* h, const float* wide, std::uint32_t k) {
    V even = Splat(wide[0]) * (Load(h + k + 15) + Load(h + k + 16));
    V odd = Splat(wide[1]) * (Load(h + k + 14) + Load(h + k + 17));
    for (int i = 2; i < Pairs; i += 2) {
        even = Isa::MulAdd(Splat(wide[i]), Load(h + k + 15 - i) + Load(h + k + 16 + i), even);
        odd = Isa::MulAdd(Splat(wide[i + 1]), Load(h + k + 14 - i) + Load(h + k + 17 + i), odd);
    }
    return even + odd;
}

// The second stage: the point halfway between p and q of the twice-rate sequence, from the
// pairs around them, nearest first.
RIRUV_KERNEL_INLINE V Quarter(V p0, V q0, V p1, V q1, V p2, V q2, V p3, V q3) {
    V acc = Splat(D::kNarrow[0]) * (p0 + q0);
    acc = Isa::MulAdd(Splat(D::kNarrow[1]), p1 + q1, acc);
    acc = Isa::MulAdd(Splat(D::kNarrow[2]), p2 + q2, acc);
    return Isa::MulAdd(Splat(D::kNarrow[3]), p3 + q3, acc);
}

template <int Pairs>
RIRUV_KERNEL_INLINE void RunWith(const float* h, std::uint32_t count, const float* wide,
                                 float floor, float* peak) {
    // A refined reading is at most its point times 1 + kMaxRefinement (and a rounding).
    const V quiet = Splat(floor / (1.0f + D::kMaxRefinement + 1e-6f));
    // For interval f (from x0 = h[f + 18] to x1 = h[f + 19]): mid[f + 3 + t] is the halfway point
    // after h[f + 18 + t], and late[f + 1] the point three quarters of the way.
    constexpr std::uint32_t kSpare = 3 * N + 8;
    alignas(64) float mid[D::kMaxBlock + kSpare];
    alignas(64) float late[D::kMaxBlock + kSpare];
    for (std::uint32_t k = 0; k < count + 2 * N + 5; k += N) {
        const V m = Halfway<Pairs>(h, wide, k);
        std::memcpy(mid + k, &m, sizeof m);
    }
    for (std::uint32_t k = 0; k < count + N; k += N) {
        // Three quarters into interval k - 1: between mid[k + 2] and h[k + 18].
        const V m =
            Quarter(Load(mid + k + 2), Load(h + k + 18), Load(h + k + 17), Load(mid + k + 3),
                    Load(mid + k + 1), Load(h + k + 19), Load(h + k + 16), Load(mid + k + 4));
        std::memcpy(late + k, &m, sizeof m);
    }
    for (std::uint32_t f = 0; f < count; f += N) {
        const V xm1 = Load(h + f + 17), x0 = Load(h + f + 18), x1 = Load(h + f + 19),
                x2 = Load(h + f + 20);
        const V mm2 = Load(mid + f + 1), mm1 = Load(mid + f + 2), m0 = Load(mid + f + 3),
                m1 = Load(mid + f + 4);
        // The interval's four points and their outer neighbours.
        const V before = Load(late + f);
        const V p0 = x0;
        const V p1 = Quarter(x0, m0, mm1, x1, xm1, m1, mm2, x2);
        const V p2 = m0;
        const V p3 = Load(late + f + 1);
        const V m0a = Abs(p0), m1a = Abs(p1), m2a = Abs(p2), m3a = Abs(p3);
        const V m01 = m0a < m1a ? m1a : m0a, m23 = m2a < m3a ? m3a : m2a;
        const V most = m01 < m23 ? m23 : m01;
        if (Isa::All(most < quiet)) {
            // No refinement can lift these intervals to the floor.
            const V was = Load(peak + f);
            const V high = was < most ? most : was;
            std::memcpy(peak + f, &high, sizeof high);
            continue;
        }
        // The largest point with its neighbours (the earliest of equals).
        V a = before, b = p0, c = p1, best = m0a;
        I take = m1a > best;
        a = Select(take, p0, a), b = Select(take, p1, b), c = Select(take, p2, c);
        best = Select(take, m1a, best);
        take = m2a > best;
        a = Select(take, p1, a), b = Select(take, p2, b), c = Select(take, p3, c);
        best = Select(take, m2a, best);
        take = m3a > best;
        a = Select(take, p2, a), b = Select(take, p3, b), c = Select(take, x1, c);
        const V reading = Refine(a, b, c);
        const V was = Load(peak + f);
        const V high = was < reading ? reading : was;
        std::memcpy(peak + f, &high, sizeof high);
    }
}

RIRUV_KERNEL_TARGET void Run(const float* h, std::uint32_t count, const float* wide, int pairs,
                             float floor, float* peak) {
    switch (pairs) {
    case 4:
        return RunWith<4>(h, count, wide, floor, peak);
    case 10:
        return RunWith<10>(h, count, wide, floor, peak);
    default:
        return RunWith<16>(h, count, wide, floor, peak);
    }
}

} // namespace
} // namespace riruv::dsp
