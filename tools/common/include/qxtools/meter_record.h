// The meter record the GFX writes back to the parameter store (80 bytes, docs/engine-blocks.md),
// decoded in one place for every tool that shows or reports it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "qxtools/param_store.h"

namespace qxtool {

inline constexpr std::size_t kMeterWords = store::kMeterBytes / 4;
inline constexpr std::size_t kMeterChannels = 8;

struct MeterRecord {
    std::array<std::uint32_t, kMeterWords> words{}; // the record as little-endian words
    std::uint32_t sequence = 0;                     // counts the records the GFX wrote
    std::uint32_t channels = 0;                     // at most kMeterChannels
    std::uint32_t latency_frames = 0;               // how far the output lags the input
    std::uint32_t clipped = 0;                      // samples clipped
    float gain_reduction_db = 0;                    // the limiter's
    struct Channel {
        float peak = 0, rms = 0; // linear, full scale 1
    };
    std::array<Channel, kMeterChannels> per_channel{}; // the first `channels` hold values
};

MeterRecord decode_meter_record(const std::array<BYTE, store::kMeterBytes>& bytes);

// A linear level in dBFS; nothing for 0, a negative or a value that is not finite.
std::optional<float> meter_dbfs(float linear);

// The words as numbers, and as floats (null where not finite).
nlohmann::json meter_words_json(const MeterRecord& m);
nlohmann::json meter_floats_json(const MeterRecord& m);
// The decoded record: sequence, channels, clipped, gain_reduction_db and per_channel peak and
// RMS, linear and in dBFS (null without a level).
nlohmann::json meter_record_json(const MeterRecord& m);

} // namespace qxtool
