// The engine tests' own effects module: one in-place global effect that hosts RIRUV.DLL the way
// the module's GFX does (loaded by its bare name at Initialize, a global stream opened at lock,
// Process on every valid buffer, Destroy at unlock), so that the engine runs inside the audio
// service before the module's own GFX exists. The test reaches the hosted engine through the
// export "riruv_host_control".
#pragma once

#include <atomic>

#include "qxapo/shared/engine_abi.h"
#include "qxplat/guid.h"

namespace riruvhost {

inline constexpr CLSID CLSID_EngineGfx = qx::make_guid("0E5C7A31-2B64-4C1D-9A8E-3F1B2C4D5E61");

struct Control {
    // The engine and global stream of the locked instance (null while none is locked).
    std::atomic<EffectsEngine*> engine{nullptr};
    std::atomic<EngineStream*> stream{nullptr};
    std::atomic<int> loaded{0};    // Initialize found RIRUV.DLL and CreateQXProc
    std::atomic<int> processed{0}; // buffers handed to the engine
    std::atomic<int> live{0};
};

using ControlFn = Control* (*)();

} // namespace riruvhost
