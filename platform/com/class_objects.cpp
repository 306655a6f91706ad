// Class objects and instance creation: the platform's own classes first, then the registry.
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "../base/boundary.h"
#include "com_internal.h"
#include "qxplat/checks.h"
#include "qxplat/trace.h"

namespace qx::com {
namespace {

// The class object of a built-in class. It lives as long as the process, so its reference
// count is only nominal.
class BuiltinFactory final : public IClassFactory {
  public:
    BuiltinFactory(REFCLSID clsid, BuiltinCreator create) : clsid_(clsid), create_(create) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        return qx::boundary::hresult([&]() -> HRESULT {
            if (ppv == nullptr)
                return E_POINTER;
            *ppv = nullptr;
            HRESULT hr = create_.load(std::memory_order_acquire)(outer, riid, ppv);
            if (FAILED(hr))
                *ppv = nullptr;
            return hr;
        });
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

    const CLSID& clsid() const { return clsid_; }
    void replace(BuiltinCreator create) { create_.store(create, std::memory_order_release); }

  private:
    CLSID clsid_;
    std::atomic<BuiltinCreator> create_;
};

struct Builtins {
    std::mutex mutex;
    std::vector<BuiltinFactory*> classes; // never freed: callers may hold the class objects

    BuiltinFactory* find(REFCLSID clsid) {
        std::lock_guard lock(mutex);
        for (auto* f : classes)
            if (f->clsid() == clsid)
                return f;
        return nullptr;
    }
};

// Reached from other files' static initializers, so built on first use and never destroyed.
Builtins& builtins() {
    static auto* b = new Builtins;
    return *b;
}

HRESULT class_object(REFCLSID clsid, REFIID riid, void** ppv) {
    if (BuiltinFactory* f = builtins().find(clsid))
        return f->QueryInterface(riid, ppv);
    return detail::server_class_object(clsid, riid, ppv);
}

// What CoGetClassObject and CoCreateInstance check before looking for the class.
HRESULT admit(const char* function, REFCLSID clsid, DWORD context) {
    auto text = detail::guid_text(clsid);
    if (auto f = qx::faults::check(function, {std::u16string_view(text.data())}))
        return f.code != 0 ? static_cast<HRESULT>(f.code) : REGDB_E_CLASSNOTREG;
    if (!detail::process_initialized())
        return CO_E_NOTINITIALIZED;
    // Only in-process servers exist here.
    if ((context & CLSCTX_INPROC_SERVER) == 0)
        return REGDB_E_CLASSNOTREG;
    return S_OK;
}

} // namespace

void RegisterBuiltinClass(REFCLSID clsid, BuiltinCreator create) {
    auto& b = builtins();
    std::lock_guard lock(b.mutex);
    for (auto* f : b.classes) {
        if (f->clsid() == clsid) {
            f->replace(create);
            return;
        }
    }
    b.classes.push_back(new BuiltinFactory(clsid, create));
}

} // namespace qx::com

extern "C" {

HRESULT WINAPI CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid,
                                LPVOID* ppv) {
    return qx::boundary::hresult([&]() -> HRESULT {
        qx::rt::note("CoGetClassObject");
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        HRESULT hr = qx::com::admit("CoGetClassObject", rclsid, dwClsContext);
        if (SUCCEEDED(hr))
            hr = qx::com::class_object(rclsid, riid, ppv);
        if (FAILED(hr))
            QX_TRACE(com, "CoGetClassObject %s: 0x%08X",
                     qx::trace::Text(qx::com::detail::guid_text(rclsid).data()).c_str(),
                     static_cast<unsigned>(hr));
        return hr;
    });
}

HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext,
                                REFIID riid, LPVOID* ppv) {
    return qx::boundary::hresult([&]() -> HRESULT {
        qx::rt::note("CoCreateInstance");
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        HRESULT hr = qx::com::admit("CoCreateInstance", rclsid, dwClsContext);
        IClassFactory* factory = nullptr;
        if (SUCCEEDED(hr))
            hr = qx::com::class_object(rclsid, IID_IClassFactory,
                                       reinterpret_cast<void**>(&factory));
        if (SUCCEEDED(hr)) {
            hr = factory->CreateInstance(pUnkOuter, riid, ppv);
            factory->Release();
        }
        if (FAILED(hr)) {
            *ppv = nullptr;
            QX_TRACE(com, "CoCreateInstance %s: 0x%08X",
                     qx::trace::Text(qx::com::detail::guid_text(rclsid).data()).c_str(),
                     static_cast<unsigned>(hr));
        }
        return hr;
    });
}
}
