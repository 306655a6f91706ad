#include "qxapo/lfx/qxapo_lfx.h"

#include <cstring>
#include <new>

#include "qxapo/com/guarded.h"
#include "qxapo/framework/registration_properties.h"
#include "qxapo/lfx/channel_mixer.h"
#include "qxapo/shared/block_tables.h"
#include "qxapo/shared/connection_format.h"
#include "qxapo/shared/signal_keys.h"
#include "qxapo/shared/speaker_mode.h"

using qxapo::shared::SlotUse;

namespace {

class StreamLock {
  public:
    explicit StreamLock(CRITICAL_SECTION* lock) : lock_(lock) { EnterCriticalSection(lock_); }
    ~StreamLock() { LeaveCriticalSection(lock_); }
    StreamLock(const StreamLock&) = delete;
    StreamLock& operator=(const StreamLock&) = delete;

  private:
    CRITICAL_SECTION* lock_;
};

} // namespace

QX_RT_CODE CQXAPOLFX::CQXAPOLFX()
    : CSystemEffect(qxapo::LfxRegistrationProperties(), qx::trace::Channel::lfx) {
    InitializeCriticalSection(&streamLock_);
}

CQXAPOLFX::~CQXAPOLFX() {
    // Only an LFX released while still locked is registered.
    UnregisterNotifications();
    DeleteCriticalSection(&streamLock_);
}

HRESULT CreateQXAPOLFX(IUnknown* outer, REFIID riid, void** ppv) {
    return qxapo::com::CreateInstance<CQXAPOLFX>(outer, riid, ppv);
}

HRESULT STDMETHODCALLTYPE CQXAPOLFX::Initialize(UINT32 cbDataSize, BYTE* pbyData) {
    return qxapo::com::Guarded([&]() -> HRESULT {
        // Once only: a second run would look the slot up again and signal the GFX twice.
        if (HRESULT refused = RefuseRepeatedInitialize(initializeRan_); FAILED(refused))
            return refused;
        HRESULT hr = qxapo::shared::CheckInitRecord(cbDataSize, pbyData);
        if (FAILED(hr)) {
            QX_TRACE(lfx, "Initialize: record of %u bytes at %p refused (0x%08X)",
                     static_cast<unsigned>(cbDataSize), static_cast<const void*>(pbyData),
                     static_cast<unsigned>(hr));
            return hr;
        }
        initializeRan_ = true;
        // A run that ran out of memory before it told the GFX anything may be made again.
        bool signalled = false;
        const auto run = [&]() -> HRESULT {
            const qxapo::shared::IdentityResult identity = qxapo::shared::DeriveEndpointIdentity(
                qxapo::shared::EffectRole::Local, cbDataSize, pbyData, identity_);
            if (FAILED(identity.hr)) {
                QX_TRACE(lfx, "Initialize: device enumerator not created (0x%08X)",
                         static_cast<unsigned>(identity.hr));
                return identity.hr;
            }
            const auto endpoint = qx::trace::Text(identity_.endpointId);
            if (!identity_.endpointGuid[0])
                QX_TRACE(lfx, "Initialize: endpoint GUID missing, not a string or too long");

            // The only look-up in the object's life.
            slot_ = qxapo::shared::FindSlot(identity_.endpointGuid);
            if (slot_.index == qxapo::shared::kNoSlot)
                QX_TRACE(lfx, "Initialize %s: no engine for the endpoint; the stream is only mixed",
                         endpoint.c_str());

            hr = identity.device;
            if (FAILED(identity.device))
                QX_TRACE(lfx,
                         "Initialize %s: device not found (0x%08X); signalling the record's store",
                         endpoint.c_str(), static_cast<unsigned>(identity.device));
            else if (!identity.deviceStore)
                QX_TRACE(
                    lfx,
                    "Initialize %s: the device gave no read/write store; no signal, no refresh",
                    endpoint.c_str());
            if (!qxapo::shared::QuerySpeakerMode(&speakerMode_))
                QX_TRACE(lfx, "Initialize %s: no speaker mode from the common library; using %u",
                         endpoint.c_str(), static_cast<unsigned>(speakerMode_));

            // Tells the endpoint's GFX that a local effect is there; the value carries nothing.
            if (identity_.store) {
                hr = qxapo::shared::WriteUInt32(identity_.store, qxapo::com::kLocalEffectKey, 0);
                signalled = SUCCEEDED(hr);
                if (FAILED(hr))
                    QX_TRACE(lfx, "Initialize %s: LocalEffectKey not written (0x%08X)",
                             endpoint.c_str(), static_cast<unsigned>(hr));
            }

            qxapo::shared::FillBlockQueryTable(qxapo::shared::LfxBlockTable(), feed_);
            if (SUCCEEDED(hr))
                isInitialized_ = true;
            return hr;
        };
        try {
            hr = run();
        } catch (const std::bad_alloc&) {
            initializeRan_ = signalled;
            throw;
        }
        if (hr == E_OUTOFMEMORY && !signalled)
            initializeRan_ = false;
        return hr;
    });
}

void CQXAPOLFX::Feed() {
    qxapo::shared::FeedTarget target;
    target.endpointId = identity_.endpointId;
    target.blockLock = &blockLock_;
    target.stream = stream_;
    target.slot = slot_;
    target.inputs = {speakerMode_, identity_.store};
    qxapo::shared::FeedBlocks(qxapo::shared::LfxBlockTable(), feed_, target);
}

QX_RT_CODE void CQXAPOLFX::MixChannels(const float* source, float* destination,
                                       UINT32 frames) const {
    qxapo::lfx::MixChannels(source, inputChannels_, destination, outputChannels_, frames);
}

QX_RT_CODE void STDMETHODCALLTYPE CQXAPOLFX::APOProcess(
    UINT32 u32NumInputConnections, APO_CONNECTION_PROPERTY** ppInputConnections,
    UINT32 u32NumOutputConnections, APO_CONNECTION_PROPERTY** ppOutputConnections) {
    if (u32NumInputConnections == 0 || !ppInputConnections || !ppInputConnections[0])
        return;
    APO_CONNECTION_PROPERTY* input = ppInputConnections[0];
    APO_CONNECTION_PROPERTY* output =
        u32NumOutputConnections != 0 && ppOutputConnections ? ppOutputConnections[0] : nullptr;

    // Read as the 32 bits they are: a caller's stray value is no enumerator.
    UINT32 flags = 0;
    std::memcpy(&flags, &input->u32BufferFlags, sizeof(flags));
    if (flags == BUFFER_SILENT) {
        if (output) {
            output->u32ValidFrameCount = input->u32ValidFrameCount;
            output->u32BufferFlags = BUFFER_SILENT;
        }
        return;
    }
    if (flags != BUFFER_VALID)
        return;

    const UINT32 frames = input->u32ValidFrameCount;
    auto* source = reinterpret_cast<float*>(input->pBuffer);
    float* destination = output ? reinterpret_cast<float*>(output->pBuffer) : nullptr;

    if (stream_) {
        const bool locked = TryEnterCriticalSection(&blockLock_) != FALSE;
        // The engine may be gone (its GFX unlocked first): then the stream is only mixed.
        SlotUse use(slot_);
        if (inputChannels_ < outputChannels_) {
            if (destination) {
                MixChannels(source, destination, frames);
                if (use)
                    stream_->Process(destination, frames);
            }
        } else {
            if (use)
                stream_->Process(source, frames);
            if (destination)
                MixChannels(source, destination, frames);
        }
        if (locked)
            LeaveCriticalSection(&blockLock_);
    } else if (destination && destination != source) {
        MixChannels(source, destination, frames);
    }
    if (output) {
        output->u32ValidFrameCount = frames;
        output->u32BufferFlags = BUFFER_VALID;
    }
}

HRESULT STDMETHODCALLTYPE CQXAPOLFX::LockForProcess(
    UINT32 u32NumInputConnections, APO_CONNECTION_DESCRIPTOR** ppInputConnections,
    UINT32 u32NumOutputConnections, APO_CONNECTION_DESCRIPTOR** ppOutputConnections) {
    // What follows can throw (an allocation); the object is then unlocked again, its
    // stream closed, so that the caller can lock it again.
    const auto setUp = [&](const HRESULT hr) -> HRESULT {
        // The base has checked that both connections carry a supported float format.
        const qxapo::shared::ConnectionFormat input =
            qxapo::shared::ReadConnectionFormat(ppInputConnections[0]->pFormat);
        inputChannels_ = input.channels;
        inputFramesPerSecond_ = input.framesPerSecond;
        outputChannels_ =
            qxapo::shared::ReadConnectionFormat(ppOutputConnections[0]->pFormat).channels;

        if (identity_.enumerator)
            notificationsRegistered_ =
                SUCCEEDED(identity_.enumerator->RegisterEndpointNotificationCallback(this));

        // From the registration on, a ParamTime notification may feed: the first feed holds the
        // stream lock as the notification's does, so that the two never run at once.
        StreamLock lock(&streamLock_);
        {
            SlotUse use(slot_);
            if (!use) {
                if (slot_.index != qxapo::shared::kNoSlot)
                    QX_TRACE(lfx, "LockForProcess %s: the endpoint's engine is gone; mixing only",
                             qx::trace::Text(identity_.endpointId).c_str());
                return hr;
            }
            stream_ = use.engine()->OpenLocalStream(inputChannels_, outputChannels_,
                                                    inputFramesPerSecond_);
        }
        if (!stream_)
            QX_TRACE(lfx, "LockForProcess %s: no stream for %u -> %u channels at %u; mixing only",
                     qx::trace::Text(identity_.endpointId).c_str(),
                     static_cast<unsigned>(inputChannels_), static_cast<unsigned>(outputChannels_),
                     static_cast<unsigned>(inputFramesPerSecond_));
        if (stream_)
            Feed();
        return hr;
    };
    const auto undo = [&] { UnlockForProcess(); };
    return LockAndSetUp(u32NumInputConnections, ppInputConnections, u32NumOutputConnections,
                        ppOutputConnections, setUp, undo);
}

HRESULT STDMETHODCALLTYPE CQXAPOLFX::UnlockForProcess() {
    return qxapo::com::Guarded([&]() -> HRESULT {
        {
            StreamLock lock(&streamLock_);
            if (stream_) {
                // A stream whose engine was destroyed went with it: nothing to close.
                SlotUse use(slot_);
                if (use)
                    use.engine()->CloseLocalStream(stream_);
            }
            stream_ = nullptr;
        }
        // Outside the stream lock: unregistering waits for a notification in flight, which takes
        // it.
        if (identity_.enumerator) {
            identity_.enumerator->UnregisterEndpointNotificationCallback(this);
            notificationsRegistered_ = false;
        }
        return CAPOBase::UnlockForProcess();
    });
}

HRESULT STDMETHODCALLTYPE CQXAPOLFX::OnPropertyValueChanged(LPCWSTR pwstrDeviceId,
                                                            const PROPERTYKEY key) {
    return qxapo::com::Guarded([&]() -> HRESULT {
        // Any endpoint's ParamTime counts: the feed reads this LFX's own device's ParamTime.
        (void)pwstrDeviceId;
        if (!identity_.store)
            return S_OK;
        StreamLock lock(&streamLock_);
        HRESULT hr = S_OK;
        if (qxapo::shared::SameKey(key, qxapo::com::kParamTimeKey) && stream_) {
            PROPVARIANT value;
            PropVariantInit(&value);
            hr = identity_.store->GetValue(qxapo::com::kParamTimeKey, &value);
            if (SUCCEEDED(hr) && value.vt == VT_UI4)
                Feed();
            else
                QX_TRACE(lfx, "%s: ParamTimeKey notification ignored (read 0x%08X, type %u)",
                         qx::trace::Text(identity_.endpointId).c_str(), static_cast<unsigned>(hr),
                         static_cast<unsigned>(value.vt));
            PropVariantClear(&value);
        }
        return hr;
    });
}
