// On Linux an endpoint is what the platform's device model holds.
#include "qxplat/devices.h"
#include "service_platform.h"

namespace qx::audio {

HRESULT read_endpoint_model(REFGUID guid, EndpointModel* model) {
    devices::Endpoint e;
    if (HRESULT hr = devices::get(guid, &e); FAILED(hr))
        return hr;
    model->state = e.state;
    model->gfx = e.gfx;
    model->lfx = e.lfx;
    return S_OK;
}

} // namespace qx::audio
