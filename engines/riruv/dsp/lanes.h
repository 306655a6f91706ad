// Four channels processed side by side: one 128-bit vector of floats per sample. The compiler's
// vector extension keeps the code portable between the Linux build and the 32-bit Windows build
// (compiled there with SSE2 math), without intrinsics in the filters; moving frames in and out
// uses the SSE2 loads and stores both builds have.
#pragma once

#include <cstdint>
#include <cstring>
#include <emmintrin.h>

// Hot loops are compiled twice on Linux x86-64, once for the baseline and once for AVX2, and the
// loader picks the one the processor runs (by its features: a clone for a named processor model
// would only run on that model's maker's parts). Each machine always runs the same
// code, so results stay independent of buffer sizes. Sanitizer builds keep one version: the
// loader resolves the choice before a sanitizer's runtime is up.
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && !defined(__clang__) &&       \
    !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
#define RIRUV_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define RIRUV_VECTOR_CLONES
#endif

namespace riruv::dsp {

typedef float Lanes __attribute__((vector_size(16)));

inline constexpr int kLanes = 4;

inline Lanes Splat(float v) {
    return Lanes{v, v, v, v};
}

inline float Lane(const Lanes& v, int i) {
    return v[i];
}

namespace detail {

// A fixed width, so that a frame's channels move as one or two loads or stores straight into or
// out of the low lanes (a variable width became a call to memcpy per frame; building the vector
// through memory stalls its reload, and lane-by-lane inserts chain shuffles).
// Two floats, at any alignment.
inline Lanes Load2(const float* src) {
    return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src)));
}

inline void Store2(float* dst, Lanes v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_castps_si128(v));
}

template <int W> inline Lanes LoadFrame(const float* src) {
    if constexpr (W == 1)
        return _mm_load_ss(src);
    else if constexpr (W == 2)
        return Load2(src);
    else if constexpr (W == 3)
        return _mm_movelh_ps(Load2(src), _mm_load_ss(src + 2));
    else
        return _mm_loadu_ps(src);
}

template <int W> inline void StoreFrame(float* dst, Lanes v) {
    if constexpr (W == 1) {
        _mm_store_ss(dst, v);
    } else if constexpr (W == 2) {
        Store2(dst, v);
    } else if constexpr (W == 3) {
        Store2(dst, v);
        _mm_store_ss(dst + 2, _mm_movehl_ps(v, v));
    } else {
        _mm_storeu_ps(dst, v);
    }
}

template <int W>
inline void GatherFixed(const float* frames, std::uint32_t channels, std::uint32_t count,
                        Lanes* out) {
#pragma GCC unroll 4
    for (std::uint32_t f = 0; f < count; ++f)
        out[f] = LoadFrame<W>(frames + static_cast<std::size_t>(f) * channels);
}

template <int W>
inline void ScatterFixed(const Lanes* in, std::uint32_t count, float* frames,
                         std::uint32_t channels) {
#pragma GCC unroll 4
    for (std::uint32_t f = 0; f < count; ++f)
        StoreFrame<W>(frames + static_cast<std::size_t>(f) * channels, in[f]);
}

} // namespace detail

// Gathers `width` (1 to 4) channels starting at `first` of every frame of an interleaved buffer
// into lane vectors; lanes beyond the width are zero.
inline void Gather(const float* frames, std::uint32_t channels, std::uint32_t first, int width,
                   std::uint32_t count, Lanes* out) {
    frames += first;
    switch (width) {
    case 1:
        return detail::GatherFixed<1>(frames, channels, count, out);
    case 2:
        return detail::GatherFixed<2>(frames, channels, count, out);
    case 3:
        return detail::GatherFixed<3>(frames, channels, count, out);
    default:
        return detail::GatherFixed<4>(frames, channels, count, out);
    }
}

inline void Scatter(const Lanes* in, std::uint32_t count, float* frames, std::uint32_t channels,
                    std::uint32_t first, int width) {
    frames += first;
    switch (width) {
    case 1:
        return detail::ScatterFixed<1>(in, count, frames, channels);
    case 2:
        return detail::ScatterFixed<2>(in, count, frames, channels);
    case 3:
        return detail::ScatterFixed<3>(in, count, frames, channels);
    default:
        return detail::ScatterFixed<4>(in, count, frames, channels);
    }
}

} // namespace riruv::dsp
