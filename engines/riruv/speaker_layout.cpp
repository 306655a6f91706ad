#include "speaker_layout.h"

namespace riruv {
namespace {

SpeakerLayout Make(std::uint32_t channels, int fl, int fr, int c, int lfe) {
    SpeakerLayout l;
    l.channels = channels;
    l.frontLeft = fl;
    l.frontRight = fr;
    l.centre = c;
    l.lfe = lfe;
    return l;
}

SpeakerLayout Standard(std::uint32_t channels) {
    switch (channels) {
    case 1:
        return Make(1, -1, -1, 0, -1);
    case 2:
        return Make(2, 0, 1, -1, -1);
    case 3:
        return Make(3, 0, 1, -1, 2); // 2.1
    case 4:
        return Make(4, 0, 1, -1, -1); // quad
    case 5:
        return Make(5, 0, 1, 2, -1); // 5.0
    case 6:
        return Make(6, 0, 1, 2, 3); // 5.1
    case 7:
        return Make(7, 0, 1, 2, -1); // 7.0
    case 8:
        return Make(8, 0, 1, 2, 3); // 7.1
    default:
        return Make(channels, channels >= 2 ? 0 : -1, channels >= 2 ? 1 : -1, -1, -1);
    }
}

} // namespace

SpeakerLayout LayoutFor(std::uint32_t mode, std::uint32_t channels) {
    switch (mode) {
    case kMode30:
        if (channels == 3)
            return Make(3, 0, 1, 2, -1);
        break;
    case kMode31:
        if (channels == 4)
            return Make(4, 0, 1, 2, 3);
        break;
    case kMode41:
        if (channels == 5)
            return Make(5, 0, 1, -1, 2);
        break;
    default:
        break;
    }
    return Standard(channels);
}

} // namespace riruv
