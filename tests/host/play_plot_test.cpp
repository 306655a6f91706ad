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

// A picture read back, with its pixels' colours.
class Png {
  public:
    explicit Png(const std::string& path)
        : surface_(cairo_image_surface_create_from_png(path.c_str())) {}
    ~Png() { cairo_surface_destroy(surface_); }
    Png(const Png&) = delete;
    Png& operator=(const Png&) = delete;
    bool ok() const { return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS; }
    int width() const { return cairo_image_surface_get_width(surface_); }
    int height() const { return cairo_image_surface_get_height(surface_); }
    struct Rgb {
        int r, g, b;
    };
    Rgb at(int x, int y) const {
        std::uint32_t v;
        std::memcpy(&v,
                    cairo_image_surface_get_data(surface_) +
                        y * cairo_image_surface_get_stride(surface_) + x * 4,
                    4);
        return {static_cast<int>((v >> 16) & 255), static_cast<int>((v >> 8) & 255),
                static_cast<int>(v & 255)};
    }

  private:
    cairo_surface_t* surface_;
};

bool is_green(Png::Rgb p) {
    return p.g > 120 && p.r < 80 && p.b < 100;
}

TEST_F(Picture, HasItsSizeAndTheOutputSpectrumPeaksAtTheSinesFrequency) {
    endpoint();
    Outcome r = run_tool("qxapo-host",
                         {"-q", "render", "sine:1k", "--duration", "1s", "-o", dir_ + "/o.wav",
                          "--plot", dir_ + "/p.png"},
                         dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    Png png(dir_ + "/p.png");
    ASSERT_TRUE(png.ok());
    EXPECT_EQ(png.width(), qxhost::kPlotWidth);
    EXPECT_EQ(png.height(), qxhost::kPlotHeight);
    // Blue-ish: the output's curves.
    auto blue = [&](int x, int y) {
        auto p = png.at(x, y);
        return p.b > 150 && p.r < 100 && p.g < 140;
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
    std::set<int> colours;
    for (int y = 0; y < qxhost::kPlotHeight; y += 3)
        for (int x = 0; x < qxhost::kPlotWidth; x += 3) {
            auto p = png.at(x, y);
            colours.insert(p.r << 16 | p.g << 8 | p.b);
        }
    EXPECT_GT(colours.size(), 20u);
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
    Png png(dir_ + "/p.png");
    ASSERT_TRUE(png.ok());
    qxhost::PlotGeometry g;
    int top = static_cast<int>(g.panel_top[0]);
    auto curve_db = [&](double hz) {
        int x = static_cast<int>(g.x_of_hz(hz));
        for (int y = top + 1; y < top + static_cast<int>(g.panel_height); ++y)
            if (is_green(png.at(x, y)))
                return g.response_db - (y - top) / g.panel_height * 2 * g.response_db;
        return -999.0;
    };
    EXPECT_NEAR(curve_db(1000), 12, 1.5);
    EXPECT_NEAR(curve_db(100), 0, 1.5);
    EXPECT_NEAR(curve_db(10000), 0, 1.5);
}

// The measured response is each output channel against what went into it, in overlapped
// windows: a 1 ms delay on one channel leaves both flat (averaging the channels first made comb
// notches), a sweep is as flat as noise (unoverlapped windows rippled by 8 dB), and the expected
// curve has the mixer's gain (a mono stream lands on both front channels at 0.7). Through the
// module with the reference engine, which has channel delays.
TEST_F(Picture, TheMeasuredResponseIsEachChannelAgainstItsInput) {
    Outcome setup = run_tool("qxapo-host", {"setup"}, dir_);
    ASSERT_EQ(setup.status, 0) << setup.err;
    ASSERT_NE(setup.out.find("RIRUV.DLL: found"), std::string::npos) << setup.out;
    ASSERT_EQ(run_tool("qxapo-ctl", {"delay", "1", "1ms", "--on"}, dir_).status, 0);
    struct Case {
        std::vector<std::string> input;
        double expected_db;
    };
    const Case cases[] = {
        {{"noise", "--duration", "5s"}, 0.0},
        {{"sweep:20-20k", "--duration", "10s"}, 0.0},
        {{"noise", "--channels", "1", "--duration", "5s"}, 20 * std::log10(0.7)},
    };
    qxhost::PlotGeometry g;
    const int top = static_cast<int>(g.panel_top[0]);
    const int bottom = static_cast<int>(g.panel_top[0] + g.panel_height);
    auto db_of_y = [&](int y) {
        return g.response_db - (y - g.panel_top[0]) / g.panel_height * 2 * g.response_db;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input[0] + " " + c.input[1]);
        std::vector<std::string> args = {"-q", "render"};
        args.insert(args.end(), c.input.begin(), c.input.end());
        args.insert(args.end(), {"-o", dir_ + "/o.wav", "--plot", dir_ + "/p.png"});
        Outcome r = run_tool("qxapo-host", args, dir_);
        ASSERT_EQ(r.status, 0) << r.err;
        Png png(dir_ + "/p.png");
        ASSERT_TRUE(png.ok());
        auto measured = [&](int x, int y) {
            auto p = png.at(x, y);
            return p.r > 120 && p.r > p.g + 40 && p.b < 90;
        };
        // The expected curve is drawn under the EQ curves, which hide it where it is theirs.
        auto expected = [&](int x, int y) {
            auto p = png.at(x, y);
            bool black = p.r < 60 && p.g < 60 && p.b < 60;
            return black || (c.expected_db == 0 && is_green(p));
        };
        for (double hz = 100; hz <= 5000; hz *= 1.25) {
            SCOPED_TRACE(hz);
            int x = static_cast<int>(g.x_of_hz(hz));
            int lowest = top, highest = bottom, line = -1;
            for (int y = top + 1; y < bottom - 1; ++y) {
                if (measured(x, y)) {
                    highest = std::min(highest, y);
                    lowest = std::max(lowest, y);
                }
                if (line < 0 && expected(x, y))
                    line = y;
            }
            ASSERT_LT(highest, bottom) << "no measured curve";
            EXPECT_NEAR(db_of_y(highest), c.expected_db, 2.0);
            EXPECT_NEAR(db_of_y(lowest), c.expected_db, 2.0);
            ASSERT_GE(line, 0) << "no expected curve";
            EXPECT_NEAR(db_of_y(line), c.expected_db, 1.0);
        }
    }
}

} // namespace
} // namespace hosttest
