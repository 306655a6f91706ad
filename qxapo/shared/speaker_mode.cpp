#include "qxapo/shared/speaker_mode.h"

#include "qxapo/shared/engine_abi.h"

namespace qxapo::shared {
namespace {

template <class F> F Entry(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

} // namespace

bool QuerySpeakerMode(UINT32* mode) {
    HMODULE library = LoadLibraryW(QXW("ROVAD.DLL"));
    if (!library)
        return false;
    auto init = Entry<PFN_qxfxInitLite>(library, kInitLiteName);
    auto free = Entry<PFN_qxfxFreeLite>(library, kFreeLiteName);
    auto get = Entry<PFN_qxfxGetSpeakerMode>(library, kGetSpeakerModeName);
    bool set = false;
    if (init && free && init() == 0) {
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
