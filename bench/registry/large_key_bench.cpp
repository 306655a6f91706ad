// Large keys and deep trees: an import of many values, a walk by index over them against an
// export of the same key, and the file's size for a deep key.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "qxplat/regfile.h"
#include "qxplat/registry.h"

namespace {

// Gives one benchmark a registry file for as long as the object lives. Leftovers are deleted
// before the file is opened, so a file from an earlier process with the same id can't bring old
// keys into the run.
class Scratch {
  public:
    Scratch() {
        path_ = "/tmp/qx-bench-large-" + std::to_string(::getpid()) + ".db";
        remove();
        qx::registry::use_file(path_);
    }
    ~Scratch() {
        qx::registry::use_file("");
        remove();
    }
    // The write-ahead log is counted too, because committed pages can sit there before a
    // checkpoint moves them into the main file. A file that doesn't exist adds 0.
    double megabytes() const {
        double total = 0;
        for (const char* s : {"", "-wal"}) {
            struct stat st {};
            if (::stat((path_ + s).c_str(), &st) == 0)
                total += static_cast<double>(st.st_size);
        }
        return total / (1024.0 * 1024.0);
    }

  private:
    void remove() {
        for (const char* s : {"", "-wal", "-shm", "-qxgen"})
            std::remove((path_ + s).c_str());
    }
    std::string path_;
};

// Builds a .reg text with n values under one key; i = 11 gives "value 0000011"=dword:0000000b. The
// zero padding keeps names the same length and in numeric order up to 9999999.
std::string values_file(std::int64_t n) {
    std::string file =
        "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Huge]\n";
    char line[64];
    for (std::int64_t i = 0; i < n; ++i) {
        std::snprintf(line, sizeof line, "\"value %07lld\"=dword:%08llx\n",
                      static_cast<long long>(i), static_cast<unsigned long long>(i));
        file += line;
    }
    return file;
}

void BM_ImportValues(benchmark::State& state) {
    // The text is built once, outside the loop, so only the import is timed.
    const std::string file = values_file(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        // A new file for each iteration makes every import insert its values; on a kept file,
        // later rounds would overwrite existing ones.
        Scratch scratch;
        state.ResumeTiming();
        qx::registry::ImportError error;
        if (qx::registry::import_reg(file, &error) != ERROR_SUCCESS)
            state.SkipWithError(error.message.c_str());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ImportValues)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// RegEnumValueW for index 0, 1, 2, ... to the end of a key with N values.
void BM_EnumValues(benchmark::State& state) {
    Scratch scratch;
    qx::registry::ImportError error;
    qx::registry::import_reg(values_file(state.range(0)), &error);
    HKEY k = nullptr;
    RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Huge", 0, KEY_READ, &k);
    for (auto _ : state) {
        WCHAR name[64];
        for (DWORD i = 0;; ++i) {
            // RegEnumValueW overwrites this with the name's length, so it is reset for each call.
            // Left at 13 after "value 0000000", it would leave no room for the next name's
            // terminator and end the walk early.
            DWORD cch = 64;
            // The walk ends at the first index past the last value, so N values take N + 1 calls.
            if (RegEnumValueW(k, i, name, &cch, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS)
                break;
        }
    }
    RegCloseKey(k);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EnumValues)->Arg(1000)->Arg(8000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The same key exported, which reads the same rows in one statement.
void BM_ExportValues(benchmark::State& state) {
    Scratch scratch;
    qx::registry::ImportError error;
    qx::registry::import_reg(values_file(state.range(0)), &error);
    for (auto _ : state) {
        std::string out;
        qx::registry::export_reg(u"HKCU\\Software\\Huge", &out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ExportValues)->Arg(1000)->Arg(8000)->Arg(100000)->Unit(benchmark::kMillisecond);

// A key N levels deep with 200-character names: the import's time, and the file's size after
// it (counter "MB").
void BM_DeepKey(benchmark::State& state) {
    std::string path = "HKEY_CURRENT_USER";
    // Each name is 197 letters and a three-digit number from 100 to 999, so 200 characters at any
    // depth. At 512 levels the path is 17 + 512 * 201 = 102929 characters long.
    for (std::int64_t i = 0; i < state.range(0); ++i)
        path += "\\" + std::string(197, 'k') + std::to_string(100 + i % 900);
    const std::string file =
        "Windows Registry Editor Version 5.00\n\n[" + path + "]\n\"x\"=dword:1\n";
    double mb = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Scratch scratch;
        state.ResumeTiming();
        qx::registry::ImportError error;
        if (qx::registry::import_reg(file, &error) != ERROR_SUCCESS)
            state.SkipWithError(error.message.c_str());
        state.PauseTiming();
        // Read before the iteration ends, since the Scratch destructor deletes the files.
        mb = scratch.megabytes();
        state.ResumeTiming();
    }
    state.counters["MB"] = mb;
}
BENCHMARK(BM_DeepKey)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond);

} // namespace
