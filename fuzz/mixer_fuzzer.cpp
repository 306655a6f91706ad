// The LFX's channel mixer with any channel counts and frame counts: each buffer is exactly as
// large as its frames need, so any read or write beyond them is caught, and the mix of a whole
// buffer must equal the mixes of its frames one by one (nothing crosses a frame), turn finite
// samples into finite samples, and leave a buffer mixed onto itself unchanged.
//
// Input: u8 input channels, u8 output channels, u8 flags, u16 frames, then the samples (float
// bits; what the input lacks reads as zero). Channels are 1 to 16, or with flag bit 0 up to
// 4096; frames are up to 256.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "qxapo/lfx/channel_mixer.h"

namespace {

[[noreturn]] void Fail(const char* what, unsigned in, unsigned out, unsigned frames) {
    std::fprintf(stderr, "mixer %u -> %u, %u frames: %s\n", in, out, frames, what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5)
        return 0;
    const bool wide = (data[2] & 1) != 0;
    const UINT32 in = wide ? 1 + (data[0] * 16u + data[3]) % 4096 : 1 + data[0] % 16u;
    const UINT32 out = wide ? 1 + (data[1] * 16u + data[4]) % 4096 : 1 + data[1] % 16u;
    UINT32 frames = static_cast<UINT32>(data[3] | (data[4] << 8)) % 257;
    if (wide && std::size_t{frames} * (in > out ? in : out) > (1u << 20))
        frames = (1u << 20) / (in > out ? in : out);
    const std::size_t inSamples = std::size_t{frames} * in;
    const std::size_t outSamples = std::size_t{frames} * out;

    std::unique_ptr<float[]> source(new float[inSamples ? inSamples : 1]);
    bool finite = true;
    for (std::size_t i = 0; i < inSamples; ++i) {
        std::uint32_t bits = 0;
        const std::size_t at = 5 + i * 4;
        if (at < size)
            std::memcpy(&bits, data + at, size - at < 4 ? size - at : 4);
        std::memcpy(&source[i], &bits, 4);
        // Keep most inputs in the audio range, so the finiteness check has something to bite.
        if (!(data[2] & 2))
            source[i] = std::isfinite(source[i]) ? std::fmod(source[i], 4.0f) : 0.0f;
        finite = finite && std::isfinite(source[i]);
    }

    std::unique_ptr<float[]> whole(new float[outSamples ? outSamples : 1]);
    std::unique_ptr<float[]> byFrame(new float[outSamples ? outSamples : 1]);
    std::memset(whole.get(), 0xFF, outSamples * sizeof(float));
    qxapo::lfx::MixChannels(source.get(), in, whole.get(), out, frames);
    for (UINT32 f = 0; f < frames; ++f) {
        // One frame in buffers of exactly one frame.
        std::unique_ptr<float[]> one(new float[in]);
        std::unique_ptr<float[]> mixed(new float[out]);
        std::memcpy(one.get(), source.get() + std::size_t{f} * in, in * sizeof(float));
        std::memset(mixed.get(), 0xFF, out * sizeof(float));
        qxapo::lfx::MixChannels(one.get(), in, mixed.get(), out, 1);
        std::memcpy(byFrame.get() + std::size_t{f} * out, mixed.get(), out * sizeof(float));
    }
    if (std::memcmp(whole.get(), byFrame.get(), outSamples * sizeof(float)) != 0)
        Fail("the whole buffer mixes otherwise than its frames one by one", in, out, frames);
    if (finite) {
        for (std::size_t i = 0; i < outSamples; ++i)
            if (!std::isfinite(whole[i]))
                Fail("a finite input gave a non-finite output", in, out, frames);
    }
    if (in == out) {
        std::unique_ptr<float[]> copy(new float[inSamples ? inSamples : 1]);
        std::memcpy(copy.get(), source.get(), inSamples * sizeof(float));
        qxapo::lfx::MixChannels(copy.get(), in, copy.get(), out, frames);
        if (std::memcmp(copy.get(), source.get(), inSamples * sizeof(float)) != 0)
            Fail("mixing a buffer onto itself changed it", in, out, frames);
    }
    return 0;
}
