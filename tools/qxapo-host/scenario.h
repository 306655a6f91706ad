// A scenario: timed events at positions in the output.
//   {"events": [
//     {"at": "1s",   "ctl": ["block", "set", "3", "--on", "--floats", "0.5", "--commit"]},
//     {"at": "2.5s", "volume": 0.5},
//     {"at": "3s",   "add_stream": "sine:440", "channels": 1, "duration": "2s"},
//     {"at": "4s",   "remove_stream": 1},
//     {"at": "5s",   "stop_gfx": true},
//     {"at": "6s",   "speaker_config": "5.1", "full_range": "FL,FR", "restart": true}]}
// "ctl" runs a qxapo-ctl command line on the endpoint being rendered, limited to the verbs that
// change its parameters; streams are numbered from 1 in the order they were added (the command
// line's inputs first).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace qxhost {

struct Event {
    enum class Kind { Ctl, Volume, AddStream, RemoveStream, StopGfx, SpeakerConfig };
    Kind kind = Kind::Ctl;
    double at = 0;                // seconds into the output
    std::vector<std::string> ctl; // Ctl
    double volume = 1;            // Volume
    std::string source;           // AddStream
    unsigned channels = 0;        // AddStream: 0 = the command line's --channels
    double duration = 0;          // AddStream: 0 = the command line's --duration
    unsigned stream = 0;          // RemoveStream
    std::string layout;           // SpeakerConfig
    std::string full_range;       // SpeakerConfig (may be empty)
    bool restart = true;          // SpeakerConfig: restart the endpoint to apply it
    std::string text;             // how the report names it
    std::string where;            // "line 3: events[1]", for errors
};

// No event lies beyond this (116 days): later ones are refused before any arithmetic.
inline constexpr double kMaxScenarioSeconds = 1e7;

// Events in the order of their positions (stable for equal ones); throws qxtool::Error naming
// the file, the event and its line.
std::vector<Event> parse_scenario(const std::string& json_text, const std::string& source);
// The file ("-": standard input) read within the limits of qxtools/bounded_input.h.
std::vector<Event> load_scenario(const std::string& path, const std::atomic<bool>* stop = nullptr);

} // namespace qxhost
