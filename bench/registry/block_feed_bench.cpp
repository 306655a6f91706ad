// The block feed's common path: the device number, then the device's "ParamTime", each read
// with its own open and close, as a GFX worker does every tick when nothing changed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "qxplat/regfile.h"
#include "qxplat/registry.h"
#include "qxplat/strings.h"

namespace {

const char16_t* const kEndpointId = u"{0.0.0.00000000}.{6c2d1f0e-8a55-4c3b-9d0e-1f2a3b4c5d6e}";

class Registry {
  public:
    Registry() {
        path_ = "/tmp/qx-bench-registry-" + std::to_string(::getpid()) + ".db";
        qx::registry::use_file(path_);
        HKEY k = nullptr;
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Velmora\\3", 0, nullptr, 0, KEY_WRITE,
                        nullptr, &k, nullptr);
        DWORD v = 1234;
        RegSetValueExW(k, u"ParamTime", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
        RegCloseKey(k);
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Velmora", 0, KEY_WRITE, &k);
        v = 3;
        RegSetValueExW(k, kEndpointId, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
        RegCloseKey(k);
    }
    ~Registry() {
        qx::registry::use_file("");
        for (const char* s : {"", "-wal", "-shm", "-qxgen"})
            std::remove((path_ + s).c_str());
    }

  private:
    std::string path_;
};

bool read_dword(HKEY key, const char16_t* name, DWORD* out) {
    DWORD type = 0, size = sizeof *out;
    return RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(out), &size) ==
               ERROR_SUCCESS &&
           type == REG_DWORD;
}

void round(benchmark::State& state) {
    HKEY root = nullptr, device = nullptr;
    DWORD n = 0, param_time = 0;
    RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Velmora", 0, KEY_READ, &root);
    read_dword(root, kEndpointId, &n);
    RegCloseKey(root);
    RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Velmora\\3", 0, KEY_READ, &device);
    read_dword(device, u"ParamTime", &param_time);
    RegCloseKey(device);
    benchmark::DoNotOptimize(param_time);
    if (param_time != 1234)
        state.SkipWithError("ParamTime not read");
}

// Right after a write (here, the meter write-back) nothing cached may be used: the round goes
// to the database.
void BM_BlockFeedAfterAWrite(benchmark::State& state) {
    Registry registry;
    BYTE meters[80] = {};
    HKEY device = nullptr;
    RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Velmora\\3", 0, KEY_WRITE, &device);
    for (auto _ : state) {
        state.PauseTiming();
        ++meters[0];
        RegSetValueExW(device, u"AuthorMeterData", 0, REG_BINARY, meters, sizeof meters);
        state.ResumeTiming();
        round(state);
    }
    RegCloseKey(device);
}
BENCHMARK(BM_BlockFeedAfterAWrite)->Unit(benchmark::kMicrosecond);

void BM_BlockFeedCommonPath(benchmark::State& state) {
    Registry registry;
    for (auto _ : state) {
        HKEY root = nullptr, device = nullptr;
        DWORD n = 0, param_time = 0;
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Velmora", 0, KEY_READ, &root);
        read_dword(root, kEndpointId, &n);
        RegCloseKey(root);
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Velmora\\3", 0, KEY_READ, &device);
        read_dword(device, u"ParamTime", &param_time);
        RegCloseKey(device);
        benchmark::DoNotOptimize(param_time);
        if (param_time != 1234) {
            state.SkipWithError("ParamTime not read");
            break;
        }
    }
}
BENCHMARK(BM_BlockFeedCommonPath)->Unit(benchmark::kMicrosecond);

// The mix in service: every endpoint runs 100 rounds a second and writes its meters to its own
// device key 5 times a second. With N endpoints a round follows a write 5N times in 100, and one
// write in N is to the key this round reads (device 3); the figure is the average round.
void BM_BlockFeedWithMeterWrites(benchmark::State& state) {
    Registry registry;
    const auto endpoints = state.range(0);
    const auto writes_per_100_rounds = 5 * endpoints;
    BYTE meters[80] = {};
    std::vector<HKEY> devices;
    for (std::int64_t j = 0; j < endpoints; ++j) {
        std::u16string path =
            u"Software\\Velmora\\" + qx::from_utf8(std::to_string(j == 0 ? 3 : 100 + j));
        HKEY device = nullptr;
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                        &device, nullptr);
        devices.push_back(device);
    }
    std::int64_t due = 0, next = 0;
    for (auto _ : state) {
        round(state);
        for (due += writes_per_100_rounds; due >= 100; due -= 100) {
            state.PauseTiming();
            ++meters[0];
            RegSetValueExW(devices[static_cast<std::size_t>(next++ % endpoints)],
                           u"AuthorMeterData", 0, REG_BINARY, meters, sizeof meters);
            state.ResumeTiming();
        }
    }
    for (HKEY d : devices)
        RegCloseKey(d);
}
BENCHMARK(BM_BlockFeedWithMeterWrites)
    ->ArgName("endpoints")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(16)
    ->Arg(20)
    ->Unit(benchmark::kMicrosecond);

// The meter write-back, for scale: one value written and made durable.
void BM_MeterWrite(benchmark::State& state) {
    Registry registry;
    BYTE meters[80] = {};
    for (auto _ : state) {
        HKEY device = nullptr;
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Velmora\\3", 0, KEY_WRITE, &device);
        ++meters[0];
        RegSetValueExW(device, u"AuthorMeterData", 0, REG_BINARY, meters, sizeof meters);
        RegCloseKey(device);
    }
}
BENCHMARK(BM_MeterWrite)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
