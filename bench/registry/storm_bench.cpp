// Registry calls of one process while other processes write as fast as they can (reg_helper
// storm, one key each): a meter write every 20 ms as the GFX worker does, and a reader beside
// it in the same process. The counters are the waits' percentiles in milliseconds; the goal
// for the meter write is at most 50 ms p99 with 16 writers (docs/performance.md).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "qxplat/regfile.h"
#include "qxplat/registry.h"

extern char** environ;

namespace {

// The path of a program in this executable's folder. readlink writes no terminator, so the string
// is built from the returned length. The + 1 keeps the slash: /opt/b/bench gives /opt/b/ plus the
// name.
std::string beside_me(const char* name) {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string self(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    return self.substr(0, self.rfind('/') + 1) + name;
}

// N writer processes on the file, killed when the storm ends.
class Storm {
  public:
    Storm(const std::string& file, int writers) {
        std::vector<std::string> env_strings;
        // An inherited QX_REGISTRY is dropped, since with two entries of one name a child could
        // pick up the wrong file. The 12 compared characters include the equals sign.
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "QX_REGISTRY=", 12) != 0)
                env_strings.emplace_back(*e);
        env_strings.push_back("QX_REGISTRY=" + file);
        // Pointers are taken only once env_strings is complete; a later push_back could reallocate
        // it and leave them dangling. The list ends with a null, as posix_spawn requires.
        std::vector<char*> env;
        for (auto& s : env_strings)
            env.push_back(s.data());
        env.push_back(nullptr);
        std::string exe = beside_me("reg_helper");
        for (int i = 0; i < writers; ++i) {
            // Each writer gets a key of its own, so they compete for the database and not for one
            // value.
            std::vector<std::string> args = {exe, "storm", "3600",
                                             "Software\\Velmora\\Storm\\" + std::to_string(i)};
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            pid_t pid = -1;
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            // Descriptor 1 goes to /dev/null, which keeps the helpers' output out of the
            // benchmark's report.
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
            // Only children that started are recorded, which is what complete() counts and the
            // destructor kills.
            if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), env.data()) == 0)
                pids_.push_back(pid);
            posix_spawn_file_actions_destroy(&actions);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // all of them writing
    }
    ~Storm() {
        // All are killed before the first wait, so no writer runs on while another is being
        // reaped.
        for (pid_t p : pids_)
            ::kill(p, SIGKILL);
        for (pid_t p : pids_)
            ::waitpid(p, nullptr, 0);
    }
    bool complete(int writers) const { return static_cast<int>(pids_.size()) == writers; }

  private:
    std::vector<pid_t> pids_;
};

class File {
  public:
    File() : path_("/tmp/qx-bench-storm-" + std::to_string(::getpid()) + ".db") {
        qx::registry::use_file(path_);
    }
    ~File() {
        qx::registry::use_file("");
        for (const char* s : {"", "-wal", "-shm", "-qxgen"})
            std::remove((path_ + s).c_str());
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Takes a copy, so sorting leaves the caller's samples in order. The index is p times the count,
// rounded down and capped at the last element: of 500 samples, 0.99 picks index 495, and 1 gives
// 500, capped to 499, the maximum.
double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void BM_MeterWriteUnderStorm(benchmark::State& state) {
    const int writers = static_cast<int>(state.range(0));
    File file;
    HKEY meters = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Velmora\\Meters", 0, nullptr, 0, KEY_ALL_ACCESS,
                    nullptr, &meters, nullptr);
    // Declared after file, so it is destroyed first: the writers are dead before the database
    // files are removed.
    Storm storm(file.path(), writers);
    if (!storm.complete(writers)) {
        state.SkipWithError("reg_helper did not start");
        return;
    }
    std::atomic<bool> stop{false};
    // Only the reader thread touches this until join(), so it needs no lock.
    std::vector<double> reads;
    std::thread reader([&] {
        while (!stop) {
            auto t0 = std::chrono::steady_clock::now();
            DWORD v = 0, size = 4;
            // Uses the same key handle and value as the writes below, so reads and writes of this
            // process overlap.
            RegGetValueW(meters, nullptr, u"Peak", RRF_RT_REG_DWORD, nullptr, &v, &size);
            reads.push_back(ms_since(t0));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::vector<double> writes;
    long failures = 0;
    DWORD n = 0;
    for (auto _ : state) {
        ++n;
        auto t0 = std::chrono::steady_clock::now();
        if (RegSetValueExW(meters, u"Peak", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), 4) !=
            ERROR_SUCCESS)
            ++failures;
        // Failed writes are timed too, so a wait that ends in an error still shows in the
        // percentiles.
        writes.push_back(ms_since(t0));
        // The 20 ms gap is kept out of the benchmark's own time; the reader carries on through it.
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        state.ResumeTiming();
    }
    // The reader must have ended before its key is closed and its samples are read.
    stop = true;
    reader.join();
    RegCloseKey(meters);
    state.counters["write_p50_ms"] = percentile(writes, 0.5);
    state.counters["write_p99_ms"] = percentile(writes, 0.99);
    state.counters["write_max_ms"] = percentile(writes, 1);
    state.counters["read_p99_ms"] = percentile(reads, 0.99);
    state.counters["read_max_ms"] = percentile(reads, 1);
    state.counters["failures"] = static_cast<double>(failures);
}
// The argument is the number of writers, with 0 as the undisturbed baseline. The fixed 500
// iterations give the percentiles a known sample count, and real time is used because waiting
// costs little CPU time.
BENCHMARK(BM_MeterWriteUnderStorm)
    ->Arg(0)
    ->Arg(4)
    ->Arg(16)
    ->Iterations(500)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
