// RIRUV.DLL inside the audio service: loaded by its bare name by an effect on an endpoint,
// processing the endpoint's mix on the service's real-time thread while blocks change.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "engine_fixture.h"
#include "qxplat/audiosvc.h"
#include "qxplat/checks.h"
#include "qxplat/devices.h"
#include "test_apo.h"

namespace {

using namespace qx::audio;
using riruvtest::Block;
using riruvtest::EqBank;
using riruvtest::F;

std::u16string GuidString(REFGUID g) {
    WCHAR buf[40] = {};
    StringFromGUID2(g, buf, 40);
    return buf;
}

class EngineInService : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        setenv("QX_DLL_PATH", QXT_RIRUV_DIR, 1);
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        const std::u16string path =
            u"CLSID\\" + GuidString(testapo::CLSID_EngineGfx) + u"\\InprocServer32";
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        const std::u16string dll = qx::from_utf8(QX_TEST_APO_PATH);
        RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(dll.c_str()),
                       static_cast<DWORD>((dll.size() + 1) * sizeof(WCHAR)));
        RegCloseKey(key);
        module_ = LoadLibraryW(dll.c_str());
        ASSERT_NE(module_, nullptr);
        auto fn = reinterpret_cast<testapo::ControlFn>(
            reinterpret_cast<void (*)()>(GetProcAddress(module_, "qx_test_apo_control")));
        ASSERT_NE(fn, nullptr);
        control_ = fn();
    }
    static void TearDownTestSuite() {
        CoUninitialize();
        unsetenv("QX_DLL_PATH");
    }
    void TearDown() override {
        service_.reset();
        if (added_)
            qx::devices::remove(guid_);
        EXPECT_EQ(control_->live.load(), 0);
    }

    std::u16string Endpoint(WORD channels, DWORD mask) {
        guid_ = qx::make_guid("7A3E0000-51C2-4B8D-9E01-2C3D4E5F6A7B");
        guid_.Data1 |= static_cast<std::uint32_t>(::getpid() & 0xFFFF);
        qx::devices::Endpoint e;
        e.guid = guid_;
        e.name = u"Engine speakers";
        e.format = {48000, channels, mask};
        e.gfx = testapo::CLSID_EngineGfx;
        EXPECT_EQ(qx::devices::add(e), S_OK);
        added_ = true;
        return GuidString(guid_);
    }

    static inline HMODULE module_ = nullptr;
    static inline testapo::Control* control_ = nullptr;
    std::unique_ptr<Service> service_ = std::make_unique<Service>();
    GUID guid_{};
    bool added_ = false;
};

// On a 5.1 endpoint the engine limits the mix to its ceiling and reports meters, while a
// control thread changes blocks during streaming; the real-time thread stays clean.
TEST_F(EngineInService, ProcessesTheMixWhileBlocksChange) {
    const std::u16string ep = Endpoint(6, 0x3F);
    MemorySink sink(6, 48000 * 3);
    ASSERT_EQ(service_->start_endpoint(ep, {Pacing::Offline, 480, &sink, true}), S_OK);
    ASSERT_EQ(control_->loaded.load(), 1) << "RIRUV.DLL was found by its bare name";
    EngineStream* stream = control_->stream.load();
    EffectsEngine* engine = control_->engine.load();
    ASSERT_NE(stream, nullptr);
    EqBank(32, ~0u, 6, {{1, 440, 6, 1}}).SendTo(stream); // +12 dB at 440 Hz
    Block(29, true, {F(-6.0f), F(50.0f), 1}).SendTo(stream);

    StreamId id = 0;
    ASSERT_EQ(service_->add_stream(ep,
                                   std::make_shared<SignalGenerator>(
                                       SignalSpec{Waveform::Sine, 6, 48000.0, 440.0, 0.5f, 0, 1}),
                                   &id),
              S_OK);
    std::atomic<bool> done{false};
    float reduction = 0; // the largest the meters showed
    auto readMeters = [&] {
        MeterRecord m;
        engine->ReadMeters(&m);
        float r;
        std::memcpy(&r, m.bytes + 12, 4);
        reduction = std::max(reduction, r);
        return m;
    };
    std::thread changer([&] {
        for (int i = 0; !done.load(); ++i) {
            EqBank(33, 1u << (i % 6), 0, {{3, 4000.0f + i % 100, 2, 0.7f}}).SendTo(stream);
            engine->SetMasterVolume(static_cast<float>(i % 10) / 10.0f);
            readMeters();
            std::this_thread::yield();
        }
    });
    ASSERT_EQ(service_->run_periods(ep, 200), S_OK);
    done = true;
    changer.join();
    EXPECT_GE(control_->processed.load(), 200);

    const MeterRecord m = readMeters();
    std::uint16_t channels = 0;
    std::memcpy(&channels, m.bytes + 4, 2);
    EXPECT_EQ(channels, 6u);
    EXPECT_GT(reduction, 3.0f); // +12 dB of a -6 dBFS sine against a -6 dBFS ceiling

    const std::vector<float> out = sink.samples();
    ASSERT_GT(out.size(), 6u * 48000);
    float peak = 0;
    for (std::size_t i = 6 * 4800; i < out.size(); ++i)
        peak = std::max(peak, std::fabs(out[i]));
    EXPECT_LE(peak, 0.50119f);
    EXPECT_GT(peak, 0.45f);
    ASSERT_EQ(service_->stop_endpoint(ep), S_OK);
    for (const auto& e : qx::rt::take())
        ADD_FAILURE() << "real-time thread called " << e.what;
}

} // namespace
