// qxapo-host render of a 10-minute stereo file, end to end (decode, effects, encode, and the
// report's measurements when one is asked for), against sox running the same 10-band EQ on the
// same file, in the same run. Both run pinned to one core and are compared by the CPU time they
// and their threads used. Goals: the host at least 3x sox's speed without a report, 1.5x with
// one. A fresh registry is set up with qxapo-host setup (the module
// registered, the reference engine installed when it is built) and the ten bands are written
// with qxapo-ctl into the endpoint's first EQ bank; without the engine the GFX passes the audio
// through, which measures the host's own chain. QX_BENCH_REGISTRY names another registry.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_host_support.h"

namespace {

using benchhost::bin_dir;

// The benchmark's own folder for its 230 MB input and the two outputs, removed when it ends.
const std::string& scratch() {
    return benchhost::scratch("qxapo-bench-host");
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

// The last core this process may run on: both commands are pinned to it.
int pinned_core() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 0;
    int core = 0;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set))
            core = c;
    return core;
}

double cpu_seconds_of_children() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Cost {
    double cpu = NAN, wall = NAN;
};

// The CPU time (user and system, every thread) and the wall time of a command on one core.
Cost run_pinned(const std::string& command) {
    std::string pinned = "taskset -c " + std::to_string(pinned_core()) + " " + command;
    double cpu0 = cpu_seconds_of_children();
    auto t0 = std::chrono::steady_clock::now();
    int rc = std::system(pinned.c_str());
    auto t1 = std::chrono::steady_clock::now();
    if (rc != 0)
        return {};
    return {cpu_seconds_of_children() - cpu0, std::chrono::duration<double>(t1 - t0).count()};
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
    const bool report = state.range(0) != 0;
    Cost rendered, sox;
    for (auto _ : state) {
        sox = run_pinned("sox -q " + in + " " + scratch() + "/sox.wav" + sox_eq);
        rendered =
            run_pinned(host + " -q render " + in + " -o " + scratch() + "/host.wav" +
                       (report ? " --report " + scratch() + "/report.json" : "") + " >/dev/null");
        state.SetIterationTime(rendered.cpu);
    }
    state.counters["host_s"] = rendered.cpu;
    state.counters["sox_s"] = sox.cpu;
    state.counters["host_wall_s"] = rendered.wall;
    state.counters["sox_wall_s"] = sox.wall;
    state.counters["sox_over_host"] = sox.cpu / rendered.cpu; // goal: 3 without a report, 1.5 with
    if (std::isnan(rendered.cpu) || std::isnan(sox.cpu))
        state.SkipWithError("a command failed (are sox and taskset installed?)");
}
BENCHMARK(BM_RenderTenMinutesVsSox)
    ->ArgName("report")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
