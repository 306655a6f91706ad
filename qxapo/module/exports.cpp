// The module's entry points: what the loader and the COM runtime look up by name.
#include "qxapo/com/guarded.h"
#include "qxapo/com/module_lock.h"
#include "qxapo/module/class_factory.h"
#include "qxapo/module/module_state.h"
#include "qxapo/module/server_registration.h"
#include "qxapo/shared/engine_slots.h"

using qxapo::module::ClassEntry;

QX_EXPORT BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved) {
    if (fdwReason != DLL_PROCESS_ATTACH)
        return TRUE;
    const HRESULT attached = qxapo::com::Guarded([&]() -> HRESULT {
        qxapo::module::SetInstance(hinstDLL);
        qxapo::shared::ResetSlots();
        // Read the trace switch now, so that the real-time thread can trace from its first
        // buffer.
        qx::trace::init();
        // A module whose locks could not be set up must not be used at all.
        return qxapo::module::StateReady() ? S_OK : E_FAIL;
    });
    return SUCCEEDED(attached) ? TRUE : FALSE;
}

QX_EXPORT HRESULT WINAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    return qxapo::com::Guarded([&]() -> HRESULT {
        if (!qxapo::module::StateReady())
            return E_UNEXPECTED;
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        ClassEntry* entry = qxapo::module::FindClass(rclsid);
        if (!entry) {
            QX_TRACE(com, "DllGetClassObject: {%08X-...} is not a class of this module",
                     static_cast<unsigned>(rclsid.Data1));
            return CLASS_E_CLASSNOTAVAILABLE;
        }

        HRESULT hr = S_OK;
        IUnknown* object = entry->classObject.load(std::memory_order_acquire);
        if (!object) {
            // Tested again under the lock, so that concurrent first requests make one object.
            EnterCriticalSection(qxapo::module::ModuleLock());
            object = entry->classObject.load(std::memory_order_acquire);
            if (!object) {
                hr = qxapo::module::ClassFactory::Create(entry->create, &object);
                if (SUCCEEDED(hr))
                    entry->classObject.store(object, std::memory_order_release);
                else
                    object = nullptr;
            }
            LeaveCriticalSection(qxapo::module::ModuleLock());
        }
        if (object)
            hr = object->QueryInterface(riid, ppv);
        if (!*ppv && hr == S_OK)
            return CLASS_E_CLASSNOTAVAILABLE;
        return hr;
    });
}

QX_EXPORT HRESULT WINAPI DllCanUnloadNow() {
    return qxapo::com::Guarded(
        [&]() -> HRESULT { return qxapo::com::ModuleLockCount() == 0 ? S_OK : S_FALSE; });
}

QX_EXPORT HRESULT WINAPI DllRegisterServer() {
    return qxapo::com::Guarded([&]() -> HRESULT { return qxapo::module::RegisterServer(); });
}
QX_EXPORT HRESULT WINAPI DllUnregisterServer() {
    return qxapo::com::Guarded([&]() -> HRESULT { return qxapo::module::UnregisterServer(); });
}
