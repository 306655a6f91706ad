/*
 * Reads and writes properties and the master volume of a Windows audio endpoint named by its GUID.
 * Each public function opens the device afresh through the device enumerator, then its property
 * store or volume interface, and com_ptr releases them on return, so no state is kept between
 * calls. COM must already be initialised on the calling thread. A failed HRESULT becomes an Error
 * that carries the endpoint's id and the step that failed.
 */
#include "qxtools/endpoint_access.h"

#include "qxtools/tool_error.h"

namespace qxtool {

namespace {

void check(HRESULT hr, REFGUID endpoint, const std::string& what) {
    // FAILED is true only for error codes, so success codes such as S_FALSE pass.
    if (FAILED(hr))
        throw Error("endpoint " + to_utf8(endpoint_id(endpoint)), what + ": " + hresult_reason(hr));
}

void open_device(REFGUID endpoint, qx::com_ptr<IMMDevice>* device) {
    qx::com_ptr<IMMDeviceEnumerator> e;
    check(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                           reinterpret_cast<void**>(e.put())),
          endpoint, "no device enumerator");
    WText id = endpoint_id(endpoint);
    check(e->GetDevice(id.c_str(), device->put()), endpoint, "can't open the device");
}

void open_store(REFGUID endpoint, DWORD mode, qx::com_ptr<IPropertyStore>* store) {
    qx::com_ptr<IMMDevice> device;
    open_device(endpoint, &device);
    check(device->OpenPropertyStore(mode, store->put()), endpoint, "can't open its properties");
}

void open_volume(REFGUID endpoint, qx::com_ptr<IAudioEndpointVolume>* volume) {
    qx::com_ptr<IMMDevice> device;
    open_device(endpoint, &device);
    check(device->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr,
                           reinterpret_cast<void**>(volume->put())),
          endpoint, "no endpoint volume");
}

} // namespace

// Returns nullopt when the value is empty or of a type other than VT_UI4 and VT_BOOL. VARIANT_TRUE
// is -1, so a true boolean is brought to 1.
std::optional<DWORD> read_property_dword(REFGUID endpoint, REFPROPERTYKEY key) {
    qx::com_ptr<IPropertyStore> store;
    open_store(endpoint, STGM_READ, &store);
    PROPVARIANT v;
    PropVariantInit(&v);
    check(store->GetValue(key, &v), endpoint, "can't read a property");
    std::optional<DWORD> r;
    if (v.vt == VT_UI4)
        r = v.ulVal;
    else if (v.vt == VT_BOOL)
        r = v.boolVal ? 1 : 0;
    // Frees what a value of another type, such as a string, may own.
    PropVariantClear(&v);
    return r;
}

void write_property_dword(REFGUID endpoint, REFPROPERTYKEY key, DWORD value) {
    qx::com_ptr<IPropertyStore> store;
    open_store(endpoint, STGM_READWRITE, &store);
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_UI4;
    // A VT_UI4 value owns no memory, so it needs no PropVariantClear.
    v.ulVal = value;
    check(store->SetValue(key, v), endpoint, "can't write a property");
}

void clear_property(REFGUID endpoint, REFPROPERTYKEY key) {
    qx::com_ptr<IPropertyStore> store;
    open_store(endpoint, STGM_READWRITE, &store);
    PROPVARIANT v;
    // Leaves the type VT_EMPTY, and storing an empty value is what clears the property.
    PropVariantInit(&v);
    check(store->SetValue(key, v), endpoint, "can't clear a property");
}

float master_volume(REFGUID endpoint) {
    qx::com_ptr<IAudioEndpointVolume> volume;
    open_volume(endpoint, &volume);
    float level = 0;
    check(volume->GetMasterVolumeLevelScalar(&level), endpoint, "can't read the volume");
    return level;
}

void set_master_volume(REFGUID endpoint, float scalar) {
    qx::com_ptr<IAudioEndpointVolume> volume;
    open_volume(endpoint, &volume);
    // The scalar runs from 0.0 to 1.0; the null is the optional event context.
    check(volume->SetMasterVolumeLevelScalar(scalar, nullptr), endpoint, "can't set the volume");
}

} // namespace qxtool
