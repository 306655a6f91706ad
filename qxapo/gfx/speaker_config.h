// One-shot speaker-configuration requests that a control application leaves in the endpoint's
// device key ("NewSpeakerConfig", "NewBassMgmtMode"), applied to the endpoint's properties when a
// GFX initializes on it.
#pragma once

#include "qxapo/platform.h"

namespace qxapo::gfx {

// Channels of a channel mask: one per speaker bit. For the published layouts (stereo 0x3, quad
// 0x33, 5.1 0x3F and 0x60F, 7.1 0x63F) that is 2, 4, 6, 6 and 8.
UINT32 ChannelsOfMask(DWORD mask);

// Rewrites the channel fields of a WAVEFORMATEXTENSIBLE of at least 40 bytes for channels and
// mask: nChannels, nBlockAlign, nAvgBytesPerSec, dwChannelMask. False (nothing changed) for a
// shorter blob.
bool RewriteFormat(BYTE* blob, ULONG size, UINT32 channels, DWORD mask);

// Takes and applies the requests of the endpoint named by endpointId, deleting each request
// before it is applied. Nothing is reported; a request that is not of the expected type and
// size stays where it is.
void ApplySpeakerConfiguration(const WCHAR* endpointId, IPropertyStore* store);

} // namespace qxapo::gfx
