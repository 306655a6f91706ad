/*
 * Wraps one libsoxr stream behind the Resampler interface and turns the library's error strings
 * into qxtool::Error naming the input.
 */
#include "resampler.h"

#include <soxr.h>

#include "qxtools/tool_error.h"

namespace qxhost {

namespace {

class Soxr final : public Resampler {
  public:
    Soxr(const std::string& input, double from, double to, unsigned channels) : input_(input) {
        soxr_error_t err = nullptr;
        // Interleaved 32-bit floats on both sides, the layout that process() takes and gives.
        soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
        soxr_ = soxr_create(from, to, channels, &err, &io, &q, nullptr);
        if (!soxr_)
            throw qxtool::Error(input, std::string("can't resample: ") + err);
    }
    ~Soxr() override { soxr_delete(soxr_); }
    // The object owns the soxr handle; a copy would delete it a second time.
    Soxr(const Soxr&) = delete;
    Soxr& operator=(const Soxr&) = delete;

    void process(const float* in, std::size_t in_frames, std::size_t* used, float* out,
                 std::size_t out_frames, std::size_t* made) override {
        // A null `in` goes straight to soxr, which takes it as the end of the input and drains its
        // delay.
        soxr_error_t err = soxr_process(soxr_, in, in_frames, used, out, out_frames, made);
        if (err)
            throw qxtool::Error(input_, std::string("can't resample: ") + err);
    }

  private:
    std::string input_;
    soxr_t soxr_ = nullptr;
};

} // namespace

std::unique_ptr<Resampler> make_resampler(const std::string& input, double from, double to,
                                          unsigned channels) {
    return std::make_unique<Soxr>(input, from, to, channels);
}

} // namespace qxhost
