#include "qxapo/gfx/speaker_mode.h"

#include "qxapo/shared/engine_abi.h"

namespace qxapo::gfx {
namespace {

template <class F> F Entry(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

} // namespace

void QuerySpeakerMode(UINT32* mode) {
    HMODULE library = LoadLibraryW(QXW("ROVAD.DLL"));
    if (!library) {
        QX_TRACE(gfx, "ROVAD.DLL not loaded (error %u); speaker mode stays %u",
                 static_cast<unsigned>(GetLastError()), *mode);
        return;
    }
    auto init = Entry<PFN_qxfxInitLite>(library, kInitLiteName);
    auto free = Entry<PFN_qxfxFreeLite>(library, kFreeLiteName);
    auto getMode = Entry<PFN_qxfxGetSpeakerMode>(library, kGetSpeakerModeName);
    if (!init || !free) {
        QX_TRACE(gfx, "ROVAD.DLL lacks %s; speaker mode stays %u",
                 init ? kFreeLiteName : kInitLiteName, *mode);
    } else if (const std::int32_t ready = init(); ready != 0) {
        QX_TRACE(gfx, "ROVAD.DLL %s gave %d; speaker mode stays %u", kInitLiteName,
                 static_cast<int>(ready), *mode);
    } else {
        if (getMode)
            *mode = getMode();
        else
            QX_TRACE(gfx, "ROVAD.DLL lacks %s; speaker mode stays %u", kGetSpeakerModeName, *mode);
        free();
    }
    FreeLibrary(library);
}

} // namespace qxapo::gfx
