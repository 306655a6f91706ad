// The soak's second process: for a given time it storms the endpoints' parameter stores and
// volumes the way a control application gone wild would, through the same registry as the
// process that streams.
//
//   soak_storm <seconds> <seed> <endpoint GUID>=<device number> ...
//
// Per round, on a random endpoint: random block switches and data (sizes from empty to more
// than the 256 bytes a block holds, now and then the wrong type or a missing value, always put
// right again before the round ends), a ParamTime bump, a master volume, and now and then a
// speaker-configuration or bass-management request. At the end every endpoint gets valid
// values and a last ParamTime; for each endpoint the program prints one line
//   <endpoint GUID> <last ParamTime> <last channel mask requested or 0> <last bass mode or -1>
// and exits 0 (1 when a registry or device call failed, 2 on bad arguments).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "qxplat/devices.h"
#include "qxplat/endpointvolume.h"
#include "qxplat/mmdevice.h"
#include "qxplat/registry.h"
#include "qxplat/strings.h"
#include "soak_layout.h"

namespace {

struct Target {
    std::string guid;
    DWORD number = 0;
    HKEY key = nullptr;
    IAudioEndpointVolume* volume = nullptr;
    DWORD paramTime = 0;
    DWORD lastMask = 0;
    long long lastBass = -1;
};

// About 200 rounds a second, each a handful of writes: a dozen new parameter sets a second on
// every endpoint, more than any control application sends.
constexpr int kRoundPauseMs = 5;

int failures = 0;

void Check(LSTATUS rc, const char* what) {
    if (rc != ERROR_SUCCESS) {
        std::fprintf(stderr, "soak_storm: %s failed: %ld\n", what, static_cast<long>(rc));
        ++failures;
    }
}

void SetRaw(HKEY key, const std::u16string& name, DWORD type, const std::vector<BYTE>& bytes) {
    Check(RegSetValueExW(key, name.c_str(), 0, type, bytes.empty() ? nullptr : bytes.data(),
                         static_cast<DWORD>(bytes.size())),
          "RegSetValueExW");
}
void SetDword(HKEY key, const std::u16string& name, DWORD v) {
    SetRaw(key, name, REG_DWORD,
           {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16),
            static_cast<BYTE>(v >> 24)});
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: soak_storm <seconds> <seed> <GUID>=<device number> ...\n");
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    std::mt19937 rng(static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)));
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return 1;
    IMMDeviceEnumerator* enumerator = nullptr;
    if (FAILED(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                                IID_IMMDeviceEnumerator, reinterpret_cast<void**>(&enumerator))))
        return 1;

    std::vector<Target> targets;
    for (int i = 3; i < argc; ++i) {
        std::string arg = argv[i];
        const auto eq = arg.find('=');
        if (eq == std::string::npos) {
            std::fprintf(stderr, "soak_storm: %s: expected <GUID>=<device number>\n", argv[i]);
            return 2;
        }
        Target t;
        t.guid = arg.substr(0, eq);
        t.number = static_cast<DWORD>(std::strtoul(arg.c_str() + eq + 1, nullptr, 10));
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, qxsoak::DeviceKeyPath(t.number).c_str(), 0,
                          KEY_ALL_ACCESS, &t.key) != ERROR_SUCCESS) {
            std::fprintf(stderr, "soak_storm: no parameter store for %s\n", t.guid.c_str());
            return 1;
        }
        IMMDevice* device = nullptr;
        const std::u16string id = u"{0.0.0.00000000}." + qx::from_utf8(t.guid);
        if (SUCCEEDED(enumerator->GetDevice(id.c_str(), &device))) {
            device->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr,
                             reinterpret_cast<void**>(&t.volume));
            device->Release();
        }
        if (!t.volume) {
            std::fprintf(stderr, "soak_storm: no volume for %s\n", t.guid.c_str());
            return 1;
        }
        DWORD size = sizeof(t.paramTime);
        RegQueryValueExW(t.key, u"ParamTime", nullptr, nullptr,
                         reinterpret_cast<BYTE*>(&t.paramTime), &size);
        targets.push_back(t);
    }

    std::uniform_int_distribution<int> percent(0, 99);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    unsigned long long rounds = 0;
    while (std::chrono::steady_clock::now() < end) {
        Target& t = targets[rng() % targets.size()];
        const int changes = 1 + static_cast<int>(rng() % 6);
        for (int c = 0; c < changes; ++c) {
            const UINT32 block = rng() % qxsoak::kBlocks;
            SetDword(t.key, qxsoak::SwitchName(block), rng());
            // Mostly within a block, sometimes empty, odd-sized or too long to be one.
            const int roll = percent(rng);
            const std::size_t size = roll < 5    ? 0
                                     : roll < 10 ? 257 + rng() % 300
                                     : roll < 20 ? rng() % 256
                                                 : 4 * (1 + rng() % 64);
            std::vector<BYTE> data(size);
            for (BYTE& b : data)
                b = static_cast<BYTE>(rng());
            SetRaw(t.key, qxsoak::DataName(block), REG_BINARY, data);
        }
        // A hostile moment: a wrong type or a missing value, put right before the stamp.
        if (percent(rng) < 10) {
            const UINT32 block = rng() % qxsoak::kBlocks;
            if (rng() % 2) {
                SetRaw(t.key, qxsoak::SwitchName(block), REG_BINARY, {1, 2});
                RegDeleteValueW(t.key, qxsoak::DataName(block).c_str());
            } else {
                SetRaw(t.key, qxsoak::DataName(block), REG_SZ, {'x', 0, 0, 0});
            }
            SetDword(t.key, qxsoak::SwitchName(block), 0);
            SetRaw(t.key, qxsoak::DataName(block), REG_BINARY, std::vector<BYTE>(16, 0x11));
        }
        SetDword(t.key, u"ParamTime", ++t.paramTime);
        t.volume->SetMasterVolumeLevelScalar(static_cast<float>(rng() % 1001) / 1000.0f, nullptr);
        const int roll = percent(rng);
        if (roll < 3) {
            const DWORD masks[] = {0x3, 0x33, 0x3F, 0x60F, 0x63F};
            const DWORD mask = masks[rng() % 5];
            std::vector<BYTE> request(8);
            for (int i = 0; i < 4; ++i) {
                request[i] = static_cast<BYTE>(mask >> (8 * i));
                request[4 + i] = static_cast<BYTE>(mask >> (8 * i));
            }
            SetRaw(t.key, u"NewSpeakerConfig", REG_BINARY, request);
            t.lastMask = mask;
        } else if (roll < 6) {
            const DWORD bass = rng() % 4;
            SetDword(t.key, u"NewBassMgmtMode", bass);
            t.lastBass = bass;
        }
        ++rounds;
        // A storm, not a siege: other processes must still get their writes in.
        std::this_thread::sleep_for(std::chrono::milliseconds(kRoundPauseMs));
    }

    // Valid values everywhere and one last stamp, so that the streaming side can show it took
    // the final state.
    for (Target& t : targets) {
        for (UINT32 block = 0; block < qxsoak::kBlocks; ++block) {
            SetDword(t.key, qxsoak::SwitchName(block), 1);
            SetRaw(t.key, qxsoak::DataName(block), REG_BINARY, std::vector<BYTE>(32, 0x22));
        }
        SetDword(t.key, u"ParamTime", ++t.paramTime);
        std::printf("%s %lu %lu %lld\n", t.guid.c_str(), static_cast<unsigned long>(t.paramTime),
                    static_cast<unsigned long>(t.lastMask), t.lastBass);
        t.volume->Release();
        RegCloseKey(t.key);
    }
    enumerator->Release();
    std::fprintf(stderr, "soak_storm: %llu rounds\n", rounds);
    CoUninitialize();
    return failures ? 1 : 0;
}
