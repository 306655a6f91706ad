// The recording engine: an effects engine library that records every call made on it, in order,
// with its arguments, and checks that no call reaches an engine or stream that has already
// ended. Tests load it, configure it and read its record through qxtest::RecordingEngine.
//
// It is built under a name of its own (qxrecengine.dll), so that the one RIRUV.DLL of a build is
// the reference engine in bin/. For the module to load it by the bare name RIRUV.DLL, put
// qxtest::RecordingEngineDir() on QX_DLL_PATH and run the test from a folder of its own: the
// folder of the executable is searched first, and bin/ holds the reference engine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qxapo/shared/engine_abi.h"

namespace qxrec {

enum class Call : std::uint32_t {
    Create = 1, // CreateQXProc: args[0] = its argument
    Destroy,
    OpenGlobalStream, // args = channels, frames per second; stream = the new stream (0: none)
    NotifyLocalEffect,
    OpenLocalStream,  // args = input channels, output channels, frames per second
    CloseLocalStream, // stream = the stream closed
    SetMasterVolume,  // volume
    ReadMeters,
    SetBlock, // args[0] = size, message = index for qxrec_message
    Process,  // args[0] = frame count, args[1] = channels, checksum of the input samples
};

struct CallRecord {
    Call call;
    std::uint32_t engine; // serial of the engine (from 1), 0 for a refused Create
    std::uint32_t stream; // serial of the stream (from 1), 0 when none
    std::uint32_t args[3];
    float volume;
    std::uint32_t message;
    std::uint64_t checksum;
    std::uint64_t nanos; // the steady clock when the call was recorded, in nanoseconds
};

// A call that reached an ended engine or stream, a stream closed on another engine, or a
// Destroy while a call was still inside the engine.
struct Violation {
    Call call;
    std::uint32_t engine;
    std::uint32_t stream;
    std::uint32_t kind; // 1 ended engine, 2 ended stream, 3 foreign stream, 4 destroyed in use
};

struct Config {
    std::uint32_t noEngine = 0;        // CreateQXProc returns null
    std::uint32_t noStream = 0;        // both Open calls return null
    float gain = 1.0f;                 // Process multiplies every sample by it (after the checksum)
    std::uint32_t dwell = 0;           // busy iterations inside each call, to widen races in tests
    std::uint32_t setBlockDelayMs = 0; // SetBlock sleeps this long before it returns
    std::uint32_t quietProcess = 0;    // Process does nothing at all and records nothing
};

// FNV-1a over the bytes of count samples: the checksum Process records.
inline std::uint64_t Checksum(const float* samples, std::uint64_t count) {
    std::uint64_t h = 1469598103934665603ull;
    const auto* bytes = reinterpret_cast<const unsigned char*>(samples);
    for (std::uint64_t i = 0; i < count * sizeof(float); ++i) {
        h ^= bytes[i];
        h *= 1099511628211ull;
    }
    return h;
}

// What ReadMeters of engine answers.
inline MeterRecord KnownMeters(std::uint32_t engine) {
    MeterRecord r{};
    for (std::uint32_t i = 0; i < sizeof(r.bytes); ++i)
        r.bytes[i] = static_cast<std::uint8_t>(engine * 7 + i);
    return r;
}

extern "C" {
using PFN_reset = void (*)();
using PFN_configure = void (*)(const Config* config);
using PFN_call_count = std::uint32_t (*)();
using PFN_call = int (*)(std::uint32_t index, CallRecord* record);
using PFN_message = int (*)(std::uint32_t index, BlockMessage* message, std::uint32_t* size);
using PFN_violation_count = std::uint32_t (*)();
using PFN_violation = int (*)(std::uint32_t index, Violation* violation);
using PFN_live_engines = std::uint32_t (*)();
using PFN_dropped = std::uint32_t (*)();
using PFN_begun = std::uint32_t (*)(std::uint32_t call);
using PFN_calls_after_destroy = std::uint32_t (*)();
}

} // namespace qxrec

#ifdef QXT_RECORDING_ENGINE_FILE
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "qxplat/strings.h"
#include "qxplat/windows.h"

namespace qxtest {

namespace detail {
struct RecordingEngineFolder {
    std::string path;
    pid_t owner = 0;
};
inline RecordingEngineFolder& TheRecordingEngineFolder() {
    static RecordingEngineFolder folder;
    return folder;
}
inline void RemoveRecordingEngineFolder() {
    // Not from a forked child: the folder is its parent's.
    auto& folder = TheRecordingEngineFolder();
    std::error_code ignored;
    if (folder.owner == ::getpid())
        std::filesystem::remove_all(folder.path, ignored);
}
} // namespace detail

// A folder of this process's own in which the recording engine answers to RIRUV.DLL; removed when
// the process ends. Empty, having said why, when it cannot be made.
inline const std::string& RecordingEngineDir() {
    static const std::string dir = [] {
        namespace fs = std::filesystem;
        // Beside the tests' registry under CTest (the build's file system, where a hard link
        // does), else in the scratch folder.
        std::string base = "/tmp";
        if (const char* reg = std::getenv("QX_TEST_REGISTRY"); reg && *reg == '/')
            base = fs::path(reg).parent_path();
        else if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp == '/')
            base = tmp;
        std::error_code ec;
        fs::create_directories(base, ec);
        std::string folder = base + "/recording-engine-XXXXXX";
        if (!mkdtemp(folder.data())) {
            std::fprintf(stderr, "recording engine: can't make a folder under %s\n", base.c_str());
            return std::string();
        }
        detail::TheRecordingEngineFolder() = {folder, ::getpid()};
        std::atexit(detail::RemoveRecordingEngineFolder);
        const fs::path file = folder + "/RIRUV.DLL";
        fs::create_hard_link(QXT_RECORDING_ENGINE_FILE, file, ec);
        if (ec)
            fs::copy_file(QXT_RECORDING_ENGINE_FILE, file, ec);
        if (ec) {
            std::fprintf(stderr, "recording engine: can't put %s into %s: %s\n",
                         QXT_RECORDING_ENGINE_FILE, folder.c_str(), ec.message().c_str());
            return std::string();
        }
        return folder;
    }();
    return dir;
}

// The recording engine loaded into the test process. Its record outlives every engine the
// module creates and frees, because this reference keeps the library loaded.
class RecordingEngine {
  public:
    RecordingEngine() {
        // Through its folder, so that the module's RIRUV.DLL is this very library.
        std::u16string path = qx::from_utf8(RecordingEngineDir() + "/RIRUV.DLL");
        module_ = LoadLibraryW(path.c_str());
        if (!module_)
            return;
        factory = Get<PFN_CreateQXProc>("CreateQXProc");
        reset_ = Get<qxrec::PFN_reset>("qxrec_reset");
        configure_ = Get<qxrec::PFN_configure>("qxrec_configure");
        count_ = Get<qxrec::PFN_call_count>("qxrec_call_count");
        call_ = Get<qxrec::PFN_call>("qxrec_call");
        message_ = Get<qxrec::PFN_message>("qxrec_message");
        violationCount_ = Get<qxrec::PFN_violation_count>("qxrec_violation_count");
        violation_ = Get<qxrec::PFN_violation>("qxrec_violation");
        live_ = Get<qxrec::PFN_live_engines>("qxrec_live_engines");
        dropped_ = Get<qxrec::PFN_dropped>("qxrec_dropped");
        begun_ = Get<qxrec::PFN_begun>("qxrec_begun");
        afterDestroy_ = Get<qxrec::PFN_calls_after_destroy>("qxrec_calls_after_destroy");
        if (reset_)
            reset_();
    }
    ~RecordingEngine() {
        if (module_)
            FreeLibrary(module_);
    }
    RecordingEngine(const RecordingEngine&) = delete;
    RecordingEngine& operator=(const RecordingEngine&) = delete;

    bool loaded() const { return module_ && factory && reset_ && call_ && violation_ && dropped_; }

    // Forgets the record and frees every ended engine; only while nothing calls an engine.
    void Reset() { reset_(); }
    void Configure(const qxrec::Config& config) { configure_(&config); }

    std::vector<qxrec::CallRecord> Calls() const {
        std::vector<qxrec::CallRecord> calls;
        std::uint32_t n = count_();
        for (std::uint32_t i = 0; i < n; ++i) {
            qxrec::CallRecord r{};
            if (call_(i, &r))
                calls.push_back(r);
        }
        return calls;
    }
    std::vector<qxrec::CallRecord> Calls(qxrec::Call kind) const {
        std::vector<qxrec::CallRecord> selected;
        for (const auto& r : Calls())
            if (r.call == kind)
                selected.push_back(r);
        return selected;
    }
    // The message a SetBlock record names, with the size it was sent with.
    BlockMessage Message(const qxrec::CallRecord& r, std::uint32_t* size) const {
        BlockMessage m{};
        *size = 0;
        message_(r.message, &m, size);
        return m;
    }
    std::vector<qxrec::Violation> Violations() const {
        std::vector<qxrec::Violation> all;
        std::uint32_t n = violationCount_();
        for (std::uint32_t i = 0; i < n; ++i) {
            qxrec::Violation v{};
            if (violation_(i, &v))
                all.push_back(v);
        }
        return all;
    }
    std::uint32_t ViolationCount() const { return violationCount_(); }
    // Engines created and not destroyed.
    std::uint32_t LiveEngines() const { return live_(); }
    // Calls that found the record full.
    std::uint32_t Dropped() const { return dropped_(); }
    // Calls of this kind that have begun, finished or not (a recorded call has finished).
    std::uint32_t Begun(qxrec::Call kind) const { return begun_(static_cast<std::uint32_t>(kind)); }
    // Calls that reached an engine, or a stream of it, after its Destroy.
    std::uint32_t CallsAfterDestroy() const { return afterDestroy_(); }

    PFN_CreateQXProc factory = nullptr;

  private:
    template <class F> F Get(const char* name) {
        return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module_, name)));
    }

    HMODULE module_ = nullptr;
    qxrec::PFN_reset reset_ = nullptr;
    qxrec::PFN_configure configure_ = nullptr;
    qxrec::PFN_call_count count_ = nullptr;
    qxrec::PFN_call call_ = nullptr;
    qxrec::PFN_message message_ = nullptr;
    qxrec::PFN_violation_count violationCount_ = nullptr;
    qxrec::PFN_violation violation_ = nullptr;
    qxrec::PFN_live_engines live_ = nullptr;
    qxrec::PFN_dropped dropped_ = nullptr;
    qxrec::PFN_begun begun_ = nullptr;
    qxrec::PFN_calls_after_destroy afterDestroy_ = nullptr;
};

} // namespace qxtest
#endif
