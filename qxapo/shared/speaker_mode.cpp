#include "qxapo/shared/speaker_mode.h"

#include <cstdint>

#include "qxapo/shared/engine_abi.h"
#include "qxapo/shared/library_entry.h"

namespace qxapo::shared {

bool QuerySpeakerMode(UINT32* mode) {
    HMODULE library = LoadLibraryW(QXW("ROVAD.DLL"));
    if (!library) {
        QX_TRACE(loader, "ROVAD.DLL not loaded (error %u); no speaker mode",
                 static_cast<unsigned>(GetLastError()));
        return false;
    }
    auto init = LibraryEntry<PFN_qxfxInitLite>(library, kInitLiteName);
    auto free = LibraryEntry<PFN_qxfxFreeLite>(library, kFreeLiteName);
    auto get = LibraryEntry<PFN_qxfxGetSpeakerMode>(library, kGetSpeakerModeName);
    bool set = false;
    const std::int32_t ready = init && free ? init() : -1;
    if (!init || !free)
        QX_TRACE(loader, "ROVAD.DLL lacks qxfxInitLite or qxfxFreeLite; no speaker mode");
    else if (ready != 0)
        QX_TRACE(loader, "ROVAD.DLL: qxfxInitLite returned %d; no speaker mode",
                 static_cast<int>(ready));
    else if (!get)
        QX_TRACE(loader, "ROVAD.DLL lacks qxfxGetSpeakerMode; no speaker mode");
    if (init && free && ready == 0) {
        if (get) {
            *mode = get();
            set = true;
        }
        free();
    }
    FreeLibrary(library);
    return set;
}

} // namespace qxapo::shared
