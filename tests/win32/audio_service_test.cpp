// The audio service's library built for Windows, on the endpoint Wine makes of ALSA's null
// device: it finds the endpoint through the MMDevice API, reads its mix format from the
// endpoint's own store and its effects from the endpoint's FxProperties key, and mixes offline.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "endpoint_session.h"
#include "qxplat/audiosvc.h"

namespace {

using qx::audio::EndpointConfig;
using qx::audio::EndpointStatus;
using qx::audio::MemorySink;
using qx::audio::Service;
using qx::audio::SignalGenerator;
using qx::audio::SignalSpec;
using qxtest::RenderEndpoint;

std::u16string utf16(const std::wstring& s) {
    return std::u16string(s.begin(), s.end());
}

class AudioService : public ::testing::Test {
  protected:
    void SetUp() override {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        endpoint_ = qxtest::DefaultRenderEndpoint();
        if (!endpoint_)
            GTEST_SKIP() << "no render endpoint (ALSA_CONFIG_PATH names the null device's)";
        guid_ = utf16(endpoint_->guid);
    }
    void TearDown() override { CoUninitialize(); }

    // Renders `frames` frames of a stereo sine through the endpoint; the output as kept.
    std::vector<float> render(bool effects, UINT64 frames, EndpointStatus* status) {
        Service service;
        MemorySink sink(2, frames);
        EndpointConfig config;
        config.sink = &sink;
        config.effects = effects;
        EXPECT_EQ(service.start_endpoint(guid_, config), S_OK);
        SignalSpec signal;
        EXPECT_EQ(service.status(guid_, status), S_OK);
        signal.rate = status->rate;
        signal.length = frames;
        qx::audio::StreamId id = 0;
        EXPECT_EQ(service.add_stream(guid_, std::make_shared<SignalGenerator>(signal), &id), S_OK);
        const UINT64 periods = (frames + status->period_frames - 1) / status->period_frames;
        EXPECT_EQ(service.run_periods(guid_, periods), S_OK);
        EXPECT_EQ(service.status(guid_, status), S_OK);
        EXPECT_EQ(service.stop_endpoint(guid_), S_OK);
        return sink.samples();
    }

    std::optional<RenderEndpoint> endpoint_;
    std::u16string guid_;
};

// The input as the generator makes it: what the mix must pass on untouched without effects.
std::vector<float> input(double rate, UINT64 frames) {
    SignalSpec signal;
    signal.rate = rate;
    signal.length = frames;
    SignalGenerator source(signal);
    std::vector<float> samples(frames * signal.channels);
    source.read(samples.data(), static_cast<UINT32>(frames));
    return samples;
}

TEST_F(AudioService, MixesTheEndpointsFormatOffline) {
    EndpointStatus status;
    const UINT64 frames = 4800;
    std::vector<float> out = render(false, frames, &status);
    // The null device's endpoint, as Wine describes it in its store.
    EXPECT_EQ(status.channels, 2u);
    EXPECT_GE(status.rate, 8000.0);
    EXPECT_FALSE(status.gfx_active);
    ASSERT_EQ(out.size(), frames * 2);
    EXPECT_EQ(out, input(status.rate, frames));
}

TEST_F(AudioService, RefusesEndpointsThatAreNotThere) {
    Service service;
    EndpointConfig config;
    struct Case {
        std::u16string guid;
        bool malformed;
    };
    for (const Case& c : {Case{u"not a guid", true}, Case{u"{", true},
                          Case{u"{5A2B1C3D-0000-4000-8000-00000000BEEF}", false}}) {
        SCOPED_TRACE(std::string(c.guid.begin(), c.guid.end()));
        const HRESULT hr = service.start_endpoint(c.guid, config);
        if (c.malformed)
            EXPECT_EQ(hr, E_INVALIDARG);
        else
            EXPECT_TRUE(FAILED(hr));
    }
}

// The endpoint's post-mix effect, as the registry names it under the endpoint's FxProperties key,
// for the scope; what was there before comes back.
class ScopedPostMixEffect {
  public:
    ScopedPostMixEffect(const std::wstring& endpoint_guid, const std::wstring& clsid)
        : path_(L"Software\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\" +
                endpoint_guid + L"\\FxProperties") {
        wchar_t fmtid[40] = {};
        StringFromGUID2(PKEY_FX_PostMixEffectClsid.fmtid, fmtid, 40);
        name_ = std::wstring(fmtid) + L"," + std::to_wstring(PKEY_FX_PostMixEffectClsid.pid);
        DWORD disposition = 0;
        ok_ = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path_.c_str(), 0, nullptr, 0,
                              KEY_READ | KEY_SET_VALUE, nullptr, &key_,
                              &disposition) == ERROR_SUCCESS;
        created_ = disposition == REG_CREATED_NEW_KEY;
        if (!ok_)
            return;
        DWORD size = static_cast<DWORD>(before_.size());
        had_ = RegQueryValueExW(key_, name_.c_str(), nullptr, &type_, before_.data(), &size) ==
               ERROR_SUCCESS;
        before_.resize(had_ ? size : 0);
        ok_ = RegSetValueExW(
                  key_, name_.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(clsid.c_str()),
                  static_cast<DWORD>((clsid.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    }
    ~ScopedPostMixEffect() {
        if (!key_)
            return;
        if (had_)
            RegSetValueExW(key_, name_.c_str(), 0, type_, before_.data(),
                           static_cast<DWORD>(before_.size()));
        else
            RegDeleteValueW(key_, name_.c_str());
        RegCloseKey(key_);
        if (created_)
            RegDeleteKeyW(HKEY_LOCAL_MACHINE, path_.c_str());
    }
    bool ok() const { return ok_; }

  private:
    std::wstring path_, name_;
    HKEY key_ = nullptr;
    bool ok_ = false, created_ = false, had_ = false;
    DWORD type_ = 0;
    std::vector<BYTE> before_ = std::vector<BYTE>(512);
};

std::wstring guid_text(REFGUID guid) {
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    return text;
}

// An unregistered class as the post-mix effect: the service reads the name from the registry,
// the creation fails with the system's code, and the endpoint plays without it.
TEST_F(AudioService, ReadsTheEffectsFromTheEndpointsFxProperties) {
    ScopedPostMixEffect named(endpoint_->guid, L"{5A2B1C3D-0000-4000-8000-00000000BEEF}");
    ASSERT_TRUE(named.ok());
    EndpointStatus status;
    const UINT64 frames = 960;
    std::vector<float> out = render(true, frames, &status);
    EXPECT_FALSE(status.gfx_active);
    EXPECT_EQ(status.gfx_error, REGDB_E_CLASSNOTREG);
    EXPECT_EQ(status.gfx_failures, 1u);
    EXPECT_EQ(out, input(status.rate, frames));
}

// The module's GFX, found by CoCreateInstance through its class entry (written for the test and
// removed after it), initialized, negotiated and locked by the service, with the PE32 engine
// that it loads from this program's folder.
TEST_F(AudioService, RunsTheModulesGfxThroughTheSystemsCom) {
    const std::wstring clsid = guid_text(qxtest::kGfxClsid);
    const std::wstring key = L"CLSID\\" + clsid;
    HKEY server = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, (key + L"\\InprocServer32").c_str(), 0, nullptr, 0,
                              KEY_WRITE, nullptr, &server, nullptr),
              ERROR_SUCCESS);
    const std::wstring module = qxtest::ModulePath();
    RegSetValueExW(server, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(module.c_str()),
                   static_cast<DWORD>((module.size() + 1) * sizeof(wchar_t)));
    const std::wstring both = L"Both";
    RegSetValueExW(server, L"ThreadingModel", 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(both.c_str()),
                   static_cast<DWORD>((both.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(server);

    EndpointStatus status;
    const UINT64 frames = 4800;
    std::vector<float> out;
    {
        ScopedPostMixEffect named(endpoint_->guid, clsid);
        ASSERT_TRUE(named.ok());
        out = render(true, frames, &status);
    }
    RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());

    EXPECT_TRUE(status.gfx_active);
    EXPECT_EQ(status.gfx_error, S_OK);
    EXPECT_EQ(status.gfx_failures, 0u);
    ASSERT_EQ(out.size(), frames * 2);
    double energy = 0;
    for (float v : out) {
        ASSERT_TRUE(std::isfinite(v));
        energy += static_cast<double>(v) * v;
    }
    EXPECT_GT(energy, 0.0); // the sine came through the effect
}

} // namespace
