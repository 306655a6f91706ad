// The soak: 16 endpoints with 4 streams each, paced in real time, while a second process storms
// the parameter stores, the volumes and the speaker configuration, streams and GFXs come and
// go and endpoints are stopped and started. Afterwards nothing may have touched the real-time
// checker, overrun beyond the tolerance, grown after warm-up, or called an ended engine; the
// meters must have been written and the registry must hold what the storm left.
//
// QXAPO_SOAK_SECONDS sets the storm's length (default 20, the CI form; the long form runs for
// an hour by hand), QXAPO_SOAK_SEED its random choices (default: from the clock, printed).
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qxapo/com/contract.h"
#include "qxplat/audiosvc.h"
#include "qxplat/checks.h"
#include "qxplat/devices.h"
#include "qxplat/registry.h"
#include "qxplat/strings.h"
#include "recording_engine.h"
#include "soak_layout.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtimes' count of heap bytes handed out and not yet freed (quarantine aside).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#define QXT_SANITIZER_HEAP 1
#endif

extern char** environ;

namespace {

using namespace qx::audio;
using Clock = std::chrono::steady_clock;

constexpr int kEndpoints = 16;
constexpr int kStreamsPerEndpoint = 4;
// Growth of the measured memory from the end of warm-up to the end of the storm. It covers the
// recording engine's bookkeeping, which keeps every ended engine and stream readable until it is
// reset (well under 1 KiB per engine made).
constexpr std::size_t kMemoryCeiling = 8u << 20;
// Overrun periods allowed, in percent of all periods: scheduling on a loaded 2-core machine, not
// the effects, decides most of them; sanitizer builds run several times slower.
#ifdef QXT_SANITIZER_HEAP
constexpr double kOverrunTolerance = 20.0;
#else
constexpr double kOverrunTolerance = 2.0;
#endif

double SoakSeconds() {
    const char* s = std::getenv("QXAPO_SOAK_SECONDS");
    const double v = s ? std::atof(s) : 0.0;
    return v > 0.0 ? v : 20.0;
}
unsigned SoakSeed() {
    if (const char* s = std::getenv("QXAPO_SOAK_SEED"))
        return static_cast<unsigned>(std::strtoul(s, nullptr, 10));
    return static_cast<unsigned>(Clock::now().time_since_epoch().count());
}

// The memory the check follows: resident pages, or where a sanitizer owns the allocator (and
// keeps freed blocks in quarantine) the bytes it has handed out and not got back.
std::size_t MeasuredMemory() {
#ifdef QXT_SANITIZER_HEAP
    return __sanitizer_get_current_allocated_bytes();
#else
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
}

// Counts what leaves an endpoint; never allocates or blocks.
class CheckingSink final : public Sink {
  public:
    void write(const float* samples, UINT32 frames, UINT32 channels,
               bool silent) noexcept override {
        periods_.fetch_add(1, std::memory_order_relaxed);
        if (silent)
            return;
        UINT64 bad = 0;
        for (UINT64 i = 0; i < UINT64{frames} * channels; ++i)
            if (!std::isfinite(samples[i]))
                ++bad;
        if (bad)
            nonFinite_.fetch_add(bad, std::memory_order_relaxed);
    }
    UINT64 periods() const { return periods_.load(); }
    UINT64 nonFinite() const { return nonFinite_.load(); }

  private:
    std::atomic<UINT64> periods_{0};
    std::atomic<UINT64> nonFinite_{0};
};

void RegisterServer(REFCLSID clsid) {
    WCHAR text[40];
    ASSERT_EQ(StringFromGUID2(clsid, text, 40), 39);
    const std::u16string key = std::u16string(u"CLSID\\") + text + u"\\InprocServer32";
    HKEY hkey = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_WRITE, nullptr, &hkey, nullptr),
              ERROR_SUCCESS);
    const std::u16string path = u"QXAPODll.dll", model = u"Both";
    RegSetValueExW(hkey, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                   static_cast<DWORD>((path.size() + 1) * sizeof(WCHAR)));
    RegSetValueExW(hkey, u"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(model.c_str()),
                   static_cast<DWORD>((model.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(hkey);
}

std::vector<BYTE> ReadValue(HKEY key, const std::u16string& name, DWORD* type = nullptr) {
    DWORD size = 0, t = 0;
    if (RegQueryValueExW(key, name.c_str(), nullptr, &t, nullptr, &size) != ERROR_SUCCESS)
        return {};
    std::vector<BYTE> bytes(size);
    RegQueryValueExW(key, name.c_str(), nullptr, &t, bytes.data(), &size);
    bytes.resize(size);
    if (type)
        *type = t;
    return bytes;
}

struct Endpoint {
    qx::devices::Endpoint device;
    std::u16string guid; // "{...}"
    DWORD number = 0;
    CheckingSink sink;
    std::vector<StreamId> streams;
    bool gfxStopped = false;
    UINT64 periods = 0, overruns = 0; // of the starts that have ended
};

PROPVARIANT ReadProperty(const std::u16string& id, REFPROPERTYKEY key) {
    PROPVARIANT v;
    PropVariantInit(&v);
    IMMDeviceEnumerator* enumerator = nullptr;
    if (FAILED(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                                IID_IMMDeviceEnumerator, reinterpret_cast<void**>(&enumerator))))
        return v;
    IMMDevice* device = nullptr;
    if (SUCCEEDED(enumerator->GetDevice(id.c_str(), &device))) {
        IPropertyStore* store = nullptr;
        if (SUCCEEDED(device->OpenPropertyStore(STGM_READ, &store))) {
            store->GetValue(key, &v);
            store->Release();
        }
        device->Release();
    }
    enumerator->Release();
    return v;
}

using qxapo::com::kParamTimeKey;

class Soak : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(rec_.loaded());
        rec_.Reset();
        setenv("QX_DLL_PATH", qxtest::RecordingEngineDir().c_str(), 1);
        RegisterServer(CLSID_QXAPOGFX);
        RegisterServer(CLSID_QXAPOLFX);
        ASSERT_GE(CoInitializeEx(nullptr, COINIT_MULTITHREADED), 0);
        std::random_device seed;
        const DWORD base = 100000 + seed() % 1000000;
        for (int i = 0; i < kEndpoints; ++i) {
            auto e = std::make_unique<Endpoint>();
            GUID& g = e->device.guid;
            g.Data1 = seed();
            g.Data2 = static_cast<WORD>(seed());
            g.Data3 = static_cast<WORD>(seed());
            for (BYTE& b : g.Data4)
                b = static_cast<BYTE>(seed());
            e->device.name = u"Soak " + qxsoak::Number(i);
            e->device.format = {48000, 2, 0x3};
            e->device.gfx = CLSID_QXAPOGFX;
            e->device.lfx = CLSID_QXAPOLFX;
            ASSERT_EQ(qx::devices::add(e->device), S_OK);
            const std::u16string id = qx::devices::endpoint_id(e->device.guid);
            e->guid = id.substr(id.find(u'{', 1));
            e->number = base + static_cast<DWORD>(i);
            WriteParameterStore(id, e->number);
            endpoints_.push_back(std::move(e));
        }
    }

    void TearDown() override {
        for (auto& e : endpoints_) {
            RegDeleteTreeW(HKEY_LOCAL_MACHINE, qxsoak::DeviceKeyPath(e->number).c_str());
            qx::devices::remove(e->device.guid);
        }
        CoUninitialize();
        unsetenv("QX_DLL_PATH");
    }

    static void WriteParameterStore(const std::u16string& id, DWORD number) {
        HKEY root = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, qxsoak::kRoot, 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &root, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(root, id.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                       sizeof(number));
        RegCloseKey(root);
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, qxsoak::DeviceKeyPath(number).c_str(), 0,
                                  nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        const DWORD zero = 0, one = 1;
        const std::vector<BYTE> data(16, 0x10);
        for (UINT32 b = 0; b < qxsoak::kBlocks; ++b) {
            RegSetValueExW(key, qxsoak::SwitchName(b).c_str(), 0, REG_DWORD,
                           reinterpret_cast<const BYTE*>(&zero), sizeof(zero));
            RegSetValueExW(key, qxsoak::DataName(b).c_str(), 0, REG_BINARY, data.data(),
                           static_cast<DWORD>(data.size()));
        }
        RegSetValueExW(key, u"ParamTime", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one),
                       sizeof(one));
        RegCloseKey(key);
    }

    std::shared_ptr<Source> NewSource() {
        SignalSpec s;
        const UINT32 channels[] = {1, 2, 2, 6, 8};
        s.channels = channels[rng_() % 5];
        s.waveform = rng_() % 3 == 0 ? Waveform::Noise : Waveform::Sine;
        s.frequency = 100.0 + rng_() % 5000;
        s.seed = rng_();
        // Now and then a short stream that ends by itself.
        s.length = rng_() % 8 == 0 ? 4800 + rng_() % 48000 : 0;
        return std::make_shared<SignalGenerator>(s);
    }

    void AddStream(Endpoint& e) {
        StreamId id = 0;
        ASSERT_EQ(service_->add_stream(e.guid, NewSource(), &id), S_OK);
        e.streams.push_back(id);
    }

    void Start(Endpoint& e) {
        ASSERT_EQ(service_->start_endpoint(e.guid, {Pacing::RealTime, 0, &e.sink, true}), S_OK);
        e.gfxStopped = false;
        e.streams.clear();
        for (int s = 0; s < kStreamsPerEndpoint; ++s)
            AddStream(e);
    }

    void Stop(Endpoint& e) {
        EndpointStatus st;
        if (service_->status(e.guid, &st) == S_OK) {
            e.periods += st.periods;
            e.overruns += st.overruns;
            EXPECT_FALSE(st.effects_disabled) << "effects turned off on an endpoint";
            EXPECT_EQ(st.gfx_failures, 0u);
            EXPECT_EQ(st.lfx_failures, 0u);
        }
        ASSERT_EQ(service_->stop_endpoint(e.guid), S_OK);
    }

    // One random change of the running set.
    void Churn() {
        Endpoint& e = *endpoints_[rng_() % endpoints_.size()];
        const int roll = static_cast<int>(rng_() % 100);
        if (roll < 55) {
            // A stream goes (or has gone by itself) and another comes.
            if (!e.streams.empty()) {
                const std::size_t i = rng_() % e.streams.size();
                const HRESULT hr = service_->remove_stream(e.guid, e.streams[i]);
                EXPECT_TRUE(hr == S_OK || hr == E_NOTFOUND) << std::hex << hr;
                e.streams.erase(e.streams.begin() + static_cast<std::ptrdiff_t>(i));
            }
            AddStream(e);
            ++streamChanges_;
        } else if (roll < 75) {
            if (!e.gfxStopped) {
                EXPECT_EQ(service_->stop_gfx(e.guid), S_OK);
                e.gfxStopped = true;
                ++gfxStops_;
            }
        } else {
            Stop(e);
            Start(e);
            ++restarts_;
        }
    }

    pid_t SpawnStorm(double seconds, unsigned seed, int* out) {
        const auto exe =
            std::filesystem::read_symlink("/proc/self/exe").parent_path() / "soak_storm";
        std::vector<std::string> args = {exe.string(), std::to_string(seconds),
                                         std::to_string(seed)};
        for (auto& e : endpoints_)
            args.push_back(qx::to_utf8(e->guid) + "=" + std::to_string(e->number));
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int pipeFds[2];
        if (pipe(pipeFds) != 0)
            return -1;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        pid_t pid = -1;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(pipeFds[1]);
        *out = pipeFds[0];
        return pid;
    }

    // Waits until every endpoint passes test, or the deadline; the ones that never did.
    template <class F> std::vector<int> WaitForAll(F test, std::chrono::seconds deadline) {
        const auto end = Clock::now() + deadline;
        std::vector<int> pending;
        for (int i = 0; i < kEndpoints; ++i)
            pending.push_back(i);
        while (!pending.empty() && Clock::now() < end) {
            std::erase_if(pending, [&](int i) { return test(i); });
            if (!pending.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return pending;
    }

    qxtest::RecordingEngine rec_;
    std::vector<std::unique_ptr<Endpoint>> endpoints_;
    std::unique_ptr<Service> service_;
    std::mt19937 rng_;
    unsigned streamChanges_ = 0, gfxStops_ = 0, restarts_ = 0;
};

TEST_F(Soak, EndpointsStreamsAndAStorm) {
    const double seconds = SoakSeconds();
    const unsigned seed = SoakSeed();
    rng_.seed(seed);
    std::printf("soak: %.0f s, seed %u (QXAPO_SOAK_SECONDS, QXAPO_SOAK_SEED)\n", seconds, seed);

    service_ = std::make_unique<Service>();
    for (auto& e : endpoints_)
        Start(*e);
    ASSERT_FALSE(HasFatalFailure());

    int stormOut = -1;
    const pid_t storm = SpawnStorm(seconds, seed, &stormOut);
    ASSERT_GT(storm, 0) << "the storm process did not start";

    // Warm-up: the first quarter, at least 5 seconds (or the whole of a very short run).
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    const auto warm =
        start + std::chrono::duration<double>(std::min(seconds, std::max(5.0, seconds / 4)));
    std::size_t warmMemory = 0, peakMemory = 0;
    auto nextSample = start;
    while (Clock::now() < end) {
        Churn();
        ASSERT_FALSE(HasFatalFailure());
        const auto now = Clock::now();
        if (now >= nextSample) {
            const std::size_t m = MeasuredMemory();
            if (now >= warm) {
                if (warmMemory == 0)
                    warmMemory = m;
                peakMemory = std::max(peakMemory, m);
            }
            nextSample = now + std::chrono::seconds(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(40 + rng_() % 40));
    }
    if (warmMemory == 0)
        warmMemory = peakMemory = MeasuredMemory();

    // The storm's last word: one line per endpoint.
    std::string report;
    std::array<char, 512> buffer;
    ssize_t n;
    while ((n = read(stormOut, buffer.data(), buffer.size())) > 0)
        report.append(buffer.data(), static_cast<std::size_t>(n));
    close(stormOut);
    int status = 0;
    waitpid(storm, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the storm process failed";
    struct Last {
        DWORD paramTime = 0, mask = 0;
        long long bass = -1;
    };
    std::vector<Last> last(kEndpoints);
    std::istringstream lines(report);
    for (std::string guid; lines >> guid;) {
        Last l;
        lines >> l.paramTime >> l.mask >> l.bass;
        for (int i = 0; i < kEndpoints; ++i)
            if (qx::to_utf8(endpoints_[i]->guid) == guid)
                last[i] = l;
    }

    // Every endpoint once more from the start: its GFX takes the pending speaker requests and
    // feeds the last parameters; then the state must settle where the storm left it.
    for (auto& e : endpoints_) {
        Stop(*e);
        Start(*e);
    }
    ASSERT_FALSE(HasFatalFailure());
    std::vector<int> stale = WaitForAll(
        [&](int i) {
            PROPVARIANT v =
                ReadProperty(qx::devices::endpoint_id(endpoints_[i]->device.guid), kParamTimeKey);
            return v.vt == VT_UI4 && v.ulVal == last[i].paramTime;
        },
        std::chrono::seconds(60));
    EXPECT_TRUE(stale.empty()) << stale.size() << " endpoint(s) never published the last ParamTime";
    std::vector<int> unmetered = WaitForAll(
        [&](int i) {
            HKEY key = nullptr;
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                              qxsoak::DeviceKeyPath(endpoints_[i]->number).c_str(), 0,
                              KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
                return false;
            DWORD type = 0;
            const std::vector<BYTE> meters = ReadValue(key, u"AuthorMeterData", &type);
            RegCloseKey(key);
            if (type != REG_BINARY || meters.size() != 80)
                return false;
            // What the recording engine's ReadMeters answers: bytes counting up from a seed.
            for (std::size_t i = 1; i < meters.size(); ++i)
                if (meters[i] != static_cast<BYTE>(meters[0] + i))
                    return false;
            return true;
        },
        std::chrono::seconds(60));
    EXPECT_TRUE(unmetered.empty()) << unmetered.size() << " endpoint(s) without meter data";

    for (auto& e : endpoints_)
        Stop(*e);
    service_.reset();

    // What the storm asked of the speaker configuration was taken and applied.
    for (int i = 0; i < kEndpoints; ++i) {
        Endpoint& e = *endpoints_[i];
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, qxsoak::DeviceKeyPath(e.number).c_str(), 0,
                                KEY_QUERY_VALUE, &key),
                  ERROR_SUCCESS);
        EXPECT_TRUE(ReadValue(key, u"NewSpeakerConfig").empty()) << "request left unread";
        EXPECT_TRUE(ReadValue(key, u"NewBassMgmtMode").empty()) << "request left unread";
        const std::vector<BYTE> pt = ReadValue(key, u"ParamTime");
        RegCloseKey(key);
        ASSERT_EQ(pt.size(), 4u);
        EXPECT_EQ(pt[0] | (pt[1] << 8) | (pt[2] << 16) | (DWORD(pt[3]) << 24), last[i].paramTime);
        const std::u16string id = qx::devices::endpoint_id(e.device.guid);
        if (last[i].mask) {
            PROPVARIANT v = ReadProperty(id, PKEY_AudioEndpoint_PhysicalSpeakers);
            EXPECT_EQ(v.vt, VT_UI4);
            EXPECT_EQ(v.ulVal, last[i].mask & 0xFFFFu) << "physical speakers";
            PropVariantClear(&v);
        }
        if (last[i].bass >= 0) {
            PROPVARIANT v = ReadProperty(id, PKEY_AudioEndpoint_FullRangeSpeakers);
            EXPECT_EQ(v.vt, VT_UI4);
            EXPECT_EQ(v.ulVal, static_cast<ULONG>(last[i].bass)) << "full-range speakers";
            PropVariantClear(&v);
        }
        EXPECT_EQ(e.sink.nonFinite(), 0u) << "non-finite samples left endpoint " << i;
    }

    UINT64 periods = 0, overruns = 0;
    for (auto& e : endpoints_) {
        periods += e->periods;
        overruns += e->overruns;
    }
    const double overrunPercent = periods ? 100.0 * static_cast<double>(overruns) / periods : 0.0;
    const auto rtRecord = qx::rt::take();
    std::printf("soak: %llu periods, %llu overruns (%.3f%%, tolerance %.1f%%); memory %zu -> peak "
                "%zu bytes after warm-up (ceiling +%zu); %u stream changes, %u GFX stops, %u "
                "restarts; %u calls into ended engines; %zu real-time checker records\n",
                static_cast<unsigned long long>(periods), static_cast<unsigned long long>(overruns),
                overrunPercent, kOverrunTolerance, warmMemory, peakMemory, kMemoryCeiling,
                streamChanges_, gfxStops_, restarts_, rec_.ViolationCount(), rtRecord.size());
    EXPECT_TRUE(rtRecord.empty()) << "first: " << (rtRecord.empty() ? "" : rtRecord[0].what);
    EXPECT_GT(periods, 0u);
    EXPECT_LE(overrunPercent, kOverrunTolerance);
    EXPECT_LE(peakMemory, warmMemory + kMemoryCeiling);
    EXPECT_EQ(rec_.ViolationCount(), 0u) << "calls into an ended engine or stream";
    EXPECT_EQ(rec_.LiveEngines(), 0u) << "engines left alive";
}

} // namespace
