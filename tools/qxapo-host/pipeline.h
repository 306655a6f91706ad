// The main job: streams through their LFX, mixed, through the GFX, into a writer, driven by the
// audio service in offline or real-time pacing, with a scenario's events applied on the way.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "producers.h"

namespace qxhost {

struct RunOptions {
    std::vector<std::string> inputs;
    std::string sink; // a file path, "null", "wav:FILE" or "alsa:DEVICE"
    // When set: the output goes as WAV into this descriptor, which the caller keeps open and
    // reads afterwards ("-o -"); sink then only names it.
    int sink_fd = -1;
    bool realtime = false;
    std::string endpoint; // name, GUID or id; empty: the default endpoint
    SourceOptions source;
    double duration = 0; // 0: as long as the longest input
    std::string scenario;
    std::string sample_format;
    unsigned period_frames = 0;
    bool effects = true;
    bool keep_latency = false; // offline: leave the output lagging the input by the latency
    // Offline renders run on a private copy of the endpoint unless live (real time always is).
    bool live = false;
    // When the effects could not run as the endpoint names them, the output is written all the
    // same (else it is discarded and RunResult::bypass says why).
    bool allow_bypass = false;
    // A damaged input (a truncated file) fails the run, and nothing is kept; else a warning.
    bool strict = false;
    // What is measured beyond the frame, peak and clip counts: the loudness and range, the true
    // peak of every input and of the output, and what the picture shows.
    bool loudness = true;
    bool true_peak = true;
    bool picture = true;
    // Offline: a meter record for every tenth of a second of output, for the report and picture.
    bool meter_points = true;
};

struct PlotData {
    double rate = 48000;
    // Per bin: the input's and the output's spectra (averaged over the channels), and per
    // output channel the measured response, output against input (NaN where the input has no
    // energy).
    std::vector<double> input_power, output_power;
    std::vector<std::vector<double>> response_db;
    double bin_hz = 0;
    std::vector<double> input_level_db, output_level_db; // per 100 ms
    // The EQ the parameter store sets, as the reference engine applies it, at eq_hz: the
    // endpoint's (GFX) and the streams' (LFX); empty without a device number. expected_db is
    // what the chain should measure: both, with the mixer's gain from the first stream's
    // channel onto the first output channel (mixer_gain_db: 0.7, -3.1 dB, for mono to stereo).
    std::vector<double> eq_hz, gfx_eq_db, lfx_eq_db, expected_db;
    double mixer_gain_db = 0;
    // The limiter's gain reduction from the meters the GFX wrote, at output seconds.
    std::vector<std::pair<double, double>> gain_reduction_db;
};

struct RunResult {
    nlohmann::json report;
    PlotData plot;
    // Why the effects did not run as the endpoint names them (also the report's "bypass"); empty
    // when they did, or when the run was asked to go without them.
    std::vector<std::string> bypass;
    std::vector<std::string> warnings; // "in.wav: truncated: ..." (also the report's)
    bool output_written = true;        // false: discarded for a bypass or, strict, a warning
};

// Progress: output seconds done, seconds in all, wall seconds so far.
using Progress = std::function<void(double done, double total, double wall)>;

// Throws qxtool::Error; a failed run leaves no output file. The run stops (with an Error) soon
// after *stop becomes true, e.g. from a signal handler.
RunResult run_pipeline(const RunOptions& options, const Progress& progress,
                       const std::atomic<bool>* stop = nullptr);

} // namespace qxhost
