// Four channels processed side by side: one 128-bit vector of floats per sample. The compiler's
// vector extension keeps the code portable between the Linux build and the 32-bit Windows build
// (compiled there with SSE2 math), without intrinsics in the filters.
#pragma once

#include <cstdint>
#include <cstring>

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

// A fixed width, so that every frame is a few loads or stores (a variable width became a call to
// memcpy per frame).
template <int W>
inline void GatherFixed(const float* frames, std::uint32_t channels, std::uint32_t count,
                        Lanes* out) {
    for (std::uint32_t f = 0; f < count; ++f) {
        const float* src = frames + static_cast<std::size_t>(f) * channels;
        Lanes v = Splat(0.0f);
        for (int l = 0; l < W; ++l)
            v[l] = src[l];
        out[f] = v;
    }
}

template <int W>
inline void ScatterFixed(const Lanes* in, std::uint32_t count, float* frames,
                         std::uint32_t channels) {
    for (std::uint32_t f = 0; f < count; ++f) {
        float* dst = frames + static_cast<std::size_t>(f) * channels;
        for (int l = 0; l < W; ++l)
            dst[l] = in[f][l];
    }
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
