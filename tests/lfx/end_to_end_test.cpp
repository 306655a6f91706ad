// The GFX and the LFX of the loaded module together, driven by the audio service with the
// recording engine as the engine library: a control application's change reaching the GFX's
// stream and then every LFX's, the GFX told of each LFX, the GFX stopped under playing streams,
// and many endpoints with streams coming and going.
#include <algorithm>
#include <map>
#include <random>

#include "lfx_fixture.h"

namespace lfxtest {
namespace {

using qxrec::Call;

void RegisterServer(REFCLSID clsid) {
    const std::u16string key = u"CLSID\\" + GuidString(clsid) + u"\\InprocServer32";
    HKEY hkey = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &hkey, nullptr),
              ERROR_SUCCESS);
    const std::u16string path = qx::from_utf8(QXT_MODULE_PATH);
    const std::u16string model = u"Both";
    RegSetValueExW(hkey, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                   static_cast<DWORD>((path.size() + 1) * sizeof(WCHAR)));
    RegSetValueExW(hkey, u"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(model.c_str()),
                   static_cast<DWORD>((model.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(hkey);
}

// The parameter store with a switch and data for every block of both classes (0 to 40).
class AllBlocks : public qxtest::ParameterStoreFixture {
  public:
    explicit AllBlocks(const std::u16string& endpointId)
        : ParameterStoreFixture(endpointId, qxtest::UniqueDeviceNumber()) {
        for (UINT32 block = 0; block <= 40; ++block) {
            Switch(block, 0);
            Data(block, 8);
        }
        ParamTime(0);
    }
    void All(DWORD value, DWORD paramTime) {
        for (UINT32 block = 0; block <= 40; ++block)
            Switch(block, value);
        ParamTime(paramTime);
    }
};

class LfxEndToEnd : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // The GFX loads the engine library by its bare name: the recording engine's folder.
        setenv("QX_DLL_PATH", qxtest::RecordingEngineDir().c_str(), 1);
        RegisterServer(CLSID_QXAPOGFX);
        RegisterServer(CLSID_QXAPOLFX);
    }
    static void TearDownTestSuite() { CoUninitialize(); }
    void SetUp() override {
        ASSERT_TRUE(rec.loaded());
        rec.Reset();
    }
    void TearDown() override {
        service_.reset();
        for (const GUID& g : added_)
            qx::devices::remove(g);
        EXPECT_TRUE(rec.Violations().empty()) << rec.Violations().size() << " violations";
        EXPECT_EQ(rec.Dropped(), 0u);
        EXPECT_EQ(rec.LiveEngines(), 0u) << "every engine ends with its GFX";
    }

    std::u16string AddEndpoint(WORD channels = 2, DWORD mask = 3) {
        qx::devices::Endpoint e;
        e.guid = NewGuid();
        e.name = u"End-to-end speakers";
        e.format = {48000, channels, mask};
        e.gfx = CLSID_QXAPOGFX;
        e.lfx = CLSID_QXAPOLFX;
        EXPECT_EQ(qx::devices::add(e), S_OK);
        added_.push_back(e.guid);
        return GuidString(e.guid);
    }
    static std::u16string EndpointId(const std::u16string& guid) {
        return u"{0.0.0.00000000}." + guid;
    }
    static std::shared_ptr<qx::audio::Source> Tone(UINT32 channels) {
        qx::audio::SignalSpec signal;
        signal.channels = channels;
        return std::make_shared<qx::audio::SignalGenerator>(signal);
    }
    qx::audio::Service& Service() {
        if (!service_)
            service_ = std::make_unique<qx::audio::Service>();
        return *service_;
    }
    std::size_t Count(Call kind) const { return rec.Calls(kind).size(); }
    // The streams the engines opened, by kind of open.
    std::vector<std::uint32_t> Streams(Call open) const {
        std::vector<std::uint32_t> ids;
        for (const auto& r : rec.Calls(open))
            ids.push_back(r.stream);
        return ids;
    }

    qxtest::RecordingEngine rec;
    std::vector<GUID> added_;
    std::unique_ptr<qx::audio::Service> service_;
};

TEST_F(LfxEndToEnd, AControlChangeReachesTheGfxThenEveryLfxOfTheEndpoint) {
    const std::u16string guid = AddEndpoint();
    AllBlocks params(EndpointId(guid));
    qx::audio::MemorySink sink(2, 48000);
    ASSERT_EQ(Service().start_endpoint(guid, {qx::audio::Pacing::Offline, 0, &sink, true}), S_OK);
    qx::audio::StreamId a = 0, b = 0;
    ASSERT_EQ(Service().add_stream(guid, Tone(2), &a), S_OK);
    ASSERT_EQ(Service().add_stream(guid, Tone(1), &b), S_OK);
    ASSERT_EQ(Service().run_periods(guid, 5), S_OK);
    const auto global = Streams(Call::OpenGlobalStream);
    const auto local = Streams(Call::OpenLocalStream);
    ASSERT_EQ(global.size(), 1u);
    ASSERT_EQ(local.size(), 2u);

    // The control application: blocks first, then the stamp.
    params.All(1, 77);
    const std::size_t gfxBlocks = 15, lfxBlocks = LfxBlocks().size();
    ASSERT_TRUE(WaitUntil([&] {
        std::size_t n = 0;
        for (const auto& r : rec.Calls(Call::SetBlock))
            n += r.stream == local[0] || r.stream == local[1];
        return n == 2 * lfxBlocks;
    })) << "both LFX streams fed";

    // Every GFX block before the first LFX block; each stream got exactly its class's table.
    std::map<std::uint32_t, std::size_t> perStream;
    bool lfxSeen = false;
    for (const auto& r : rec.Calls(Call::SetBlock)) {
        ++perStream[r.stream];
        if (r.stream == global[0])
            EXPECT_FALSE(lfxSeen) << "a GFX block after an LFX block";
        else
            lfxSeen = true;
    }
    EXPECT_EQ(perStream[global[0]], gfxBlocks);
    EXPECT_EQ(perStream[local[0]], lfxBlocks);
    EXPECT_EQ(perStream[local[1]], lfxBlocks);
    ASSERT_EQ(Service().stop_endpoint(guid), S_OK);
}

TEST_F(LfxEndToEnd, EachLfxInitializeNotifiesTheGfx) {
    const std::u16string guid = AddEndpoint();
    qx::audio::MemorySink sink(2, 48000);
    ASSERT_EQ(Service().start_endpoint(guid, {qx::audio::Pacing::Offline, 0, &sink, true}), S_OK);
    qx::audio::StreamId ids[3] = {};
    for (auto& id : ids) {
        ASSERT_EQ(Service().add_stream(guid, Tone(2), &id), S_OK);
        ASSERT_EQ(Service().run_periods(guid, 1), S_OK);
    }
    ASSERT_TRUE(WaitUntil([&] { return Count(Call::NotifyLocalEffect) >= 3; }));
    qx::devices::flush_notifications();
    EXPECT_EQ(Count(Call::NotifyLocalEffect), 3u);
    ASSERT_EQ(Service().stop_endpoint(guid), S_OK);
}

// stop_gfx while streams play: the engine is destroyed, the LFXs go on mixing without it, and the
// engine sees no call after Destroy.
TEST_F(LfxEndToEnd, StreamsPlayOnWithoutAnEngineOnceTheGfxStops) {
    qxrec::Config config;
    config.gain = 2.0f;
    rec.Configure(config);
    const std::u16string guid = AddEndpoint(6, 0x3F);
    constexpr UINT32 kPeriods = 6;
    qx::audio::MemorySink sink(6, 480 * kPeriods * 2);
    ASSERT_EQ(Service().start_endpoint(guid, {qx::audio::Pacing::Offline, 0, &sink, true}), S_OK);
    qx::audio::StreamId a = 0, b = 0;
    ASSERT_EQ(Service().add_stream(guid, Tone(2), &a), S_OK);
    ASSERT_EQ(Service().add_stream(guid, Tone(6), &b), S_OK);
    ASSERT_EQ(Service().run_periods(guid, kPeriods), S_OK);
    ASSERT_EQ(Count(Call::OpenLocalStream), 2u);

    ASSERT_EQ(Service().stop_gfx(guid), S_OK);
    const auto calls = rec.Calls();
    ASSERT_FALSE(calls.empty());
    const std::size_t destroyed = calls.size();
    EXPECT_EQ(Count(Call::Destroy), 1u);
    ASSERT_EQ(Service().run_periods(guid, kPeriods), S_OK);
    qx::audio::StreamStatus status;
    ASSERT_EQ(Service().stream_status(guid, a, &status), S_OK);
    EXPECT_TRUE(status.lfx_active);
    ASSERT_EQ(Service().remove_stream(guid, a), S_OK);
    ASSERT_EQ(Service().stop_endpoint(guid), S_OK);

    EXPECT_EQ(rec.Calls().size(), destroyed) << "no call after Destroy";
    EXPECT_EQ(Count(Call::CloseLocalStream), 0u) << "streams went with their engine";
    // Both streams still play: the sink hears their mix after the GFX stopped.
    const std::vector<float> samples = sink.samples();
    ASSERT_EQ(samples.size(), std::size_t{480} * kPeriods * 2 * 6);
    bool sound = false;
    for (std::size_t i = std::size_t{480} * kPeriods * 6; i < samples.size(); ++i)
        sound |= samples[i] != 0.0f;
    EXPECT_TRUE(sound);
}

// 16 endpoints (every slot) with 4 streams each, started and stopped in random order.
TEST_F(LfxEndToEnd, SixteenEndpointsWithFourStreamsEachComeAndGoInAnyOrder) {
    std::mt19937 rng(std::random_device{}());
    std::vector<std::u16string> endpoints;
    std::vector<std::unique_ptr<qx::audio::MemorySink>> sinks;
    for (int i = 0; i < 16; ++i) {
        endpoints.push_back(AddEndpoint(i % 2 ? 6 : 2, i % 2 ? 0x3F : 0x3));
        sinks.push_back(std::make_unique<qx::audio::MemorySink>(i % 2 ? 6 : 2, 480));
    }
    std::vector<int> order(16);
    for (int i = 0; i < 16; ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    for (int i : order)
        ASSERT_EQ(Service().start_endpoint(endpoints[i],
                                           {qx::audio::Pacing::Offline, 0, sinks[i].get(), true}),
                  S_OK);
    struct Playing {
        int endpoint;
        qx::audio::StreamId id;
    };
    std::vector<Playing> streams;
    for (int round = 0; round < 4; ++round) {
        std::shuffle(order.begin(), order.end(), rng);
        for (int i : order) {
            qx::audio::StreamId id = 0;
            ASSERT_EQ(Service().add_stream(endpoints[i], Tone(1 + (round + i) % 8), &id), S_OK);
            streams.push_back({i, id});
        }
    }
    EXPECT_EQ(Count(Call::OpenLocalStream), 64u);
    std::vector<std::thread> runners;
    for (int i = 0; i < 16; ++i)
        runners.emplace_back([&, i] { Service().run_periods(endpoints[i], 3); });
    for (auto& t : runners)
        t.join();

    // Streams leave in random order; some GFXs stop while their streams still play.
    std::shuffle(streams.begin(), streams.end(), rng);
    std::vector<bool> gfxStopped(16, false);
    for (std::size_t k = 0; k < streams.size(); ++k) {
        if (k % 8 == 3) {
            int victim = static_cast<int>(rng() % 16);
            if (!gfxStopped[victim]) {
                EXPECT_EQ(Service().stop_gfx(endpoints[victim]), S_OK);
                gfxStopped[victim] = true;
            }
        }
        ASSERT_EQ(Service().remove_stream(endpoints[streams[k].endpoint], streams[k].id), S_OK);
        ASSERT_EQ(Service().run_periods(endpoints[streams[k].endpoint], 1), S_OK);
    }
    std::shuffle(order.begin(), order.end(), rng);
    for (int i : order)
        ASSERT_EQ(Service().stop_endpoint(endpoints[i]), S_OK);
    EXPECT_EQ(Count(Call::Destroy), 16u);
    // Every stream was closed while its engine lived, or went with it.
    EXPECT_LE(Count(Call::CloseLocalStream), 64u);
}

} // namespace
} // namespace lfxtest
