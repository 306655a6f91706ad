// qxapo-host render of a 10-minute stereo file, end to end (decode, effects, encode, report),
// against sox running the same 10-band EQ on the same file, in the same run. Goal: the host at
// least twice as fast as sox. A fresh registry is set up with qxapo-host setup (the module
// registered, the reference engine installed when it is built) and the ten bands are written
// with qxapo-ctl into the endpoint's first EQ bank; without the engine the GFX passes the audio
// through, which measures the host's own chain. QX_BENCH_REGISTRY names another registry.
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string bin_dir() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string self(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    return self.substr(0, self.rfind('/'));
}

const std::string& scratch() {
    static const std::string dir = [] {
        std::string d = "/tmp/qxapo-bench-host-" + std::to_string(::getpid());
        std::system(("mkdir -p " + d).c_str());
        return d;
    }();
    return dir;
}

// Ten minutes of stereo noise at 48 kHz, 32-bit float WAV.
const std::string& input_file() {
    static const std::string path = [] {
        std::string p = scratch() + "/in.wav";
        SF_INFO info{};
        info.channels = 2;
        info.samplerate = 48000;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
        std::vector<float> block(48000 * 2);
        std::uint32_t state = 1;
        for (int second = 0; second < 600; ++second) {
            for (float& v : block) {
                state = state * 1664525u + 1013904223u;
                v = static_cast<float>(state >> 8) / 16777216.0f * 0.5f - 0.25f;
            }
            sf_writef_float(f, block.data(), 48000);
        }
        sf_close(f);
        return p;
    }();
    return path;
}

double run_seconds(const std::string& command) {
    auto t0 = std::chrono::steady_clock::now();
    int rc = std::system(command.c_str());
    auto t1 = std::chrono::steady_clock::now();
    if (rc != 0)
        return NAN;
    return std::chrono::duration<double>(t1 - t0).count();
}

void BM_RenderTenMinutesVsSox(benchmark::State& state) {
    const std::string in = input_file();
    const char* reg = std::getenv("QX_BENCH_REGISTRY");
    std::string registry = reg ? reg : scratch() + "/registry.db";
    std::string host = bin_dir() + "/qxapo-host --registry " + registry;
    std::string ctl = bin_dir() + "/qxapo-ctl --registry " + registry;
    // The same ten peaking bands for both: frequency, gain in dB, Q 1.
    const std::pair<const char*, int> bands[] = {{"31", 3},   {"62", -2}, {"125", 1}, {"250", 2},
                                                 {"500", -1}, {"1k", 3},  {"2k", -3}, {"4k", 2},
                                                 {"8k", 1},   {"16k", -2}};
    std::string sox_eq;
    if (!reg) {
        std::system((host + " setup --name Bench >/dev/null 2>&1").c_str());
        for (int b = 0; b < 10; ++b)
            std::system((ctl + " eq band " + std::to_string(b) + " --type peak --freq " +
                         bands[b].first + " --gain " + std::to_string(bands[b].second) +
                         " --q 1 --no-commit >/dev/null")
                            .c_str());
        std::system((ctl + " commit >/dev/null").c_str());
    }
    for (const auto& [freq, gain] : bands)
        sox_eq += std::string(" equalizer ") + freq + " 1q " + std::to_string(gain);
    double host_s = 0, sox_s = 0;
    for (auto _ : state) {
        sox_s = run_seconds("sox -q " + in + " " + scratch() + "/sox.wav" + sox_eq);
        host_s = run_seconds(host + " -q render " + in + " -o " + scratch() +
                             "/host.wav --report " + scratch() + "/report.json >/dev/null");
        state.SetIterationTime(host_s);
    }
    state.counters["host_s"] = host_s;
    state.counters["sox_s"] = sox_s;
    state.counters["sox_over_host"] = sox_s / host_s; // goal: at least 2
    if (std::isnan(host_s) || std::isnan(sox_s))
        state.SkipWithError("a command failed (is sox installed?)");
}
BENCHMARK(BM_RenderTenMinutesVsSox)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
