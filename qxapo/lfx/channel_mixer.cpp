#include "qxapo/lfx/channel_mixer.h"

#include <cstddef>
#include <cstring>

namespace qxapo::lfx {
namespace {

// Which fixed routes a pair of channel counts (both at least 2, not equal) takes. Every route
// names only channels both frames have.
struct Routes {
    bool rear;           // d2, d3 = s2, s3
    bool surround;       // d4, d5 = s4, s5
    bool surroundToRear; // d2, d3 = s4, s5: a wide source's surround pair is a quad's rear pair
    bool back;           // d6, d7 = s6, s7
    bool fifth;          // d4 = s4: channel 4 on both sides, which no pair route reached
};

Routes RoutesFor(UINT32 in, UINT32 out) {
    const UINT32 m = in < out ? in : out;
    Routes r{};
    r.rear = m >= 6 || (m >= 4 && in == 4);
    r.surround = m >= 4 && in >= 6 && out >= 6;
    r.surroundToRear = m >= 4 && in >= 6 && out == 4;
    r.back = m == 8;
    r.fifth = in >= 5 && out >= 5 && !r.surround;
    return r;
}

// Whether every destination channel is set by a route, so that clearing first is wasted work.
bool CoversDestination(UINT32 in, UINT32 out) {
    if (out == 1 || out == 2)
        return true;
    return out == 4 && in >= 6;
}

template <UINT32 kIn>
void FrontPair(const float* __restrict s, float* __restrict d, UINT32 out, UINT32 frames) {
    for (UINT32 f = 0; f < frames; ++f) {
        d[0] = s[0];
        d[1] = s[1];
        s += kIn;
        d += out;
    }
}

void FrontPairAny(const float* __restrict s, UINT32 in, float* __restrict d, UINT32 out,
                  UINT32 frames) {
    switch (in) {
    case 2:
        return FrontPair<2>(s, d, out, frames);
    case 4:
        return FrontPair<4>(s, d, out, frames);
    case 6:
        return FrontPair<6>(s, d, out, frames);
    case 8:
        return FrontPair<8>(s, d, out, frames);
    default:
        for (UINT32 f = 0; f < frames; ++f) {
            d[0] = s[0];
            d[1] = s[1];
            s += in;
            d += out;
        }
    }
}

// Copies source channels from..from+count-1 to destination channels to..to+count-1.
void Route(const float* __restrict s, UINT32 in, UINT32 from, float* __restrict d, UINT32 out,
           UINT32 to, UINT32 count, UINT32 frames) {
    s += from;
    d += to;
    for (UINT32 f = 0; f < frames; ++f) {
        for (UINT32 c = 0; c < count; ++c)
            d[c] = s[c];
        s += in;
        d += out;
    }
}

} // namespace

QX_RT_CODE void MixChannels(const float* source, UINT32 inChannels, float* destination,
                            UINT32 outChannels, UINT32 frames) {
    const UINT32 in = inChannels;
    const UINT32 out = outChannels;
    if (frames == 0 || in == 0 || out == 0)
        return;
    const bool separate = source != destination;
    if (in == out) {
        if (separate)
            std::memcpy(destination, source, std::size_t{in} * frames * sizeof(float));
        return;
    }
    // Different counts need different buffers: mixing a buffer into itself would read what it
    // has just written.
    if (!separate)
        return;
    if (!CoversDestination(in, out))
        std::memset(destination, 0, std::size_t{out} * frames * sizeof(float));

    const float* __restrict s = source;
    float* __restrict d = destination;
    if (in == 1) {
        if (out >= 6) {
            for (UINT32 f = 0; f < frames; ++f, d += out) {
                d[0] = 0.25f * s[f];
                d[1] = 0.25f * s[f];
                d[2] = 0.5f * s[f];
            }
        } else {
            for (UINT32 f = 0; f < frames; ++f, d += out) {
                const float v = kMonoPairGain * s[f];
                d[0] = v;
                d[1] = v;
            }
        }
        return;
    }
    if (out == 1) {
        // The mean of the front pair; halving each first keeps two loud samples from
        // overflowing, and halving is exact.
        for (UINT32 f = 0; f < frames; ++f, s += in)
            d[f] = 0.5f * s[0] + 0.5f * s[1];
        return;
    }

    const Routes r = RoutesFor(in, out);
    FrontPairAny(s, in, d, out, frames);
    if (r.rear)
        Route(s, in, 2, d, out, 2, 2, frames);
    if (r.surround)
        Route(s, in, 4, d, out, 4, 2, frames);
    if (r.surroundToRear)
        Route(s, in, 4, d, out, 2, 2, frames);
    if (r.back)
        Route(s, in, 6, d, out, 6, 2, frames);
    if (r.fifth)
        Route(s, in, 4, d, out, 4, 1, frames);
}

} // namespace qxapo::lfx
