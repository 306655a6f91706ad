#include "ctl_render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iomanip>

#include "presets.h"
#include "qxtools/meter_record.h"
#include "qxtools/units.h"

namespace qxtool {

using nlohmann::json;

std::string hex32(DWORD v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(v));
    return buf;
}

json block_json(const store::Block& b) {
    json j{{"id", b.id}, {"enabled", b.enabled()}};
    j["switch"] = b.switch_value ? json(*b.switch_value) : json(nullptr);
    if (b.data) {
        j["bytes"] = b.data->size();
        j["data"] = to_hex(*b.data);
        json words = json::array(), floats = json::array();
        for (std::uint32_t w : store::bytes_to_words(*b.data)) {
            words.push_back(w);
            float f;
            std::memcpy(&f, &w, 4);
            floats.push_back(std::isfinite(f) ? json(f) : json(nullptr));
        }
        j["words"] = words;
        j["floats"] = floats;
    } else {
        j["data"] = nullptr;
    }
    return j;
}

void print_block(std::ostream& out, const store::Block& b) {
    out << "block " << b.id << ": " << (b.switch_value ? (b.enabled() ? "on " : "off") : "-  ")
        << "  switch " << (b.switch_value ? hex32(*b.switch_value) : std::string("none"));
    if (!b.data) {
        out << "  no data\n";
        return;
    }
    out << "  " << b.data->size() << " bytes\n";
    auto words = store::bytes_to_words(*b.data);
    for (std::size_t i = 0; i < words.size(); ++i) {
        float f;
        std::memcpy(&f, &words[i], 4);
        out << "  [" << std::setw(2) << i << "] " << hex32(words[i]) << "  " << format_number(f)
            << "\n";
    }
}

json meters_json(const MeterBytes& m) {
    MeterRecord r = decode_meter_record(m);
    return {{"words", meter_words_json(r)},
            {"floats", meter_floats_json(r)},
            {"reference_engine", meter_record_json(r)}};
}

void draw_meters(std::ostream& out, const std::optional<MeterBytes>& m,
                 std::optional<double> old_for) {
    if (!m) {
        out << "no meters yet (they appear while audio flows through the GFX)\n";
        return;
    }
    MeterRecord r = decode_meter_record(*m);
    out << "read " << r.sequence << ", clipped " << r.clipped << ", limiter "
        << format_number(std::round(static_cast<double>(r.gain_reduction_db) * 10) / 10) << " dB";
    if (old_for)
        out << "  OLD: no new reading for " << format_number(std::floor(*old_for * 10) / 10)
            << " s (is audio playing?)";
    out << "\n";
    // A level as a bar of 30 from -60 to 0 dBFS.
    auto bar = [](float linear) {
        auto db = meter_dbfs(linear);
        double clamped = db ? std::clamp(static_cast<double>(*db), -60.0, 0.0) : -60.0;
        return static_cast<std::size_t>(std::lround((clamped + 60) / 60 * 30));
    };
    for (std::size_t c = 0; c < r.channels; ++c) {
        const auto& ch = r.per_channel[c];
        std::size_t rms = bar(ch.rms), peak = bar(ch.peak);
        // An old reading is drawn faint: dots, not bars.
        std::string line(30, ' ');
        for (std::size_t i = 0; i < rms; ++i)
            line[i] = old_for ? '.' : '#';
        if (peak > 0)
            line[peak - 1] = '|';
        char db[32];
        std::snprintf(db, sizeof db, "%6.1f dBFS",
                      static_cast<double>(meter_dbfs(ch.peak).value_or(-120.0f)));
        out << "ch" << c << "  [" << line << "] " << db << "\n";
    }
}

} // namespace qxtool
