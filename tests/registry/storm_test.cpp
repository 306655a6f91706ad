// Sixteen processes writing to the registry as fast as they can, with one more writer and a
// reader in this process: every writer gets its turn (none starves, none times out), and the
// figures of this process's waits are printed for the record (the goals are checked by
// bench_registry, not here).
#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "child.h"
#include "fixture.h"

namespace regtest {
namespace {

using Storm = RegistryTest;

double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

TEST_F(Storm, SixteenUnpacedWritersAreServedInTurn) {
    constexpr int kWriters = 16;
    constexpr double kSeconds = 4;
    Key meters = create(HKEY_LOCAL_MACHINE, u"Software\\Velmora\\Meters");
    ASSERT_EQ(set(meters.get(), u"Peak", REG_DWORD, dword_bytes(0)), ERROR_SUCCESS);
    std::vector<std::unique_ptr<Child>> writers;
    for (int i = 0; i < kWriters; ++i)
        writers.push_back(std::make_unique<Child>(
            path_, std::vector<std::string>{"storm", std::to_string(kSeconds),
                                            "Software\\Velmora\\Storm\\" + std::to_string(i)}));
    std::atomic<bool> stop{false};
    std::vector<double> write_ms, read_ms;
    int write_failures = 0, read_failures = 0;
    // A meter writer five times a second, as the GFX worker, and a reader as the block feed.
    std::thread meter([&] {
        for (DWORD n = 1; !stop; ++n) {
            auto t0 = std::chrono::steady_clock::now();
            if (set(meters.get(), u"Peak", REG_DWORD, dword_bytes(n)) != ERROR_SUCCESS)
                ++write_failures;
            write_ms.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                    .count());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    std::thread reader([&] {
        while (!stop) {
            auto t0 = std::chrono::steady_clock::now();
            DWORD v = 0, size = 4;
            if (RegGetValueW(meters.get(), nullptr, u"Peak", RRF_RT_REG_DWORD, nullptr, &v,
                             &size) != ERROR_SUCCESS)
                ++read_failures;
            read_ms.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                    .count());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::vector<unsigned long> counts;
    for (auto& w : writers) {
        unsigned long writes = 0, longest_us = 0;
        EXPECT_TRUE(w->next(&writes));
        EXPECT_TRUE(w->next(&longest_us));
        EXPECT_EQ(w->wait(), 0);
        counts.push_back(writes);
    }
    stop = true;
    meter.join();
    reader.join();
    EXPECT_EQ(write_failures, 0);
    EXPECT_EQ(read_failures, 0);
    auto [least, most] = std::minmax_element(counts.begin(), counts.end());
    std::printf("writes per writer %lu to %lu; this process: meter write p50 %.1f ms, p99 %.1f "
                "ms, longest %.1f ms (%zu); read p99 %.2f ms, longest %.2f ms (%zu)\n",
                *least, *most, percentile(write_ms, 0.5), percentile(write_ms, 0.99),
                percentile(write_ms, 1), write_ms.size(), percentile(read_ms, 0.99),
                percentile(read_ms, 1), read_ms.size());
    // In turn, each writer gets about as many turns as any other; a starving one gets few.
    EXPECT_GE(*least * 3, *most);
    EXPECT_GT(*least, 0u);
}

} // namespace
} // namespace regtest
