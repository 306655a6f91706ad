// A file's frames brought to the endpoint's rate, on the feeding side. The Linux build resamples
// with libsoxr; the Windows build has no resampler (Debian has no Windows build of the library),
// and refuses an input whose rate is not the endpoint's.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace qxhost {

class Resampler {
  public:
    virtual ~Resampler() = default;
    // Takes up to in_frames interleaved frames from `in` (nullptr with 0 frames: the input has
    // ended, and what is held back comes out) and writes up to out_frames into `out`. Throws
    // qxtool::Error naming the input.
    virtual void process(const float* in, std::size_t in_frames, std::size_t* used, float* out,
                         std::size_t out_frames, std::size_t* made) = 0;
};

// Throws qxtool::Error naming `input` when it can't be made.
std::unique_ptr<Resampler> make_resampler(const std::string& input, double from, double to,
                                          unsigned channels);

} // namespace qxhost
