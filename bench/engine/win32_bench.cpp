// Speed of the PE32 engine (SSE2 math) under Wine: the 10-band stereo EQ and the whole global
// chain on 5.1, driven through the engine's ABI as the module drives it. Google Benchmark is not
// built for this target, so the program times batches itself and prints the fastest of several
// (the machine is shared; the minimum is the figure least disturbed by other work).
//
//   riruv_win32_bench.exe      prints "eq10_stereo_ns_per_biquad_sample", "gfx_5_1_realtime_x"
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "qxapo/shared/engine_abi.h"

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kPeriod = 480;
constexpr float kBands[10][3] = {
    {31, 3, 1.4f},    {62, -2, 1.4f},  {125, 4, 1.4f},   {250, -3, 1.4f}, {500, 2, 1.4f},
    {1000, -4, 1.4f}, {2000, 3, 1.4f}, {4000, -2, 1.4f}, {8000, 5, 1.4f}, {16000, -1, 1.4f}};

std::uint32_t F(float v) {
    std::uint32_t u;
    std::memcpy(&u, &v, 4);
    return u;
}

void Send(EngineStream* s, std::uint32_t id, bool on, std::vector<std::uint32_t> words) {
    BlockMessage m{};
    m.messageType = kBlockMessageType;
    m.block = id | (on ? kBlockEnabled : 0);
    for (std::size_t i = 0; i < words.size(); ++i)
        m.data[i] = words[i];
    const auto n = static_cast<std::uint32_t>(words.size());
    m.presentLow = n >= 32 ? ~0u : (1u << n) - 1;
    m.presentHigh = n > 32 ? (1u << (n - 32)) - 1 : 0;
    s->SetBlock(16 + 4 * n, &m);
}

void SendTenBands(EngineStream* s, std::uint32_t id) {
    std::vector<std::uint32_t> w = {~0u, F(0.0f)};
    for (const auto& b : kBands)
        w.insert(w.end(), {1u, F(b[0]), F(b[1]), F(b[2])});
    Send(s, id, true, w);
}

std::vector<float> Noise(std::size_t samples) {
    std::vector<float> x(samples);
    std::uint32_t r = 1;
    for (auto& v : x) {
        r = r * 1664525u + 1013904223u;
        v = static_cast<float>(r >> 8) / 16777216.0f - 0.5f;
    }
    return x;
}

double Now() {
    LARGE_INTEGER t, f;
    QueryPerformanceCounter(&t);
    QueryPerformanceFrequency(&f);
    return static_cast<double>(t.QuadPart) / static_cast<double>(f.QuadPart);
}

// Seconds per period: the fastest of `rounds` batches of `batch` periods.
double TimePeriod(EngineStream* s, std::uint32_t channels) {
    const std::vector<float> input = Noise(channels * kPeriod);
    std::vector<float> buffer = input;
    for (int i = 0; i < 200; ++i)
        s->Process(buffer.data(), kPeriod); // glides over, caches warm
    constexpr int kBatch = 2000, kRounds = 15;
    double best = 1e30;
    for (int r = 0; r < kRounds; ++r) {
        const double t0 = Now();
        for (int i = 0; i < kBatch; ++i) {
            std::memcpy(buffer.data(), input.data(), input.size() * sizeof(float));
            s->Process(buffer.data(), kPeriod);
        }
        best = std::min(best, (Now() - t0) / kBatch);
    }
    return best;
}

} // namespace

int main() {
    HMODULE module = LoadLibraryW(L"riruv.dll");
    if (!module) {
        std::fprintf(stderr, "riruv.dll not found\n");
        return 1;
    }
    auto create = reinterpret_cast<PFN_CreateQXProc>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, kCreateQXProcName)));
    if (!create)
        return 1;

    EffectsEngine* engine = create(0);
    EngineStream* local = engine->OpenLocalStream(2, 2, kRate);
    SendTenBands(local, 3);
    const double eq = TimePeriod(local, 2);
    std::printf("eq10_stereo_ns_per_biquad_sample %.3f\n", eq * 1e9 / (10.0 * 2 * kPeriod));
    engine->Destroy();

    engine = create(0);
    engine->SetMasterVolume(0.4f);
    EngineStream* g = engine->OpenGlobalStream(6, kRate);
    EngineStream* l = engine->OpenLocalStream(2, 6, kRate);
    Send(l, 31, false, {1, 1});
    Send(g, 1, true, {F(-2.0f)});
    Send(g, 23, true, {F(0), F(0), F(-1), F(2), F(-3), F(-3)});
    Send(g, 24, true, {F(1.2f), F(1.2f), F(0.4f), F(0), F(3.5f), F(3.5f)});
    Send(g, 25, true, {F(80.0f), F(0.0f), 0x30});
    Send(g, 27, true, {});
    Send(g, 29, true, {F(-1.0f), F(100.0f), 1});
    SendTenBands(g, 32);
    const double gfx = TimePeriod(g, 6);
    std::printf("gfx_5_1_realtime_x %.1f\n", (static_cast<double>(kPeriod) / kRate) / gfx);
    engine->Destroy();

    engine = create(0);
    g = engine->OpenGlobalStream(6, kRate);
    const double idle = TimePeriod(g, 6);
    std::printf("idle_5_1_ns_per_period %.0f\n", idle * 1e9);
    engine->Destroy();
    FreeLibrary(module);
    return 0;
}
