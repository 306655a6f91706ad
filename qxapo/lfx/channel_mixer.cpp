#include "qxapo/lfx/channel_mixer.h"

#include <cstddef>
#include <cstdint>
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

// Four samples at once. The compilers' own vector type, so that every target gets what its
// processor offers (and plain scalar code where it offers nothing); each lane rounds as a
// single-precision operation would.
using Lanes = float __attribute__((vector_size(16)));

// By reference: a target without vector registers passes vectors differently by value.
inline void Load(Lanes& v, const float* p) {
    std::memcpy(&v, p, sizeof(v));
}
inline void Store(float* p, const Lanes& v) {
    std::memcpy(p, &v, sizeof(v));
}

// Two samples moved as one 8-byte unit, bits unchanged.
inline void CopyPair(float* d, const float* s) {
    std::uint64_t v;
    std::memcpy(&v, s, sizeof(v));
    std::memcpy(d, &v, sizeof(v));
}

// The layouts streams mostly have, writing every destination sample once. False when the pair
// of counts has no such path.
bool MixCommon(const float* __restrict s, UINT32 in, float* __restrict d, UINT32 out,
               UINT32 frames) {
    UINT32 f = 0;
    if (in == 1 && out == 2) {
        for (; f + 8 <= frames; f += 8) {
            Lanes g, h;
            Load(g, s + f);
            Load(h, s + f + 4);
            g *= kMonoPairGain;
            h *= kMonoPairGain;
            Store(d + 2 * f, __builtin_shufflevector(g, g, 0, 0, 1, 1));
            Store(d + 2 * f + 4, __builtin_shufflevector(g, g, 2, 2, 3, 3));
            Store(d + 2 * f + 8, __builtin_shufflevector(h, h, 0, 0, 1, 1));
            Store(d + 2 * f + 12, __builtin_shufflevector(h, h, 2, 2, 3, 3));
        }
        for (; f < frames; ++f)
            d[2 * f] = d[2 * f + 1] = kMonoPairGain * s[f];
        return true;
    }
    if (out == 2 && in >= 3) {
        const float* frame = s;
        for (; f + 4 <= frames; f += 4, frame += std::size_t{4} * in) {
            CopyPair(d + 2 * f, frame);
            CopyPair(d + 2 * f + 2, frame + in);
            CopyPair(d + 2 * f + 4, frame + 2 * in);
            CopyPair(d + 2 * f + 6, frame + 3 * in);
        }
        for (; f < frames; ++f)
            CopyPair(d + 2 * f, s + std::size_t{in} * f);
        return true;
    }
    if (in == 2 && (out == 4 || out == 6 || out == 8)) {
        const Lanes zero = {0.0f, 0.0f, 0.0f, 0.0f};
        if (out == 6) {
            float* frame = d;
            for (; f + 4 <= frames; f += 4, frame += 24) {
                Lanes a, b;
                Load(a, s + 2 * f);
                Load(b, s + 2 * f + 4);
                Store(frame, __builtin_shufflevector(a, zero, 0, 1, 4, 5));
                Store(frame + 4, __builtin_shufflevector(a, zero, 4, 5, 2, 3));
                Store(frame + 8, zero);
                Store(frame + 12, __builtin_shufflevector(b, zero, 0, 1, 4, 5));
                Store(frame + 16, __builtin_shufflevector(b, zero, 4, 5, 2, 3));
                Store(frame + 20, zero);
            }
        }
        for (; f < frames; ++f) {
            float* frame = d + std::size_t{out} * f;
            frame[0] = s[2 * f];
            frame[1] = s[2 * f + 1];
            for (UINT32 c = 2; c < out; ++c)
                frame[c] = 0.0f;
        }
        return true;
    }
    return false;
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
    if (MixCommon(source, in, destination, out, frames))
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
