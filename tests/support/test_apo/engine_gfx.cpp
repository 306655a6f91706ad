// The engine GFX of the tests' effects module (see test_apo.h).
#include <cstring>
#include <new>

#include "classes.h"

namespace testapo {
namespace {

Control& control = TheControl();

class EngineGfx final : public IAudioProcessingObject,
                        public IAudioProcessingObjectRT,
                        public IAudioProcessingObjectConfiguration,
                        public IAudioSystemEffects {
  public:
    EngineGfx() { ++control.live; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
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
    HRESULT STDMETHODCALLTYPE GetRegistrationProperties(APO_REG_PROPERTIES** out) override {
        if (!out)
            return E_POINTER;
        auto* p = static_cast<APO_REG_PROPERTIES*>(CoTaskMemAlloc(sizeof(APO_REG_PROPERTIES)));
        if (!p)
            return E_OUTOFMEMORY;
        std::memset(p, 0, sizeof(*p));
        p->clsid = CLSID_EngineGfx;
        p->Flags = static_cast<APO_FLAG>(APO_FLAG_INPLACE | APO_FLAG_DEFAULT);
        p->u32MajorVersion = 1;
        p->u32MinInputConnections = p->u32MaxInputConnections = 1;
        p->u32MinOutputConnections = p->u32MaxOutputConnections = 1;
        p->u32MaxInstances = 0xFFFFFFFF;
        *out = p;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Initialize(UINT32, BYTE*) override {
        // As the module does: the engine library by its bare name, found on the search path.
        library_ = LoadLibraryW(u"RIRUV.DLL");
        if (!library_)
            return S_OK; // no engine: audio passes through
        auto create = reinterpret_cast<PFN_CreateQXProc>(
            reinterpret_cast<void (*)()>(GetProcAddress(library_, kCreateQXProcName)));
        engine_ = create ? create(0) : nullptr;
        if (engine_)
            ++control.loaded;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsInputFormatSupported(IAudioMediaType*, IAudioMediaType* requested,
                                                     IAudioMediaType** out) override {
        return Accept(requested, out);
    }
    HRESULT STDMETHODCALLTYPE IsOutputFormatSupported(IAudioMediaType*, IAudioMediaType* requested,
                                                      IAudioMediaType** out) override {
        return Accept(requested, out);
    }
    HRESULT STDMETHODCALLTYPE GetInputChannelCount(UINT32* n) override {
        if (!n)
            return E_POINTER;
        *n = channels_;
        return S_OK;
    }

    void STDMETHODCALLTYPE APOProcess(UINT32 nin, APO_CONNECTION_PROPERTY** ins, UINT32 nout,
                                      APO_CONNECTION_PROPERTY** outs) override {
        if (nin != 1 || nout != 1)
            return;
        APO_CONNECTION_PROPERTY* in = ins[0];
        APO_CONNECTION_PROPERTY* out = outs[0];
        out->u32ValidFrameCount = in->u32ValidFrameCount;
        out->u32BufferFlags = in->u32BufferFlags;
        if (in->u32BufferFlags != BUFFER_VALID || !stream_)
            return;
        stream_->Process(reinterpret_cast<float*>(in->pBuffer), in->u32ValidFrameCount);
        control.processed.fetch_add(1, std::memory_order_relaxed);
    }
    UINT32 STDMETHODCALLTYPE CalcInputFrames(UINT32 n) override { return n; }
    UINT32 STDMETHODCALLTYPE CalcOutputFrames(UINT32 n) override { return n; }

    HRESULT STDMETHODCALLTYPE LockForProcess(UINT32 nin, APO_CONNECTION_DESCRIPTOR** ins, UINT32,
                                             APO_CONNECTION_DESCRIPTOR**) override {
        UNCOMPRESSEDAUDIOFORMAT f{};
        if (nin != 1 || !ins || !ins[0] || !ins[0]->pFormat ||
            FAILED(ins[0]->pFormat->GetUncompressedAudioFormat(&f)))
            return APOERR_INVALID_CONNECTION_FORMAT;
        channels_ = f.dwSamplesPerFrame;
        if (engine_) {
            stream_ = engine_->OpenGlobalStream(channels_,
                                                static_cast<std::uint32_t>(f.fFramesPerSecond));
            engine_->SetMasterVolume(1.0f);
            control.engine = engine_;
            control.stream = stream_;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE UnlockForProcess() override {
        control.stream = nullptr;
        control.engine = nullptr;
        stream_ = nullptr;
        if (engine_)
            engine_->Destroy();
        engine_ = nullptr;
        return S_OK;
    }

  private:
    ~EngineGfx() {
        if (engine_)
            engine_->Destroy();
        if (library_)
            FreeLibrary(library_);
        --control.live;
    }
    static HRESULT Accept(IAudioMediaType* requested, IAudioMediaType** out) {
        if (!requested || !out)
            return E_POINTER;
        *out = nullptr;
        UNCOMPRESSEDAUDIOFORMAT u{};
        if (FAILED(requested->GetUncompressedAudioFormat(&u)) ||
            u.guidFormatType != KSDATAFORMAT_SUBTYPE_IEEE_FLOAT || u.dwBytesPerSampleContainer != 4)
            return APOERR_FORMAT_NOT_SUPPORTED;
        requested->AddRef();
        *out = requested;
        return S_OK;
    }

    std::atomic<ULONG> refs_{1};
    HMODULE library_ = nullptr;
    EffectsEngine* engine_ = nullptr;
    EngineStream* stream_ = nullptr;
    UINT32 channels_ = 0;
};

} // namespace

IAudioProcessingObject* NewEngineGfx() {
    return new (std::nothrow) EngineGfx();
}

} // namespace testapo
