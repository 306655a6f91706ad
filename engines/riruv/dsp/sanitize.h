// What a filter may be fed: a NaN or an infinity is a broken sample and becomes silence; finite
// values beyond +-65536 (96 dB over full scale) are clamped, so that no gain of the chain can
// overflow a filter's state.
#pragma once

#include <cmath>
#include <cstdint>

namespace riruv::dsp {

inline constexpr float kInputLimit = 65536.0f;

inline float Sanitize(float x) {
    if (x >= -kInputLimit && x <= kInputLimit)
        return x; // the common case; false for NaN
    if (std::isinf(x) || std::isnan(x))
        return 0.0f;
    return x > 0 ? kInputLimit : -kInputLimit;
}

inline void SanitizeBuffer(float* samples, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = Sanitize(samples[i]);
}

// The last word on what leaves the engine: anything non-finite becomes silence.
inline void ReplaceNonFinite(float* samples, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (!std::isfinite(samples[i]))
            samples[i] = 0.0f;
}

} // namespace riruv::dsp
