#include "qxapo/effect/system_effect.h"

QX_RT_CODE CSystemEffect::CSystemEffect(const APO_REG_PROPERTIES* properties,
                                        qx::trace::Channel channel)
    : CAPOBase(properties), channel_(channel) {
    InitializeCriticalSection(&blockLock_);
}

CSystemEffect::~CSystemEffect() {
    DeleteCriticalSection(&blockLock_);
    identity_.Clear();
}

HRESULT CSystemEffect::RefuseRepeatedInitialize(bool ran) const {
    if (!ran)
        return S_OK;
    if (qx::trace::on(channel_))
        qx::trace::print(channel_, "Initialize %s: already initialized; refused",
                         qx::trace::Text(identity_.endpointId).c_str());
    return APOERR_ALREADY_INITIALIZED;
}

void CSystemEffect::UnregisterNotifications() {
    if (notificationsRegistered_ && identity_.enumerator) {
        identity_.enumerator->UnregisterEndpointNotificationCallback(this);
        notificationsRegistered_ = false;
    }
}
