#include "ctl_render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iomanip>

#include "presets.h"
#include "qxtools/reference_engine.h"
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

namespace {

json raw_meters_json(const MeterBytes& m) {
    json words = json::array(), floats = json::array();
    for (std::size_t i = 0; i < m.size(); i += 4) {
        std::uint32_t w = m[i] | (m[i + 1] << 8) | (m[i + 2] << 16) |
                          (static_cast<std::uint32_t>(m[i + 3]) << 24);
        float f;
        std::memcpy(&f, &w, 4);
        words.push_back(w);
        floats.push_back(std::isfinite(f) ? json(f) : json(nullptr));
    }
    return {{"words", words}, {"floats", floats}};
}

} // namespace

json meters_json(const MeterBytes& m) {
    json r = raw_meters_json(m);
    r["reference_engine"] = reference::decode_meters(m);
    return r;
}

void draw_meters(std::ostream& out, const std::optional<MeterBytes>& m) {
    if (!m) {
        out << "no meters yet (they appear while audio flows through the GFX)\n";
        return;
    }
    json d = reference::decode_meters(*m);
    out << "read " << d["sequence"].get<std::uint32_t>() << ", clipped "
        << d["clipped"].get<std::uint32_t>() << ", limiter "
        << format_number(std::round(d["gain_reduction_db"].get<double>() * 10) / 10) << " dB\n";
    for (std::uint32_t c = 0; c < riruv::kMaxChannels; ++c) {
        std::string label = "ch" + std::to_string(c);
        if (c >= d["per_channel"].size()) {
            out << label << "  " << std::string(48, ' ') << "\n";
            continue;
        }
        const json& ch = d["per_channel"][c];
        auto bar = [](const json& v) {
            double db = v.is_null() ? -60.0 : std::clamp(v.get<double>(), -60.0, 0.0);
            return static_cast<std::size_t>(std::lround((db + 60) / 60 * 30));
        };
        std::size_t rms = bar(ch["rms_dbfs"]), peak = bar(ch["peak_dbfs"]);
        std::string line(30, ' ');
        for (std::size_t i = 0; i < rms; ++i)
            line[i] = '#';
        if (peak > 0)
            line[peak - 1] = '|';
        char db[32];
        std::snprintf(db, sizeof db, "%6.1f dBFS",
                      ch["peak_dbfs"].is_null() ? -120.0 : ch["peak_dbfs"].get<double>());
        out << label << "  [" << line << "] " << db << "\n";
    }
}

} // namespace qxtool
