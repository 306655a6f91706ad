// Which channel of a stream is which speaker, from the speaker mode of block 0 and the stream's
// channel count. Channels follow the usual interleaving order of the layouts (front left, front
// right, centre, LFE, back pair, side pair).
#pragma once

#include <cstdint>

namespace riruv {

struct SpeakerLayout {
    std::uint32_t channels = 0;
    int frontLeft = -1;
    int frontRight = -1;
    int centre = -1;
    int lfe = -1;
};

// Alternative layouts that share a channel count with a standard one.
inline constexpr std::uint32_t kMode30 = 0x103; // front pair and centre
inline constexpr std::uint32_t kMode31 = 0x104; // front pair, centre and LFE
inline constexpr std::uint32_t kMode41 = 0x105; // front pair, LFE and back pair

// The standard layout of 1 to 8 channels is 1.0, 2.0, 2.1, 4.0, 5.0, 5.1, 7.0, 7.1; speaker
// modes 1 to 8 name them, and 0 means "by channel count". A mode whose layout has another
// channel count than the stream falls back to the standard layout of the stream's count.
SpeakerLayout LayoutFor(std::uint32_t speakerMode, std::uint32_t channels);

} // namespace riruv
