#include "qxapo/module/class_factory.h"

#include <new>

#include "qxapo/com/guarded.h"
#include "qxapo/com/module_lock.h"

namespace qxapo::module {

HRESULT ClassFactory::Create(Creator create, IUnknown** cache) {
    void* memory = HeapAlloc(GetProcessHeap(), 0, sizeof(ClassFactory));
    if (!memory)
        return E_OUTOFMEMORY;
    auto* factory = new (memory) ClassFactory(create);
    if (!InitializeCriticalSectionAndSpinCount(&factory->lock_, 0)) {
        Destroy(factory);
        return E_OUTOFMEMORY;
    }
    factory->lockReady_ = true;
    HRESULT hr = factory->QueryInterface(QX_IIDOF(IUnknown), reinterpret_cast<void**>(cache));
    if (FAILED(hr))
        Destroy(factory);
    return hr;
}

ClassFactory::~ClassFactory() {
    if (lockReady_)
        DeleteCriticalSection(&lock_);
}

void ClassFactory::Destroy(ClassFactory* factory) {
    factory->~ClassFactory();
    HeapFree(GetProcessHeap(), 0, factory);
}

HRESULT STDMETHODCALLTYPE ClassFactory::QueryInterface(REFIID riid, void** ppvObject) {
    if (!ppvObject)
        return E_POINTER;
    *ppvObject = nullptr;
    if (!IsEqualIID(riid, QX_IIDOF(IUnknown)) && !IsEqualIID(riid, QX_IIDOF(IClassFactory)))
        return E_NOINTERFACE;
    AddRef();
    *ppvObject = static_cast<IClassFactory*>(this);
    return S_OK;
}

// The class list holds one reference of its own; only references beyond it keep the module.
ULONG STDMETHODCALLTYPE ClassFactory::AddRef() {
    LONG refs = InterlockedIncrement(&refs_);
    if (refs == 2)
        com::LockModule();
    return static_cast<ULONG>(refs);
}

ULONG STDMETHODCALLTYPE ClassFactory::Release() {
    LONG refs = InterlockedDecrement(&refs_);
    if (refs == 1)
        com::UnlockModule();
    else if (refs == 0)
        Destroy(this);
    return static_cast<ULONG>(refs);
}

HRESULT STDMETHODCALLTYPE ClassFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid,
                                                       void** ppvObject) {
    return qxapo::com::Guarded([&]() -> HRESULT {
        if (!ppvObject)
            return E_POINTER;
        *ppvObject = nullptr;
        // An aggregating outer object must hold the inner object by its IUnknown.
        if (pUnkOuter && !IsEqualIID(riid, QX_IIDOF(IUnknown)))
            return CLASS_E_NOAGGREGATION;
        return create_(pUnkOuter, riid, ppvObject);
    });
}

HRESULT STDMETHODCALLTYPE ClassFactory::LockServer(BOOL fLock) {
    if (fLock)
        com::LockModule();
    else
        com::UnlockModule();
    return S_OK;
}

} // namespace qxapo::module
