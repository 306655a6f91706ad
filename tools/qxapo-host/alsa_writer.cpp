/*
 * Plays interleaved float frames on an ALSA playback device. The constructor opens the device and
 * fixes its format, write hands frames over until all are taken, and finish waits for the buffered
 * ones to play. Failures to open, configure or write leave as an Error naming the device.
 */
#include "alsa_writer.h"

#include <alsa/asoundlib.h>

#include "qxtools/tool_error.h"

namespace qxhost {

using qxtool::Error;

namespace {

// ALSA prints its own diagnostics on standard error; ours is the one line.
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

class AlsaWriter final : public Writer {
  public:
    AlsaWriter(const std::string& device, unsigned channels, unsigned rate)
        : device_(device), channels_(channels) {
        // The handler is global to the library, and is set before the open so that a failed open
        // prints nothing.
        snd_lib_error_set_handler(quiet_alsa);
        int e = snd_pcm_open(&pcm_, device.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
        if (e < 0)
            throw Error("ALSA device " + device, snd_strerror(e));
        // The 1 lets ALSA resample when the device lacks the rate; 100000 is the latency in
        // microseconds, 4800 frames at 48 kHz.
        e = snd_pcm_set_params(pcm_, SND_PCM_FORMAT_FLOAT_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                               channels, rate, 1, 100000);
        if (e < 0) {
            // A constructor that throws gets no destructor call, so the handle is closed here.
            snd_pcm_close(pcm_);
            pcm_ = nullptr;
            throw Error("ALSA device " + device,
                        "can't take " + std::to_string(channels) + " channels of float at " +
                            std::to_string(rate) + " Hz (" + snd_strerror(e) + ")");
        }
    }
    ~AlsaWriter() override {
        if (pcm_)
            snd_pcm_close(pcm_);
    }
    void write(const float* frames, std::size_t count) override {
        while (count > 0) {
            snd_pcm_sframes_t n = snd_pcm_writei(pcm_, frames, count);
            // An underrun, a suspend or a signal: after recovery the same frames are tried again,
            // as neither frames nor count has moved.
            if (n == -EPIPE || n == -ESTRPIPE || n == -EINTR) {
                ++xruns_;
                if (snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0)
                    throw Error("ALSA device " + device_, snd_strerror(static_cast<int>(n)));
                continue;
            }
            if (n < 0)
                throw Error("ALSA device " + device_, snd_strerror(static_cast<int>(n)));
            // ALSA may take fewer frames than offered, and counts frames, not samples: 256 frames
            // of 2 channels move the pointer by 512 floats.
            frames += static_cast<std::size_t>(n) * channels_;
            count -= static_cast<std::size_t>(n);
        }
    }
    void finish() override { snd_pcm_drain(pcm_); }
    std::string describe() const override { return "alsa:" + device_; }

  private:
    std::string device_;
    unsigned channels_;
    snd_pcm_t* pcm_ = nullptr;
    unsigned xruns_ = 0;
};

} // namespace

std::unique_ptr<Writer> make_alsa_writer(const std::string& device, unsigned channels,
                                         unsigned rate) {
    return std::make_unique<AlsaWriter>(device, channels, rate);
}

} // namespace qxhost
