#include "report_text.h"

#include <cstdio>
#include <sstream>

#include "qxtools/text_escape.h"

namespace qxhost {

namespace {
std::string num(const nlohmann::json& v, const char* unit, int decimals = 1) {
    if (v.is_null())
        return "-";
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*f%s", decimals, v.get<double>(), unit);
    return buf;
}

// The loudness figures only when they were measured (a report, --json or --loudness).
std::string signal_line(const nlohmann::json& s) {
    std::ostringstream o;
    o << num(s["duration"], " s", 2) << ", " << s["channels"].get<unsigned>() << " ch, "
      << s["rate"].get<unsigned>() << " Hz, ";
    if (s.contains("integrated_lufs"))
        o << num(s["integrated_lufs"], " LUFS") << ", LRA " << num(s["loudness_range_lu"], " LU")
          << ", ";
    if (s.contains("true_peak_dbtp"))
        o << "true peak " << num(s["true_peak_dbtp"], " dBTP") << ", ";
    else
        o << "peak " << num(s["sample_peak_dbfs"], " dBFS") << ", ";
    o << "clipped " << s["clipped_samples"].get<std::uint64_t>();
    return o.str();
}

std::string effect_state(const nlohmann::json& e, bool active, const std::string& error) {
    if (e["clsid"].is_null())
        return "none";
    if (active)
        return "active";
    return "not active" + (error.empty() ? std::string() : " (" + error + ")");
}
} // namespace

std::string summary_text(const nlohmann::json& r) {
    std::ostringstream o;
    const auto& ep = r["endpoint"];
    o << "endpoint  " << qxtool::escape_control(ep["name"].get<std::string>()) << " ("
      << ep["layout"].get<std::string>() << ", " << ep["rate"].get<unsigned>() << " Hz), "
      << r["pacing"].get<std::string>() << "\n";
    for (const auto& in : r["inputs"])
        o << "input " << in["stream"].get<unsigned>() << "   "
          << qxtool::escape_control(in["name"].get<std::string>()) << ": " << signal_line(in)
          << "\n";
    o << "output    " << qxtool::escape_control(r["output"]["sink"].get<std::string>())
      << (r["output"].value("written", true) ? "" : " (not written)") << ": "
      << signal_line(r["output"]) << "\n";
    o << "GFX       "
      << effect_state(r["gfx"], r["gfx"]["active"].get<bool>(),
                      r["gfx"]["error"].get<std::string>())
      << (r["gfx"].value("engine", nlohmann::json(nullptr)) == false ? ", without its engine" : "")
      << "\n";
    for (const auto& l : r["lfx"]["streams"])
        o << "LFX " << l["stream"].get<unsigned>() << "     "
          << effect_state(r["lfx"], l["active"].get<bool>(), l["error"].get<std::string>()) << "\n";
    const auto& p = r["periods"];
    o << "speed     " << num(r["realtime_factor"], "x real time") << "; per period "
      << num(p["mean_ms"], " ms", 3) << " mean, " << num(p["p99_ms"], " ms", 3) << " p99, "
      << num(p["max_ms"], " ms", 3) << " max of " << num(p["period_ms"], " ms", 1) << "\n";
    o << "lost      " << r["underruns"].get<std::uint64_t>() << " underruns, "
      << r["overruns"].get<std::uint64_t>() << " overruns, "
      << r["dropped_frames"].get<std::uint64_t>() << " frames dropped; silent "
      << r["silent_periods"]["count"].get<std::uint64_t>() << " of "
      << r["silent_periods"]["of"].get<std::uint64_t>() << " periods (longest "
      << num(r["silent_periods"]["longest_seconds"], " s", 2) << ")\n";
    o << "checker   "
      << (r["realtime_checker"].empty()
              ? std::string("silent")
              : std::to_string(r["realtime_checker"].size()) + " calls recorded")
      << "\n";
    if (r.contains("latency")) {
        const auto& l = r["latency"];
        const auto frames = l["frames"].get<std::uint32_t>();
        o << "latency   " << frames << " frames";
        if (frames != 0)
            o << (l["aligned"].get<bool>() ? ", taken out of the output" : ", left in the output");
        o << "\n";
    }
    for (const auto& b : r.value("bypass", nlohmann::json::array()))
        o << "bypassed  " << qxtool::escape_control(b.get<std::string>()) << "\n";
    if (!r["events"].empty())
        o << "events    " << r["events"].size() << " applied\n";
    return o.str();
}

} // namespace qxhost
