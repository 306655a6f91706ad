// RIRUV.DLL as the module's engine: the GFX loads it by its bare name, the block feed brings it
// the parameter store's blocks, the audio service streams through it, and the worker writes its
// meters back.
#include <bit>
#include <cmath>
#include <cstring>

#include "tests/gfx/gfx_fixture.h"

namespace {

using namespace qxtest;
using qx::audio::MemorySink;
using qx::audio::Pacing;

std::vector<BYTE> Words(std::initializer_list<std::uint32_t> words) {
    std::vector<BYTE> bytes(words.size() * 4);
    std::size_t at = 0;
    for (std::uint32_t w : words) {
        std::memcpy(bytes.data() + at, &w, 4);
        at += 4;
    }
    return bytes;
}

std::uint32_t F(float v) {
    return std::bit_cast<std::uint32_t>(v);
}

class EngineAsModuleEngine : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_GE(CoInitializeEx(nullptr, COINIT_MULTITHREADED), 0);
        setenv("QX_DLL_PATH", QXT_RIRUV_DIR, 1);
        GfxTest::RegisterModuleForTests();
    }
    void TearDown() override {
        service_.reset();
        unsetenv("QX_DLL_PATH");
        CoUninitialize();
    }
    std::unique_ptr<qx::audio::Service> service_ = std::make_unique<qx::audio::Service>();
};

TEST_F(EngineAsModuleEngine, TheGfxRunsTheEngineOnTheBlocksOfTheParameterStore) {
    TestEndpoint endpoint;
    ParameterStoreFixture store(endpoint.id, UniqueDeviceNumber());
    // The feed reads every switch value of the GFX's blocks: all are written, most off.
    for (UINT32 b : {0, 1, 23, 24, 25, 27, 29, 32, 33, 34, 35, 36, 37, 38, 39})
        store.Switch(b, 0);
    store.Raw(u"Block0", REG_BINARY, {});
    store.Raw(u"Block24", REG_BINARY, {});
    // +12 dB at 440 Hz on every channel, then the limiter at -12 dBFS.
    store.Raw(u"Block32", REG_BINARY, Words({~0u, F(0.0f), 1, F(440.0f), F(12.0f), F(1.0f)}));
    store.Switch(32, 1);
    store.Raw(u"Block29", REG_BINARY, Words({F(-12.0f), F(50.0f), 1}));
    store.Switch(29, 1);
    store.ParamTime(7);

    constexpr UINT64 kPeriods = 100;
    MemorySink sink(2, 480 * kPeriods * 4);
    ASSERT_EQ(service_->start_endpoint(endpoint.guidText, {Pacing::Offline, 480, &sink, true}),
              S_OK);
    qx::audio::StreamId id;
    ASSERT_EQ(service_->add_stream(endpoint.guidText, Sine(2), &id), S_OK);
    ASSERT_EQ(service_->run_periods(endpoint.guidText, kPeriods), S_OK);

    // The worker writes the engine's meters while audio flows; a record that covers some of
    // the audio shows the limiter at work.
    std::vector<BYTE> meters;
    ASSERT_TRUE(WaitUntil([&] {
        if (service_->run_periods(endpoint.guidText, 5) != S_OK)
            return false;
        meters = store.Read(u"AuthorMeterData");
        float r = 0;
        if (meters.size() == 80)
            std::memcpy(&r, meters.data() + 12, 4);
        return r > 0.0f;
    }));
    ASSERT_EQ(service_->stop_endpoint(endpoint.guidText), S_OK);

    std::uint32_t sequence = 0, channels = 0;
    float reduction = 0, peak = 0;
    std::memcpy(&sequence, meters.data(), 4);
    std::memcpy(&channels, meters.data() + 4, 4);
    std::memcpy(&reduction, meters.data() + 12, 4);
    std::memcpy(&peak, meters.data() + 16, 4);
    EXPECT_GE(sequence, 1u);
    EXPECT_EQ(channels, 2u);
    // 0.5 boosted by 12 dB to 2.0, limited to 0.25: 18 dB of reduction.
    EXPECT_NEAR(reduction, 18.0f, 0.5f);
    EXPECT_LE(peak, 0.25119f);

    // The sine came out boosted and limited: at the ceiling, never above it.
    const std::vector<float> out = sink.samples();
    ASSERT_GT(out.size(), 2u * 480 * 50);
    float most = 0;
    for (std::size_t i = 2 * 480 * 20; i < out.size(); ++i)
        most = std::max(most, std::fabs(out[i]));
    EXPECT_LE(most, 0.25119f);
    EXPECT_GT(most, 0.24f);

    for (const auto& e : qx::rt::take())
        ADD_FAILURE() << "real-time thread called " << e.what;
}

} // namespace
