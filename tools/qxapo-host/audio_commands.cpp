/*
 * Turns the parsed command line of render and play into one RunOptions, hands it to
 * run_pipeline(), and turns the RunResult into files, text and an exit status. The options write
 * straight into members, and run() completes ro_ from them after the parse. run_audio() then
 * decides which stream carries audio and which the summary, and run_audio_into() makes the last
 * checks, runs the pipeline and reports. Refusals and failed runs leave as qxtool::Error. The one
 * state outside the object is the flag that the signal handlers set.
 */
#include "audio_commands.h"

#include <unistd.h>

#include <atomic>
#include <csignal>

#include "file_identity.h"
#include "host_platform.h"
#include "plot.h"
#include "progress.h"
#include "qxtools/atomic_file.h"
#include "qxtools/text_escape.h"
#include "qxtools/tool_error.h"
#include "qxtools/units.h"
#include "report_text.h"
#include "stdout_output.h"

namespace qxhost {

namespace {

// At namespace scope because a signal handler is a plain function pointer: its lambda can capture
// nothing and reaches only static state. run_pipeline() gets the address.
std::atomic<bool> interrupted{false};

using qxtool::Error;

// What a build without a part says of the options that need it.
constexpr const char* kNotHere = "not in the Windows build: ";

// Refuses, naming the option, what this build can't do, before anything runs.
void refuse_missing_parts(const RunOptions& ro, bool loudness, const std::string& plot_file) {
    // Reads ro.sink and ro.realtime, so run() has to fill both in before calling this.
    if (!kParts.picture && !plot_file.empty())
        throw Error("--plot",
                    std::string(kNotHere) +
                        "the picture needs cairo and fftw, which it is built without",
                    qxtool::kExitUsage);
    // Only the explicit flag is refused. With --json or --report alone such a build goes on, and
    // run() leaves the loudness out of what is measured.
    if (!kParts.loudness && loudness)
        throw Error("--loudness",
                    std::string(kNotHere) + "loudness needs libebur128, which it is built without",
                    qxtool::kExitUsage);
    if (!kParts.stdout_audio && !ro.realtime && ro.sink == "-")
        throw Error("-o -", std::string(kNotHere) + "name an output file", qxtool::kExitUsage);
    // Without a private copy a scenario's changes would stay on the endpoint the user listens to.
    if (!kParts.private_copies && !ro.realtime && !ro.scenario.empty() && !ro.live)
        throw Error("--scenario",
                    "the Windows build renders on the endpoint itself, where a "
                    "scenario's changes stay: add --live to accept",
                    qxtool::kExitUsage);
}

} // namespace

// CLI11 keeps references to the bound members, so this object must stay where it is until the
// application has parsed. Both subcommands bind the same members through common(), which is why
// run() has to ask which of them was given.
AudioCommands::AudioCommands(CLI::App& app) : sink_(kParts.alsa ? "alsa:default" : "null") {
    auto common = [&](CLI::App* c) {
        c->add_option("INPUT", ro_.inputs,
                      kParts.resampling
                          ? "files, or sine:FREQ, sweep:F1-F2, noise, silence"
                          : "WAV files at the endpoint's rate (no resampling in the Windows "
                            "build), or sine:FREQ, sweep:F1-F2, noise, silence")
            ->required();
        c->add_option("-e,--endpoint", ro_.endpoint, "name, GUID or id (default: the default)");
        // Kept as text, since CLI11 would not read "1:30" as a number; run() parses it and refuses
        // what is no length.
        c->add_option("--duration", duration_text_,
                      "length of built-in signals, and of the output (e.g. 5s, 1:30)");
        c->add_option("--channels", ro_.source.channels,
                      "channels of built-in signals (default 2)");
        c->add_option("--scenario", ro_.scenario, "timed events (JSON)");
        c->add_option("--report", report_file_,
                      "write the full report (JSON); - for standard output");
        c->add_option("--plot", plot_file_,
                      kParts.picture ? "write the picture (.png, .svg or .pdf)"
                                     : "not in the Windows build (no cairo or fftw): refused");
        c->add_option("--period", ro_.period_frames, "frames per period (default: 10 ms)");
        c->add_flag("--no-effects", no_effects_, "play without the endpoint's effects");
        c->add_flag("--allow-gaps", allow_gaps_,
                    "render: exit 0 even when audio was lost (underruns, overruns, dropped "
                    "frames)");
        c->add_flag("--strict", ro_.strict,
                    "fail on a damaged input (a truncated file) instead of a warning");
        c->add_flag("--allow-bypass", ro_.allow_bypass,
                    "go on when the effects can't run (not registered, no engine, turned "
                    "off), and keep the output");
        c->add_flag("--loudness", loudness_,
                    kParts.loudness ? "measure loudness and true peak for the summary too (the "
                                      "report and --json always have them)"
                                    : "not in the Windows build (no libebur128): refused; the "
                                      "report and --json have the true peak");
    };
    render_ = app.add_subcommand("render", "offline, as fast as the machine goes, into a file");
    common(render_);
    render_
        ->add_option("-o,--output", output_,
                     kParts.stdout_audio ? "the output file (.wav, .flac, .ogg, .aiff); - for "
                                           "standard output (WAV, once the render has succeeded)"
                                         : "the output file (.wav: the Windows build writes WAV "
                                           "only)")
        ->required();
    render_->add_option("--sample-format", ro_.sample_format, "f32, s16, s24 or s32");
    render_->add_flag("--keep-latency", ro_.keep_latency,
                      "keep the effects' latency (default: the output is aligned to the input)");
    render_->add_flag("--live", ro_.live,
                      kParts.private_copies
                          ? "render on the endpoint itself, not on a private copy (a scenario's "
                            "changes stay; parallel renders share its parameters)"
                          : "accept a scenario's changes staying on the endpoint (the Windows "
                            "build always renders on the endpoint itself)");
    play_ = app.add_subcommand("play", "in real time, into a sink");
    common(play_);
    play_->add_option("--sink", sink_,
                      kParts.alsa ? "null, wav:FILE or alsa:DEVICE (default alsa:default)"
                                  : "null or wav:FILE (default null; no ALSA in the Windows "
                                    "build)");
}

bool AudioCommands::parsed() const {
    return render_->parsed() || play_->parsed();
}

// Call it only when parsed() is true: with neither command given, ro_ would describe an offline
// render into the text of sink_.
int AudioCommands::run(bool json_out, bool quiet, std::ostream& out, std::ostream& err) {
    json_out_ = json_out;
    quiet_ = quiet;
    ro_.realtime = play_->parsed();
    ro_.sink = render_->parsed() ? output_ : sink_;
    ro_.effects = !no_effects_;
    refuse_missing_parts(ro_, loudness_, plot_file_);
    // Only what the summary and the asked-for files show is measured.
    ro_.loudness = kParts.loudness && (loudness_ || json_out_ || !report_file_.empty());
    // Not tied to kParts.loudness, unlike the line above: a build without libebur128 still reports
    // the true peak.
    ro_.true_peak = loudness_ || json_out_ || !report_file_.empty();
    ro_.picture = !plot_file_.empty();
    // The picture draws the meter records at ten points a second of audio; the report keeps
    // the records the GFX writes at its own pace, so that a render with a report only keeps its
    // speed.
    ro_.meter_points = ro_.picture;
    // Without private copies every render is on the endpoint itself.
    if (!kParts.private_copies)
        ro_.live = true;
    // One length serves two fields: how long a built-in signal lasts and how long the output is.
    // Without --duration both keep their defaults. A length that parses but is zero or negative is
    // refused as well.
    if (!duration_text_.empty()) {
        double d = 0;
        if (!qxtool::parse_seconds(duration_text_, &d) || d <= 0)
            throw Error("--duration " + duration_text_,
                        "not a length of time (e.g. 5s, 250ms, 1:30)", qxtool::kExitUsage);
        ro_.source.duration = d;
        ro_.duration = d;
    }
    return run_audio(ro_, out, err);
}

// "-o -": the render into a temporary, copied to standard output once it has succeeded; the
// summary goes to standard error then, since standard output carries the audio.
int AudioCommands::run_audio(RunOptions ro, std::ostream& out, std::ostream& err) {
    // play always goes this way, and so does a render into a named file: report and summary both
    // go to standard output.
    if (ro.realtime || ro.sink != "-")
        return run_audio_into(ro, out, err, out);
    // Checked before the temporary exists and before anything is rendered. "-o - --report r.json"
    // passes, since that report has a file of its own.
    if (report_file_ == "-" || json_out_)
        throw Error("-o -",
                    std::string("standard output carries the audio; it can't carry ") +
                        (json_out_ ? "--json's report" : "--report -") + " too",
                    qxtool::kExitUsage);
    StdoutOutput audio;
    ro.sink_fd = audio.descriptor();
    // Every failure in here is an exception, which skips copy_to(): a run refused for its
    // warnings, bypassed effects or lost audio puts no audio on standard output. The descriptor
    // belongs to audio, which outlives the call.
    int status = run_audio_into(ro, out, err, err);
    audio.copy_to(out);
    return status;
}

int AudioCommands::run_audio_into(const RunOptions& ro, std::ostream& out, std::ostream& err,
                                  std::ostream& summary) {
    // Before anything runs: an output that is an input, or another output, would be lost.
    std::vector<NamedFile> files;
    // Built-in signals such as "sine:440" name no file and stay out of the comparison. The options
    // below go in even when they were not given, as empty names.
    for (const auto& in : ro.inputs)
        if (!is_builtin(in))
            files.push_back({"input", in, false});
    files.push_back({"--scenario", ro.scenario, false});
    // Of the real-time sinks only "wav:" writes a file: "wav:out.wav" is compared as "out.wav".
    if (!ro.realtime)
        files.push_back({"-o", ro.sink, true});
    else if (ro.sink.rfind("wav:", 0) == 0)
        files.push_back({"--sink", ro.sink.substr(4), true});
    files.push_back({"--report", report_file_, true});
    files.push_back({"--plot", plot_file_, true});
    refuse_same_files(files);
    // Counts the readers of standard input: a scenario of "-" starts at 1, and one input of "-"
    // makes it 2, which is refused. Two inputs of "-" come to 2 as well.
    int from_stdin = ro.scenario == "-";
    for (const auto& in : ro.inputs)
        from_stdin += in == "-";
    if (from_stdin > 1)
        throw Error("-", "standard input can be read once: for one input or the scenario",
                    qxtool::kExitUsage);
    // The result is dropped: the call is here so that a complaint about the file name comes before
    // the run, not after a long render.
    if (!plot_file_.empty())
        plot_format(plot_file_);
    // The bar is drawn for a terminal only, so a redirected standard error gets just messages.
    // Otherwise progress stays empty.
    bool show = !quiet_ && ::isatty(2);
    ProgressBar bar(err);
    Progress progress;
    if (show)
        progress = [&](double done, double total, double wall) { bar.update(done, total, wall); };
    RunResult r;
    // Ctrl-C ends the run cleanly: the temporary output goes, nothing is left half-written.
    interrupted = false;
    // signal() returns the handler it replaces. Both ways out of the run put the old ones back, so
    // that Ctrl-C does not go on setting a flag nobody reads.
    auto old_int = std::signal(SIGINT, [](int) { interrupted = true; });
    auto old_term = std::signal(SIGTERM, [](int) { interrupted = true; });
    try {
        r = run_pipeline(ro, progress, &interrupted);
    } catch (...) {
        std::signal(SIGINT, old_int);
        std::signal(SIGTERM, old_term);
        bar.finish();
        throw;
    }
    std::signal(SIGINT, old_int);
    std::signal(SIGTERM, old_term);
    bar.finish();
    // Report and picture are written before the checks below, so a run that then fails for
    // bypassed effects or lost audio still leaves them behind.
    if (!report_file_.empty() && report_file_ != "-")
        qxtool::write_file_atomically(report_file_, r.report.dump(2) + "\n");
    if (!plot_file_.empty())
        write_plot(r.plot,
                   r.report["endpoint"]["name"].get<std::string>() + ": " +
                       r.report["output"]["sink"].get<std::string>(),
                   plot_file_);
    // "--report -": the report on standard output, in place of the summary.
    if (json_out_ || report_file_ == "-")
        out << r.report.dump(2) << "\n";
    else
        summary << summary_text(r.report);
    // Any warning counts here, and the first one becomes the error's subject.
    if (!r.warnings.empty() && ro.strict)
        throw Error(r.warnings.front(), "--strict: nothing written");
    // Warnings can quote text from outside, such as file names, so control characters are escaped
    // before they reach a terminal.
    for (const auto& w : r.warnings)
        err << "qxapo-host: warning: " << qxtool::escape_control(w) << "\n";
    // The reasons are joined with "; ", so two of them read "a; b". Whether the message adds
    // "nothing written" follows what the pipeline says of its output.
    if (!r.bypass.empty() && !ro.allow_bypass) {
        std::string why;
        for (const auto& b : r.bypass)
            why += (why.empty() ? "" : "; ") + b;
        throw Error(ro.realtime ? "play" : "render",
                    "the effects did not run: " + why +
                        (r.output_written ? "" : "; nothing written") +
                        " (--allow-bypass to accept)");
    }
    // Only render fails for lost audio; play ends with success whatever the counts are.
    if (!ro.realtime && r.report["audio_lost"].get<bool>() && !allow_gaps_)
        throw Error(
            "render",
            "audio was lost (" + std::to_string(r.report["underruns"].get<std::uint64_t>()) +
                " underruns, " + std::to_string(r.report["overruns"].get<std::uint64_t>()) +
                " overruns, " + std::to_string(r.report["dropped_frames"].get<std::uint64_t>()) +
                " frames dropped; --allow-gaps to accept)");
    return qxtool::kExitOk;
}

} // namespace qxhost
