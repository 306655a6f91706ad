// The change counters and the writers' queue in a shared file beside the database.
#include "generation.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>

namespace qx::registry::detail {

// Tickets are numbered; ticket t is the writer's once `serving` reaches t. Slot t % kSlots says
// whose it is: `tag` t + 1 once its pid is there, pid -1 when its writer gave up. Its writer
// sleeps on `wake`, which moves when the turn comes to it: one writer woken per turn, not all.
struct Generation::Queue {
    static constexpr std::uint32_t kSlots = 256;
    std::uint32_t next;
    std::uint32_t serving;
    struct Slot {
        std::uint32_t tag;
        std::int32_t pid;
        std::uint32_t wake;
    } slots[kSlots];
};

namespace {

constexpr std::size_t kCounterBytes = (1 + Generation::kKeySlots) * sizeof(std::uint64_t);
constexpr std::size_t kBytes = kCounterBytes + sizeof(Generation::Queue);

// How long a ticket taken but not yet claimed holds up the queue before it is passed over: its
// writer died between the two steps (they are a few instructions apart).
constexpr auto kUnclaimed = std::chrono::milliseconds(200);
// How often a waiter looks whether the writer ahead of it still lives.
constexpr auto kLook = std::chrono::milliseconds(5);

template <class T> std::atomic_ref<T> at(T& v) {
    return std::atomic_ref<T>(v);
}

bool alive(std::int32_t pid) {
    if (pid == static_cast<std::int32_t>(::getpid()))
        return true;
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

void wait_for_change(std::uint32_t* word, std::uint32_t seen,
                     std::chrono::nanoseconds for_at_most) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(for_at_most.count() / 1000000000);
    ts.tv_nsec = static_cast<long>(for_at_most.count() % 1000000000);
    ::syscall(SYS_futex, word, FUTEX_WAIT, seen, &ts, nullptr, 0);
}

void wake_all(std::uint32_t* word) {
    ::syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// After `serving` moved to `t`: wakes the writer of ticket t.
void call(Generation::Queue& q, std::uint32_t t) {
    auto& slot = q.slots[t % Generation::Queue::kSlots];
    std::atomic_ref<std::uint32_t>(slot.wake).fetch_add(1);
    wake_all(&slot.wake);
}

} // namespace

bool Generation::open(const std::string& db_path, bool writable) {
    std::string path = db_path + "-qxgen";
    int fd = writable ? ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)
                      : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    // A file made before the queue has only the counters: a writer adds the queue (zeros).
    bool ok = ::fstat(fd, &st) == 0;
    std::size_t size = ok ? static_cast<std::size_t>(st.st_size) : 0;
    if (ok && size < kBytes && writable && ::ftruncate(fd, kBytes) == 0)
        size = kBytes;
    ok = ok && size >= kCounterBytes;
    std::size_t bytes = size >= kBytes ? kBytes : kCounterBytes;
    int prot = writable ? PROT_READ | PROT_WRITE : PROT_READ;
    void* p = ok ? ::mmap(nullptr, bytes, prot, MAP_SHARED, fd, 0) : MAP_FAILED;
    ::close(fd);
    if (p == MAP_FAILED)
        return false;
    counters_ = static_cast<std::uint64_t*>(p);
    bytes_ = bytes;
    writable_ = writable;
    if (writable && bytes == kBytes)
        queue_ = reinterpret_cast<Queue*>(static_cast<char*>(p) + kCounterBytes);
    return true;
}

Generation::~Generation() {
    unlock_writer();
    if (counters_)
        ::munmap(counters_, bytes_);
}

bool Generation::lock_writer(std::chrono::steady_clock::time_point deadline) {
    if (!queue_ || holding_)
        return true;
    auto& q = *queue_;
    const auto self = static_cast<std::int32_t>(::getpid());
    auto take = [&] {
        std::uint32_t t = at(q.next).fetch_add(1);
        auto& slot = q.slots[t % Queue::kSlots];
        at(slot.pid).store(self);
        at(slot.tag).store(t + 1);
        return t;
    };
    std::uint32_t mine = take();
    std::uint32_t stuck_at = mine;
    auto stuck_since = std::chrono::steady_clock::time_point::max();
    for (;;) {
        // Read before `serving`: a turn given after this read makes the sleep below return.
        std::uint32_t* bell = &q.slots[mine % Queue::kSlots].wake;
        std::uint32_t rung = at(*bell).load();
        std::uint32_t s = at(q.serving).load();
        if (s == mine) {
            ticket_ = mine;
            holding_ = true;
            return true;
        }
        auto now = std::chrono::steady_clock::now();
        if (static_cast<std::int32_t>(s - mine) > 0) {
            // Passed over (taken for dead while it was slow to claim): in line again.
            mine = take();
            continue;
        }
        // Whether the ticket being served still has a writer that will let it go.
        auto& slot = q.slots[s % Queue::kSlots];
        bool pass = false;
        if (at(slot.tag).load() == s + 1) {
            std::int32_t pid = at(slot.pid).load();
            pass = pid == -1 || !alive(pid);
        } else if (stuck_at != s) {
            stuck_at = s;
            stuck_since = now;
        } else {
            pass = now - stuck_since > kUnclaimed;
        }
        if (pass) {
            if (at(q.serving).compare_exchange_strong(s, s + 1))
                call(q, s + 1);
            continue;
        }
        if (now >= deadline) {
            // Out of line: whoever comes to this ticket passes it over.
            at(q.slots[mine % Queue::kSlots].pid).store(-1);
            std::uint32_t expected = mine;
            if (at(q.serving).compare_exchange_strong(expected, mine + 1))
                call(q, mine + 1);
            return false;
        }
        wait_for_change(bell, rung, std::min<std::chrono::nanoseconds>(kLook, deadline - now));
    }
}

void Generation::unlock_writer() {
    if (!holding_)
        return;
    holding_ = false;
    std::uint32_t expected = ticket_;
    // Fails only when another writer already passed this ticket over.
    if (at(queue_->serving).compare_exchange_strong(expected, ticket_ + 1))
        call(*queue_, ticket_ + 1);
}

namespace {

std::uint64_t load_counter(std::uint64_t* c) {
    // Without the shared counters nothing may be cached: an odd value says so.
    return c ? std::atomic_ref<std::uint64_t>(*c).load() : 1;
}

void begin_counter(std::uint64_t* p) {
    std::atomic_ref<std::uint64_t> c(*p);
    // From even to odd; if a killed writer left it odd, still move it.
    c.fetch_add(c.load() % 2 == 0 ? 1 : 2);
}

void end_counter(std::uint64_t* p) {
    std::atomic_ref<std::uint64_t> c(*p);
    c.fetch_add(c.load() % 2 == 1 ? 1 : 2);
}

} // namespace

std::uint64_t Generation::load() const {
    return load_counter(counters_);
}

std::uint64_t Generation::load_values(std::int64_t key) const {
    return counters_ ? load_counter(slot(key)) : 1;
}

void Generation::begin_write() {
    if (counters_ && writable_)
        begin_counter(counters_);
}

void Generation::end_write() {
    if (counters_ && writable_)
        end_counter(counters_);
}

void Generation::begin_value_write(std::int64_t key) {
    if (counters_ && writable_)
        begin_counter(slot(key));
}

void Generation::end_value_write(std::int64_t key) {
    if (counters_ && writable_)
        end_counter(slot(key));
}

} // namespace qx::registry::detail
