// The picture of a run, drawn with cairo: the frequency response the effects applied (each
// output channel against the input, and the one the parameter store predicts), input and output
// spectra, and the level over time.
#pragma once

#include <string>

#include "pipeline.h"

namespace qxhost {

inline constexpr int kPlotWidth = 1200;
inline constexpr int kPlotHeight = 900;

// Where the panels' curves lie, so that tests can find them in the picture.
struct PlotGeometry {
    double left = 80, right = kPlotWidth - 30;
    double panel_top[3] = {62, 347, 632};
    double panel_height = 220;
    double min_hz = 20, max_hz = 20000;
    double response_db = 24; // response panel: -24 to +24 dB
    double spectrum_top = 0, spectrum_bottom = -120;
    double x_of_hz(double hz) const;
};

enum class PlotFormat { Png, Svg, Pdf };
// The picture's format from the file's extension (.png, .svg, .pdf, any letter case); throws
// qxtool::Error (kExitUsage) for another.
PlotFormat plot_format(const std::string& path);

// Writes the picture in the format of its name, through qxtools/atomic_file.h; throws
// qxtool::Error naming the file.
void write_plot(const PlotData& data, const std::string& title, const std::string& path);

} // namespace qxhost
