// Compares two WAV files sample by sample, read by the host's codec: the same channels, rate and
// length, and every sample within a tolerance. Prints the largest difference and where it is.
// Usage: qxhost_wav_compare A.wav B.wav TOLERANCE; exits 0 when they agree, 1 when not, 2 when a
// file can't be read.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "qxtools/tool_error.h"
#include "wav_codec.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: qxhost_wav_compare A.wav B.wav TOLERANCE\n");
        return 2;
    }
    try {
        qxhost::wav::Reader a(argv[1]), b(argv[2]);
        const double tolerance = std::strtod(argv[3], nullptr);
        const auto& la = a.layout();
        const auto& lb = b.layout();
        if (la.channels != lb.channels || la.rate != lb.rate || la.frames != lb.frames) {
            std::printf(
                "differ in shape: %u ch %u Hz %llu frames against %u ch %u Hz %llu frames\n",
                la.channels, la.rate, static_cast<unsigned long long>(la.frames), lb.channels,
                lb.rate, static_cast<unsigned long long>(lb.frames));
            return 1;
        }
        constexpr std::size_t kChunk = 4096;
        std::vector<float> x(kChunk * la.channels), y(kChunk * la.channels);
        double most = 0;
        unsigned long long at = 0, frame = 0, over = 0;
        for (;;) {
            const std::size_t n = a.read(x.data(), kChunk);
            if (b.read(y.data(), kChunk) != n)
                throw qxtool::Error(argv[2], "ended before the other");
            if (n == 0)
                break;
            for (std::size_t i = 0; i < n * la.channels; ++i) {
                const double d = std::fabs(static_cast<double>(x[i]) - y[i]);
                over += d > tolerance;
                if (d > most) {
                    most = d;
                    at = frame + i / la.channels;
                }
            }
            frame += n;
        }
        std::printf("%llu frames, largest difference %.3g at frame %llu, %llu samples beyond %g\n",
                    frame, most, at, over, tolerance);
        return over ? 1 : 0;
    } catch (const qxtool::Error& e) {
        std::fprintf(stderr, "qxhost_wav_compare: %s\n", e.what());
        return 2;
    }
}
