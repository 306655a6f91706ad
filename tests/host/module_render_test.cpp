// Rendering through the module's effects with the recording engine as their engine, in the
// test's own process (so the engine can be configured and its record read): the samples the
// engine's gain gives, and a scenario's parameter change that the render waits for.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "endpoint_commands.h"
#include "qxtools/endpoints.h"
#include "qxtools/param_store.h"
#include "host_commands.h"
#include "pipeline.h"
#include "qxplat/checks.h"
#include "qxplat/com.h"
#include "qxplat/devices.h"
#include "qxplat/registry.h"
#include "qxplat/strings.h"
#include "recording_engine.h"

namespace {

void register_class(REFCLSID clsid) {
    std::u16string key = u"CLSID\\" + qx::from_utf8(qxtool::guid_text(clsid)) + u"\\InprocServer32";
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &h, nullptr),
              ERROR_SUCCESS);
    const std::u16string path = qx::from_utf8(QXT_MODULE_PATH);
    const std::u16string model = u"Both";
    RegSetValueExW(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                   static_cast<DWORD>((path.size() + 1) * sizeof(WCHAR)));
    RegSetValueExW(h, u"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(model.c_str()),
                   static_cast<DWORD>((model.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(h);
}

std::vector<float> read_samples(const std::string& path, unsigned* channels) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f)
        return {};
    std::vector<float> s(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(f, s.data(), info.frames);
    sf_close(f);
    *channels = static_cast<unsigned>(info.channels);
    return s;
}

class ModuleRender : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_GE(CoInitializeEx(nullptr, COINIT_MULTITHREADED), 0);
        setenv("QX_DLL_PATH", qxtest::RecordingEngineDir().c_str(), 1);
        register_class(qxhost::kGfxClsid);
        register_class(qxhost::kLfxClsid);
        ASSERT_TRUE(rec_.loaded());
        rec_.Reset();
        qxhost::NewEndpoint n;
        n.name = "Module speakers";
        endpoint_ = qxhost::add_endpoint(n); // the module's GFX and LFX
        const char* reg = std::getenv("QX_REGISTRY");
        base_ = std::string(reg ? reg : "/tmp/qxhost-module") + ".";
    }
    void TearDown() override {
        EXPECT_EQ(rec_.ViolationCount(), 0u);
        EXPECT_EQ(rec_.LiveEngines(), 0u) << "every engine ends with its GFX";
        for (const char* f : {"out.wav", "scenario.json"})
            std::remove((base_ + f).c_str());
        CoUninitialize();
    }

    qxhost::RunResult render(const std::string& input, const std::string& scenario = "",
                             bool live = false) {
        qxhost::RunOptions o;
        o.live = live;
        o.inputs = {input};
        o.sink = base_ + "out.wav";
        o.source.duration = 0.5;
        o.duration = 0.5;
        o.scenario = scenario;
        return qxhost::run_pipeline(o, {});
    }

    qxtest::RecordingEngine rec_;
    qx::devices::Endpoint endpoint_;
    std::string base_;
};

TEST_F(ModuleRender, TheEnginesStreamsProcessEveryPeriod) {
    qxrec::Config config;
    config.gain = 0.5f;
    rec_.Configure(config);
    auto r = render("sine:1k");
    ASSERT_TRUE(r.report["gfx"]["active"].get<bool>()) << r.report["gfx"].dump();
    EXPECT_EQ(r.report["gfx"]["engine"], true);
    EXPECT_TRUE(r.bypass.empty()) << r.report["bypass"].dump();
    EXPECT_TRUE(r.report["realtime_checker"].empty());
    unsigned channels = 0;
    auto out = read_samples(base_ + "out.wav", &channels);
    ASSERT_EQ(channels, 2u);
    ASSERT_EQ(out.size(), 48000u);
    // The LFX (when the module has one that runs) and the GFX each open an engine stream whose
    // Process applies the gain: the output is the sine times the gain once per active effect.
    bool lfx = r.report["lfx"]["streams"][0]["active"].get<bool>();
    float gain = lfx ? 0.25f : 0.5f;
    for (std::size_t i = 0; i < 24000; ++i) {
        float expected = gain * static_cast<float>(0.5 * std::sin(2 * M_PI * 1000.0 * i / 48000));
        ASSERT_NEAR(out[2 * i], expected, 1e-5) << "frame " << i;
        ASSERT_NEAR(out[2 * i + 1], expected, 1e-5) << "frame " << i;
    }
    // 50 periods of 480 frames went through the GFX's stream.
    std::size_t processed = 0;
    for (const auto& c : rec_.Calls(qxrec::Call::Process))
        processed += c.args[0] == 480 ? 1 : 0;
    EXPECT_GE(processed, 50u);
}

TEST_F(ModuleRender, AParameterChangeIsTakenByTheGfxBeforeTheRenderGoesOn) {
    std::ofstream(base_ + "scenario.json") << R"({"events": [
        {"at": "0.2s", "ctl": ["block", "set", "23", "--on", "--words", "7", "--commit"]}]})";
    auto r = render("noise", base_ + "scenario.json");
    ASSERT_TRUE(r.report["gfx"]["active"].get<bool>());
    ASSERT_EQ(r.report["events"].size(), 1u);
    EXPECT_TRUE(r.report["events"][0]["taken"].get<bool>()) << r.report["events"].dump();
    // The block reached the GFX's stream while the render waited: it comes before the periods
    // after 0.2 s, so at most 20 of the GFX's Process calls precede it.
    auto calls = rec_.Calls();
    std::size_t before = 0;
    bool seen = false;
    for (const auto& c : calls) {
        if (c.call == qxrec::Call::SetBlock) {
            std::uint32_t size = 0;
            BlockMessage m = rec_.Message(c, &size);
            if ((m.block & 0xFFFF) == 23) {
                seen = true;
                break;
            }
        }
        if (c.call == qxrec::Call::Process && c.stream == 1)
            ++before;
    }
    EXPECT_TRUE(seen);
    EXPECT_LE(before, 20u);
}

TEST_F(ModuleRender, AVolumeChangeReachesTheEngineBeforeTheRenderGoesOn) {
    std::ofstream(base_ + "scenario.json") << R"({"events": [{"at": "0.3s", "volume": 0.25}]})";
    auto r = render("sine:500", base_ + "scenario.json");
    ASSERT_TRUE(r.report["gfx"]["active"].get<bool>());
    EXPECT_TRUE(r.report["events"][0]["taken"].get<bool>());
    // SetMasterVolume(0.25) comes before the GFX stream's 31st period (0.3 s = 30 periods).
    std::size_t periods = 0;
    bool seen = false;
    for (const auto& c : rec_.Calls()) {
        if (c.call == qxrec::Call::SetMasterVolume && c.volume == 0.25f) {
            seen = true;
            break;
        }
        if (c.call == qxrec::Call::Process && c.stream == 1)
            ++periods;
    }
    EXPECT_TRUE(seen);
    EXPECT_LE(periods, 30u);
}

// The request is applied at the restart, on the endpoint the render runs on: a private copy by
// default, so the user's endpoint stays as it was; with live, the endpoint itself.
TEST_F(ModuleRender, ASpeakerConfigurationRequestTakesEffectWhenTheEndpointRestarts) {
    std::ofstream(base_ + "scenario.json")
        << R"({"events": [{"at": "0.2s", "speaker_config": "5.1", "full_range": "FL,FR"}]})";
    auto n = qxtool::store::device_number(qxtool::endpoint_id_text(endpoint_.guid));
    ASSERT_TRUE(n);
    for (bool live : {false, true}) {
        SCOPED_TRACE(live ? "live" : "private copy");
        auto r = render("sine:1k", base_ + "scenario.json", live);
        EXPECT_EQ(r.report["endpoint"]["private_copy"], !live);
        ASSERT_EQ(r.report["events"].size(), 1u);
        EXPECT_EQ(r.report["events"][0]["channels_after"], 6) << r.report["events"].dump();
        EXPECT_TRUE(r.report["gfx"]["active"].get<bool>());
        qx::devices::Endpoint now;
        ASSERT_EQ(qx::devices::get(endpoint_.guid, &now), S_OK);
        EXPECT_EQ(now.format.channels, live ? 6 : 2);
        EXPECT_EQ(now.format.mask, live ? 0x3Fu : 0x3u);
        EXPECT_FALSE(qxtool::store::pending_speaker_request(*n).config)
            << (live ? "the GFX took it" : "the request went to the copy");
        EXPECT_EQ(qx::devices::list().size(), 1u) << "the copy is gone";
        EXPECT_EQ(qxtool::store::device_map().size(), 1u) << "and its device number";
        // The output file keeps the layout the run started with, for its whole length.
        unsigned channels = 0;
        auto out = read_samples(base_ + "out.wav", &channels);
        EXPECT_EQ(channels, 2u);
        EXPECT_EQ(out.size(), 2u * 24000);
    }
}

// Without its engine the GFX passes audio through unchanged, and says nothing itself: the render
// finds out from what the GFX publishes (it writes the stream rate only when it holds an engine),
// so the report names it, the output is not kept, and the command fails unless told to go on.
TEST_F(ModuleRender, WithoutTheEngineTheRenderSaysSoAndKeepsNoOutput) {
    qx::faults::Scoped missing(qx::faults::Fault{"LoadLibraryW", qx::faults::When::Always, 1,
                                                 u"riruv", ERROR_MOD_NOT_FOUND});
    for (const char* duration : {"0.05", "0.5"}) {
        qxhost::RunOptions o;
        o.inputs = {"sine:1k"};
        o.sink = base_ + "out.wav";
        o.duration = o.source.duration = std::atof(duration);
        auto r = qxhost::run_pipeline(o, {});
        EXPECT_TRUE(r.report["gfx"]["active"].get<bool>()) << "the GFX runs, without an engine";
        EXPECT_EQ(r.report["gfx"]["engine"], false) << duration;
        ASSERT_EQ(r.bypass.size(), 1u) << r.report["bypass"].dump();
        EXPECT_NE(r.bypass[0].find("no engine"), std::string::npos) << r.bypass[0];
        EXPECT_EQ(r.report["bypass"], nlohmann::json(r.bypass));
        EXPECT_FALSE(r.output_written);
        EXPECT_FALSE(std::ifstream(base_ + "out.wav").good()) << "nothing written";
    }
    std::ostringstream out, err;
    int status = qxhost::run_host(
        {"-q", "render", "sine:1k", "--duration", "0.2", "-o", base_ + "out.wav"}, out, err);
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.str().find("qxapo-host: render: the effects did not run: GFX: no engine"),
              std::string::npos)
        << err.str();
    EXPECT_NE(out.str().find("bypassed  GFX: no engine"), std::string::npos) << out.str();
    EXPECT_FALSE(std::ifstream(base_ + "out.wav").good());
    std::ostringstream out2, err2;
    status = qxhost::run_host(
        {"-q", "render", "sine:1k", "--duration", "0.2", "-o", base_ + "out.wav", "--allow-bypass"},
        out2, err2);
    EXPECT_EQ(status, 0) << err2.str();
    EXPECT_TRUE(std::ifstream(base_ + "out.wav").good());
}

} // namespace
