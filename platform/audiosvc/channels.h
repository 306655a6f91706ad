// The service's own channel conversion, used where no effect converts: a stream without LFX
// into the mix, a source into the channel count its LFX negotiated, an LFX output into the mix.
#pragma once

#include "qxplat/platform_api.h"

namespace qx::audio {

// Writes (or, with accumulate, adds) `frames` frames of `in_channels` interleaved samples into
// `out_channels` interleaved samples: equal counts map one to one; a mono source goes to the
// first two outputs; a mono output takes the mean of the first two inputs; otherwise channel i
// goes to channel i and the rest is dropped or left silent. Real-time safe.
void convert_channels(const float* in, UINT32 in_channels, float* out, UINT32 out_channels,
                      UINT32 frames, bool accumulate) noexcept;

// The usual speaker mask of a channel count, 0 where there is none.
DWORD default_channel_mask(UINT32 channels) noexcept;

} // namespace qx::audio
