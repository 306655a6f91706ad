#include "qxapo/shared/connection_format.h"

namespace qxapo::shared {

ConnectionFormat ReadConnectionFormat(IAudioMediaType* type) {
    ConnectionFormat format;
    if (!type)
        return format;
    if (const WAVEFORMATEX* wave = type->GetAudioFormat()) {
        format.channels = wave->nChannels;
        format.framesPerSecond = wave->nSamplesPerSec;
        return format;
    }
    UNCOMPRESSEDAUDIOFORMAT record{};
    if (SUCCEEDED(type->GetUncompressedAudioFormat(&record))) {
        format.channels = record.dwSamplesPerFrame;
        format.framesPerSecond = static_cast<UINT32>(record.fFramesPerSecond);
    }
    return format;
}

} // namespace qxapo::shared
