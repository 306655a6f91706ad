// The meter record as the tools read it: words in little-endian order, the channel count held to
// the record's eight, and levels without a dB value (silence, negative, not finite) as null.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "qxtools/meter_record.h"

namespace {

std::array<BYTE, 80> record(std::uint32_t channels, float peak0, float rms7) {
    std::array<BYTE, 80> b{};
    const std::uint32_t head[3] = {0x01020304u, channels, 9};
    std::memcpy(b.data(), head, sizeof head);
    const float gr = -2.5f;
    std::memcpy(b.data() + 12, &gr, 4);
    std::memcpy(b.data() + 16, &peak0, 4);
    std::memcpy(b.data() + 16 + 8 * 7 + 4, &rms7, 4);
    return b;
}

TEST(MeterRecord, ReadsTheWordsAndHoldsTheChannelsToEight) {
    // Channels 12 (held to 8) in the low half of word 1, a latency of 102 frames in its high half.
    qxtool::MeterRecord r = qxtool::decode_meter_record(record(12 | 102u << 16, 0.5f, 0.125f));
    EXPECT_EQ(r.words[0], 0x01020304u);
    EXPECT_EQ(r.sequence, 0x01020304u);
    EXPECT_EQ(r.channels, 8u);
    EXPECT_EQ(r.latency_frames, 102u);
    EXPECT_EQ(r.clipped, 9u);
    EXPECT_EQ(r.gain_reduction_db, -2.5f);
    EXPECT_EQ(r.per_channel[0].peak, 0.5f);
    EXPECT_EQ(r.per_channel[7].rms, 0.125f);
    nlohmann::json j = qxtool::meter_record_json(r);
    ASSERT_EQ(j["per_channel"].size(), 8u);
    EXPECT_NEAR(j["per_channel"][7]["rms_dbfs"].get<double>(), -18.06, 0.01);
    EXPECT_EQ(qxtool::meter_words_json(r).size(), 20u);
}

TEST(MeterRecord, LevelsWithoutADecibelValueAreNull) {
    const float kNoLevel[] = {0.0f, -0.5f, std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity()};
    for (float v : kNoLevel) {
        SCOPED_TRACE(v);
        qxtool::MeterRecord r = qxtool::decode_meter_record(record(1, v, 0));
        EXPECT_FALSE(qxtool::meter_dbfs(v));
        nlohmann::json ch = qxtool::meter_record_json(r)["per_channel"][0];
        EXPECT_TRUE(ch["peak_dbfs"].is_null());
        if (!std::isfinite(v)) {
            EXPECT_TRUE(qxtool::meter_floats_json(r)[4].is_null());
        }
    }
}

} // namespace
