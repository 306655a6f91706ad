// What every effect of the tests' module shares: its four interfaces, its reference count and
// the answers that are alike for all of them.
#pragma once

#include <atomic>
#include <cstring>

#include "test_apo.h"

namespace testapo {

// Supplies the part of an effect that doesn't depend on its processing: interface lookup,
// lifetime, zero latency and a one-to-one mapping of input to output frames. Derived classes add
// initialization, format negotiation, locking and processing, and store the locked channel count
// in in_channels_, which GetInputChannelCount hands out. An object starts with one reference,
// owned by its creator, and deletes itself when the last one is released.
class ApoBase : public IAudioProcessingObject,
                public IAudioProcessingObjectRT,
                public IAudioProcessingObjectConfiguration,
                public IAudioSystemEffects {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        // Each of the four bases carries its own IUnknown, so IUnknown is answered through one
        // fixed base: COM compares these pointers to decide whether two interfaces belong to the
        // same object.
        if (riid == IID_IUnknown || riid == IID_IAudioProcessingObject)
            *ppv = static_cast<IAudioProcessingObject*>(this);
        else if (riid == IID_IAudioProcessingObjectRT)
            *ppv = static_cast<IAudioProcessingObjectRT*>(this);
        else if (riid == IID_IAudioProcessingObjectConfiguration)
            *ppv = static_cast<IAudioProcessingObjectConfiguration*>(this);
        else if (riid == IID_IAudioSystemEffects)
            *ppv = static_cast<IAudioSystemEffects*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The result is kept in a local because refs_ is gone once the object has deleted itself.
        ULONG n = --refs_;
        if (n == 0)
            delete this;
        return n;
    }

    HRESULT STDMETHODCALLTYPE Reset() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetLatency(HNSTIME* t) override {
        if (!t)
            return E_POINTER;
        *t = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetInputChannelCount(UINT32* n) override {
        if (!n)
            return E_POINTER;
        *n = in_channels_;
        return S_OK;
    }
    UINT32 STDMETHODCALLTYPE CalcInputFrames(UINT32 n) override { return n; }
    UINT32 STDMETHODCALLTYPE CalcOutputFrames(UINT32 n) override { return n; }

  protected:
    // Protected, so outside code ends an object through Release; virtual, so that delete this also
    // runs the derived destructor.
    virtual ~ApoBase() = default;

    // One input and one output connection, any number of instances.
    static HRESULT RegistrationProperties(const CLSID& clsid, bool inPlace,
                                          APO_REG_PROPERTIES** out) {
        if (!out)
            return E_POINTER;
        // The block comes from the task allocator, so the caller frees it with CoTaskMemFree.
        // Zeroing it gives every field not set below a defined value.
        auto* p = static_cast<APO_REG_PROPERTIES*>(CoTaskMemAlloc(sizeof(APO_REG_PROPERTIES)));
        if (!p)
            return E_OUTOFMEMORY;
        std::memset(p, 0, sizeof(*p));
        p->clsid = clsid;
        p->Flags =
            inPlace ? static_cast<APO_FLAG>(APO_FLAG_INPLACE | APO_FLAG_DEFAULT) : APO_FLAG_DEFAULT;
        p->u32MajorVersion = 1;
        p->u32MinInputConnections = p->u32MaxInputConnections = 1;
        p->u32MinOutputConnections = p->u32MaxOutputConnections = 1;
        p->u32MaxInstances = 0xFFFFFFFF;
        *out = p;
        return S_OK;
    }

    UINT32 in_channels_ = 0; // of the locked input format

  private:
    std::atomic<ULONG> refs_{1};
};

} // namespace testapo
