#include "qxapo/shared/endpoint_identity.h"

namespace qxapo::shared {
namespace {

// Storing a counted reference takes one on the new interface and gives up the old.
template <class I> void Keep(I*& field, I* value) {
    if (value)
        value->AddRef();
    if (field)
        field->Release();
    field = value;
}

// Takes over a reference the caller already owns.
template <class I> void Adopt(I*& field, I* value) {
    if (field)
        field->Release();
    field = value;
}

constexpr WCHAR kEndpointIdPrefix[] = QXW("{0.0.0.00000000}.");

} // namespace

HRESULT CheckInitRecord(UINT32 cbDataSize, const BYTE* pbyData) {
    if (!pbyData)
        return E_INVALIDARG;
    if (cbDataSize == 0)
        return E_POINTER;
    if (cbDataSize != sizeof(APOInitSystemEffects))
        return E_INVALIDARG;
    return S_OK;
}

HRESULT ReadEndpointGuid(IPropertyStore* store, WCHAR (&guid)[kEndpointGuidChars]) {
    guid[0] = 0;
    if (!store)
        return E_POINTER;
    PROPVARIANT value;
    PropVariantInit(&value);
    HRESULT hr = store->GetValue(PKEY_AudioEndpoint_GUID, &value);
    if (SUCCEEDED(hr) && value.vt == VT_LPWSTR && value.pwszVal) {
        UINT32 length = 0;
        while (length < kEndpointGuidChars && value.pwszVal[length] != 0)
            ++length;
        // A longer value would not fit the table's entry; it names no endpoint we can serve.
        if (length < kEndpointGuidChars) {
            for (UINT32 i = 0; i <= length; ++i)
                guid[i] = value.pwszVal[i];
        }
    }
    PropVariantClear(&value);
    return hr;
}

void FormatEndpointId(const WCHAR* guid, WCHAR (&endpointId)[kEndpointIdChars]) {
    UINT32 n = 0;
    for (const WCHAR* p = kEndpointIdPrefix; *p; ++p)
        endpointId[n++] = *p;
    // The GUID string fits (at most 39 units), so the id never needs cutting; bound it anyway.
    for (const WCHAR* p = guid; p && *p && n + 1 < kEndpointIdChars; ++p)
        endpointId[n++] = *p;
    endpointId[n] = 0;
}

void EndpointIdentity::Clear() {
    Adopt(endpointVolume, static_cast<IAudioEndpointVolume*>(nullptr));
    Adopt(enumerator, static_cast<IMMDeviceEnumerator*>(nullptr));
    Adopt(store, static_cast<IPropertyStore*>(nullptr));
    Adopt(systemEffectsStore, static_cast<IPropertyStore*>(nullptr));
}

IdentityResult DeriveEndpointIdentity(EffectRole role, UINT32 cbDataSize, BYTE* pbyData,
                                      EndpointIdentity& identity) {
    IdentityResult result;
    result.hr = CheckInitRecord(cbDataSize, pbyData);
    if (FAILED(result.hr))
        return result;
    const auto* record = reinterpret_cast<const APOInitSystemEffects*>(pbyData);
    const bool global = role == EffectRole::Global;

    Keep(identity.systemEffectsStore, record->pAPOSystemEffectsProperties);
    if (!global)
        Keep(identity.store, record->pAPOEndpointProperties);

    // The GFX reads the GUID before it creates the enumerator, the LFX after. A store that ran
    // out of memory is no endpoint without a GUID: that ends Initialize as it is.
    if (global &&
        ReadEndpointGuid(identity.systemEffectsStore, identity.endpointGuid) == E_OUTOFMEMORY) {
        result.hr = E_OUTOFMEMORY;
        return result;
    }

    IMMDeviceEnumerator* enumerator = nullptr;
    result.hr =
        CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                         QX_IIDOF(IMMDeviceEnumerator), reinterpret_cast<void**>(&enumerator));
    if (FAILED(result.hr))
        return result;
    Adopt(identity.enumerator, enumerator);

    if (!global &&
        ReadEndpointGuid(identity.systemEffectsStore, identity.endpointGuid) == E_OUTOFMEMORY) {
        result.hr = E_OUTOFMEMORY;
        return result;
    }

    FormatEndpointId(identity.endpointGuid, identity.endpointId);

    IMMDevice* device = nullptr;
    result.deviceReached = true;
    result.device = identity.enumerator->GetDevice(identity.endpointId, &device);
    if (FAILED(result.device)) {
        if (device)
            device->Release();
        // The GFX cannot work without its device; the LFX keeps the record's store.
        if (global)
            result.hr = result.device;
        return result;
    }

    IPropertyStore* deviceStore = nullptr;
    if (device)
        device->OpenPropertyStore(STGM_READWRITE, &deviceStore);
    result.deviceStore = deviceStore != nullptr;
    Keep(identity.store, deviceStore);

    if (global && device) {
        IAudioEndpointVolume* volume = nullptr;
        result.volume = device->Activate(QX_IIDOF(IAudioEndpointVolume), CLSCTX_ALL, nullptr,
                                         reinterpret_cast<void**>(&volume));
        if (FAILED(result.volume) && volume) {
            volume->Release();
            volume = nullptr;
        }
        Adopt(identity.endpointVolume, volume);
    }

    if (deviceStore)
        deviceStore->Release();
    if (device)
        device->Release();
    return result;
}

} // namespace qxapo::shared
