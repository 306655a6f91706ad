#include "plot.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "qxtools/atomic_file.h"
#include "qxtools/tool_error.h"

namespace qxhost {

double PlotGeometry::x_of_hz(double hz) const {
    double t = (std::log10(hz) - std::log10(min_hz)) / (std::log10(max_hz) - std::log10(min_hz));
    return left + t * (right - left);
}

namespace {

struct Color {
    double r, g, b;
};
constexpr Color kInput{0.55, 0.55, 0.6}, kOutput{0.1, 0.35, 0.8}, kResponse{0.85, 0.3, 0.1},
    kGrid{0.85, 0.85, 0.88}, kText{0.15, 0.15, 0.2}, kGfxEq{0.1, 0.6, 0.2}, kLfxEq{0.55, 0.2, 0.7},
    kReduction{0.85, 0.1, 0.1}, kExpected{0.1, 0.1, 0.1};

void text(cairo_t* cr, double x, double y, const std::string& s, double size = 12) {
    cairo_set_source_rgb(cr, kText.r, kText.g, kText.b);
    cairo_set_font_size(cr, size);
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, s.c_str());
}

void frame(cairo_t* cr, const PlotGeometry& g, int panel, const std::string& title) {
    double top = g.panel_top[panel];
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, g.left, top, g.right - g.left, g.panel_height);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.6, 0.6, 0.65);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, g.left, top, g.right - g.left, g.panel_height);
    cairo_stroke(cr);
    text(cr, g.left, top - 8, title, 14);
}

void frequency_grid(cairo_t* cr, const PlotGeometry& g, int panel) {
    double top = g.panel_top[panel];
    cairo_set_line_width(cr, 1);
    for (double hz : {50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0}) {
        double x = g.x_of_hz(hz);
        cairo_set_source_rgb(cr, kGrid.r, kGrid.g, kGrid.b);
        cairo_move_to(cr, x, top);
        cairo_line_to(cr, x, top + g.panel_height);
        cairo_stroke(cr);
        char label[16];
        if (hz >= 1000)
            std::snprintf(label, sizeof label, "%gk", hz / 1000);
        else
            std::snprintf(label, sizeof label, "%g", hz);
        text(cr, x - 10, top + g.panel_height + 14, label, 10);
    }
}

void y_labels(cairo_t* cr, const PlotGeometry& g, int panel, double lo, double hi, double step,
              const char* unit) {
    double top = g.panel_top[panel];
    for (double v = lo; v <= hi + 1e-9; v += step) {
        double y = top + (hi - v) / (hi - lo) * g.panel_height;
        cairo_set_source_rgb(cr, kGrid.r, kGrid.g, kGrid.b);
        cairo_move_to(cr, g.left, y);
        cairo_line_to(cr, g.right, y);
        cairo_stroke(cr);
        char label[24];
        std::snprintf(label, sizeof label, "%g %s", v, unit);
        text(cr, 8, y + 4, label, 10);
    }
}

// A curve over frequency: value per bin mapped by [lo, hi] into the panel.
void frequency_curve(cairo_t* cr, const PlotGeometry& g, int panel, const std::vector<double>& v,
                     double bin_hz, double lo, double hi, Color c, double width) {
    double top = g.panel_top[panel];
    cairo_set_source_rgb(cr, c.r, c.g, c.b);
    cairo_set_line_width(cr, width);
    bool started = false;
    for (std::size_t b = 1; b < v.size(); ++b) {
        double hz = b * bin_hz;
        if (hz < g.min_hz || hz > g.max_hz || !std::isfinite(v[b]))
            continue;
        double y = top + (hi - std::clamp(v[b], lo, hi)) / (hi - lo) * g.panel_height;
        double x = g.x_of_hz(hz);
        if (!started)
            cairo_move_to(cr, x, y);
        else
            cairo_line_to(cr, x, y);
        started = true;
    }
    if (started)
        cairo_stroke(cr);
}

// cairo's objects, given back however the drawing ends.
using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using Context = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

// Text drawing leaves cairo's and fontconfig's caches for the process's life; they are given back
// after each picture, so that a leak checker sees nothing (the next picture builds them again).
// Declared before the objects above, so that it runs after they are gone.
struct CachesRelease {
    CachesRelease() = default;
    CachesRelease(const CachesRelease&) = delete;
    CachesRelease& operator=(const CachesRelease&) = delete;
    ~CachesRelease() {
        cairo_debug_reset_static_data();
        FcFini();
    }
};

std::vector<double> to_db(const std::vector<double>& power) {
    std::vector<double> db(power.size());
    for (std::size_t i = 0; i < power.size(); ++i)
        db[i] = power[i] > 1e-14 ? 10 * std::log10(power[i]) : -140;
    return db;
}

} // namespace

PlotFormat plot_format(const std::string& path) {
    auto slash = path.rfind('/');
    auto dot = path.rfind('.');
    std::string e;
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        e = path.substr(dot + 1);
    std::transform(e.begin(), e.end(), e.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (e == "png")
        return PlotFormat::Png;
    if (e == "svg")
        return PlotFormat::Svg;
    if (e == "pdf")
        return PlotFormat::Pdf;
    throw qxtool::Error("--plot " + path, "the picture is .png, .svg or .pdf", qxtool::kExitUsage);
}

void write_plot(const PlotData& d, const std::string& title, const std::string& path) {
    PlotGeometry g;
    g.max_hz = std::min(20000.0, d.rate / 2);
    PlotFormat format = plot_format(path);
    CachesRelease caches;
    qxtool::AtomicFile file(path);
    Surface surface(
        format == PlotFormat::Svg
            ? cairo_svg_surface_create(file.temporary().c_str(), kPlotWidth, kPlotHeight)
        : format == PlotFormat::Pdf
            ? cairo_pdf_surface_create(file.temporary().c_str(), kPlotWidth, kPlotHeight)
            : cairo_image_surface_create(CAIRO_FORMAT_RGB24, kPlotWidth, kPlotHeight),
        cairo_surface_destroy);
    Context context(cairo_create(surface.get()), cairo_destroy);
    cairo_t* cr = context.get();
    cairo_set_source_rgb(cr, 0.96, 0.96, 0.97);
    cairo_paint(cr);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    text(cr, g.left, 20, title, 15);

    // 1: the measured response of each output channel against the input, where it has energy.
    frame(cr, g, 0,
          "Frequency response: measured per channel (orange), expected (black), endpoint EQ "
          "(green), streams' EQ (purple)");
    y_labels(cr, g, 0, -g.response_db, g.response_db, 12, "dB");
    frequency_grid(cr, g, 0);
    // Wide, so that the predicted curves drawn over them leave both edges showing.
    for (const auto& response : d.response_db)
        frequency_curve(cr, g, 0, response, d.bin_hz, -g.response_db, g.response_db, kResponse, 6);
    // The EQ the store sets, as the reference engine applies it.
    auto eq_curve = [&](const std::vector<double>& db, Color c) {
        if (db.empty() || db.size() != d.eq_hz.size())
            return;
        double top = g.panel_top[0];
        cairo_set_source_rgb(cr, c.r, c.g, c.b);
        cairo_set_line_width(cr, 2);
        bool started = false;
        for (std::size_t i = 0; i < db.size(); ++i) {
            if (d.eq_hz[i] < g.min_hz || d.eq_hz[i] > g.max_hz)
                continue;
            double y = top + (g.response_db - std::clamp(db[i], -g.response_db, g.response_db)) /
                                 (2 * g.response_db) * g.panel_height;
            if (!started)
                cairo_move_to(cr, g.x_of_hz(d.eq_hz[i]), y);
            else
                cairo_line_to(cr, g.x_of_hz(d.eq_hz[i]), y);
            started = true;
        }
        cairo_stroke(cr);
    };
    // Both EQs with the mixer's gain, where the measured curves should lie: under the others,
    // which it matches when only one EQ acts and the mixer keeps the level.
    eq_curve(d.expected_db, kExpected);
    eq_curve(d.lfx_eq_db, kLfxEq);
    eq_curve(d.gfx_eq_db, kGfxEq);

    // 2: spectra.
    frame(cr, g, 1, "Spectrum: input (grey) and output (blue)");
    y_labels(cr, g, 1, g.spectrum_bottom, g.spectrum_top, 20, "dB");
    frequency_grid(cr, g, 1);
    frequency_curve(cr, g, 1, to_db(d.input_power), d.bin_hz, g.spectrum_bottom, g.spectrum_top,
                    kInput, 1.5);
    frequency_curve(cr, g, 1, to_db(d.output_power), d.bin_hz, g.spectrum_bottom, g.spectrum_top,
                    kOutput, 1.5);

    // 3: level over time.
    frame(cr, g, 2,
          "Level over time (RMS per 100 ms): input (grey), output (blue), limiter gain "
          "reduction (red)");
    y_labels(cr, g, 2, -60, 0, 10, "dB");
    std::size_t n = std::max(d.input_level_db.size(), d.output_level_db.size());
    auto level = [&](const std::vector<double>& v, Color c) {
        if (v.empty() || n == 0)
            return;
        cairo_set_source_rgb(cr, c.r, c.g, c.b);
        cairo_set_line_width(cr, 1.5);
        double top = g.panel_top[2];
        for (std::size_t i = 0; i < v.size(); ++i) {
            double x = g.left + (i + 0.5) * (g.right - g.left) / static_cast<double>(n);
            double y = top + (0 - std::clamp(v[i], -60.0, 0.0)) / 60.0 * g.panel_height;
            if (i == 0)
                cairo_move_to(cr, x, y);
            else
                cairo_line_to(cr, x, y);
        }
        cairo_stroke(cr);
    };
    level(d.input_level_db, kInput);
    level(d.output_level_db, kOutput);
    // The limiter's gain reduction, as 0 dB minus the reduction, over the same time axis.
    if (!d.gain_reduction_db.empty() && n > 0) {
        double top = g.panel_top[2], seconds = static_cast<double>(n) / 10.0;
        cairo_set_source_rgb(cr, kReduction.r, kReduction.g, kReduction.b);
        cairo_set_line_width(cr, 1.5);
        bool started = false;
        for (const auto& [t, gr] : d.gain_reduction_db) {
            double x = g.left + std::clamp(t / seconds, 0.0, 1.0) * (g.right - g.left);
            double y = top + std::clamp(std::fabs(gr), 0.0, 60.0) / 60.0 * g.panel_height;
            if (!started)
                cairo_move_to(cr, x, y);
            else
                cairo_line_to(cr, x, y);
            started = true;
        }
        cairo_stroke(cr);
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f s", static_cast<double>(n) / 10.0);
    text(cr, g.right - 40, g.panel_top[2] + g.panel_height + 14, seconds, 10);

    context.reset();
    cairo_status_t st = CAIRO_STATUS_SUCCESS;
    if (format == PlotFormat::Png) {
        st = cairo_surface_write_to_png(surface.get(), file.temporary().c_str());
    } else {
        cairo_surface_finish(surface.get()); // the vector file is complete only now
        st = cairo_surface_status(surface.get());
    }
    if (st != CAIRO_STATUS_SUCCESS)
        throw qxtool::Error(path, std::string("can't write the picture (") +
                                      cairo_status_to_string(st) + ")");
    file.commit();
}

} // namespace qxhost
