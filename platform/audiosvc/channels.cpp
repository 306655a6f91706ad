#include "channels.h"

#include <algorithm>

#include "qxplat/platform_api.h"

namespace qx::audio {

void convert_channels(const float* in, UINT32 in_channels, float* out, UINT32 out_channels,
                      UINT32 frames, bool accumulate) noexcept {
    for (UINT32 f = 0; f < frames; ++f) {
        const float* s = in + static_cast<std::size_t>(f) * in_channels;
        float* d = out + static_cast<std::size_t>(f) * out_channels;
        for (UINT32 c = 0; c < out_channels; ++c) {
            float v = 0.0f;
            if (in_channels == out_channels)
                v = s[c];
            else if (in_channels == 1)
                v = c < 2 ? s[0] : 0.0f;
            else if (out_channels == 1)
                v = 0.5f * (s[0] + s[1]);
            else if (c < in_channels)
                v = s[c];
            d[c] = accumulate ? d[c] + v : v;
        }
    }
}

DWORD default_channel_mask(UINT32 channels) noexcept {
    switch (channels) {
    case 1:
        return KSAUDIO_SPEAKER_MONO;
    case 2:
        return KSAUDIO_SPEAKER_STEREO;
    case 4:
        return KSAUDIO_SPEAKER_QUAD;
    case 6:
        return KSAUDIO_SPEAKER_5POINT1;
    case 8:
        return KSAUDIO_SPEAKER_7POINT1;
    default:
        return 0;
    }
}

} // namespace qx::audio
