// The wall time a scenario's parameter changes add to an offline render: a 3 s render with 100
// changes at 100 positions (volume, preamp, or both in turn) against the same render without
// a scenario, each in its own qxapo-host run on a fresh registry set up with qxapo-host setup.
// Goal: the changes add under 1 s. QX_BENCH_REGISTRY names another registry.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench_host_support.h"

namespace {

using benchhost::bin_dir;

const std::string& scratch() {
    return benchhost::scratch("qxapo-bench-pacing");
}

const std::string& host() {
    static const std::string command = [] {
        const char* reg = std::getenv("QX_BENCH_REGISTRY");
        std::string c = bin_dir() + "/qxapo-host --registry " +
                        (reg ? std::string(reg) : scratch() + "/registry.db");
        if (!reg)
            std::system((c + " setup --name Bench >/dev/null 2>&1").c_str());
        return c;
    }();
    return command;
}

enum Kind { kVolume, kPreamp, kBoth };

std::string scenario(Kind kind) {
    std::string path = scratch() + "/scenario" + std::to_string(kind) + ".json";
    std::ofstream f(path);
    f << "{\"events\": [\n";
    for (int i = 0; i < 100; ++i) {
        char line[128];
        bool volume = kind == kVolume || (kind == kBoth && i % 2 == 0);
        if (volume)
            std::snprintf(line, sizeof line, "{\"at\": \"%.3fs\", \"volume\": %.3f}",
                          (20 + 29 * i) / 1000.0, (300 + 7 * ((i * 37) % 100)) / 1000.0);
        else
            std::snprintf(line, sizeof line,
                          "{\"at\": \"%.3fs\", \"ctl\": [\"eq\", \"preamp\", \"-%ddB\"]}",
                          (20 + 29 * i) / 1000.0, (i * 13) % 12);
        f << (i ? ",\n" : "") << line;
    }
    f << "]}\n";
    return path;
}

double run_seconds(const std::string& command) {
    auto t0 = std::chrono::steady_clock::now();
    int rc = std::system(command.c_str());
    auto t1 = std::chrono::steady_clock::now();
    return rc == 0 ? std::chrono::duration<double>(t1 - t0).count() : NAN;
}

std::string render(const std::string& extra) {
    return host() + " -q render sweep:100-10k --duration 3s -o " + scratch() + "/out.wav" + extra +
           " >/dev/null";
}

void BM_HundredChangesInThreeSeconds(benchmark::State& state) {
    const std::string with = render(" --scenario " + scenario(static_cast<Kind>(state.range(0))));
    const std::string without = render("");
    double plain_s = 0, events_s = 0; // summed, shown per iteration
    for (auto _ : state) {
        double plain = run_seconds(without), events = run_seconds(with);
        plain_s += plain;
        events_s += events;
        state.SetIterationTime(events);
    }
    using benchmark::Counter;
    state.counters["plain_s"] = Counter(plain_s, Counter::kAvgIterations);
    state.counters["events_s"] = Counter(events_s, Counter::kAvgIterations);
    state.counters["added_s"] = Counter(events_s - plain_s, Counter::kAvgIterations); // goal: < 1
    if (std::isnan(plain_s) || std::isnan(events_s))
        state.SkipWithError("a render failed");
}
BENCHMARK(BM_HundredChangesInThreeSeconds)
    ->ArgName("volume0_preamp1_both2")
    ->DenseRange(kVolume, kBoth)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
