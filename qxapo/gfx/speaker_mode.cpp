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
    if (!library)
        return;
    auto init = Entry<PFN_qxfxInitLite>(library, kInitLiteName);
    auto free = Entry<PFN_qxfxFreeLite>(library, kFreeLiteName);
    auto getMode = Entry<PFN_qxfxGetSpeakerMode>(library, kGetSpeakerModeName);
    if (init && free && init() == 0) {
        if (getMode)
            *mode = getMode();
        free();
    }
    FreeLibrary(library);
}

} // namespace qxapo::gfx
