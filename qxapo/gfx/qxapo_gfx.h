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

#include "qxapo/com/com_object.h"
#include "qxapo/com/contract.h"
#include "qxapo/effect/system_effect.h"
#include "qxapo/shared/engine_abi.h"

class CQXAPOGFX : public CSystemEffect, public IQXAPOGFX {
  public:
    using Interfaces = EffectInterfaces<IQXAPOGFX>;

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

    UINT32 inputFramesPerSecond_ = 0;
    // Exists only while the object holds an engine slot; the worker waits on it.
    HANDLE stopEvent_ = nullptr;
    // Kept so that UnlockForProcess can wait for the worker before the engine ends.
    HANDLE workerThread_ = nullptr;
    UINT32 workerTicks_ = 0;
    CRITICAL_SECTION engineLock_{};
    HMODULE engineLibrary_ = nullptr;
    PFN_CreateQXProc engineFactory_ = nullptr;
    EngineStream* engineStream_ = nullptr;
    // The hold as the notification thread sees it: set before the client is registered and left
    // alone while it is, so that ReleaseSlot can give slot_ up meanwhile.
    qxapo::shared::SlotHold notifySlot_;
    // The volume last passed to the engine; NaN when none was, so that any read counts as new.
    FLOAT masterVolume_;
    // Set by the real-time thread at the first buffer through the stream, read by the worker.
    std::atomic<UINT32> streaming_{0};
    UINT32 rateReported_ = 0;
};

// The class's creator for its class object.
HRESULT CreateQXAPOGFX(IUnknown* outer, REFIID riid, void** ppv);
