#include <pthread.h>

#include <atomic>

#include "qxplat/checks.h"

namespace qx::rt {
namespace {

// Initial-exec TLS: reading the mark never allocates, so the allocation interposer may ask.
__attribute__((tls_model("initial-exec"))) thread_local bool marked = false;

constexpr std::size_t kCapacity = 4096;

struct Slot {
    std::atomic<const char*> what{nullptr};
    std::atomic<std::uint64_t> thread{0};
};

Slot ring[kCapacity];
std::atomic<std::size_t> count{0};

} // namespace

void set_current_thread_realtime(bool on) {
    marked = on;
}
bool current_thread_is_realtime() {
    return marked;
}

void note(const char* what) {
    if (!marked)
        return;
    std::size_t i = count.fetch_add(1);
    if (i >= kCapacity)
        return; // the count still tells that something happened
    ring[i].thread.store(static_cast<std::uint64_t>(pthread_self()));
    ring[i].what.store(what);
}

std::vector<Entry> record() {
    std::vector<Entry> out;
    std::size_t n = count.load();
    std::size_t kept = n < kCapacity ? n : kCapacity;
    for (std::size_t i = 0; i < kept; ++i) {
        const char* w = ring[i].what.load();
        out.push_back(Entry{w ? w : "(being recorded)", ring[i].thread.load()});
    }
    for (std::size_t i = kept; i < n; ++i)
        out.push_back(Entry{"(record full)", 0});
    return out;
}

void clear() {
    for (auto& s : ring)
        s.what.store(nullptr);
    count.store(0);
}

std::vector<Entry> take() {
    auto r = record();
    clear();
    return r;
}

} // namespace qx::rt
