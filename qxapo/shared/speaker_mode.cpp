#include "qxapo/shared/speaker_mode.h"

#include <cstdint>

#include <cstdint>

#include "qxapo/shared/engine_abi.h"

namespace qxapo::shared {
namespace {

template <class F> F Entry(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

} // namespace

bool QuerySpeakerMode(UINT32* mode) {
    HMODULE library = LoadLibraryW(QXW("ROVAD.DLL"));
    if (!library) {
        QX_TRACE(loader, "ROVAD.DLL not loaded (error %u); no speaker mode",
                 static_cast<unsigned>(GetLastError()));
        return false;
    }
    auto init = Entry<PFN_qxfxInitLite>(library, kInitLiteName);
    auto free = Entry<PFN_qxfxFreeLite>(library, kFreeLiteName);
    auto get = Entry<PFN_qxfxGetSpeakerMode>(library, kGetSpeakerModeName);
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
