// CQXAPOGFX: the GFX effect class, one COM object with the APO interfaces, the endpoint
// notifications, the system-effect marker and its own interface.
//
// One per endpoint, after the mix. Initialize creates the endpoint's engine and publishes it in
// the slot table for the endpoint's LFX objects; LockForProcess opens the global stream and
// starts the worker, which keeps the engine in step with the registry and the master volume and
// signals through the endpoint's property store; APOProcess runs every buffer through the stream
// on the real-time thread; UnlockForProcess stops the worker, then ends the engine.
#pragma once

#include <atomic>

#include "qxapo/framework/apo_base.h"
#include "qxapo/framework/default_notifications.h"
#include "qxapo/com/com_object.h"
#include "qxapo/com/contract.h"
#include "qxapo/shared/block_feed.h"
#include "qxapo/shared/endpoint_identity.h"
#include "qxapo/shared/engine_abi.h"
#include "qxapo/shared/engine_slots.h"
#include "qxapo/shared/speaker_mode.h"

class CQXAPOGFX : public CAPOBase,
                  public CDefaultNotificationClient,
                  public IAudioSystemEffects,
                  public IQXAPOGFX {
  public:
    // The order QueryInterface searches; IUnknown is the first entry.
    using Interfaces =
        qxapo::com::InterfaceList<IQXAPOGFX, IAudioSystemEffects, IMMNotificationClient,
                                  IAudioProcessingObjectRT, IAudioProcessingObject,
                                  IAudioProcessingObjectConfiguration>;

    // IAudioProcessingObject
    HRESULT STDMETHODCALLTYPE Initialize(UINT32 cbDataSize, BYTE* pbyData) override;
    HRESULT STDMETHODCALLTYPE GetLatency(HNSTIME* pTime) override;

    // IAudioProcessingObjectRT
    void STDMETHODCALLTYPE APOProcess(UINT32 u32NumInputConnections,
                                      APO_CONNECTION_PROPERTY** ppInputConnections,
                                      UINT32 u32NumOutputConnections,
                                      APO_CONNECTION_PROPERTY** ppOutputConnections) override;

    // IAudioProcessingObjectConfiguration
    HRESULT STDMETHODCALLTYPE LockForProcess(
        UINT32 u32NumInputConnections, APO_CONNECTION_DESCRIPTOR** ppInputConnections,
        UINT32 u32NumOutputConnections, APO_CONNECTION_DESCRIPTOR** ppOutputConnections) override;
    HRESULT STDMETHODCALLTYPE UnlockForProcess() override;

    // IMMNotificationClient
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR pwstrDeviceId,
                                                     const PROPERTYKEY key) override;

  protected:
    // Instances exist only inside the module's COM identity.
    CQXAPOGFX();
    ~CQXAPOGFX() override;

  private:
    static DWORD WINAPI WorkerMain(LPVOID self);
    void RunWorker();
    void Tick();
    // The feed's view of this object.
    qxapo::shared::FeedTarget FeedTarget();
    // Reads the master volume and passes it to the engine when it differs from the last one
    // passed; a failed read passes nothing.
    void FollowVolume();
    // The engine library's part of Initialize: load it, create the engine, claim a slot.
    void CreateEngine();

    // Stores, enumerator, endpoint volume, endpoint GUID and EndpointId.
    qxapo::shared::EndpointIdentity identity_;
    UINT32 inputFramesPerSecond_ = 0;
    // Exists only while the object holds an engine slot; the worker waits on it.
    HANDLE stopEvent_ = nullptr;
    // Kept so that UnlockForProcess can wait for the worker before the engine ends.
    HANDLE workerThread_ = nullptr;
    // Cached ParamTime, block query table and cached block switches.
    qxapo::shared::FeedState feed_;
    UINT32 workerTicks_ = 0;
    CRITICAL_SECTION blockLock_{};
    CRITICAL_SECTION engineLock_{};
    HMODULE engineLibrary_ = nullptr;
    PFN_CreateQXProc engineFactory_ = nullptr;
    EngineStream* engineStream_ = nullptr;
    qxapo::shared::SlotHold slot_;
    // The hold as the notification thread sees it: set before the client is registered and left
    // alone while it is, so that ReleaseSlot can give slot_ up meanwhile.
    qxapo::shared::SlotHold notifySlot_;
    bool notificationsRegistered_ = false;
    // The volume last passed to the engine; NaN when none was, so that any read counts as new.
    FLOAT masterVolume_;
    UINT32 speakerMode_ = qxapo::shared::kDefaultSpeakerMode;
    // Set by the real-time thread at the first buffer through the stream, read by the worker.
    std::atomic<UINT32> streaming_{0};
    UINT32 rateReported_ = 0;
};

// The class's creator for its class object.
HRESULT CreateQXAPOGFX(IUnknown* outer, REFIID riid, void** ppv);
