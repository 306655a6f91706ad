// The gain classes of the tests' effects module (see test_apo.h): every class but the engine GFX.
#include <new>

#include "apo_base.h"
#include "classes.h"
#include "qxplat/checks.h"

namespace testapo {
namespace {

// Implements several effect classes with one type that branches on its class id for buffer use,
// channel limits and deliberate misbehaviour. Initialize, format queries, lock and unlock check
// their arguments, apply any failure selected in the shared Control, and append their result to
// its event list. LockForProcess saves the buffers, channel counts and frame limit that APOProcess
// then checks each call against. Processing itself reports only through atomic counters, because
// recording an event takes a mutex and may allocate.
Control& control = TheControl();
// Numbers run across all classes in this module and are not reused, so events from different
// instances can be told apart.
std::atomic<int> next_instance{1};

float gain() {
    return control.gain.load(std::memory_order_relaxed);
}
bool failing(Fail f) {
    return control.fail.load() == static_cast<int>(f);
}

bool is_float(const UNCOMPRESSEDAUDIOFORMAT& u) {
    return u.guidFormatType == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT &&
           u.dwBytesPerSampleContainer == 4 && u.dwValidBitsPerSample == 32;
}

class Apo final : public ApoBase {
  public:
    explicit Apo(const CLSID& clsid) : clsid_(clsid), id_(next_instance++) {
        ++control.live;
        control.record({id_, clsid_, Kind::Created, S_OK, {}});
    }

    // IAudioProcessingObject
    HRESULT STDMETHODCALLTYPE GetRegistrationProperties(APO_REG_PROPERTIES** out) override {
        return RegistrationProperties(clsid_, in_place(), out);
    }
    HRESULT STDMETHODCALLTYPE Initialize(UINT32 cb, BYTE* data) override {
        HRESULT hr = S_OK;
        std::u16string guid;
        // The size must match exactly, because data is read as this structure below.
        if (!data || cb != sizeof(APOInitSystemEffects)) {
            hr = E_INVALIDARG;
        } else {
            auto* init = reinterpret_cast<APOInitSystemEffects*>(data);
            PROPVARIANT v;
            PropVariantInit(&v);
            if (!init->pAPOEndpointProperties || !init->pAPOSystemEffectsProperties ||
                init->APOInit.cbSize != cb || init->APOInit.clsid != clsid_)
                hr = E_INVALIDARG;
            else if (SUCCEEDED(init->pAPOSystemEffectsProperties->GetValue(PKEY_AudioEndpoint_GUID,
                                                                           &v)) &&
                     v.vt == VT_LPWSTR)
                guid = v.pwszVal;
            // The string has been copied into guid by now, so the variant's own memory can be
            // released. Clearing is also fine when GetValue was never reached, since the variant
            // was initialized first.
            PropVariantClear(&v);
        }
        // The requested failure applies only to a call that was otherwise valid, so bad arguments
        // still yield E_INVALIDARG.
        if (SUCCEEDED(hr) && failing(Fail::Initialize))
            hr = E_FAIL;
        // Success up to here means that data and the endpoint store were checked, so both can be
        // used without another test.
        if (SUCCEEDED(hr) && clsid_ == CLSID_GainLfx) {
            PROPVARIANT v;
            PropVariantInit(&v);
            v.vt = VT_UI4;
            v.ulVal = static_cast<ULONG>(id_);
            reinterpret_cast<APOInitSystemEffects*>(data)->pAPOEndpointProperties->SetValue(
                PROPERTYKEY{kAnnounceFmtid, v.ulVal}, v);
        }
        control.record(
            {id_, clsid_, Kind::Initialize, hr, guid, static_cast<std::uint64_t>(pthread_self())});
        return hr;
    }
    HRESULT STDMETHODCALLTYPE IsInputFormatSupported(IAudioMediaType* opposite,
                                                     IAudioMediaType* requested,
                                                     IAudioMediaType** out) override {
        HRESULT hr = query(opposite, requested, out, clsid_ == CLSID_StereoLfx);
        control.record({id_, clsid_, Kind::InputQuery, hr, {}});
        return hr;
    }
    HRESULT STDMETHODCALLTYPE IsOutputFormatSupported(IAudioMediaType* opposite,
                                                      IAudioMediaType* requested,
                                                      IAudioMediaType** out) override {
        HRESULT hr = query(opposite, requested, out, false);
        control.record({id_, clsid_, Kind::OutputQuery, hr, {}});
        return hr;
    }

    // IAudioProcessingObjectRT
    void STDMETHODCALLTYPE APOProcess(UINT32 nin, APO_CONNECTION_PROPERTY** ins, UINT32 nout,
                                      APO_CONNECTION_PROPERTY** outs) override {
        // Contract breaches are counted and processing goes on; only the connection check further
        // down stops the call.
        if (!qx::rt::current_thread_is_realtime())
            ++control.process_off_rt;
        if (!locked_.load(std::memory_order_acquire))
            ++control.process_unlocked;
        // Counted before the connection checks, so even a rejected call leads to a Process event
        // at unlock.
        processed_.fetch_add(1, std::memory_order_relaxed);
        if (nin != 1 || nout != 1)
            return;
        APO_CONNECTION_PROPERTY* in = ins[0];
        APO_CONNECTION_PROPERTY* out = outs[0];
        // The addresses must be exactly those given at lock, and the frame count may not exceed
        // the limit saved there. With a limit of 480, a buffer of 480 frames passes and one of 481
        // is counted as bad.
        if (in->u32Signature != APO_CONNECTION_PROPERTY_SIGNATURE ||
            out->u32Signature != APO_CONNECTION_PROPERTY_SIGNATURE || in->pBuffer != in_buffer_ ||
            out->pBuffer != out_buffer_ || in->u32ValidFrameCount > max_frames_) {
            ++control.process_bad_connection;
            return;
        }
        if (clsid_ == CLSID_AllocatingGfx) {
            // What a badly behaved effect does: the checker must see it.
            void* p = CoTaskMemAlloc(64);
            CoTaskMemFree(p);
            delete new int(1);
        }
        // Silence is passed on by flag and frame count alone; the output samples are not written,
        // so a reader must honour the flag.
        if (in->u32BufferFlags == BUFFER_SILENT) {
            out->u32ValidFrameCount = in->u32ValidFrameCount;
            out->u32BufferFlags = BUFFER_SILENT;
            return;
        }
        if (in->u32BufferFlags != BUFFER_VALID)
            return;
        const auto* src = reinterpret_cast<const float*>(in->pBuffer);
        auto* dst = reinterpret_cast<float*>(out->pBuffer);
        const float g = gain();
        const UINT32 frames = in->u32ValidFrameCount;
        // Samples are interleaved, so frame f of channel c sits at f * channels + c. With one
        // input channel, two output channels and gain 0.5, the input 0.8, 0.4 becomes 0.4, 0, 0.2,
        // 0. Output channels without an input counterpart are set to zero, and surplus input
        // channels are dropped.
        for (UINT32 f = 0; f < frames; ++f)
            for (UINT32 c = 0; c < out_channels_; ++c)
                dst[f * out_channels_ + c] =
                    c < in_channels_ ? g * src[f * in_channels_ + c] : 0.0f;
        out->u32ValidFrameCount = frames;
        out->u32BufferFlags = BUFFER_VALID;
    }

    // IAudioProcessingObjectConfiguration
    HRESULT STDMETHODCALLTYPE LockForProcess(UINT32 nin, APO_CONNECTION_DESCRIPTOR** ins,
                                             UINT32 nout,
                                             APO_CONNECTION_DESCRIPTOR** outs) override {
        HRESULT hr = S_OK;
        UNCOMPRESSEDAUDIOFORMAT fi{}, fo{};
        // The order of this chain matters: counts and pointers are checked before the descriptors
        // are read, and the formats are fetched before they are compared. The first failing test
        // decides the result, and the requested failure comes last so that it can't hide a real
        // argument error. An in-place class needs equal buffer addresses, while the others need
        // different ones.
        if (locked_)
            hr = APOERR_APO_LOCKED;
        else if (nin != 1 || nout != 1 || !ins || !outs || !ins[0] || !outs[0])
            hr = APOERR_NUM_CONNECTIONS_INVALID;
        else if (ins[0]->u32Signature != APO_CONNECTION_DESCRIPTOR_SIGNATURE ||
                 outs[0]->u32Signature != APO_CONNECTION_DESCRIPTOR_SIGNATURE || !ins[0]->pFormat ||
                 !outs[0]->pFormat || !ins[0]->pBuffer || !outs[0]->pBuffer)
            hr = E_INVALIDARG;
        else if (FAILED(ins[0]->pFormat->GetUncompressedAudioFormat(&fi)) ||
                 FAILED(outs[0]->pFormat->GetUncompressedAudioFormat(&fo)) || !is_float(fi) ||
                 !is_float(fo) || fi.fFramesPerSecond != fo.fFramesPerSecond)
            hr = APOERR_INVALID_CONNECTION_FORMAT;
        else if (ins[0]->u32MaxFrameCount == 0 ||
                 ins[0]->u32MaxFrameCount > outs[0]->u32MaxFrameCount)
            hr = APOERR_INVALID_OUTPUT_MAXFRAMECOUNT;
        else if (in_place() != (ins[0]->pBuffer == outs[0]->pBuffer))
            hr = APOERR_BUFFERS_OVERLAP;
        else if (failing(Fail::Lock))
            hr = E_FAIL;
        // Nothing is stored on failure, so a refused second lock leaves the running one intact.
        if (SUCCEEDED(hr)) {
            in_channels_ = fi.dwSamplesPerFrame;
            out_channels_ = fo.dwSamplesPerFrame;
            in_buffer_ = ins[0]->pBuffer;
            out_buffer_ = outs[0]->pBuffer;
            max_frames_ = ins[0]->u32MaxFrameCount;
            processed_.store(0);
            // Set last with release order: a processing thread that sees true through its acquire
            // load also sees the buffers, channel counts and limit stored above.
            locked_.store(true, std::memory_order_release);
        }
        // The frame count is read only on success, because ins may be null after a failure.
        control.record(
            {id_, clsid_, Kind::Lock, hr, {}, 0, SUCCEEDED(hr) ? ins[0]->u32MaxFrameCount : 0});
        return hr;
    }
    HRESULT STDMETHODCALLTYPE UnlockForProcess() override {
        if (!locked_)
            return APOERR_ALREADY_UNLOCKED;
        locked_.store(false, std::memory_order_release);
        // However many buffers were processed, one Process event is recorded per lock, just before
        // Unlock. After three APOProcess calls the list holds Lock, Process, Unlock.
        if (processed_.load() > 0)
            control.record({id_, clsid_, Kind::Process, S_OK, {}});
        control.record({id_, clsid_, Kind::Unlock, S_OK, {}});
        return S_OK;
    }

  private:
    ~Apo() override {
        // Recorded while id_ and clsid_ still exist. The live count drops afterwards, so once it
        // reads zero the Destroyed events are already in the list.
        control.record({id_, clsid_, Kind::Destroyed, S_OK, {}});
        --control.live;
    }
    bool in_place() const {
        return clsid_ != CLSID_GainLfx && clsid_ != CLSID_StereoLfx && clsid_ != CLSID_CopyGfx;
    }

    // Returns S_OK with the requested object itself, or S_FALSE with a newly created suggestion;
    // either way the caller owns one reference. An opposite format, when given, must be 32-bit
    // float. With stereo_only, a request for six channels of 16-bit integer samples gets a
    // suggestion of two channels of 32-bit float.
    HRESULT query(IAudioMediaType* opposite, IAudioMediaType* requested, IAudioMediaType** out,
                  bool stereo_only) {
        if (!requested || !out)
            return E_POINTER;
        *out = nullptr;
        if (failing(Fail::Negotiate))
            return APOERR_FORMAT_NOT_SUPPORTED;
        UNCOMPRESSEDAUDIOFORMAT u{};
        if (HRESULT hr = requested->GetUncompressedAudioFormat(&u); FAILED(hr))
            return hr;
        if (opposite) {
            UNCOMPRESSEDAUDIOFORMAT o{};
            if (FAILED(opposite->GetUncompressedAudioFormat(&o)) || !is_float(o))
                return APOERR_FORMAT_NOT_SUPPORTED;
        }
        bool change = !is_float(u) || (stereo_only && u.dwSamplesPerFrame != 2);
        if (!change) {
            requested->AddRef();
            *out = requested;
            return S_OK;
        }
        // Only the sample type is replaced, plus the channel layout for stereo; the sample rate
        // stays as requested.
        u.guidFormatType = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
        u.dwBytesPerSampleContainer = 4;
        u.dwValidBitsPerSample = 32;
        if (stereo_only) {
            u.dwSamplesPerFrame = 2;
            u.dwChannelMask = KSAUDIO_SPEAKER_STEREO;
        }
        HRESULT hr = CreateAudioMediaTypeFromUncompressedAudioFormat(&u, out);
        return FAILED(hr) ? hr : S_FALSE;
    }

    CLSID clsid_;
    int id_;
    std::atomic<bool> locked_{false};
    std::atomic<unsigned> processed_{0};
    UINT32 out_channels_ = 0;
    UINT_PTR in_buffer_ = 0;
    UINT_PTR out_buffer_ = 0;
    UINT32 max_frames_ = 0;
};

} // namespace

IAudioProcessingObject* NewGainApo(const CLSID& clsid) {
    return new (std::nothrow) Apo(clsid);
}

} // namespace testapo
