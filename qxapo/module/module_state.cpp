#include "qxapo/module/module_state.h"

#include "qxapo/gfx/qxapo_gfx.h"
#include "qxapo/lfx/qxapo_lfx.h"

namespace qxapo::module {
namespace {

struct ModuleState {
    CRITICAL_SECTION lock{};
    bool lockReady = false;
    bool initFailed = false;
    std::atomic<HINSTANCE> instance{nullptr};
    // The global effect first, as everywhere the module lists both.
    ClassEntry classes[kClassCount] = {{&CLSID_QXAPOGFX, &CreateQXAPOGFX, 110, {}},
                                       {&CLSID_QXAPOLFX, &CreateQXAPOLFX, 111, {}}};

    ModuleState() {
        lockReady = InitializeCriticalSectionAndSpinCount(&lock, 0) != FALSE;
        initFailed = !lockReady;
    }

    ~ModuleState() {
        for (ClassEntry& entry : classes) {
            if (IUnknown* object = entry.classObject.exchange(nullptr))
                object->Release();
        }
        if (lockReady)
            DeleteCriticalSection(&lock);
    }
    ModuleState(const ModuleState&) = delete;
    ModuleState& operator=(const ModuleState&) = delete;
};

// Built when the module is loaded, before the entry point sees the process attach.
ModuleState state;

} // namespace

bool StateReady() {
    return !state.initFailed;
}

ClassEntry* FindClass(REFCLSID clsid) {
    for (ClassEntry& entry : state.classes) {
        if (IsEqualCLSID(*entry.clsid, clsid))
            return &entry;
    }
    return nullptr;
}

ClassEntry& ClassAt(std::size_t index) {
    return state.classes[index];
}

CRITICAL_SECTION* ModuleLock() {
    return &state.lock;
}

void SetInstance(HINSTANCE instance) {
    state.instance.store(instance, std::memory_order_release);
}
HINSTANCE Instance() {
    return state.instance.load(std::memory_order_acquire);
}

} // namespace qxapo::module
