// CQXAPOLFX: the LFX effect class, one COM object with the APO interfaces, the endpoint
// notifications, the system-effect marker and its own interface. One exists per stream; it opens
// a local stream on the engine its endpoint's GFX created, mixes the stream's channels to the
// endpoint's and follows the parameter changes the GFX announces.
//
// Threads: Initialize, LockForProcess and UnlockForProcess on the audio service's configuration
// thread; APOProcess on the real-time thread; OnPropertyValueChanged on the enumerator's
// notification thread. The stream lock orders opening and closing the local stream against the
// notification's feed (stream lock, then block lock); APOProcess only tries the block lock.
#pragma once

#include "qxapo/com/com_object.h"
#include "qxapo/com/contract.h"
#include "qxapo/effect/system_effect.h"

class CQXAPOLFX : public CSystemEffect, public IQXAPOLFX {
  public:
    using Interfaces = EffectInterfaces<IQXAPOLFX>;

    // IAudioProcessingObject
    HRESULT STDMETHODCALLTYPE Initialize(UINT32 cbDataSize, BYTE* pbyData) override;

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

    // The stream's frames into the endpoint's channel count (the locked counts).
    void MixChannels(const float* source, float* destination, UINT32 frames) const;

  protected:
    // Instances exist only inside the module's COM identity.
    CQXAPOLFX();
    ~CQXAPOLFX() override;

  private:
    // One run of the block feed into the local stream.
    void Feed();

    // identity_ holds the record's endpoint store, replaced by the device's read/write store.
    UINT32 inputChannels_ = 0;
    UINT32 outputChannels_ = 0;
    // The local stream; written only under the stream lock, while the real-time thread does not
    // run, and every call on it goes through the slot's guard.
    EngineStream* stream_ = nullptr;
    UINT32 inputFramesPerSecond_ = 0;
    // slot_ is found once, by Initialize: an LFX that came before its GFX keeps no slot for good.
    CRITICAL_SECTION streamLock_{};
    // Set once an Initialize got past the record checks; a later one is refused.
    bool initializeRan_ = false;
};

// The class's creator for its class object.
HRESULT CreateQXAPOLFX(IUnknown* outer, REFIID riid, void** ppv);
