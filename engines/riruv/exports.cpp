// RIRUV.DLL's one entry point.
#include <new>

#include "engine.h"
#include "entry_guard.h"
#include "platform_seam.h"

RIRUV_EXPORT EffectsEngine* CreateQXProc(std::uint32_t reserved) {
    if (reserved != 0)
        return nullptr;
    return riruv::Guarded([]() -> EffectsEngine* { return new riruv::Engine(); },
                          []() -> EffectsEngine* { return nullptr; });
}

// The module calls it through this type.
[[maybe_unused]] constexpr PFN_CreateQXProc kCreateQXProc = &CreateQXProc;
