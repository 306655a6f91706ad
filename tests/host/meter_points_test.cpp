// The meter records of an offline render through the module with the reference engine: one for
// every tenth of a second of output, each at its place in the audio, when the report or the
// picture shows them, and the same output bytes either way.
#include <algorithm>

#include "engines/riruv/block_layout.h"
#include "host_fixture.h"
#include "pipeline.h"
#include "qxtools/param_store.h"

namespace {

class MeterRender : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_GE(CoInitializeEx(nullptr, COINIT_MULTITHREADED), 0);
        setenv("QX_DLL_PATH", QXT_RIRUV_DIR, 1);
        hosttest::register_inproc(qxhost::kGfxClsid, QXT_MODULE_PATH);
        hosttest::register_inproc(qxhost::kLfxClsid, QXT_MODULE_PATH);
        qxhost::NewEndpoint n;
        n.name = "Metered speakers";
        endpoint_ = qxhost::add_endpoint(n);
        const char* reg = std::getenv("QX_REGISTRY");
        out_ = std::string(reg ? reg : "/tmp/qxhost-meters") + ".out.wav";
        auto device = qxtool::store::device_number(qxtool::endpoint_id_text(endpoint_.guid));
        ASSERT_TRUE(device);
        // The limiter at -12 dBFS: the built-in -6 dBFS sine is held about 6 dB down.
        qxtool::store::ensure_switches(*device);
        qxtool::store::write_block(
            *device,
            {riruv::block::kLimiter, 1u, qxtool::store::floats_to_bytes({-12.0f, 100.0f, 0.0f})});
        qxtool::store::commit(*device);
    }
    void TearDown() override {
        qx::devices::remove(endpoint_.guid);
        std::remove(out_.c_str());
        unsetenv("QX_DLL_PATH");
        CoUninitialize();
    }

    qxhost::RunResult render(bool meter_points) {
        qxhost::RunOptions o;
        o.inputs = {"sine:1k"};
        o.sink = out_;
        o.source.duration = 3;
        o.duration = 3;
        o.meter_points = meter_points;
        return qxhost::run_pipeline(o, {});
    }

    qx::devices::Endpoint endpoint_;
    std::string out_;
};

TEST_F(MeterRender, AThreeSecondRenderHasAPointEveryTenthOfASecondOfAudio) {
    auto r = render(true);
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

TEST_F(MeterRender, TheOutputBytesDoNotDependOnThem) {
    render(false);
    const std::vector<float> without = hosttest::read_audio(out_).samples;
    auto r = render(true);
    ASSERT_GE(r.report["meters"]["records"].get<int>(), 30);
    EXPECT_EQ(hosttest::read_audio(out_).samples, without);
}

} // namespace
