// Where a stream's audio comes from, on the feeding side (never the real-time thread): a file
// or a built-in signal, resampled to the endpoint's rate, with the input's own loudness taken
// on the way.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "async_analysis.h"

namespace qxhost {

class Producer {
  public:
    virtual ~Producer() = default;
    virtual unsigned channels() const = 0;
    // Fills up to frames interleaved frames at the endpoint's rate; fewer means the end.
    virtual std::size_t produce(float* out, std::size_t frames) = 0;
    // What the input was before resampling (measured on a thread of its own; finish() it
    // before reading).
    virtual AsyncAnalysis& input_analysis() = 0;
    virtual std::string name() const = 0;
    virtual double input_rate() const = 0;
    // Frames at the endpoint's rate, when known up front (0: unknown).
    virtual std::uint64_t expected_frames() const = 0;
    // What is wrong with the input though it plays (a truncated file); empty when nothing.
    virtual std::string damage() const { return {}; }
};

struct SourceOptions {
    double duration = 5.0; // built-in signals, seconds
    unsigned channels = 2; // built-in signals
    Measures measures;     // what is measured of each input as read
};

// "sine:FREQ", "sweep:F1-F2", "noise", "silence" or a file path; throws qxtool::Error.
std::unique_ptr<Producer> open_input(const std::string& input, double endpoint_rate,
                                     const SourceOptions& options);
// Whether input names a built-in signal rather than a file.
bool is_builtin(const std::string& input);

} // namespace qxhost
