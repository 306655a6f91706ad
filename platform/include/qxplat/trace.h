// The trace switch: QXAPO_TRACE names the channels to print (QXAPO_TRACE=gfx,feed, "all",
// "all,-registry"), to standard error or to the file QXAPO_TRACE_FILE, each line with a
// timestamp and the thread. Off by default; then a trace point costs one branch.
//
// Failures that the module reports only as a code (a library that did not load, a feed that
// stopped, a full slot table, an ignored notification) become visible this way.
//
// The real-time thread never formats or writes: QX_TRACE_RT puts a static message and two numbers
// into a lock-free ring, which the next trace from another thread (or qx::trace::drain) prints.
//
// Standard C++ only, header-only, so that the module's Windows build uses the same facility.
// Each module keeps its own state.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

// The lock, the clock and the thread tag come from the C++ library unless the includer supplies
// them: a Windows DLL defines QX_TRACE_NATIVE and qx::trace::native::{Lock, now_ns, thread_tag}
// first, because the C++ runtime's threads library would stay behind in the process after every
// unload. native::Lock must be constant-initialized.
#ifndef QX_TRACE_NATIVE
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#endif

namespace qx::trace {

enum class Channel : unsigned {
    loader,
    com,
    registry,
    devices,
    service,
    slots,
    feed,
    gfx,
    lfx,
    engine,
    kernel,
};

inline constexpr const char* kChannelNames[] = {"loader",  "com",    "registry", "devices",
                                                "service", "slots",  "feed",     "gfx",
                                                "lfx",     "engine", "kernel"};
inline constexpr unsigned kChannelCount = sizeof(kChannelNames) / sizeof(kChannelNames[0]);

namespace detail {

#ifdef QX_TRACE_NATIVE
using Lock = native::Lock;
inline long long clock_ns() {
    return native::now_ns();
}
inline std::size_t thread_tag() {
    return native::thread_tag() & 0xFFFFFFu;
}
#else
using Lock = std::mutex;
inline long long clock_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
inline std::size_t thread_tag() {
    return std::hash<std::thread::id>{}(std::this_thread::get_id()) & 0xFFFFFFu;
}
#endif

// Holds the sink's lock for a scope.
class Guard {
  public:
    explicit Guard(Lock& lock) : lock_(lock) { lock_.lock(); }
    ~Guard() { lock_.unlock(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

  private:
    Lock& lock_;
};

// All bits set until the settings were read: every channel looks on, so the first trace point
// reads them. Afterwards only the chosen channels' bits are set.
inline constexpr std::uint32_t kUnread = 0x80000000u;
inline std::atomic<std::uint32_t> g_mask{0xFFFFFFFFu};

struct RtRecord {
    constexpr RtRecord() = default;
    constexpr explicit RtRecord(std::uint64_t turn) : sequence(turn) {}
    std::atomic<std::uint64_t> sequence{0};
    unsigned channel = 0;
    const char* message = nullptr;
    long long a = 0;
    long long b = 0;
    long long nanoseconds = 0;
    std::size_t thread = 0;
};

// A bounded multi-producer ring (each slot's sequence tells whose turn it is); the one consumer
// drains it under the sink's lock.
inline constexpr std::size_t kRingSize = 256;
struct Ring {
  private:
    // Declared before its use below: clang evaluates the delegation as the class is read.
    template <std::size_t... I>
    constexpr explicit Ring(std::index_sequence<I...>) : records{RtRecord(I)...} {}

  public:
    RtRecord records[kRingSize];
    std::atomic<std::uint64_t> head{0}; // next slot to write
    std::uint64_t tail = 0;             // next slot to read, under the sink's lock
    std::atomic<std::uint64_t> dropped{0};
    // Slot i starts at turn i.
    constexpr Ring() : Ring(std::make_index_sequence<kRingSize>{}) {}
};

struct Sink {
    Lock lock;
    std::FILE* out = nullptr;
    // The clock reading that timestamps count from: taken when the settings are first read.
    std::atomic<long long> start{0};
    Ring ring;
};

// Constant-initialized: no guarded first use, and usable from any constructor of the module.
inline constinit Sink g_sink;

inline Sink& sink() {
    return g_sink;
}

// Under the sink's lock.
inline void start_clock(Sink& s) {
    if (s.start.load(std::memory_order_relaxed) == 0)
        s.start.store(clock_ns(), std::memory_order_relaxed);
}

inline long long now_ns() {
    return clock_ns() - sink().start.load(std::memory_order_relaxed);
}

// Parses the channel list; unknown names are reported once on standard error.
inline std::uint32_t parse_channels(const char* text) {
    std::uint32_t mask = 0;
    if (!text)
        return 0;
    const char* p = text;
    while (*p) {
        while (*p == ',' || *p == ' ' || *p == ';')
            ++p;
        if (!*p)
            break;
        bool remove = false;
        if (*p == '-' || *p == '+') {
            remove = *p == '-';
            ++p;
        }
        const char* start = p;
        while (*p && *p != ',' && *p != ' ' && *p != ';')
            ++p;
        const std::size_t len = static_cast<std::size_t>(p - start);
        std::uint32_t bits = 0;
        if (len == 3 && std::strncmp(start, "all", 3) == 0) {
            bits = (1u << kChannelCount) - 1;
        } else {
            for (unsigned c = 0; c < kChannelCount; ++c) {
                if (std::strlen(kChannelNames[c]) == len &&
                    std::strncmp(start, kChannelNames[c], len) == 0)
                    bits = 1u << c;
            }
            if (bits == 0) {
                std::fprintf(stderr,
                             "qxapo trace: unknown channel '%.*s' (channels: loader com registry "
                             "devices service slots feed gfx lfx engine, or all)\n",
                             static_cast<int>(len), start);
            }
        }
        mask = remove ? (mask & ~bits) : (mask | bits);
    }
    return mask;
}

// Reads QXAPO_TRACE and QXAPO_TRACE_FILE once, opens the output, and publishes the mask.
inline std::uint32_t read_settings() {
    Sink& s = sink();
    Guard guard(s.lock);
    std::uint32_t current = g_mask.load(std::memory_order_acquire);
    if (!(current & kUnread))
        return current;
    start_clock(s);
    const std::uint32_t mask = parse_channels(std::getenv("QXAPO_TRACE"));
    if (mask != 0 && !s.out) {
        s.out = stderr;
        if (const char* path = std::getenv("QXAPO_TRACE_FILE"); path && *path) {
            if (std::FILE* f = std::fopen(path, "a"))
                s.out = f;
            else
                std::fprintf(stderr, "qxapo trace: %s: can't open, tracing to standard error\n",
                             path);
        }
    }
    g_mask.store(mask, std::memory_order_release);
    return mask;
}

inline void write_line(Sink& s, long long ns, std::size_t thread, unsigned channel,
                       const char* text) {
    std::fprintf(s.out, "qxapo %10.6f %06zx %-8s %s\n", static_cast<double>(ns) / 1e9, thread,
                 kChannelNames[channel], text);
}

// Prints what the real-time threads left in the ring; under the sink's lock.
inline void drain_locked(Sink& s) {
    Ring& r = s.ring;
    for (;;) {
        RtRecord& rec = r.records[r.tail % kRingSize];
        if (rec.sequence.load(std::memory_order_acquire) != r.tail + 1)
            break;
        char line[256];
        std::snprintf(line, sizeof line, "%s (%lld, %lld) [real-time]", rec.message, rec.a, rec.b);
        write_line(s, rec.nanoseconds, rec.thread, rec.channel, line);
        rec.sequence.store(r.tail + kRingSize, std::memory_order_release);
        ++r.tail;
    }
    if (const std::uint64_t lost = r.dropped.exchange(0, std::memory_order_relaxed)) {
        char line[96];
        std::snprintf(line, sizeof line, "%llu real-time trace records dropped (ring full)",
                      static_cast<unsigned long long>(lost));
        write_line(s, now_ns(), thread_tag(), 0, line);
    }
    std::fflush(s.out);
}

} // namespace detail

// Whether channel c is traced. Reads the settings on the first call; not from the real-time
// thread (use on_rt there).
inline bool on(Channel c) {
    const std::uint32_t bit = 1u << static_cast<unsigned>(c);
    const std::uint32_t m = detail::g_mask.load(std::memory_order_relaxed);
    if (!(m & bit)) [[likely]]
        return false;
    if (m & detail::kUnread)
        return (detail::read_settings() & bit) != 0;
    return true;
}

// The real-time thread's test: never reads the settings, so channels stay off there until some
// other thread has traced (the module reads them when it is loaded).
inline bool on_rt(Channel c) {
    const std::uint32_t bit = 1u << static_cast<unsigned>(c);
    const std::uint32_t m = detail::g_mask.load(std::memory_order_relaxed);
    return (m & bit) && !(m & detail::kUnread);
}

// Sets the channels and the output directly, in place of the environment (tests, tools that take
// a --trace option). out must stay open while tracing.
inline void configure(const char* channels, std::FILE* out) {
    detail::Sink& s = detail::sink();
    detail::Guard guard(s.lock);
    detail::start_clock(s);
    if (s.out)
        detail::drain_locked(s);
    s.out = out;
    detail::g_mask.store(out ? detail::parse_channels(channels) : 0, std::memory_order_release);
}

// Reads the settings now, so that the real-time thread can trace from its first buffer.
inline void init() {
    (void)on(Channel::loader);
}

// Prints what the real-time threads have queued.
inline void drain() {
    if (detail::g_mask.load(std::memory_order_relaxed) == 0)
        return;
    detail::Sink& s = detail::sink();
    detail::Guard guard(s.lock);
    if (s.out)
        detail::drain_locked(s);
}

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
inline void
print(Channel c, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    detail::Sink& s = detail::sink();
    const long long ns = detail::now_ns();
    detail::Guard guard(s.lock);
    if (!s.out)
        return;
    detail::drain_locked(s);
    detail::write_line(s, ns, detail::thread_tag(), static_cast<unsigned>(c), text);
    std::fflush(s.out);
}

// From the real-time thread: no formatting, no lock, no allocation. message must be a string
// literal (it is printed later). A full ring drops the record and counts it.
inline void print_rt(Channel c, const char* message, long long a, long long b) {
    detail::Ring& r = detail::sink().ring;
    std::uint64_t pos = r.head.load(std::memory_order_relaxed);
    for (;;) {
        detail::RtRecord& rec = r.records[pos % detail::kRingSize];
        const std::uint64_t seq = rec.sequence.load(std::memory_order_acquire);
        if (seq == pos) {
            if (r.head.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                rec.channel = static_cast<unsigned>(c);
                rec.message = message;
                rec.a = a;
                rec.b = b;
                rec.nanoseconds = detail::now_ns();
                rec.thread = detail::thread_tag();
                rec.sequence.store(pos + 1, std::memory_order_release);
                return;
            }
        } else if (seq < pos) {
            r.dropped.fetch_add(1, std::memory_order_relaxed);
            return;
        } else {
            pos = r.head.load(std::memory_order_relaxed);
        }
    }
}

// UTF-16 (or any wide) text for a trace line: ASCII as it is, anything else as '?'.
template <class C> class BasicText {
  public:
    explicit BasicText(const C* s) {
        if (!s) {
            std::strcpy(buf_, "(null)");
            return;
        }
        std::size_t i = 0;
        for (; s[i] != 0 && i + 1 < sizeof buf_; ++i) {
            const auto u = static_cast<std::uint32_t>(s[i]);
            buf_[i] = (u >= 0x20 && u < 0x7F) ? static_cast<char>(u) : '?';
        }
        buf_[i] = 0;
    }
    const char* c_str() const { return buf_; }

  private:
    char buf_[256];
};
template <class C> BasicText<C> Text(const C* s) {
    return BasicText<C>(s);
}

} // namespace qx::trace

// QX_TRACE(gfx, "Initialize: %s", why): a line on channel gfx when it is switched on.
#define QX_TRACE(channel, ...)                                                                     \
    do {                                                                                           \
        if (::qx::trace::on(::qx::trace::Channel::channel))                                        \
            ::qx::trace::print(::qx::trace::Channel::channel, __VA_ARGS__);                        \
    } while (0)

// QX_TRACE_RT(gfx, "buffer skipped", frames, flags): from the real-time thread.
#define QX_TRACE_RT(channel, message, a, b)                                                        \
    do {                                                                                           \
        if (::qx::trace::on_rt(::qx::trace::Channel::channel))                                     \
            ::qx::trace::print_rt(::qx::trace::Channel::channel, message,                          \
                                  static_cast<long long>(a), static_cast<long long>(b));           \
    } while (0)
