// Rendering through the module with the reference engine, its limiter on: the engine delays its
// output by the limiter's look-ahead, and the render takes that delay out unless asked to keep it;
// the meter records the render collects, with the limiter holding the signal down.
#include <algorithm>
#include <cmath>

#include "engines/riruv/block_layout.h"
#include "host_fixture.h"
#include "pipeline.h"
#include "qxtools/param_store.h"

namespace {

class AlignedRender : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_GE(CoInitializeEx(nullptr, COINIT_MULTITHREADED), 0);
        setenv("QX_DLL_PATH", QXT_RIRUV_DIR, 1);
        hosttest::register_inproc(qxhost::kGfxClsid, QXT_MODULE_PATH);
        hosttest::register_inproc(qxhost::kLfxClsid, QXT_MODULE_PATH);
        qxhost::NewEndpoint n;
        n.name = "Aligned speakers";
        endpoint_ = qxhost::add_endpoint(n);
        const char* reg = std::getenv("QX_REGISTRY");
        out_ = std::string(reg ? reg : "/tmp/qxhost-aligned") + ".out.wav";
        auto device = qxtool::store::device_number(qxtool::endpoint_id_text(endpoint_.guid));
        ASSERT_TRUE(device);
        // The limiter on at its defaults (-1 dBFS), which a -6 dBFS sine never reaches.
        qxtool::store::ensure_switches(*device);
        limit_at(-1.0f);
    }
    void limit_at(float dbfs) {
        auto device = qxtool::store::device_number(qxtool::endpoint_id_text(endpoint_.guid));
        ASSERT_TRUE(device);
        qxtool::store::write_block(*device, {riruv::block::kLimiter, 1u,
                                             qxtool::store::floats_to_bytes({dbfs, 100.0f, 0.0f})});
        qxtool::store::commit(*device);
    }
    void TearDown() override {
        qx::devices::remove(endpoint_.guid);
        std::remove(out_.c_str());
        unsetenv("QX_DLL_PATH");
        CoUninitialize();
    }

    qxhost::RunResult render(bool keep, double seconds = 0.5, bool meter_points = true) {
        qxhost::RunOptions o;
        o.inputs = {"sine:1k"};
        o.sink = out_;
        o.source.duration = seconds;
        o.duration = seconds;
        o.keep_latency = keep;
        o.meter_points = meter_points;
        return qxhost::run_pipeline(o, {});
    }

    qx::devices::Endpoint endpoint_;
    std::string out_;
};

TEST_F(AlignedRender, TheOutputLinesUpWithTheInputUnlessTheLatencyIsKept) {
    const std::uint32_t latency = riruv::LatencyFrames(48000, true);
    for (bool keep : {false, true}) {
        auto r = render(keep);
        ASSERT_TRUE(r.report["gfx"]["active"].get<bool>()) << r.report["gfx"].dump();
        EXPECT_EQ(r.report["latency"]["frames"], latency);
        EXPECT_EQ(r.report["latency"]["aligned"], !keep);
        const std::vector<float> out = hosttest::read_audio(out_).samples;
        ASSERT_EQ(out.size(), 2u * 24000) << "as long as the input";
        const std::size_t lag = keep ? latency : 0;
        // The built-in sine is at -6 dBFS; the LFX's and the GFX's engines pass it unchanged.
        for (std::size_t i = lag; i < 24000; ++i) {
            const auto expected =
                static_cast<float>(0.5 * std::sin(2 * M_PI * 1000.0 * (i - lag) / 48000));
            ASSERT_NEAR(out[2 * i], expected, 1e-4) << "frame " << i << (keep ? " kept" : "");
        }
        for (std::size_t i = 0; i < lag; ++i)
            ASSERT_EQ(out[2 * i], 0.0f) << "frame " << i;
    }
}

// The meter records of an offline render: one for every tenth of a second of output, each at its
// place in the audio, and the same output bytes with or without them. The limiter at -12 dBFS
// holds the built-in -6 dBFS sine about 6 dB down.
TEST_F(AlignedRender, AThreeSecondRenderHasAMeterPointEveryTenthOfASecond) {
    limit_at(-12.0f);
    auto r = render(false, 3);
    ASSERT_TRUE(r.report["gfx"]["active"].get<bool>()) << r.report["gfx"].dump();
    ASSERT_TRUE(r.report["meters"].is_object()) << r.report["meters"].dump();
    EXPECT_GE(r.report["meters"]["records"].get<int>(), 30);
    EXPECT_EQ(r.report["meters"]["missed"], 0);
    const auto& points = r.plot.gain_reduction_db;
    ASSERT_GE(points.size(), 30u);
    // In audio time: in order, within the render, no gap longer than a tenth of a second (and a
    // period), reaching its end.
    EXPECT_GE(points.front().first, 0.0);
    EXPECT_LE(points.front().first, 0.11);
    EXPECT_GE(points.back().first, 2.9);
    EXPECT_LE(points.back().first, 3.0 + 1e-9);
    for (std::size_t i = 1; i < points.size(); ++i) {
        EXPECT_GE(points[i].first, points[i - 1].first) << "point " << i;
        EXPECT_LE(points[i].first - points[i - 1].first, 0.11) << "point " << i;
    }
    // The limiter holds the sine down through the render: what the picture draws in red.
    for (std::size_t i = 2; i < points.size(); ++i)
        EXPECT_GT(std::fabs(points[i].second), 3.0)
            << "point " << i << " at " << points[i].first << " s";
}

TEST_F(AlignedRender, TheOutputBytesDoNotDependOnTheMeterRecords) {
    limit_at(-12.0f);
    render(false, 3, false);
    const std::vector<float> without = hosttest::read_audio(out_).samples;
    auto r = render(false, 3);
    ASSERT_GE(r.report["meters"]["records"].get<int>(), 30);
    EXPECT_EQ(hosttest::read_audio(out_).samples, without);
}

} // namespace
