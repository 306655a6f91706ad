// The tests' effects module as a COM server: its class objects, its exports and its one Control
// (see test_apo.h).
#include <new>

#include "classes.h"

// The exports; the module is built with hidden visibility otherwise.
#define TESTAPO_EXPORT extern "C" __attribute__((visibility("default")))

namespace testapo {

// Creates effects through class factories and decides when the module may be unloaded.
// DllGetClassObject makes a factory for a known class id, and its CreateInstance picks the
// matching maker. All code shares the Control returned here, which is built on first use, so
// namespace-scope references in other sources can bind to it in whatever order they are
// initialized. Unloading depends on the live effects counted there and on server_locks.
Control& TheControl() {
    static Control control;
    return control;
}

namespace {

std::atomic<long> server_locks{0};

bool failing(Fail f) {
    return TheControl().fail.load() == static_cast<int>(f);
}

class Factory final : public IClassFactory {
  public:
    explicit Factory(const CLSID& clsid) : clsid_(clsid) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != IID_IClassFactory)
            return E_NOINTERFACE;
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        // Each factory reference also counts as a server lock, so the module stays loaded while a
        // client holds a factory without having created an effect.
        ++server_locks;
        return ++refs_;
    }
    ULONG STDMETHODCALLTYPE Release() override {
        --server_locks;
        ULONG n = --refs_;
        if (n == 0)
            delete this;
        return n;
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        if (failing(Fail::Create))
            return E_OUTOFMEMORY;
        IAudioProcessingObject* apo =
            clsid_ == CLSID_EngineGfx ? NewEngineGfx() : NewGainApo(clsid_);
        if (!apo)
            return E_OUTOFMEMORY;
        // The query adds the client's reference and the Release drops the creator's. If the
        // interface is unknown, that Release is the last one and destroys the new effect.
        HRESULT hr = apo->QueryInterface(riid, ppv);
        apo->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        server_locks += lock ? 1 : -1;
        return S_OK;
    }

  private:
    std::atomic<ULONG> refs_{0};
    CLSID clsid_;
};

bool known(const CLSID& c) {
    return c == CLSID_GainGfx || c == CLSID_GainLfx || c == CLSID_StereoLfx ||
           c == CLSID_AllocatingGfx || c == CLSID_CopyGfx || c == CLSID_EngineGfx;
}

} // namespace
} // namespace testapo

TESTAPO_EXPORT HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (!testapo::known(clsid))
        return CLASS_E_CLASSNOTAVAILABLE;
    auto* f = new (std::nothrow) testapo::Factory(clsid);
    if (!f)
        return E_OUTOFMEMORY;
    // A factory starts with no references, so this temporary one keeps it alive through the query.
    // The Release below leaves the client's reference, or deletes the factory when the query
    // failed.
    f->AddRef();
    HRESULT hr = f->QueryInterface(riid, ppv);
    f->Release();
    return hr;
}

TESTAPO_EXPORT HRESULT WINAPI DllCanUnloadNow() {
    return testapo::TheControl().live.load() == 0 && testapo::server_locks.load() == 0 ? S_OK
                                                                                       : S_FALSE;
}

TESTAPO_EXPORT testapo::Control* qx_test_apo_control() {
    return &testapo::TheControl();
}
