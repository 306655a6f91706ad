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
// branch-free pass of integer additions whose carry into the top bit marks a sample beyond, four
// vectors of four at a time into separate accumulators so that the pass runs at the loads' rate.
inline bool AnyBeyond(const float* samples, std::size_t count, std::uint32_t limitBits) {
    typedef std::uint32_t U __attribute__((vector_size(16)));
    const std::uint32_t add = 0x80000000u - (limitBits + 1);
    const U addV = {add, add, add, add}, absV = U{} + 0x7FFFFFFFu;
    U acc[4] = {};
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16)
        for (int k = 0; k < 4; ++k) {
            U u;
            std::memcpy(&u, samples + i + 4 * k, sizeof u);
            acc[k] |= (u & absV) + addV;
        }
    const U all = acc[0] | acc[1] | acc[2] | acc[3];
    std::uint32_t tail = all[0] | all[1] | all[2] | all[3];
    for (; i < count; ++i) {
        std::uint32_t u;
        std::memcpy(&u, samples + i, sizeof u);
        tail |= (u & 0x7FFFFFFFu) + add;
    }
    return (tail & 0x80000000u) != 0;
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
