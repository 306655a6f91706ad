// What the effects read of a connection's format once the base has accepted it: its channel
// count and its whole frames per second.
#pragma once

#include "qxapo/platform.h"

namespace qxapo::shared {

struct ConnectionFormat {
    UINT32 channels = 0;
    UINT32 framesPerSecond = 0;
};

// From the media type's wave format, or, for a media type that answers with its record alone,
// from the record. Zeros when it gives neither.
ConnectionFormat ReadConnectionFormat(IAudioMediaType* type);

} // namespace qxapo::shared
