// The module's process-wide state: the module lock and the class list (the lock count is
// qxapo/com/module_lock.h).
#pragma once

#include <atomic>

#include "qxapo/platform.h"

namespace qxapo::module {

// Builds an instance of one class, plain (outer null) or aggregated.
using Creator = HRESULT (*)(IUnknown* outer, REFIID riid, void** ppv);

struct ClassEntry {
    const CLSID* clsid;
    Creator create;
    // The REGISTRY resource that registers the class.
    UINT scriptId;
    // The class object, created on first request and kept until the module unloads. Read
    // without the module lock, so that a cached object costs no lock.
    std::atomic<IUnknown*> classObject{nullptr};
};

// False when a lock of the module state could not be set up; the module then refuses to load.
bool StateReady();

// The class list entry for clsid, or null.
ClassEntry* FindClass(REFCLSID clsid);

// The class list, in its fixed order (the global effect first).
inline constexpr std::size_t kClassCount = 2;
ClassEntry& ClassAt(std::size_t index);

// Guards the lazy creation of class objects.
CRITICAL_SECTION* ModuleLock();

// The module's own instance, as the entry point received it; null before the process attach.
void SetInstance(HINSTANCE instance);
HINSTANCE Instance();

} // namespace qxapo::module
