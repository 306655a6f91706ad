// The engine GFX of the tests' effects module (see test_apo.h).
#include <new>

#include "apo_base.h"
#include "classes.h"

namespace testapo {
namespace {

// Runs an engine from a separately loaded library inside an effect. Initialize loads the library
// and creates the engine, LockForProcess opens a stream for the locked format, APOProcess passes
// valid buffers to that stream, and UnlockForProcess destroys the engine. Without a library or
// engine each step still succeeds and the samples are left alone. The engine and stream pointers
// are also published in the shared Control while locked, so tests can reach them.
Control& control = TheControl();

class EngineGfx final : public ApoBase {
  public:
    EngineGfx() { ++control.live; }

    HRESULT STDMETHODCALLTYPE GetRegistrationProperties(APO_REG_PROPERTIES** out) override {
        return RegistrationProperties(CLSID_EngineGfx, true, out);
    }
    HRESULT STDMETHODCALLTYPE Initialize(UINT32, BYTE*) override {
        // As the module does: the engine library by its bare name, found on the search path.
        library_ = LoadLibraryW(u"RIRUV.DLL");
        if (!library_)
            return S_OK; // no engine: audio passes through
        auto create = reinterpret_cast<PFN_CreateQXProc>(
            reinterpret_cast<void (*)()>(GetProcAddress(library_, kCreateQXProcName)));
        // A library without the export leaves engine_ null, which later calls treat the same way
        // as a missing library; loaded counts only engines that were really created.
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

    void STDMETHODCALLTYPE APOProcess(UINT32 nin, APO_CONNECTION_PROPERTY** ins, UINT32 nout,
                                      APO_CONNECTION_PROPERTY** outs) override {
        if (nin != 1 || nout != 1)
            return;
        APO_CONNECTION_PROPERTY* in = ins[0];
        APO_CONNECTION_PROPERTY* out = outs[0];
        // Count and flags are passed on before the early return, so silent buffers and passthrough
        // still describe their output correctly. No samples are copied, because the effect
        // registers as in place.
        out->u32ValidFrameCount = in->u32ValidFrameCount;
        out->u32BufferFlags = in->u32BufferFlags;
        if (in->u32BufferFlags != BUFFER_VALID || !stream_)
            return;
        stream_->Process(reinterpret_cast<float*>(in->pBuffer), in->u32ValidFrameCount);
        control.processed.fetch_add(1, std::memory_order_relaxed);
    }

    HRESULT STDMETHODCALLTYPE LockForProcess(UINT32 nin, APO_CONNECTION_DESCRIPTOR** ins, UINT32,
                                             APO_CONNECTION_DESCRIPTOR**) override {
        UNCOMPRESSEDAUDIOFORMAT f{};
        if (nin != 1 || !ins || !ins[0] || !ins[0]->pFormat ||
            FAILED(ins[0]->pFormat->GetUncompressedAudioFormat(&f)))
            return APOERR_INVALID_CONNECTION_FORMAT;
        // Stored even without an engine, since GetInputChannelCount reports it either way.
        in_channels_ = f.dwSamplesPerFrame;
        if (engine_) {
            stream_ = engine_->OpenGlobalStream(in_channels_,
                                                static_cast<std::uint32_t>(f.fFramesPerSecond));
            engine_->SetMasterVolume(1.0f);
            control.engine = engine_;
            control.stream = stream_;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE UnlockForProcess() override {
        // The published pointers are cleared before the engine is destroyed, so that a test
        // reading Control afterwards finds null and not a dead object.
        control.stream = nullptr;
        control.engine = nullptr;
        stream_ = nullptr;
        if (engine_)
            engine_->Destroy();
        engine_ = nullptr;
        return S_OK;
    }

  private:
    ~EngineGfx() override {
        // Covers an instance released without an unlock; after an unlock engine_ is already null.
        // The engine must go before FreeLibrary, because its code lives in that library.
        if (engine_)
            engine_->Destroy();
        if (library_)
            FreeLibrary(library_);
        --control.live;
    }
    // Answers both directions alike, looking only at the requested format. A 4-byte float format
    // is returned as the same object with an added reference that the caller must release;
    // anything else is refused without a suggestion.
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

    HMODULE library_ = nullptr;
    EffectsEngine* engine_ = nullptr;
    EngineStream* stream_ = nullptr;
};

} // namespace

IAudioProcessingObject* NewEngineGfx() {
    return new (std::nothrow) EngineGfx();
}

} // namespace testapo
