/*
 * Decodes the fixed-size meter record that the engine lays out into a MeterRecord, and renders
 * that as JSON. decode_meter_record keeps the raw words beside the named fields, so the same
 * record can be shown as plain words, as floats or by meaning. Positions come from the engine's
 * own layout constants, not from numbers repeated here.
 */
#include "qxtools/meter_record.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engines/riruv/block_layout.h"

namespace qxtool {

namespace {

// Where the record keeps what, in words, from the engine's description of it.
namespace meter = riruv::meter;
// Stops the build if the engine's record size or channel limit drifts from what the tools assume.
static_assert(store::kMeterBytes == meter::kBytes);
static_assert(kMeterChannels == riruv::kMaxChannels);
// The layout gives byte offsets; dividing by 4 turns them into indices into words.
constexpr std::size_t kSequenceWord = meter::kSequence / 4, kChannelsWord = meter::kChannels / 4,
                      kClippedWord = meter::kClipped / 4,
                      kGainReductionWord = meter::kGainReduction / 4;

float as_float(std::uint32_t w) {
    float f;
    std::memcpy(&f, &w, sizeof f);
    return f;
}

nlohmann::json level_json(float v) {
    auto db = meter_dbfs(v);
    return db ? nlohmann::json(*db) : nlohmann::json(nullptr);
}

} // namespace

MeterRecord decode_meter_record(const std::array<BYTE, store::kMeterBytes>& bytes) {
    MeterRecord r;
    for (std::size_t i = 0; i < kMeterWords; ++i) {
        const BYTE* b = bytes.data() + 4 * i;
        // Builds each word lowest byte first whatever the host's byte order: 01 02 00 00 gives
        // 0x0201 = 513.
        r.words[i] = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
                     (static_cast<std::uint32_t>(b[2]) << 16) |
                     (static_cast<std::uint32_t>(b[3]) << 24);
    }
    r.sequence = r.words[kSequenceWord];
    // Channels and latency share one word, as its low and high halves: 0x00800002 means 2 channels
    // and 128 frames. The channel count is capped because meter_record_json uses it to index
    // per_channel.
    static_assert(meter::kChannels % 4 == 0 && meter::kLatency == meter::kChannels + 2);
    r.channels = std::min<std::uint32_t>(r.words[kChannelsWord] & 0xFFFFu, kMeterChannels);
    r.latency_frames = r.words[kChannelsWord] >> 16;
    r.clipped = r.words[kClippedWord];
    r.gain_reduction_db = as_float(r.words[kGainReductionWord]);
    for (std::size_t c = 0; c < kMeterChannels; ++c) {
        r.per_channel[c] = {as_float(r.words[meter::Peak(c) / 4]),
                            as_float(r.words[meter::Rms(c) / 4])};
    }
    return r;
}

// Full scale 1.0 gives 0 dB and 0.5 about -6.02. Zero, negative, infinite and NaN levels have no
// usable value and give nullopt, which level_json writes as null.
std::optional<float> meter_dbfs(float linear) {
    if (linear > 0 && std::isfinite(linear))
        return 20 * std::log10(linear);
    return std::nullopt;
}

nlohmann::json meter_words_json(const MeterRecord& m) {
    nlohmann::json words = nlohmann::json::array();
    for (std::uint32_t w : m.words)
        words.push_back(w);
    return words;
}

nlohmann::json meter_floats_json(const MeterRecord& m) {
    nlohmann::json floats = nlohmann::json::array();
    for (std::uint32_t w : m.words) {
        float f = as_float(w);
        // JSON has no form for NaN or infinity, so such words become null and the array keeps its
        // positions.
        floats.push_back(std::isfinite(f) ? nlohmann::json(f) : nlohmann::json(nullptr));
    }
    return floats;
}

nlohmann::json meter_record_json(const MeterRecord& m) {
    nlohmann::json per = nlohmann::json::array();
    for (std::uint32_t c = 0; c < m.channels; ++c) {
        const auto& ch = m.per_channel[c];
        per.push_back({{"peak", ch.peak},
                       {"peak_dbfs", level_json(ch.peak)},
                       {"rms", ch.rms},
                       {"rms_dbfs", level_json(ch.rms)}});
    }
    return {{"sequence", m.sequence},
            {"channels", m.channels},
            {"latency_frames", m.latency_frames},
            {"clipped", m.clipped},
            {"gain_reduction_db", m.gain_reduction_db},
            {"per_channel", per}};
}

} // namespace qxtool
