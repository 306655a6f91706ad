// The tests' own effects module (qxtestapo.dll): small APOs whose behaviour the tests steer and
// whose calls they see, for the audio service's, the host's and the engine's tests. Shared by the
// module (this folder) and the tests, which reach the module's one Control through its export
// "qx_test_apo_control".
#pragma once

#include <atomic>
#include <pthread.h>

#include <cstdint>
#include <mutex>
#include <utility>
#include <string>
#include <vector>

#include "qxapo/shared/engine_abi.h"
#include "qxplat/audiosvc.h"

namespace testapo {

// In place, any float format, output = gain x input.
inline constexpr CLSID CLSID_GainGfx = qx::make_guid("6B0D2E1A-3C55-4F0B-9E7A-1D2C3B4A5F01");
// Separate buffers, any channel counts on either side, output channel c = gain x input c.
inline constexpr CLSID CLSID_GainLfx = qx::make_guid("6B0D2E1A-3C55-4F0B-9E7A-1D2C3B4A5F02");
// Takes stereo input only: suggests 2 channels for any other request.
inline constexpr CLSID CLSID_StereoLfx = qx::make_guid("6B0D2E1A-3C55-4F0B-9E7A-1D2C3B4A5F03");
// Like the gain GFX, but allocates and calls the platform's allocator while processing.
inline constexpr CLSID CLSID_AllocatingGfx = qx::make_guid("6B0D2E1A-3C55-4F0B-9E7A-1D2C3B4A5F04");
// Like the gain GFX, but not in place: it wants its own output buffer.
inline constexpr CLSID CLSID_CopyGfx = qx::make_guid("6B0D2E1A-3C55-4F0B-9E7A-1D2C3B4A5F05");
// In place, any float format: hosts RIRUV.DLL the way the module's GFX does (loaded by its bare
// name at Initialize, a global stream opened at lock, Process on every valid buffer, Destroy at
// unlock), so that the engine runs inside the audio service without the module. Records no
// events.
inline constexpr CLSID CLSID_EngineGfx = qx::make_guid("0E5C7A31-2B64-4C1D-9A8E-3F1B2C4D5E61");

enum class Kind { Created, Initialize, InputQuery, OutputQuery, Lock, Process, Unlock, Destroyed };

struct Event {
    int instance;
    CLSID clsid;
    Kind kind;
    HRESULT result;
    std::u16string detail;    // Initialize: the endpoint GUID read from the system-effects store
    std::uint64_t thread = 0; // Initialize: the thread it ran on
    UINT32 frames = 0;        // Lock: the input's maximum frame count
};

// During Initialize the gain LFX writes its instance number as VT_UI4 into the endpoint store,
// under this format id with its instance number as the property id (as an LFX announces itself
// to its GFX).
inline constexpr GUID kAnnounceFmtid = qx::make_guid("6B0D2E1A-3C55-4F0B-9E7A-1D2C3B4A5FA0");

// Where an instance is told to fail; the class object fails creation itself.
enum class Fail { None, Create, Initialize, Negotiate, Lock };

struct Control {
    std::mutex mutex;
    std::vector<Event> events;
    std::atomic<float> gain{0.5f};
    std::atomic<int> fail{static_cast<int>(Fail::None)};
    std::atomic<int> live{0};
    // Calls of APOProcess that broke the contract: off the real-time thread, or while unlocked.
    std::atomic<int> process_off_rt{0};
    std::atomic<int> process_unlocked{0};
    // Calls of APOProcess whose connections are not the ones locked: a wrong signature, another
    // buffer than the lock's, or more valid frames than the lock's maximum.
    std::atomic<int> process_bad_connection{0};
    // The engine GFX: the engine and global stream of the locked instance (null while none is
    // locked), Initializes that found RIRUV.DLL and CreateQXProc, buffers handed to the engine.
    std::atomic<EffectsEngine*> engine{nullptr};
    std::atomic<EngineStream*> stream{nullptr};
    std::atomic<int> loaded{0};
    std::atomic<int> processed{0};

    void record(Event e) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(e));
    }
    std::vector<Event> take() {
        std::lock_guard lock(mutex);
        return std::exchange(events, {});
    }
    void reset() {
        take();
        gain = 0.5f;
        fail = static_cast<int>(Fail::None);
        process_off_rt = 0;
        process_unlocked = 0;
        process_bad_connection = 0;
    }
};

using ControlFn = Control* (*)();

} // namespace testapo
