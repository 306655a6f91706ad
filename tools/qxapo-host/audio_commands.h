// render and play: the options they share, and running them into a file or a sink with the
// summary, the report and the picture. The same code on both builds; what a build lacks
// (host_platform.h) is said in --help and refused with the reason.
#pragma once

#include <CLI/CLI.hpp>

#include <ostream>
#include <string>

#include "pipeline.h"

namespace qxhost {

class AudioCommands {
  public:
    // Adds render and play to the application.
    explicit AudioCommands(CLI::App& app);
    // Whether one of them was given.
    bool parsed() const;
    // Runs the one given. Throws qxtool::Error.
    int run(bool json_out, bool quiet, std::ostream& out, std::ostream& err);

  private:
    int run_audio(RunOptions ro, std::ostream& out, std::ostream& err);
    int run_audio_into(const RunOptions& ro, std::ostream& out, std::ostream& err,
                       std::ostream& summary);

    RunOptions ro_;
    bool allow_gaps_ = false, no_effects_ = false, loudness_ = false, json_out_ = false,
         quiet_ = false;
    std::string duration_text_, report_file_, plot_file_, output_;
    std::string sink_;
    CLI::App* render_ = nullptr;
    CLI::App* play_ = nullptr;
};

} // namespace qxhost
