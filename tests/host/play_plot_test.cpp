// Real-time play into sinks that need no sound card, and the picture of a run.
#include <cairo.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>
#include <csignal>

#include <nlohmann/json.hpp>

#include "host_fixture.h"
#include "plot.h"
#include "qxtools/param_store.h"

namespace hosttest {
namespace {

using nlohmann::json;

class Play : public HostTest {};

// A slow machine under a sanitizer may miss a few deadlines; more than one period in ten late
// means the pacing or the sink is broken.
constexpr std::uint64_t kOverrunTolerance = 10;

TEST_F(Play, OneSecondIntoAlsasNullDeviceKeepsTime) {
    endpoint();
    Outcome r = run_tool("qxapo-host",
                         {"-q", "play", "sine:440", "--duration", "1s", "--sink", "alsa:null",
                          "--report", dir_ + "/r.json"},
                         dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    json report = json::parse(slurp(dir_ + "/r.json"));
    EXPECT_EQ(report["pacing"], "realtime");
    EXPECT_EQ(report["output"]["frames"], 48000);
    EXPECT_LE(report["overruns"].get<std::uint64_t>(), kOverrunTolerance);
    EXPECT_EQ(report["dropped_frames"], 0);
    EXPECT_TRUE(report["realtime_checker"].empty());
    // Paced by the clock: a second of audio takes about a second.
    EXPECT_GT(report["wall_seconds"].get<double>(), 0.9);
}

TEST_F(Play, IntoAWavSinkGivesTheSameSamplesAsARender) {
    endpoint();
    Outcome r = run_tool(
        "qxapo-host",
        {"-q", "play", "sine:440", "--duration", "0.5s", "--sink", "wav:" + dir_ + "/played.wav"},
        dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_tool("qxapo-host",
                 {"-q", "render", "sine:440", "--duration", "0.5s", "-o", dir_ + "/rendered.wav"},
                 dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(slurp(dir_ + "/played.wav") == slurp(dir_ + "/rendered.wav"));
}

TEST_F(Play, AlsasFileDeviceGetsTheSamplesARenderWrites) {
    endpoint();
    std::string raw = dir_ + "/alsa.raw";
    Outcome r = run_tool("qxapo-host",
                         {"-q", "play", "sine:440", "--duration", "0.3s", "--sink",
                          "alsa:file:FILE=" + raw + ",FORMAT=raw"},
                         dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_tool("qxapo-host",
                 {"-q", "render", "sine:440", "--duration", "0.3s", "-o", dir_ + "/r.wav"}, dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    Audio rendered = read_audio(dir_ + "/r.wav");
    std::string bytes = slurp(raw);
    ASSERT_EQ(bytes.size(), rendered.samples.size() * sizeof(float));
    EXPECT_EQ(std::memcmp(bytes.data(), rendered.samples.data(), bytes.size()), 0);
}

// Waits until the process has a file open in dir (its output, named or not yet named).
bool wait_until_writing(pid_t pid, const std::string& dir) {
    namespace fs = std::filesystem;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
            std::error_code ignored;
            std::string target = fs::read_symlink(fd.path(), ignored).string();
            if (target.rfind(dir + "/", 0) == 0 && target.find("err.txt") == std::string::npos)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(Play, AnInterruptedPlayLeavesNoFile) {
    endpoint();
    pid_t pid = spawn_host(
        {"-q", "play", "sine:440", "--duration", "60s", "--sink", "wav:" + dir_ + "/x.wav"}, dir_);
    EXPECT_TRUE(wait_until_writing(pid, dir_));
    ::kill(pid, SIGINT);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_NE(slurp(dir_ + "/err.txt").find("qxapo-host: play: interrupted"), std::string::npos);
    for (const auto& f : files_in(dir_))
        EXPECT_EQ(f, "err.txt") << "left behind";
}

// kill -9 gives a render no chance to clean up: its output was never named, and what a killed
// writer may leave (a named temporary, its private copy of the endpoint) goes with the next
// render.
TEST_F(Play, AKilledRenderLeavesNothingTheNextRenderKeeps) {
    endpoint();
    for (const char* f : {"/x.wav", "/y.wav"})
        std::filesystem::remove(dir_ + f);
    pid_t pid =
        spawn_host({"-q", "render", "noise", "--duration", "600s", "-o", dir_ + "/x.wav"}, dir_);
    EXPECT_TRUE(wait_until_writing(pid, dir_));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    for (const auto& f : files_in(dir_))
        EXPECT_EQ(f, "err.txt") << "left behind by the killed render";
    EXPECT_EQ(qx::devices::list().size(), 2u) << "its private copy, until the next render";

    // A temporary named by a writer that is gone, as a file system without unnamed files gets.
    pid_t gone = spawn_host({"endpoint", "list"}, dir_);
    ::waitpid(gone, nullptr, 0);
    std::string stale = dir_ + "/.y.wav.partial-" + std::to_string(gone);
    std::ofstream(stale) << "half a file";
    std::string mine = dir_ + "/.z.wav.partial-" + std::to_string(::getpid());
    std::ofstream(mine) << "a live writer's";
    Outcome r =
        run_tool("qxapo-host",
                 {"-q", "render", "sine:1k", "--duration", "0.1", "-o", dir_ + "/y.wav"}, dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(std::ifstream(stale).good()) << "a dead writer's temporary stayed";
    EXPECT_TRUE(std::ifstream(mine).good()) << "a live writer's temporary went";
    EXPECT_EQ(qx::devices::list().size(), 1u) << "the killed render's private copy stayed";
    EXPECT_EQ(qxtool::store::device_map().size(), 1u);
    std::remove(mine.c_str());
}

// A feeder that falls behind (an input that comes three times slower than it plays): the
// summary and the report say how much was lost, not just that no period was late.
TEST_F(Play, TheSummaryTellsTheAudioThatWasLost) {
    endpoint();
    std::string in = dir_ + "/in.wav";
    Audio a;
    a.channels = 2;
    a.rate = 48000;
    a.samples.assign(2 * 48000, 0.25f);
    write_audio(in, a, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // The header, then 0.1 s of audio every 0.3 s.
    std::string slow = "head -c 44 '" + in +
                       "'; for i in 0 1 2 3 4 5 6 7 8 9; do tail -c +$((45 + "
                       "i * 19200)) '" +
                       in + "' | head -c 19200; sleep 0.3; done";
    Outcome r = run_tool(
        "qxapo-host",
        {"-q", "play", "-", "--sink", "null", "--duration", "1s", "--report", dir_ + "/r.json"},
        dir_, {"/bin/bash", "-c", "(" + slow + ") | \"$@\"", "bash"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto report = nlohmann::json::parse(slurp(dir_ + "/r.json"));
    auto underruns = report["underruns"].get<std::uint64_t>();
    EXPECT_GT(underruns, 10u);
    EXPECT_TRUE(report["audio_lost"].get<bool>());
    EXPECT_GT(report["silent_periods"]["count"].get<std::uint64_t>(), 10u);
    EXPECT_GT(report["silent_periods"]["longest_seconds"].get<double>(), 0.05);
    EXPECT_NE(r.out.find("lost      " + std::to_string(underruns) + " underruns, "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("; silent " +
                         std::to_string(report["silent_periods"]["count"].get<std::uint64_t>()) +
                         " of "),
              std::string::npos)
        << r.out;
}

class Picture : public HostTest {};

TEST_F(Picture, HasItsSizeAndTheOutputSpectrumPeaksAtTheSinesFrequency) {
    endpoint();
    Outcome r = run_tool("qxapo-host",
                         {"-q", "render", "sine:1k", "--duration", "1s", "-o", dir_ + "/o.wav",
                          "--plot", dir_ + "/p.png"},
                         dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    cairo_surface_t* s = cairo_image_surface_create_from_png((dir_ + "/p.png").c_str());
    ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(s), qxhost::kPlotWidth);
    EXPECT_EQ(cairo_image_surface_get_height(s), qxhost::kPlotHeight);
    const unsigned char* data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    auto pixel = [&](int x, int y) {
        std::uint32_t v;
        std::memcpy(&v, data + y * stride + x * 4, 4);
        return v & 0xFFFFFF;
    };
    // Blue-ish: the output's curves.
    auto blue = [&](int x, int y) {
        std::uint32_t p = pixel(x, y);
        int rr = (p >> 16) & 255, gg = (p >> 8) & 255, bb = p & 255;
        return bb > 150 && rr < 100 && gg < 140;
    };
    qxhost::PlotGeometry g;
    int top = static_cast<int>(g.panel_top[1]);
    int bottom = static_cast<int>(g.panel_top[1] + g.panel_height);
    auto highest_blue = [&](int x0) {
        for (int y = top + 1; y < bottom - 2; ++y)
            for (int x = x0 - 3; x <= x0 + 3; ++x)
                if (blue(x, y))
                    return y;
        return bottom;
    };
    // A sine of amplitude 0.5 through two halving effects peaks near -18 dB at 1 kHz and is far
    // down at 100 Hz and 10 kHz.
    int at_peak = highest_blue(static_cast<int>(g.x_of_hz(1000)));
    double db =
        g.spectrum_top - (at_peak - top) / g.panel_height * (g.spectrum_top - g.spectrum_bottom);
    EXPECT_NEAR(db, -18, 6);
    EXPECT_GT(highest_blue(static_cast<int>(g.x_of_hz(100))), bottom - 10);
    EXPECT_GT(highest_blue(static_cast<int>(g.x_of_hz(10000))), bottom - 10);
    // Not blank: many colours in the picture.
    std::set<std::uint32_t> colours;
    for (int y = 0; y < qxhost::kPlotHeight; y += 3)
        for (int x = 0; x < qxhost::kPlotWidth; x += 3)
            colours.insert(pixel(x, y));
    EXPECT_GT(colours.size(), 20u);
    cairo_surface_destroy(s);
}

TEST_F(Picture, TheEndpointsEqCurveIsWhereTheStoreSaysItIs) {
    endpoint();
    ASSERT_EQ(run_tool("qxapo-ctl",
                       {"eq", "band", "0", "--type", "peak", "--freq", "1k", "--gain", "12dB",
                        "--q", "2"},
                       dir_)
                  .status,
              0);
    Outcome r = run_tool("qxapo-host",
                         {"-q", "render", "noise", "--duration", "0.5s", "-o", dir_ + "/o.wav",
                          "--plot", dir_ + "/p.png"},
                         dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    cairo_surface_t* s = cairo_image_surface_create_from_png((dir_ + "/p.png").c_str());
    ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
    const unsigned char* data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    auto green = [&](int x, int y) {
        std::uint32_t p;
        std::memcpy(&p, data + y * stride + x * 4, 4);
        int rr = (p >> 16) & 255, gg = (p >> 8) & 255, bb = p & 255;
        return gg > 120 && rr < 80 && bb < 100;
    };
    qxhost::PlotGeometry g;
    int top = static_cast<int>(g.panel_top[0]);
    auto curve_db = [&](double hz) {
        int x = static_cast<int>(g.x_of_hz(hz));
        for (int y = top + 1; y < top + static_cast<int>(g.panel_height); ++y)
            if (green(x, y))
                return g.response_db - (y - top) / g.panel_height * 2 * g.response_db;
        return -999.0;
    };
    EXPECT_NEAR(curve_db(1000), 12, 1.5);
    EXPECT_NEAR(curve_db(100), 0, 1.5);
    EXPECT_NEAR(curve_db(10000), 0, 1.5);
    cairo_surface_destroy(s);
}

} // namespace
} // namespace hosttest
