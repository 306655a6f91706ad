// The LFX's channel mixer: turns a stream's frames into the endpoint's channel count, up- or
// down-mixing by a fixed routing (docs/module.md shows it).
#pragma once

#include "qxapo/platform.h"

namespace qxapo::lfx {

// The gain of a mono source on the front pair of a two- to five-channel output, as the single-
// precision constant (0.699999988).
inline constexpr float kMonoPairGain = 0.7f;

// Mixes frames interleaved 32-bit float frames of inChannels from source into frames of
// outChannels at destination. The two buffers may be the same only when the counts are equal;
// then nothing is done. Destination channels no route reaches are 0. Never waits or allocates,
// and never reads or writes outside a frame.
void MixChannels(const float* source, UINT32 inChannels, float* destination, UINT32 outChannels,
                 UINT32 frames);

} // namespace qxapo::lfx
