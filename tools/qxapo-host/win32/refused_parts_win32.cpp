// What the Windows build is built without, each refused with the reason where a run would reach
// it: resampling (libsoxr), the ALSA sink, the picture (cairo, fftw), loudness (libebur128), and
// the WAV on standard output. Debian has no Windows builds of those libraries. The host's options
// refuse them before a run starts (audio_commands.cpp); these are the parts' own refusals.
#include "alsa_writer.h"
#include "analysis.h"
#include "plot.h"
#include "qxtools/tool_error.h"
#include "qxtools/units.h"
#include "resampler.h"
#include "stdout_output.h"

namespace qxhost {

using qxtool::Error;

std::unique_ptr<Resampler> make_resampler(const std::string& input, double from, double to,
                                          unsigned) {
    throw Error(input, "at " + qxtool::format_number(from) + " Hz, the endpoint plays at " +
                           qxtool::format_number(to) +
                           " Hz: the Windows build does not resample (no libsoxr); convert the "
                           "file to the endpoint's rate first");
}

std::unique_ptr<Writer> make_alsa_writer(const std::string& device, unsigned, unsigned) {
    throw Error("sink alsa:" + device,
                "not in the Windows build (no ALSA): use --sink null or wav:FILE",
                qxtool::kExitUsage);
}

PlotFormat plot_format(const std::string& path) {
    throw Error("--plot " + path,
                "not in the Windows build: the picture needs cairo and fftw, which it is built "
                "without",
                qxtool::kExitUsage);
}

void write_plot(const PlotData&, const std::string&, const std::string& path) {
    plot_format(path);
}

StdoutOutput::StdoutOutput() {
    throw Error("-o -", "not in the Windows build: name an output file", qxtool::kExitUsage);
}
StdoutOutput::~StdoutOutput() = default;
void StdoutOutput::copy_to(std::ostream&) const {}

std::unique_ptr<Writer> make_descriptor_writer(int, const OutputShape&, const std::string&) {
    throw Error("-o -", "not in the Windows build: name an output file", qxtool::kExitUsage);
}

// Loudness and the measured response are never asked for here (Measures::loudness and
// ::picture stay false); a caller that asked anyway is told why there is none.
std::vector<int> ebu_channels(std::uint32_t, unsigned channels) {
    return std::vector<int>(channels, 0);
}

struct Loudness::State {};
Loudness::Loudness(unsigned, unsigned, const std::vector<int>&) {
    throw Error("loudness", "not in the Windows build (no libebur128)");
}
Loudness::~Loudness() = default;
void Loudness::add(const float*, std::size_t) {}
std::optional<double> Loudness::integrated_lufs() const {
    return std::nullopt;
}
std::optional<double> Loudness::range_lu() const {
    return std::nullopt;
}

struct Transfer::Plan {};
Transfer::Transfer(unsigned channels, double rate) : channels_(channels), rate_(rate) {
    throw Error("the measured response", "not in the Windows build (no fftw)");
}
Transfer::~Transfer() = default;
void Transfer::add(const float*, const float*, std::size_t) {}
std::vector<double> Transfer::output_power() const {
    return {};
}
std::vector<double> Transfer::reference_power() const {
    return {};
}
std::vector<double> Transfer::response_db(unsigned) const {
    return {};
}

} // namespace qxhost
