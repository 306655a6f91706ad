#include "qxapo/gfx/qxapo_gfx.h"

#include <cstring>
#include <limits>
#include <string>

#include "qxapo/com/guarded.h"
#include "qxapo/framework/registration_properties.h"
#include "qxapo/gfx/speaker_config.h"
#include "qxapo/shared/connection_format.h"
#include "qxapo/shared/library_entry.h"
#include "qxapo/shared/block_tables.h"
#include "qxapo/shared/meter_data.h"
#include "qxapo/shared/signal_keys.h"
#include "qxapo/shared/speaker_mode.h"

namespace {

using qxapo::shared::SlotUse;

// Worker periods: registry polls 100 times a second until audio flows, 20 times after.
constexpr DWORD kIdlePeriodMs = 10;
constexpr DWORD kStreamingPeriodMs = 50;
// Meters go back every 4th tick while streaming: 5 times a second.
constexpr UINT32 kMeterTickMask = 3;

} // namespace

QX_RT_CODE CQXAPOGFX::CQXAPOGFX()
    : CSystemEffect(qxapo::GfxRegistrationProperties(), qx::trace::Channel::gfx),
      masterVolume_(std::numeric_limits<FLOAT>::quiet_NaN()) {
    InitializeCriticalSection(&engineLock_);
}

CQXAPOGFX::~CQXAPOGFX() {
    // Only a GFX released while still locked is registered.
    UnregisterNotifications();
    // Ended while the library's code is still there: a slot left held would reach it unloaded.
    qxapo::shared::ReleaseSlot(slot_, &engineLock_);
    engineStream_ = nullptr;
    engineFactory_ = nullptr;
    if (engineLibrary_) {
        FreeLibrary(engineLibrary_);
        engineLibrary_ = nullptr;
    }
    if (stopEvent_)
        CloseHandle(stopEvent_);
    if (workerThread_)
        CloseHandle(workerThread_);
    DeleteCriticalSection(&engineLock_);
}

HRESULT CreateQXAPOGFX(IUnknown* outer, REFIID riid, void** ppv) {
    return qxapo::com::CreateInstance<CQXAPOGFX>(outer, riid, ppv);
}

HRESULT STDMETHODCALLTYPE CQXAPOGFX::Initialize(UINT32 cbDataSize, BYTE* pbyData) {
    return qxapo::com::Guarded([&]() -> HRESULT {
        // Once only: a repeat would load both libraries again, make a second engine and claim a
        // second slot.
        if (HRESULT refused = RefuseRepeatedInitialize(isInitialized_); FAILED(refused))
            return refused;

        const qxapo::shared::IdentityResult identity = qxapo::shared::DeriveEndpointIdentity(
            qxapo::shared::EffectRole::Global, cbDataSize, pbyData, identity_);
        if (FAILED(identity.hr)) {
            if (!identity.deviceReached)
                QX_TRACE(gfx, "Initialize: record or device enumerator refused: 0x%08X",
                         static_cast<unsigned>(identity.hr));
            else
                QX_TRACE(gfx, "Initialize %s: device not found: 0x%08X",
                         qx::trace::Text(identity_.endpointId).c_str(),
                         static_cast<unsigned>(identity.hr));
            return identity.hr;
        }
        if (FAILED(identity.volume))
            QX_TRACE(gfx, "Initialize %s: no endpoint volume (0x%08X); the volume is not followed",
                     qx::trace::Text(identity_.endpointId).c_str(),
                     static_cast<unsigned>(identity.volume));

        // Without the device's store the GFX sets up nothing more; the activation's code decides.
        HRESULT result = identity.volume;
        if (!identity.deviceStore)
            QX_TRACE(gfx,
                     "Initialize %s: the device gave no read/write store; no engine, result 0x%08X",
                     qx::trace::Text(identity_.endpointId).c_str(), static_cast<unsigned>(result));
        if (identity.deviceStore) {
            result = S_OK;
            qxapo::shared::QuerySpeakerMode(&speakerMode_);
            qxapo::gfx::ApplySpeakerConfiguration(identity_.endpointId, identity_.store);
            CreateEngine();
        }
        if (SUCCEEDED(result)) {
            qxapo::shared::FillBlockQueryTable(qxapo::shared::GfxBlockTable(), feed_);
            isInitialized_ = true;
        }
        return result;
    });
}

void CQXAPOGFX::CreateEngine() {
    // The endpoint's text only when a trace prints it: Initialize allocates nothing for it.
    const auto endpoint = [this] { return qx::trace::Text(identity_.endpointId); };
    engineLibrary_ = LoadLibraryW(QXW("RIRUV.DLL"));
    if (!engineLibrary_) {
        const DWORD error = GetLastError();
        QX_TRACE(gfx, "%s: RIRUV.DLL not loaded (error %u); audio passes through",
                 endpoint().c_str(), static_cast<unsigned>(error));
        return;
    }
    engineFactory_ =
        qxapo::shared::LibraryEntry<PFN_CreateQXProc>(engineLibrary_, kCreateQXProcName);
    if (!engineFactory_) {
        QX_TRACE(gfx, "%s: RIRUV.DLL has no %s; audio passes through", endpoint().c_str(),
                 kCreateQXProcName);
        return;
    }
    EffectsEngine* engine = engineFactory_(0);
    if (!engine)
        QX_TRACE(gfx, "%s: %s(0) gave no engine; audio passes through", endpoint().c_str(),
                 kCreateQXProcName);
    // ClaimSlot ends an engine it finds no slot for; a null engine claims nothing.
    slot_ = qxapo::shared::ClaimSlot(identity_.endpointGuid, engine);
    if (qxapo::shared::HoldsEngine(slot_)) {
        stopEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (!stopEvent_) {
            const DWORD error = GetLastError();
            QX_TRACE(gfx, "%s: no stop event (error %u); streaming will run without a worker",
                     endpoint().c_str(), static_cast<unsigned>(error));
        }
    }
}

HRESULT STDMETHODCALLTYPE CQXAPOGFX::GetLatency(HNSTIME* pTime) {
    return CAPOBase::GetLatency(pTime);
}

qxapo::shared::FeedTarget CQXAPOGFX::FeedTarget() {
    qxapo::shared::FeedTarget target;
    target.endpointId = identity_.endpointId;
    target.blockLock = &blockLock_;
    target.stream = engineStream_;
    target.slot = slot_;
    target.inputs = {speakerMode_, identity_.store};
    return target;
}

HRESULT STDMETHODCALLTYPE CQXAPOGFX::LockForProcess(
    UINT32 u32NumInputConnections, APO_CONNECTION_DESCRIPTOR** ppInputConnections,
    UINT32 u32NumOutputConnections, APO_CONNECTION_DESCRIPTOR** ppOutputConnections) {
    // What follows can throw (an allocation); the object is then left unlocked as it was
    // found, so that the caller can lock it again.
    const auto setUp = [&](const HRESULT hr) -> HRESULT {
        // The base checked that there is one input with a media type.
        const qxapo::shared::ConnectionFormat format =
            qxapo::shared::ReadConnectionFormat(ppInputConnections[0]->pFormat);
        const UINT32 channels = format.channels ? format.channels : samplesPerFrame_;
        inputFramesPerSecond_ = format.framesPerSecond;

        if (identity_.enumerator) {
            notifySlot_ = slot_;
            const HRESULT registered =
                identity_.enumerator->RegisterEndpointNotificationCallback(this);
            notificationsRegistered_ = SUCCEEDED(registered);
            if (!notificationsRegistered_)
                QX_TRACE(gfx, "%s: notification client not registered: 0x%08X",
                         qx::trace::Text(identity_.endpointId).c_str(),
                         static_cast<unsigned>(registered));
        }

        {
            SlotUse use(slot_);
            if (!use)
                return hr; // no engine: audio passes through
            engineStream_ = use.engine()->OpenGlobalStream(channels, inputFramesPerSecond_);
        }
        if (!engineStream_)
            QX_TRACE(gfx, "%s: OpenGlobalStream(%u, %u) gave no stream; audio passes through",
                     qx::trace::Text(identity_.endpointId).c_str(), channels,
                     inputFramesPerSecond_);
        qxapo::shared::FeedBlocks(qxapo::shared::GfxBlockTable(), feed_, FeedTarget());

        if (identity_.endpointVolume) {
            FLOAT volume = 0.0f;
            if (SUCCEEDED(identity_.endpointVolume->GetMasterVolumeLevelScalar(&volume))) {
                masterVolume_ = volume;
                SlotUse use(slot_);
                if (use)
                    use.engine()->SetMasterVolume(volume);
            } else {
                // Nothing passed: the worker's first good read counts as a change and is sent.
                masterVolume_ = std::numeric_limits<FLOAT>::quiet_NaN();
                QX_TRACE(gfx, "%s: master volume unreadable at lock; nothing passed",
                         qx::trace::Text(identity_.endpointId).c_str());
            }
        }

        // A worker needs its stop event: without one it could never be told to end.
        if (!stopEvent_)
            return hr;
        workerTicks_ = 0;
        ResetEvent(stopEvent_);
        // The worker's own reference, taken before it can run and given up when it ends.
        static_cast<IQXAPOGFX*>(this)->AddRef();
        workerThread_ = CreateThread(nullptr, 0, &CQXAPOGFX::WorkerMain, this, 0, nullptr);
        if (!workerThread_) {
            QX_TRACE(gfx, "%s: worker thread not created (error %u); blocks are not followed",
                     qx::trace::Text(identity_.endpointId).c_str(),
                     static_cast<unsigned>(GetLastError()));
            static_cast<IQXAPOGFX*>(this)->Release();
        }
        return hr;
    };
    const auto undo = [&] {
        if (notificationsRegistered_) {
            identity_.enumerator->UnregisterEndpointNotificationCallback(this);
            notificationsRegistered_ = false;
        }
        engineStream_ = nullptr;
        CAPOBase::UnlockForProcess();
    };
    return LockAndSetUp(u32NumInputConnections, ppInputConnections, u32NumOutputConnections,
                        ppOutputConnections, setUp, undo);
}

HRESULT STDMETHODCALLTYPE CQXAPOGFX::UnlockForProcess() {
    return qxapo::com::Guarded([&]() -> HRESULT {
        if (stopEvent_)
            SetEvent(stopEvent_);
        // The worker may be inside SetBlock or SetMasterVolume: it ends before its engine does.
        if (workerThread_) {
            WaitForSingleObject(workerThread_, INFINITE);
            CloseHandle(workerThread_);
            workerThread_ = nullptr;
        }
        if (qxapo::shared::HoldsEngine(slot_)) {
            if (identity_.store)
                qxapo::shared::WriteUInt32(identity_.store, qxapo::com::kStreamRateKey, 0);
            // The global stream ends with its engine.
            qxapo::shared::ReleaseSlot(slot_, &engineLock_);
        }
        engineStream_ = nullptr;
        if (identity_.enumerator) {
            identity_.enumerator->UnregisterEndpointNotificationCallback(this);
            notificationsRegistered_ = false;
        }
        return CAPOBase::UnlockForProcess();
    });
}

QX_RT_CODE void STDMETHODCALLTYPE CQXAPOGFX::APOProcess(
    UINT32 u32NumInputConnections, APO_CONNECTION_PROPERTY** ppInputConnections,
    UINT32 u32NumOutputConnections, APO_CONNECTION_PROPERTY** ppOutputConnections) {
    if (u32NumInputConnections == 0 || !ppInputConnections || !ppInputConnections[0] ||
        u32NumOutputConnections == 0 || !ppOutputConnections || !ppOutputConnections[0])
        return;
    const APO_CONNECTION_PROPERTY* in = ppInputConnections[0];
    APO_CONNECTION_PROPERTY* out = ppOutputConnections[0];
    // Read as the 32 bits they are: a caller's stray value is no enumerator.
    UINT32 flags = 0;
    std::memcpy(&flags, &in->u32BufferFlags, sizeof(flags));

    if (flags == BUFFER_SILENT) {
        out->u32ValidFrameCount = in->u32ValidFrameCount;
        out->u32BufferFlags = BUFFER_SILENT;
        return;
    }
    if (flags != BUFFER_VALID)
        return;

    const UINT32 frames = in->u32ValidFrameCount;
    const size_t bytes = static_cast<size_t>(bytesPerSampleContainer_) * samplesPerFrame_ * frames;
    void* const source = reinterpret_cast<void*>(in->pBuffer);
    void* const target = reinterpret_cast<void*>(out->pBuffer);
    if (EngineStream* stream = engineStream_) {
        if (streaming_.load(std::memory_order_relaxed) == 0)
            streaming_.store(1, std::memory_order_relaxed);
        // Only tried: while the feed holds the lock the buffer is processed all the same.
        const BOOL locked = TryEnterCriticalSection(&blockLock_);
        if (target != source)
            std::memcpy(target, source, bytes);
        stream->Process(static_cast<float*>(target), frames);
        if (locked)
            LeaveCriticalSection(&blockLock_);
    } else if (target != source) {
        std::memcpy(target, source, bytes);
    }
    out->u32ValidFrameCount = frames;
    out->u32BufferFlags = BUFFER_VALID;
}

DWORD WINAPI CQXAPOGFX::WorkerMain(LPVOID self) {
    auto* gfx = static_cast<CQXAPOGFX*>(self);
    gfx->RunWorker();
    static_cast<IQXAPOGFX*>(gfx)->Release();
    return 1;
}

QX_RT_CODE void CQXAPOGFX::RunWorker() {
    // The first tick walks the blocks again and publishes ParamTime, even if nothing changed.
    feed_.cachedParamTime = 0;
    for (;;) {
        const DWORD period =
            streaming_.load(std::memory_order_relaxed) ? kStreamingPeriodMs : kIdlePeriodMs;
        // Set, or failed: either way the worker ends.
        const DWORD waited = WaitForSingleObject(stopEvent_, period);
        if (waited != WAIT_TIMEOUT) {
            if (waited != WAIT_OBJECT_0)
                QX_TRACE(gfx, "worker: wait failed (error %u); the worker ends",
                         static_cast<unsigned>(GetLastError()));
            return;
        }
        Tick();
    }
}

void CQXAPOGFX::Tick() {
    ++workerTicks_;
    IPropertyStore* store = identity_.store;

    if (qxapo::shared::FeedBlocks(qxapo::shared::GfxBlockTable(), feed_, FeedTarget()) ==
            qxapo::shared::kFeedWalked &&
        store)
        qxapo::shared::WriteUInt32(store, qxapo::com::kParamTimeKey, feed_.cachedParamTime);

    const bool streaming = streaming_.load(std::memory_order_relaxed) != 0;
    if (streaming && !rateReported_) {
        rateReported_ = 1;
        if (store)
            qxapo::shared::WriteUInt32(store, qxapo::com::kStreamRateKey, inputFramesPerSecond_);
    }

    FollowVolume();

    if (streaming && (workerTicks_ & kMeterTickMask) == 0)
        qxapo::shared::WriteMeterData(identity_.endpointId, store, slot_, &engineLock_);
}

void CQXAPOGFX::FollowVolume() {
    if (!identity_.endpointVolume)
        return;
    FLOAT volume = 0.0f;
    if (FAILED(identity_.endpointVolume->GetMasterVolumeLevelScalar(&volume))) {
        QX_TRACE(gfx, "%s: master volume unreadable; nothing passed",
                 qx::trace::Text(identity_.endpointId).c_str());
        return;
    }
    // A NaN on either side counts as a change.
    if (volume == masterVolume_)
        return;
    masterVolume_ = volume;
    SlotUse use(slot_);
    if (use)
        use.engine()->SetMasterVolume(volume);
}

HRESULT STDMETHODCALLTYPE CQXAPOGFX::OnPropertyValueChanged(LPCWSTR pwstrDeviceId,
                                                            const PROPERTYKEY key) {
    return qxapo::com::Guarded([&]() -> HRESULT {
        if (!identity_.store)
            return S_OK;
        // From any endpoint: the device the change came from is not looked at.
        if (qxapo::shared::SameKey(key, qxapo::com::kLocalEffectKey)) {
            SlotUse use(notifySlot_);
            if (use)
                use.engine()->NotifyLocalEffect();
            else
                QX_TRACE(gfx, "%s: LocalEffectKey ignored: no engine",
                         qx::trace::Text(identity_.endpointId).c_str());
        }
        return S_OK;
    });
}
