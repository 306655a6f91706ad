// COM identity for the module's classes: one object answering for all of a class's interfaces,
// plain or inside an aggregating outer object, counted against the module's lock count.
//
// A class T lists its interfaces, in the order QueryInterface searches them, as
//     using Interfaces = qxapo::com::InterfaceList<IFirst, ISecond, ...>;
// leaves QueryInterface, AddRef and Release to this header, and is created only through
// qxapo::com::CreateInstance<T>.
#pragma once

#include <new>

#include "qxapo/com/module_lock.h"

namespace qxapo::com {

template <class... I> struct InterfaceList;

template <class First, class... Rest> struct InterfaceList<First, Rest...> {
    // IUnknown is answered by the first entry.
    template <class T> static IUnknown* Find(T* self, REFIID riid) {
        if (IsEqualIID(riid, QX_IIDOF(IUnknown)))
            return static_cast<First*>(self);
        return Search(self, riid);
    }
    template <class T> static IUnknown* Search(T* self, REFIID riid) {
        if (IsEqualIID(riid, QX_IIDOF(First)))
            return static_cast<First*>(self);
        if constexpr (sizeof...(Rest) > 0)
            return InterfaceList<Rest...>::Search(self, riid);
        else
            return nullptr;
    }
};

// Set while an object is destroyed: a count a quarter of the LONG range away from 0 (bits
// 0xC0000001), so that the AddRef and Release calls its destructors make move it by one each and
// can never bring it back to 0, which would destroy the object a second time.
inline constexpr LONG kDestroyingCount = static_cast<LONG>(0xC0000001u);

// What every instance carries besides its class: the count and the object lock. A base of its
// own so that it is built before the class and torn down after it.
class InstanceCore {
  protected:
    InstanceCore() = default;
    ~InstanceCore() {
        if (lockReady_)
            DeleteCriticalSection(&lock_);
    }
    InstanceCore(const InstanceCore&) = delete;
    InstanceCore& operator=(const InstanceCore&) = delete;

    LONG refs_ = 0;
    CRITICAL_SECTION lock_{};
    bool lockReady_ = false;
};

template <class T> class Aggregate;
template <class T> HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv);

// An instance of T. Plain when outer is null; inside an Aggregate its IUnknown operations go
// to the outer object and its own count is not used.
template <class T> class Instance final : private InstanceCore, public T {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override {
        if (outer_)
            return outer_->QueryInterface(riid, ppvObject);
        return FindInterface(riid, ppvObject);
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        if (outer_)
            return outer_->AddRef();
        return static_cast<ULONG>(InterlockedIncrement(&refs_));
    }
    ULONG STDMETHODCALLTYPE Release() override {
        if (outer_)
            return outer_->Release();
        LONG refs = InterlockedDecrement(&refs_);
        if (refs == 0)
            Destroy(this);
        return static_cast<ULONG>(refs);
    }

  private:
    friend class Aggregate<T>;
    friend HRESULT CreateInstance<T>(IUnknown* outer, REFIID riid, void** ppv);

    explicit Instance(IUnknown* outer) : outer_(outer) {}
    ~Instance() = default;

    HRESULT FindInterface(REFIID riid, void** ppvObject) {
        if (!ppvObject)
            return E_POINTER;
        *ppvObject = nullptr;
        IUnknown* found = T::Interfaces::Find(static_cast<T*>(this), riid);
        if (!found)
            return E_NOINTERFACE;
        found->AddRef();
        *ppvObject = found;
        return S_OK;
    }

    bool InitLock() {
        lockReady_ = InitializeCriticalSectionAndSpinCount(&lock_, 0) != FALSE;
        return lockReady_;
    }

    // A plain instance: the count is parked first, the module let go before the class's
    // destructors run.
    static void Destroy(Instance* instance) {
        InterlockedExchange(&instance->refs_, kDestroyingCount);
        UnlockModule();
        instance->~Instance();
        HeapFree(GetProcessHeap(), 0, instance);
    }

    IUnknown* outer_;
};

// The aggregated form: a non-delegating IUnknown with a count of its own around one instance.
template <class T> class Aggregate final : public IUnknown {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override {
        if (!ppvObject)
            return E_POINTER;
        *ppvObject = nullptr;
        if (IsEqualIID(riid, QX_IIDOF(IUnknown))) {
            AddRef();
            *ppvObject = static_cast<IUnknown*>(this);
            return S_OK;
        }
        return inner_.FindInterface(riid, ppvObject);
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        return static_cast<ULONG>(InterlockedIncrement(&refs_));
    }
    ULONG STDMETHODCALLTYPE Release() override {
        LONG refs = InterlockedDecrement(&refs_);
        if (refs == 0)
            Destroy(this);
        return static_cast<ULONG>(refs);
    }

  private:
    friend HRESULT CreateInstance<T>(IUnknown* outer, REFIID riid, void** ppv);

    explicit Aggregate(IUnknown* outer) : inner_(outer) {}
    ~Aggregate() = default;
    Aggregate(const Aggregate&) = delete;
    Aggregate& operator=(const Aggregate&) = delete;

    static void Destroy(Aggregate* aggregate) {
        InterlockedExchange(&aggregate->refs_, kDestroyingCount);
        UnlockModule();
        aggregate->~Aggregate();
        HeapFree(GetProcessHeap(), 0, aggregate);
    }

    LONG refs_ = 0;
    Instance<T> inner_;
};

// The creator of class T: a new instance, plain or aggregated, as the interface riid.
template <class T> HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;

    if (!outer) {
        void* memory = HeapAlloc(GetProcessHeap(), 0, sizeof(Instance<T>));
        if (!memory)
            return E_OUTOFMEMORY;
        auto* instance = new (memory) Instance<T>(nullptr);
        LockModule();
        // Held up by one while the lock is set up, as for any further construction step.
        InterlockedIncrement(&instance->refs_);
        bool lockReady = instance->InitLock();
        InterlockedDecrement(&instance->refs_);
        HRESULT hr = lockReady ? instance->FindInterface(riid, ppv) : E_OUTOFMEMORY;
        if (FAILED(hr))
            Instance<T>::Destroy(instance);
        return hr;
    }

    void* memory = HeapAlloc(GetProcessHeap(), 0, sizeof(Aggregate<T>));
    if (!memory)
        return E_OUTOFMEMORY;
    auto* aggregate = new (memory) Aggregate<T>(outer);
    LockModule();
    HRESULT hr =
        aggregate->inner_.InitLock() ? aggregate->QueryInterface(riid, ppv) : E_OUTOFMEMORY;
    if (FAILED(hr))
        Aggregate<T>::Destroy(aggregate);
    return hr;
}

} // namespace qxapo::com
