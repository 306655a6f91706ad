#include "serve/meter_stream.h"

#include <nlohmann/json.hpp>

#include "qxtools/meter_record.h"
#include "qxtools/param_store.h"
#include "serve/state_reader.h"

namespace qxtool::panel {

using nlohmann::json;

std::string MeterEvents::next(std::int32_t device, std::chrono::steady_clock::time_point now) {
    json e{{"n", count_++}};
    json peak = json::array(), rms = json::array();
    bool fresh = false;
    if (auto bytes = store::meters(device)) {
        MeterRecord m = decode_meter_record(*bytes);
        // The first reading only sets the mark: a record is fresh once it is seen to move.
        if (last_sequence_ && *last_sequence_ != m.sequence)
            moved_ = now;
        fresh = last_sequence_ && now - moved_ < kFreshFor;
        if (!last_sequence_)
            moved_ = now - kFreshFor;
        last_sequence_ = m.sequence;
        for (std::uint32_t c = 0; c < m.channels && c < kMeterChannels; ++c) {
            auto p = meter_dbfs(m.per_channel[c].peak), r = meter_dbfs(m.per_channel[c].rms);
            peak.push_back(p ? json(*p) : json(nullptr));
            rms.push_back(r ? json(*r) : json(nullptr));
        }
        e["seq"] = m.sequence;
        e["gr"] = m.gain_reduction_db;
        e["clipped"] = m.clipped;
    } else {
        e["seq"] = nullptr;
        e["gr"] = nullptr;
    }
    e["fresh"] = fresh;
    e["peak"] = peak;
    e["rms"] = rms;
    e["paramTime"] = param_time_json(device);
    return "data: " + e.dump(-1, ' ', false, json::error_handler_t::replace) + "\n\n";
}

} // namespace qxtool::panel
