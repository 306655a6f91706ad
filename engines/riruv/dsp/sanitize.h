// What a filter may be fed: a NaN or an infinity is a broken sample and becomes silence; finite
// values beyond +-65536 (96 dB over full scale) are clamped, so that no gain of the chain can
// overflow a filter's state.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace riruv::dsp {

inline constexpr float kInputLimit = 65536.0f;
inline constexpr std::uint32_t kInputLimitBits = 0x47800000u; // 65536.0f

inline float Sanitize(float x) {
    if (x >= -kInputLimit && x <= kInputLimit)
        return x; // the common case; false for NaN
    if (std::isinf(x) || std::isnan(x))
        return 0.0f;
    return x > 0 ? kInputLimit : -kInputLimit;
}

// Whether any magnitude's bit pattern exceeds limitBits (NaN and infinity included): one
// branch-free pass of integer additions whose carry into the top bit marks a sample beyond.
inline bool AnyBeyond(const float* samples, std::size_t count, std::uint32_t limitBits) {
    const std::uint32_t add = 0x80000000u - (limitBits + 1);
    std::uint32_t acc = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t u;
        std::memcpy(&u, samples + i, sizeof u);
        acc |= (u & 0x7FFFFFFFu) + add;
    }
    return (acc & 0x80000000u) != 0;
}

inline void SanitizeBuffer(float* samples, std::size_t count) {
    if (!AnyBeyond(samples, count, kInputLimitBits))
        return;
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = Sanitize(samples[i]);
}

// The last word on what leaves the engine: anything non-finite becomes silence.
inline void ReplaceNonFinite(float* samples, std::size_t count) {
    if (!AnyBeyond(samples, count, 0x7F7FFFFFu)) // the largest finite float
        return;
    for (std::size_t i = 0; i < count; ++i)
        if (!std::isfinite(samples[i]))
            samples[i] = 0.0f;
}

} // namespace riruv::dsp
