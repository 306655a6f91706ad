// Rendering through an endpoint's effects: the samples that come out, resampling, scenarios
// that give the same bytes every run, and the report's loudness.
#include <ebur128.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "host_fixture.h"
#include "qxapo/com/contract.h"
#include "qxtools/meter_record.h"
#include "qxtools/param_store.h"

namespace hosttest {
namespace {

using nlohmann::json;

// A deterministic stereo signal with different channels: a ramp and a slow sine.
Audio test_signal(unsigned rate, std::size_t frames) {
    Audio a;
    a.channels = 2;
    a.rate = rate;
    for (std::size_t i = 0; i < frames; ++i) {
        a.samples.push_back(static_cast<float>((i % 977) / 977.0 - 0.5));
        a.samples.push_back(static_cast<float>(0.7 * std::sin(i * 0.01)));
    }
    return a;
}

class Render : public HostTest {};

TEST_F(Render, EachStreamGoesThroughItsLfxThenTheMixThroughTheGfx) {
    endpoint();
    // Both test effects halve (in the tool's process, at their default gain): the output is a
    // quarter of the input.
    Audio in = test_signal(48000, 48000 + 123);
    write_audio(dir_ + "/in.wav", in, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    Outcome r =
        run_tool("qxapo-host", {"-q", "render", dir_ + "/in.wav", "-o", dir_ + "/out.wav"}, dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    Audio out = read_audio(dir_ + "/out.wav");
    ASSERT_EQ(out.channels, 2u);
    ASSERT_EQ(out.frames(), in.frames());
    for (std::size_t i = 0; i < in.samples.size(); ++i)
        ASSERT_EQ(out.samples[i], in.samples[i] * 0.25f) << "sample " << i;
}

TEST_F(Render, AMonoStreamIsWidenedByTheLfxAndTwoStreamsAreMixed) {
    endpoint();
    Audio mono;
    mono.channels = 1;
    mono.rate = 48000;
    for (int i = 0; i < 4800; ++i)
        mono.samples.push_back(static_cast<float>(i % 100) / 200.0f);
    write_audio(dir_ + "/mono.wav", mono, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    Audio stereo = test_signal(48000, 4800);
    write_audio(dir_ + "/stereo.wav", stereo, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    Outcome r = run_tool("qxapo-host",
                         {"-q", "render", dir_ + "/mono.wav", dir_ + "/stereo.wav", "-o",
                          dir_ + "/out.wav", "--report", dir_ + "/report.json"},
                         dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    Audio out = read_audio(dir_ + "/out.wav");
    ASSERT_EQ(out.frames(), 4800u);
    // The test LFX passes channel c of its input to channel c of its output and leaves the
    // rest silent: the mono stream reaches the left channel only.
    for (std::size_t i = 0; i < 4800; ++i) {
        ASSERT_FLOAT_EQ(out.samples[2 * i], 0.25f * (mono.samples[i] + stereo.samples[2 * i]));
        ASSERT_FLOAT_EQ(out.samples[2 * i + 1], 0.25f * stereo.samples[2 * i + 1]);
    }
    json report = json::parse(slurp(dir_ + "/report.json"));
    ASSERT_EQ(report["lfx"]["streams"].size(), 2u);
    EXPECT_EQ(report["lfx"]["streams"][0]["input_channels"], 1);
    EXPECT_EQ(report["lfx"]["streams"][0]["output_channels"], 2);
    EXPECT_TRUE(report["gfx"]["active"].get<bool>());
    EXPECT_TRUE(report["realtime_checker"].empty());
}

TEST_F(Render, AnInputAtAnotherRateIsResampledToTheEndpointsRate) {
    endpoint();
    Audio in;
    in.channels = 1;
    in.rate = 44100;
    for (int i = 0; i < 44100; ++i)
        in.samples.push_back(static_cast<float>(0.5 * std::sin(2 * M_PI * 1000.0 * i / 44100)));
    write_audio(dir_ + "/in.flac", in, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    Outcome r =
        run_tool("qxapo-host", {"-q", "render", dir_ + "/in.flac", "-o", dir_ + "/o.wav"}, dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    Audio out = read_audio(dir_ + "/o.wav");
    EXPECT_EQ(out.rate, 48000u);
    EXPECT_EQ(out.frames(), 48000u);
    // Still a 1 kHz sine: count rising zero crossings of the left channel in the middle.
    int crossings = 0;
    for (std::size_t i = 12000; i < 36000; ++i)
        if (out.samples[2 * i] <= 0 && out.samples[2 * (i + 1)] > 0)
            ++crossings;
    EXPECT_NEAR(crossings, 500, 1);
}

TEST_F(Render, TheSameScenarioGivesTheSameBytesEveryRun) {
    endpoint();
    std::ofstream(dir_ + "/scenario.json") << R"({"events": [
        {"at": "0.25s", "volume": 0.5},
        {"at": "0.3s", "add_stream": "noise", "channels": 1, "duration": "0.4s"},
        {"at": "0.5s", "ctl": ["block", "set", "3", "--on", "--floats", "0.5", "--commit"]},
        {"at": "0.6s", "remove_stream": 2},
        {"at": "0.8s", "stop_gfx": true}]})";
    std::string outputs[2];
    for (int run = 0; run < 2; ++run) {
        std::string out = dir_ + "/out" + std::to_string(run) + ".wav";
        Outcome r =
            run_tool("qxapo-host",
                     {"-q", "render", "sweep:100-10k", "--duration", "1s", "-o", out, "--scenario",
                      dir_ + "/scenario.json", "--report", dir_ + "/report.json"},
                     dir_);
        ASSERT_EQ(r.status, 0) << r.err;
        outputs[run] = slurp(out);
    }
    ASSERT_GT(outputs[0].size(), 48000u * 2 * 4);
    EXPECT_TRUE(outputs[0] == outputs[1]) << "two runs of one scenario differ";
    json report = json::parse(slurp(dir_ + "/report.json"));
    EXPECT_EQ(report["events"].size(), 5u);
    EXPECT_FALSE(report["gfx"]["active"].get<bool>()) << "the scenario stopped the GFX";
    Audio a = read_audio(dir_ + "/out0.wav");
    // After the GFX stopped (0.8 s) the sweep passes with the LFX's halving only.
    std::size_t late = 48000 * 9 / 10;
    double peak = 0;
    for (std::size_t i = late; i < late + 2400; ++i)
        peak = std::max(peak, std::fabs(static_cast<double>(a.samples[2 * i])));
    EXPECT_NEAR(peak, 0.5 * 0.5, 0.01);
}

struct Ebur128Figures {
    double lufs = 0, lra = 0, peak_dbtp = 0;
};

// libebur128 over a whole file in one pass, with the channel weights the file's layout gives
// (kinds: libebur128's channel kinds, empty for its default).
Ebur128Figures ebur128_one_pass(const Audio& a, const std::vector<int>& kinds = {}) {
    ebur128_state* st = ebur128_init(a.channels, a.rate,
                                     EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
    for (unsigned c = 0; c < kinds.size(); ++c)
        ebur128_set_channel(st, c, kinds[c]);
    ebur128_add_frames_float(st, a.samples.data(), a.frames());
    Ebur128Figures f;
    double peak = 0, p = 0;
    ebur128_loudness_global(st, &f.lufs);
    ebur128_loudness_range(st, &f.lra);
    for (unsigned c = 0; c < a.channels; ++c) {
        ebur128_true_peak(st, c, &p);
        peak = std::max(peak, p);
    }
    f.peak_dbtp = 20 * std::log10(peak);
    ebur128_destroy(&st);
    return f;
}

// ffmpeg's ebur128 filter on a file, when ffmpeg is installed: integrated loudness and true peak
// as its summary prints them (one decimal).
std::optional<std::pair<double, double>> ffmpeg_figures(const std::string& path) {
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0)
        return std::nullopt;
    std::string cmd = "ffmpeg -hide_banner -nostats -i '" + path +
                      "' -af ebur128=peak=true -f null - 2>&1 | sed -n '/Summary/,$p'";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p)
        return std::nullopt;
    std::string text;
    char line[512];
    while (std::fgets(line, sizeof line, p))
        text += line;
    ::pclose(p);
    auto after = [&](const std::string& key) {
        auto at = text.find(key);
        return at == std::string::npos ? NAN : std::strtod(text.c_str() + at + key.size(), nullptr);
    };
    return std::make_pair(after("I:"), after("Peak:"));
}

// Joins between stretches used to ring in the true peak (a sweep read 1.7 dB high, a high sine
// more): every figure is libebur128's over the whole output in one pass, and ffmpeg agrees.
TEST_F(Render, TheReportsFiguresAreLibebur128sOverTheWholeOutputInOnePass) {
    endpoint();
    struct Case {
        const char* signal;
        bool ffmpeg_peak; // ffmpeg's own oversampling reads noise and high sines 0.7 dB higher
    };
    for (auto [signal, ffmpeg_peak] : {Case{"noise", false}, Case{"sweep:20-20k", true},
                                       Case{"sine:16k", false}, Case{"sine:997", true}}) {
        SCOPED_TRACE(signal);
        Outcome r = run_tool("qxapo-host",
                             {"-q", "render", signal, "--duration", "4s", "-o", dir_ + "/o.wav",
                              "--report", dir_ + "/r.json"},
                             dir_);
        ASSERT_EQ(r.status, 0) << r.err;
        Audio out = read_audio(dir_ + "/o.wav");
        Ebur128Figures one = ebur128_one_pass(out);
        json report = json::parse(slurp(dir_ + "/r.json"));
        const json& o = report["output"];
        EXPECT_NEAR(o["integrated_lufs"].get<double>(), one.lufs, 0.01);
        EXPECT_NEAR(o["loudness_range_lu"].get<double>(), one.lra, 0.01);
        EXPECT_NEAR(o["true_peak_dbtp"].get<double>(), one.peak_dbtp, 0.05);
        EXPECT_EQ(o["frames"], out.frames());
        // The input is the signal itself at amplitude 0.5, the output a quarter of it.
        EXPECT_NEAR(report["inputs"][0]["true_peak_dbtp"].get<double>(),
                    one.peak_dbtp - 20 * std::log10(0.25), 0.05);
        EXPECT_NEAR(report["inputs"][0]["integrated_lufs"].get<double>() - one.lufs,
                    -20 * std::log10(0.25), 0.05);
        if (auto ff = ffmpeg_figures(dir_ + "/o.wav")) {
            EXPECT_NEAR(o["integrated_lufs"].get<double>(), ff->first, 0.1);
            if (ffmpeg_peak) { // printed to one decimal
                EXPECT_NEAR(o["true_peak_dbtp"].get<double>(), ff->second, 0.2);
            }
        }
    }
}

// Every channel counts with its weight from the layout (front 1, side and back 1.41, the LFE
// none): the same noise on all eight channels of 7.1 is 10 log10(8.64 / 2) dB louder than on
// two, where channels 7 and 8 used to be left out. The file says its layout.
TEST_F(Render, SevenOneLoudnessWeighsEveryChannelAndTheFileCarriesItsLayout) {
    endpoint("Wide", "7.1");
    endpoint("Pair", "stereo");
    auto lufs = [&](const std::string& ep, unsigned channels, const std::string& file) {
        Outcome r =
            run_tool("qxapo-host",
                     {"-q", "render", "noise", "--channels", std::to_string(channels), "--duration",
                      "4s", "-e", ep, "-o", dir_ + "/" + file, "--report", dir_ + "/r.json"},
                     dir_);
        EXPECT_EQ(r.status, 0) << r.err;
        json report = json::parse(slurp(dir_ + "/r.json"));
        EXPECT_NEAR(report["inputs"][0]["integrated_lufs"].get<double>() -
                        report["output"]["integrated_lufs"].get<double>(),
                    -20 * std::log10(0.25), 0.05);
        return report["output"]["integrated_lufs"].get<double>();
    };
    double wide = lufs("Wide", 8, "wide.wav"), pair = lufs("Pair", 2, "pair.wav");
    EXPECT_NEAR(wide - pair, 10 * std::log10((3 + 4 * 1.41) / 2), 0.05);

    SF_INFO info{};
    SNDFILE* f = sf_open((dir_ + "/wide.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    std::vector<int> map(8);
    ASSERT_EQ(sf_command(f, SFC_GET_CHANNEL_MAP_INFO, map.data(), 8 * sizeof(int)), SF_TRUE);
    sf_close(f);
    const std::vector<int> seven_one = {SF_CHANNEL_MAP_LEFT,      SF_CHANNEL_MAP_RIGHT,
                                        SF_CHANNEL_MAP_CENTER,    SF_CHANNEL_MAP_LFE,
                                        SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT,
                                        SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT};
    EXPECT_EQ(map, seven_one);
    // ffmpeg weighs the channels by the layout it reads from the file.
    if (auto ff = ffmpeg_figures(dir_ + "/wide.wav")) {
        EXPECT_NEAR(wide, ff->first, 0.1);
    }
}

// Without a report only the cheap figures are measured and shown; --loudness adds the rest.
TEST_F(Render, TheSummaryShowsLoudnessOnlyWhenAskedFor) {
    endpoint();
    for (bool asked : {false, true}) {
        std::vector<std::string> args = {"-q", "render", "noise",        "--duration",
                                         "1s", "-o",     dir_ + "/o.wav"};
        if (asked)
            args.push_back("--loudness");
        Outcome r = run_tool("qxapo-host", args, dir_);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.find("LUFS") != std::string::npos, asked) << r.out;
        EXPECT_EQ(r.out.find("true peak") != std::string::npos, asked) << r.out;
        EXPECT_EQ(r.out.find("peak -24.1 dBFS") != std::string::npos, !asked) << r.out;
    }
}

TEST_F(Render, SamplesBeyondFullScaleAreCountedAsClipped) {
    endpoint();
    // A float file may go beyond full scale; the effects take a quarter of it.
    Audio in;
    in.channels = 1;
    in.rate = 48000;
    std::uint64_t in_clipped = 0, out_clipped = 0;
    for (int i = 0; i < 4800; ++i) {
        float v = static_cast<float>(6.0 * std::sin(2 * M_PI * 1000.0 * i / 48000));
        in.samples.push_back(v);
        in_clipped += std::fabs(v) > 1.0f;
        out_clipped += std::fabs(v * 0.25f) > 1.0f; // the left channel only: the LFX widens
    }
    write_audio(dir_ + "/loud.wav", in, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    Outcome r = run_tool(
        "qxapo-host",
        {"-q", "render", dir_ + "/loud.wav", "-o", dir_ + "/o.wav", "--report", dir_ + "/r.json"},
        dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    json report = json::parse(slurp(dir_ + "/r.json"));
    ASSERT_GT(out_clipped, 1000u);
    EXPECT_EQ(report["inputs"][0]["clipped_samples"], in_clipped);
    EXPECT_EQ(report["output"]["clipped_samples"], out_clipped);
}

// The meters in the report are this run's engine's: a record left by an earlier run (a play of
// noise before a render of silence) is not reported as this one's. The test effects write none.
TEST_F(Render, TheReportHasNoMetersAnEarlierRunLeft) {
    auto e = endpoint();
    auto n = qxtool::store::device_number(qxtool::endpoint_id_text(e.guid));
    ASSERT_TRUE(n);
    std::vector<std::uint32_t> words(qxtool::kMeterWords, 0);
    words[0] = 7; // sequence
    words[1] = 2; // channels
    auto bytes = qxtool::store::words_to_bytes(words);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                              qx::from_utf8(qxtool::store::device_key_path(*n)).c_str(), 0, nullptr,
                              0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, qxapo::com::kMeterDataValue, 0, REG_BINARY, bytes.data(),
                             static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_TRUE(qxtool::store::meters(*n));
    Outcome r = run_tool("qxapo-host",
                         {"-q", "render", "silence", "--duration", "1s", "-o", dir_ + "/o.wav",
                          "--report", dir_ + "/r.json"},
                         dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    json report = json::parse(slurp(dir_ + "/r.json"));
    EXPECT_TRUE(report["meters"].is_null()) << report["meters"].dump();
}

// Effects the endpoint names that can't run: the render says so on standard error, keeps no
// output and fails, unless told to go on; the report names the reason either way.
TEST_F(Render, EffectsThatCouldNotRunFailTheRenderUnlessAllowed) {
    struct Case {
        const char* name;
        std::function<void(qx::devices::Endpoint&)> arrange;
        const char* reason;
    };
    const Case cases[] = {
        {"module not registered",
         [](qx::devices::Endpoint& e) {
             e.gfx = qxhost::kGfxClsid;
             e.lfx = qxhost::kLfxClsid;
             ASSERT_EQ(qx::devices::change(e), S_OK);
         },
         "class not registered"},
        {"effects turned off",
         [this](qx::devices::Endpoint&) {
             ASSERT_EQ(run_tool("qxapo-host", {"endpoint", "effects", "off"}, dir_).status, 0);
         },
         "turned off (Disable_SysFx)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& e : qx::devices::list())
            qx::devices::remove(e.guid);
        auto e = endpoint();
        c.arrange(e);
        std::string out = dir_ + "/out.wav", report = dir_ + "/r.json";
        Outcome r = run_tool(
            "qxapo-host",
            {"-q", "render", "sine:1k", "--duration", "0.2", "-o", out, "--report", report}, dir_);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("the effects did not run"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        EXPECT_FALSE(std::ifstream(out).good()) << "an unprocessed output was kept";
        json j = json::parse(slurp(report));
        ASSERT_FALSE(j["bypass"].empty());
        EXPECT_NE(j["bypass"][0].get<std::string>().find(c.reason), std::string::npos)
            << j["bypass"].dump();

        r = run_tool("qxapo-host",
                     {"-q", "render", "sine:1k", "--duration", "0.2", "-o", out, "--report", report,
                      "--allow-bypass"},
                     dir_);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find("bypassed  "), std::string::npos) << r.out;
        EXPECT_TRUE(std::ifstream(out).good());
        EXPECT_FALSE(json::parse(slurp(report))["bypass"].empty());
        std::remove(out.c_str());
    }
    // Asked to go without them, nothing was bypassed.
    Outcome r = run_tool(
        "qxapo-host",
        {"-q", "render", "sine:1k", "--duration", "0.2", "-o", dir_ + "/n.wav", "--no-effects"},
        dir_);
    EXPECT_EQ(r.status, 0) << r.err;
}

// Offline renders run on private copies of the endpoint: two renders of one scenario at once on
// one endpoint each give the bytes of a render alone, and nothing the scenario changed (volume,
// blocks, a speaker request) stays on the endpoint. With the module and its engine, whose
// parameters live in the shared store.
TEST_F(Render, RendersInParallelDontInterfereAndLeaveNothingBehind) {
    Outcome setup = run_tool("qxapo-host", {"setup"}, dir_);
    ASSERT_EQ(setup.status, 0) << setup.err;
    std::string scenario = dir_ + "/scenario.json";
    std::ofstream(scenario) << R"({"events": [
        {"at": "0.2s", "volume": 0.5},
        {"at": "0.3s", "ctl": ["eq", "preamp", "-6dB"]},
        {"at": "0.4s", "ctl": ["block", "set", "23", "--on", "--floats", "0.5", "0.5", "--commit"]},
        {"at": "0.5s", "speaker_config": "5.1", "restart": false}]})";
    auto render = [&](const std::string& name) {
        std::string sub =
            scratch(std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) +
                    "-" + name);
        std::string out = sub + "/out.wav";
        Outcome r = run_tool("qxapo-host",
                             {"-q", "render", "sweep:100-10k", "--duration", "1s", "-o", out,
                              "--scenario", scenario},
                             sub);
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        return slurp(out);
    };
    std::string solo = render("solo");
    ASSERT_GT(solo.size(), 48000u * 2 * 4);
    std::string a, b;
    std::thread first([&] { a = render("a"); });
    std::thread second([&] { b = render("b"); });
    first.join();
    second.join();
    EXPECT_TRUE(a == solo) << "the first of two parallel renders differs from a render alone";
    EXPECT_TRUE(b == solo) << "the second of two parallel renders differs from a render alone";

    auto all = qx::devices::list();
    ASSERT_EQ(all.size(), 1u) << "the private copies are gone";
    EXPECT_EQ(qxtool::store::device_map().size(), 1u);
    auto n = qxtool::store::device_number(qxtool::endpoint_id_text(all[0].guid));
    ASSERT_TRUE(n);
    EXPECT_EQ(all[0].format.channels, 2);
    EXPECT_FALSE(qxtool::store::pending_speaker_request(*n).config);
    EXPECT_FALSE(qxtool::store::read_block(*n, 23).data) << "block 23 was never set here";
    EXPECT_FALSE(qxtool::store::read_block(*n, 1).data) << "nor the preamp";
    Outcome v = run_tool("qxapo-ctl", {"volume"}, dir_);
    EXPECT_NE(v.out.find("1"), std::string::npos) << v.out;
    EXPECT_EQ(v.out.find("0.5"), std::string::npos) << v.out;
}

// FNV-1a over a file's bytes: enough to tell one render's output from another's.
std::uint64_t fnv1a(const std::string& bytes) {
    std::uint64_t h = 0xcbf29ce484222325u;
    for (unsigned char c : bytes)
        h = (h ^ c) * 0x100000001b3u;
    return h;
}

// A hundred parameter changes at a hundred positions of a 3 s render, volume and preamp in
// turn, each waited for: the bytes are those recorded from this scenario when every change cost
// the GFX worker's full tick. Offline pacing may only change how long the render takes, never
// where a change lands. (Re-record only when the render's output is meant to change.)
TEST_F(Render, AHundredChangesGiveTheRecordedBytes) {
    Outcome setup = run_tool("qxapo-host", {"setup"}, dir_);
    ASSERT_EQ(setup.status, 0) << setup.err;
    std::string events;
    for (int i = 0; i < 100; ++i) {
        char at[32], what[64];
        std::snprintf(at, sizeof at, "%.3fs", (20 + 29 * i) / 1000.0);
        if (i % 2 == 0)
            std::snprintf(what, sizeof what, "\"volume\": %.3f",
                          (300 + 7 * ((i * 37) % 100)) / 1000.0);
        else
            std::snprintf(what, sizeof what, "\"ctl\": [\"eq\", \"preamp\", \"-%ddB\"]",
                          (i * 13) % 12);
        events += std::string(i ? ",\n" : "") + "{\"at\": \"" + at + "\", " + what + "}";
    }
    std::ofstream(dir_ + "/hundred.json") << "{\"events\": [\n" << events << "]}";
    Outcome r =
        run_tool("qxapo-host",
                 {"-q", "render", "sweep:100-10k", "--duration", "3s", "-o", dir_ + "/out.wav",
                  "--scenario", dir_ + "/hundred.json", "--report", dir_ + "/report.json"},
                 dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    json report = json::parse(slurp(dir_ + "/report.json"));
    ASSERT_EQ(report["events"].size(), 100u);
    for (const auto& e : report["events"])
        EXPECT_TRUE(e["taken"].get<bool>()) << e.dump();
    std::string out = slurp(dir_ + "/out.wav");
    EXPECT_EQ(out.size(), 1152088u);
    EXPECT_EQ(fnv1a(out), 0x1b262e3af62ba294u) << "the render's bytes changed";
}

} // namespace
} // namespace hosttest
