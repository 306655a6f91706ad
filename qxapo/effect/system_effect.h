// CSystemEffect: what the GFX and the LFX are besides their own operations. The APO base, the
// notification client that ignores all but property changes and the system-effect marker; the
// endpoint's identity, block lock, feed state and slot hold; the refusal of a second Initialize
// and the teardown both classes share.
#pragma once

#include "qxapo/com/com_object.h"
#include "qxapo/com/guarded.h"
#include "qxapo/framework/apo_base.h"
#include "qxapo/framework/default_notifications.h"
#include "qxapo/shared/block_feed.h"
#include "qxapo/shared/endpoint_identity.h"
#include "qxapo/shared/engine_slots.h"
#include "qxapo/shared/speaker_mode.h"

// The interfaces of an effect class whose own interface is Own, in the order QueryInterface
// searches them; IUnknown is answered by Own.
template <class Own>
using EffectInterfaces = qxapo::com::InterfaceList<Own, IAudioSystemEffects, IMMNotificationClient,
                                                   IAudioProcessingObjectRT, IAudioProcessingObject,
                                                   IAudioProcessingObjectConfiguration>;

class CSystemEffect : public CAPOBase,
                      public CDefaultNotificationClient,
                      public IAudioSystemEffects {
  protected:
    CSystemEffect(const APO_REG_PROPERTIES* properties, qx::trace::Channel channel);
    // Deletes the block lock and lets go of the identity's stores and enumerator, after the
    // class's own teardown.
    ~CSystemEffect() override;
    CSystemEffect(const CSystemEffect&) = delete;
    CSystemEffect& operator=(const CSystemEffect&) = delete;

    // Initialize's first step: APOERR_ALREADY_INITIALIZED (traced on the class's channel) once
    // an earlier one ran, else S_OK.
    HRESULT RefuseRepeatedInitialize(bool ran) const;
    // An object released while still registered would be called freed by the enumerator: the
    // first step of each class's destructor, before any of its own state goes.
    void UnregisterNotifications();

    // LockForProcess around the class's own set-up: the base's lock, then setUp(hr) with its
    // result. Should setUp throw (an allocation), undo() leaves the object unlocked as it was
    // found, so that the caller can lock it again, and the boundary answers with the code.
    template <class SetUp, class Undo>
    HRESULT LockAndSetUp(UINT32 inputs, APO_CONNECTION_DESCRIPTOR** inputConnections,
                         UINT32 outputs, APO_CONNECTION_DESCRIPTOR** outputConnections,
                         SetUp&& setUp, Undo&& undo) {
        return qxapo::com::Guarded([&]() -> HRESULT {
            const HRESULT hr =
                CAPOBase::LockForProcess(inputs, inputConnections, outputs, outputConnections);
            if (FAILED(hr))
                return hr;
            try {
                return setUp(hr);
            } catch (...) {
                undo();
                throw;
            }
        });
    }

    // Stores, enumerator, endpoint volume, endpoint GUID and EndpointId.
    qxapo::shared::EndpointIdentity identity_;
    // Cached ParamTime, block query table and cached block switches.
    qxapo::shared::FeedState feed_;
    qxapo::shared::SlotHold slot_;
    CRITICAL_SECTION blockLock_{};
    UINT32 speakerMode_ = qxapo::shared::kDefaultSpeakerMode;
    // The notification client is registered with the enumerator (from lock to unlock).
    bool notificationsRegistered_ = false;

  private:
    qx::trace::Channel channel_;
};
