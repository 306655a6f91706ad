#include "scenario.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include <nlohmann/json.hpp>

#include "qxtools/bounded_input.h"
#include "qxtools/parameter_words.h"
#include "qxtools/text_escape.h"
#include "qxtools/tool_error.h"
#include "qxtools/units.h"

namespace qxhost {

using nlohmann::json;
using qxtool::Error;

namespace {

double seconds_of(const json& j, const std::string& where) {
    double s = -1;
    if (j.is_number())
        s = j.get<double>();
    else if (!j.is_string() || !qxtool::parse_seconds(j.get<std::string>(), &s))
        s = -1;
    if (!(s >= 0) || !std::isfinite(s))
        throw std::invalid_argument(where + " is not a time such as \"2.5s\" or \"250ms\"");
    if (s > kMaxScenarioSeconds)
        throw std::invalid_argument(where + " " + qxtool::format_number(s) +
                                    " s is beyond any render (at most " +
                                    qxtool::format_number(kMaxScenarioSeconds) + " s)");
    return s;
}

// The line each element of the top-level "events" list starts on, in order; the JSON is known
// to be well formed.
std::vector<std::size_t> event_lines(const std::string& text) {
    std::vector<std::size_t> lines;
    std::size_t line = 1;
    int depth = 0;
    bool in_string = false, escaped = false, in_events = false, want_element = false;
    std::string key, last_string;
    for (char c : text) {
        if (c == '\n')
            ++line;
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            else
                last_string.push_back(c);
            continue;
        }
        if (want_element && !std::isspace(static_cast<unsigned char>(c)) && c != ']') {
            lines.push_back(line);
            want_element = false;
        }
        switch (c) {
        case '"':
            in_string = true;
            last_string.clear();
            break;
        case ':':
            if (depth == 1)
                key = last_string;
            break;
        case '{':
        case '[':
            ++depth;
            if (c == '[' && depth == 2 && key == "events") {
                in_events = true;
                want_element = true;
            }
            break;
        case '}':
        case ']':
            if (depth == 2 && in_events)
                in_events = false;
            --depth;
            break;
        case ',':
            if (depth == 2 && in_events)
                want_element = true;
            break;
        default:
            break;
        }
    }
    return lines;
}

// A scenario is data: its qxapo-ctl words may change parameters of the endpoint being rendered
// and nothing else (qxtools/parameter_words.h).
void check_ctl_words(const std::vector<std::string>& words) {
    if (auto problem = qxtool::parameter_words_problem(words, "\"ctl\"", "the render",
                                                       qxtool::EndpointVerbs::Refused))
        throw std::invalid_argument(*problem);
}

} // namespace

std::vector<Event> parse_scenario(const std::string& text, const std::string& source) {
    json doc;
    try {
        doc = json::parse(text);
    } catch (const json::parse_error& e) {
        throw Error(source, std::string("not JSON: ") + e.what());
    }
    if (!doc.is_object() || !doc.contains("events") || !doc["events"].is_array())
        throw Error(source, "no \"events\" list");
    std::vector<Event> events;
    std::vector<std::size_t> lines = event_lines(text);
    std::size_t index = 0;
    for (const auto& j : doc["events"]) {
        std::size_t line = index < lines.size() ? lines[index] : 0;
        std::string where = (line ? "line " + std::to_string(line) + ": " : std::string()) +
                            "events[" + std::to_string(index++) + "]";
        try {
            if (!j.is_object() || !j.contains("at"))
                throw std::invalid_argument("has no \"at\"");
            Event e;
            e.where = where;
            e.at = seconds_of(j["at"], "\"at\"");
            int kinds = 0;
            if (j.contains("ctl")) {
                ++kinds;
                e.kind = Event::Kind::Ctl;
                if (!j["ctl"].is_array() || j["ctl"].empty())
                    throw std::invalid_argument("\"ctl\" is not a list of words");
                for (const auto& w : j["ctl"]) {
                    if (!w.is_string())
                        throw std::invalid_argument("\"ctl\" is not a list of words");
                    e.ctl.push_back(w.get<std::string>());
                }
                check_ctl_words(e.ctl);
                e.text = "qxapo-ctl";
                for (const auto& w : e.ctl)
                    e.text += " " + w;
            }
            if (j.contains("volume")) {
                ++kinds;
                e.kind = Event::Kind::Volume;
                if (!j["volume"].is_number() || j["volume"].get<double>() < 0 ||
                    j["volume"].get<double>() > 1)
                    throw std::invalid_argument("\"volume\" is not a number from 0 to 1");
                e.volume = j["volume"].get<double>();
                e.text = "volume " + qxtool::format_number(e.volume);
            }
            if (j.contains("add_stream")) {
                ++kinds;
                e.kind = Event::Kind::AddStream;
                if (!j["add_stream"].is_string())
                    throw std::invalid_argument("\"add_stream\" is not an input");
                e.source = j["add_stream"].get<std::string>();
                if (j.contains("channels")) {
                    if (!j["channels"].is_number_unsigned())
                        throw std::invalid_argument("\"channels\" is not a count");
                    e.channels = j["channels"].get<unsigned>();
                }
                if (j.contains("duration"))
                    e.duration = seconds_of(j["duration"], "\"duration\"");
                e.text = "add stream " + e.source;
            }
            if (j.contains("remove_stream")) {
                ++kinds;
                e.kind = Event::Kind::RemoveStream;
                if (!j["remove_stream"].is_number_unsigned() ||
                    j["remove_stream"].get<unsigned>() == 0)
                    throw std::invalid_argument("\"remove_stream\" is not a stream number");
                e.stream = j["remove_stream"].get<unsigned>();
                e.text = "remove stream " + std::to_string(e.stream);
            }
            if (j.contains("stop_gfx")) {
                ++kinds;
                e.kind = Event::Kind::StopGfx;
                e.text = "stop the GFX";
            }
            if (j.contains("speaker_config")) {
                ++kinds;
                e.kind = Event::Kind::SpeakerConfig;
                if (!j["speaker_config"].is_string())
                    throw std::invalid_argument("\"speaker_config\" is not a layout name");
                e.layout = j["speaker_config"].get<std::string>();
                if (j.contains("full_range")) {
                    if (!j["full_range"].is_string())
                        throw std::invalid_argument("\"full_range\" is not a speaker list");
                    e.full_range = j["full_range"].get<std::string>();
                }
                if (j.contains("restart")) {
                    if (!j["restart"].is_boolean())
                        throw std::invalid_argument("\"restart\" is not true or false");
                    e.restart = j["restart"].get<bool>();
                }
                e.text = "speaker config " + e.layout;
            }
            if (kinds != 1)
                throw std::invalid_argument(
                    "needs exactly one of \"ctl\", \"volume\", \"add_stream\", "
                    "\"remove_stream\", \"stop_gfx\", \"speaker_config\"");
            events.push_back(std::move(e));
        } catch (const std::invalid_argument& x) {
            throw Error(source, where + " " + x.what());
        }
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.at < b.at; });
    return events;
}

std::vector<Event> load_scenario(const std::string& path, const std::atomic<bool>* stop) {
    std::string text = qxtool::read_bounded_file(path, {}, stop);
    return parse_scenario(text, path == "-" ? "standard input" : path);
}

} // namespace qxhost
