// Rendering through the module with the reference engine, its limiter on: the engine delays its
// output by the limiter's look-ahead, and the render takes that delay out unless asked to keep it.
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
        qxtool::store::write_block(
            *device,
            {riruv::block::kLimiter, 1u, qxtool::store::floats_to_bytes({-1.0f, 100.0f, 0.0f})});
        qxtool::store::commit(*device);
    }
    void TearDown() override {
        qx::devices::remove(endpoint_.guid);
        std::remove(out_.c_str());
        unsetenv("QX_DLL_PATH");
        CoUninitialize();
    }

    qxhost::RunResult render(bool keep) {
        qxhost::RunOptions o;
        o.inputs = {"sine:1k"};
        o.sink = out_;
        o.source.duration = 0.5;
        o.duration = 0.5;
        o.keep_latency = keep;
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

} // namespace
