// Resident memory of one host process driving 16 endpoints with 8 streams each through the
// audio service, as qxapo-host feeds them in real time (quarter-second rings). Goal: within
// 64 MB. The module registers itself into a fresh registry, and every endpoint names its GFX
// and LFX (with the reference engine when it is installed beside the tools).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "endpoint_commands.h"
#include "qxtools/endpoints.h"
#include "qxplat/audiosvc.h"
#include "qxplat/com.h"
#include "qxplat/loader.h"
#include "qxplat/regfile.h"
#include "qxplat/strings.h"
#include "rt_bridge.h"

namespace {

// Scans the status file for its VmRSS line and parses the number after the six-character label;
// atof skips the blanks before it and stops at the unit. The kernel gives kB, so 65536 becomes
// 64.0. With no such line the result is 0.
double resident_mb() {
    FILE* f = std::fopen("/proc/self/status", "r");
    char line[256];
    double kb = 0;
    while (f && std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmRSS:", 6) == 0)
            kb = std::atof(line + 6);
    if (f)
        std::fclose(f);
    return kb / 1024.0;
}

void BM_SixteenEndpointsEightStreams(benchmark::State& state) {
    std::string registry = "/tmp/qxapo-bench-memory-" + std::to_string(::getpid()) + ".db";
    // Comes before the module registers and endpoints are added, so that both land in this run's
    // own database.
    qx::registry::use_file(registry);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (HMODULE m = LoadLibraryW(u"QXAPODll.dll")) {
        using Register = HRESULT (*)();
        // The cast goes through void (*)() because compilers may warn about a direct cast between
        // unrelated function types.
        if (auto reg = reinterpret_cast<Register>(
                reinterpret_cast<void (*)()>(GetProcAddress(m, "DllRegisterServer"))))
            reg();
        FreeLibrary(m);
    }
    double before = resident_mb(), during = 0;
    std::uint32_t gfx_active = 0;
    for (auto _ : state) {
        qx::audio::Service service;
        // Sinks and sources get a raw pointer to their endpoint's clock. Declared after the
        // clocks, the sinks are destroyed before them.
        std::vector<std::unique_ptr<qxhost::PeriodClock>> clocks;
        std::vector<std::unique_ptr<qxhost::RingSink>> sinks;
        std::vector<std::u16string> guids;
        for (int e = 0; e < 16; ++e) {
            qxhost::NewEndpoint n;
            n.name = "Bench " + std::to_string(e);
            auto ep = qxhost::add_endpoint(n);
            guids.push_back(qx::from_utf8(qxtool::guid_text(ep.guid)));
            clocks.push_back(std::make_unique<qxhost::PeriodClock>());
            sinks.push_back(std::make_unique<qxhost::RingSink>(2, 12000, clocks.back().get()));
            qx::audio::EndpointConfig config;
            // The config carries a bare pointer and the vector keeps ownership. The sink is a
            // separate heap object, so later push_backs don't move it.
            config.sink = sinks.back().get();
            service.start_endpoint(guids.back(), config);
            for (int s = 0; s < 8; ++s) {
                auto src = std::make_shared<qxhost::RingSource>(2, 12000, clocks.back().get());
                // 12000 frames of two channels, 24000 samples: the size given to the ring, a
                // quarter second at 48 kHz.
                std::vector<float> second(12000 * 2, 0.1f);
                src->ring().write(second.data(), second.size());
                qx::audio::StreamId id;
                service.add_stream(guids.back(), src, &id);
            }
        }
        for (const auto& g : guids) {
            service.run_periods(g, 20);
            // The index comes from the element's address, so g must stay a reference into guids; a
            // copy would give a meaningless offset.
            qxhost::RingSink& sink = *sinks[&g - guids.data()];
            std::vector<float> drain(12000 * 2);
            sink.ring().read(drain.data(), drain.size());
        }
        // Taken while all 16 endpoints and their 128 streams still exist; after the stops below it
        // would miss the load.
        during = resident_mb();
        for (const auto& g : guids) {
            qx::audio::EndpointStatus st;
            service.status(g, &st);
            gfx_active += st.gfx_active ? 1 : 0;
        }
        // Endpoints stop while their sinks and clocks are still alive, since both go at the end of
        // this iteration.
        for (const auto& g : guids)
            service.stop_endpoint(g);
        for (const auto& e : qx::devices::list())
            qx::devices::remove(e.guid);
    }
    state.counters["rss_mb"] = during;         // goal: at most 64
    state.counters["rss_before_mb"] = before;  // the process before the first endpoint
    state.counters["gfx_active"] = gfx_active; // endpoints whose GFX runs
    CoUninitialize();
    for (const char* suffix : {"", "-wal", "-shm", "-qxgen"})
        std::remove((registry + suffix).c_str());
}
// One iteration, because gfx_active adds up across iterations and would otherwise exceed 16.
BENCHMARK(BM_SixteenEndpointsEightStreams)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
