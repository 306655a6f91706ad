// RIRUV.DLL as the module's engine: the GFX loads it by its bare name, the block feed brings it
// the parameter store's blocks, the audio service streams through it, and the worker writes its
// meters back.
#include <unistd.h>

#include <bit>
#include <cmath>
#include <complex>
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

    std::uint32_t sequence = 0;
    std::uint16_t channels = 0, latency = 0;
    float reduction = 0, peak = 0;
    std::memcpy(&sequence, meters.data(), 4);
    std::memcpy(&channels, meters.data() + 4, 2);
    std::memcpy(&latency, meters.data() + 6, 2);
    std::memcpy(&reduction, meters.data() + 12, 4);
    std::memcpy(&peak, meters.data() + 16, 4);
    EXPECT_GE(sequence, 1u);
    EXPECT_EQ(channels, 2u);
    EXPECT_EQ(latency, 96u + 18u); // the limiter is on: its look-ahead at 48 kHz and detector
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

namespace {

using namespace qxtest;

void RegisterLfx() {
    WCHAR text[40] = {};
    StringFromGUID2(CLSID_QXAPOLFX, text, 40);
    const std::u16string path = u"CLSID\\" + std::u16string(text) + u"\\InprocServer32";
    HKEY hkey = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &hkey, nullptr),
              ERROR_SUCCESS);
    const std::u16string dll = qx::from_utf8(QXT_MODULE_PATH);
    const std::u16string model = u"Both";
    RegSetValueExW(hkey, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(dll.c_str()),
                   static_cast<DWORD>((dll.size() + 1) * sizeof(WCHAR)));
    RegSetValueExW(hkey, u"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(model.c_str()),
                   static_cast<DWORD>((model.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(hkey);
}

double LevelDb(const std::vector<float>& x, std::uint32_t channels, std::uint32_t c,
               std::size_t from, float amplitude) {
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t f = from; f < x.size() / channels; ++f, ++n)
        sum += static_cast<double>(x[f * channels + c]) * x[f * channels + c];
    return 20 * std::log10(std::max(std::sqrt(sum / n), 1e-12) / (amplitude / std::sqrt(2.0)));
}

// An endpoint with the module's GFX and LFX (registered); `tag` and the process id make its GUID
// unique.
struct ModuleEndpoint {
    qx::devices::Endpoint e;
    std::u16string guid, id;
};

ModuleEndpoint AddModuleEndpoint(const char16_t* name, WORD channels, DWORD mask,
                                 std::uint16_t tag) {
    RegisterLfx();
    ModuleEndpoint m;
    m.e.guid = qx::make_guid("3C9A0000-6D1E-4F2A-8B3C-4D5E6F700000");
    m.e.guid.Data4[7] = static_cast<BYTE>(tag & 0xFF);
    m.e.guid.Data4[6] = static_cast<BYTE>(tag >> 8);
    m.e.guid.Data1 |= static_cast<std::uint32_t>(::getpid() & 0xFFFF);
    m.e.name = name;
    m.e.format = {48000, channels, mask};
    m.e.gfx = CLSID_QXAPOGFX;
    m.e.lfx = CLSID_QXAPOLFX;
    EXPECT_EQ(qx::devices::add(m.e), S_OK);
    WCHAR text[40] = {};
    StringFromGUID2(m.e.guid, text, 40);
    m.guid = text;
    m.id = qx::devices::endpoint_id(m.e.guid);
    return m;
}

// A 5.1 stream whose only sound is in the centre, on a stereo endpoint: the module's mixer keeps
// the front pair alone, and the LFX's engine stream has folded the centre into it at -3 dB.
class CentreOnly final : public qx::audio::Source {
  public:
    UINT32 channels() const noexcept override { return 6; }
    Chunk read(float* out, UINT32 frames) noexcept override {
        for (UINT32 f = 0; f < frames; ++f, ++at_) {
            for (UINT32 c = 0; c < 6; ++c)
                out[6 * f + c] = 0.0f;
            out[6 * f + 2] = static_cast<float>(
                0.5 * std::sin(2 * 3.141592653589793 * 440 * static_cast<double>(at_) / 48000));
        }
        return {frames, false};
    }

  private:
    std::uint64_t at_ = 0;
};

TEST_F(EngineAsModuleEngine, AFiveOneCentreIsHeardOnAStereoEndpoint) {
    const ModuleEndpoint m = AddModuleEndpoint(u"Stereo speakers", 2, 0x3, 0x8193);
    const qx::devices::Endpoint& e = m.e;
    const std::u16string& guid = m.guid;
    const std::u16string& id = m.id;
    {
        ParameterStoreFixture store(id, UniqueDeviceNumber());
        for (UINT32 b = 0; b <= 40; ++b)
            store.Switch(b, 0);
        store.ParamTime(3);
        MemorySink sink(2, 480 * 120);
        ASSERT_EQ(service_->start_endpoint(guid, {Pacing::Offline, 480, &sink, true}), S_OK);
        qx::audio::StreamId stream;
        ASSERT_EQ(service_->add_stream(guid, std::make_shared<CentreOnly>(), &stream), S_OK);
        ASSERT_EQ(service_->run_periods(guid, 100), S_OK);
        ASSERT_EQ(service_->stop_endpoint(guid), S_OK);
        const std::vector<float> out = sink.samples();
        ASSERT_EQ(out.size(), 2u * 480 * 100);
        for (std::uint32_t c : {0u, 1u})
            EXPECT_NEAR(LevelDb(out, 2, c, 480 * 50, 0.5f), -3.01, 0.05) << "front " << c;
    }
    qx::devices::remove(e.guid);
    for (const auto& entry : qx::rt::take())
        ADD_FAILURE() << "real-time thread called " << entry.what;
}

// The endpoint's full-range speakers reach the engine through the LFX's block 31: on a 5.1
// endpoint whose fronts and centre are small, their bass goes to the LFE channel.
TEST_F(EngineAsModuleEngine, BassOfSmallSpeakersMovesToTheLfeThroughBothEffects) {
    const ModuleEndpoint m = AddModuleEndpoint(u"Small speakers", 6, 0x3F, 0x8192);
    const qx::devices::Endpoint& e = m.e;
    const std::u16string& guid = m.guid;
    const std::u16string& id = m.id;
    {
        // Only the back pair is full-range.
        IMMDeviceEnumerator* enumerator = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                                   QX_IIDOF(IMMDeviceEnumerator),
                                   reinterpret_cast<void**>(&enumerator)),
                  S_OK);
        IMMDevice* device = nullptr;
        IPropertyStore* store = nullptr;
        ASSERT_EQ(enumerator->GetDevice(id.c_str(), &device), S_OK);
        ASSERT_EQ(device->OpenPropertyStore(STGM_READWRITE, &store), S_OK);
        PROPVARIANT v;
        PropVariantInit(&v);
        v.vt = VT_UI4;
        v.ulVal = 0x30;
        EXPECT_EQ(store->SetValue(PKEY_AudioEndpoint_FullRangeSpeakers, v), S_OK);
        store->Release();
        device->Release();
        enumerator->Release();
    }
    {
        ParameterStoreFixture store(id, UniqueDeviceNumber());
        for (UINT32 b = 0; b <= 40; ++b)
            store.Switch(b, 0);
        for (UINT32 b : {0u, 2u, 9u, 14u, 19u, 24u, 26u, 30u})
            store.Raw(ParameterStoreFixture::DataName(b), REG_BINARY, {});
        // The LFX fills in the flags. A switch value of 2 (bit 0 clear: off) differs from the
        // feed's initial 0, so the block is sent, with its data since it is always read.
        store.Raw(u"Block31", REG_BINARY, Words({0, 0}));
        store.Switch(31, 2);
        store.Raw(u"Block25", REG_BINARY, Words({F(80.0f)}));
        store.Switch(25, 1);
        store.ParamTime(3);

        MemorySink sink(6, 480 * 200);
        ASSERT_EQ(service_->start_endpoint(guid, {Pacing::Offline, 480, &sink, true}), S_OK);
        qx::audio::StreamId stream;
        ASSERT_EQ(
            service_->add_stream(guid,
                                 std::make_shared<qx::audio::SignalGenerator>(qx::audio::SignalSpec{
                                     qx::audio::Waveform::Sine, 6, 48000.0, 30.0, 0.2f, 0, 1}),
                                 &stream),
            S_OK);
        ASSERT_EQ(service_->run_periods(guid, 150), S_OK);
        ASSERT_EQ(service_->stop_endpoint(guid), S_OK);
        const std::vector<float> out = sink.samples();
        ASSERT_EQ(out.size(), 6u * 480 * 150);
        const std::size_t from = 480 * 100;
        for (std::uint32_t c : {0u, 1u, 2u})
            EXPECT_LT(LevelDb(out, 6, c, from, 0.2f), -25.0) << "small speaker " << c;
        for (std::uint32_t c : {4u, 5u})
            EXPECT_NEAR(LevelDb(out, 6, c, from, 0.2f), 0.0, 0.1) << "full-range speaker " << c;
        // Its own 30 Hz plus three channels' worth through the crossover's low pass (two
        // Butterworth sections at the bilinear transform's frequency), 10 dB down as the LFE
        // channel is carried.
        const double w =
            std::tan(3.141592653589793 * 30 / 48000) / std::tan(3.141592653589793 * 80 / 48000);
        const std::complex<double> lp2 = 1.0 / std::complex<double>(1 - w * w, std::sqrt(2.0) * w);
        const double down = std::pow(10.0, -10.0 / 20);
        EXPECT_NEAR(LevelDb(out, 6, 3, from, 0.2f),
                    20 * std::log10(std::abs(1.0 + down * 3.0 * lp2 * lp2)), 0.05);
    }
    qx::devices::remove(e.guid);
    for (const auto& entry : qx::rt::take())
        ADD_FAILURE() << "real-time thread called " << entry.what;
}

} // namespace
