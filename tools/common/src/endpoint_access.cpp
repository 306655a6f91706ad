#include "qxtools/endpoint_access.h"

#include "qxtools/tool_error.h"

namespace qxtool {

namespace {

template <class T> class Ref {
  public:
    Ref() = default;
    ~Ref() {
        if (p_)
            p_->Release();
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    T** put() { return &p_; }
    T* operator->() const { return p_; }
    T* get() const { return p_; }

  private:
    T* p_ = nullptr;
};

void check(HRESULT hr, REFGUID endpoint, const std::string& what) {
    if (FAILED(hr))
        throw Error("endpoint " + to_utf8(endpoint_id(endpoint)), what + ": " + hresult_reason(hr));
}

void open_device(REFGUID endpoint, Ref<IMMDevice>* device) {
    Ref<IMMDeviceEnumerator> e;
    check(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                           reinterpret_cast<void**>(e.put())),
          endpoint, "no device enumerator");
    WText id = endpoint_id(endpoint);
    check(e->GetDevice(id.c_str(), device->put()), endpoint, "can't open the device");
}

void open_store(REFGUID endpoint, DWORD mode, Ref<IPropertyStore>* store) {
    Ref<IMMDevice> device;
    open_device(endpoint, &device);
    check(device->OpenPropertyStore(mode, store->put()), endpoint, "can't open its properties");
}

void open_volume(REFGUID endpoint, Ref<IAudioEndpointVolume>* volume) {
    Ref<IMMDevice> device;
    open_device(endpoint, &device);
    check(device->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr,
                           reinterpret_cast<void**>(volume->put())),
          endpoint, "no endpoint volume");
}

} // namespace

std::optional<DWORD> read_property_dword(REFGUID endpoint, REFPROPERTYKEY key) {
    Ref<IPropertyStore> store;
    open_store(endpoint, STGM_READ, &store);
    PROPVARIANT v;
    PropVariantInit(&v);
    check(store->GetValue(key, &v), endpoint, "can't read a property");
    std::optional<DWORD> r;
    if (v.vt == VT_UI4)
        r = v.ulVal;
    else if (v.vt == VT_BOOL)
        r = v.boolVal ? 1 : 0;
    PropVariantClear(&v);
    return r;
}

void write_property_dword(REFGUID endpoint, REFPROPERTYKEY key, DWORD value) {
    Ref<IPropertyStore> store;
    open_store(endpoint, STGM_READWRITE, &store);
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_UI4;
    v.ulVal = value;
    check(store->SetValue(key, v), endpoint, "can't write a property");
}

void clear_property(REFGUID endpoint, REFPROPERTYKEY key) {
    Ref<IPropertyStore> store;
    open_store(endpoint, STGM_READWRITE, &store);
    PROPVARIANT v;
    PropVariantInit(&v);
    check(store->SetValue(key, v), endpoint, "can't clear a property");
}

float master_volume(REFGUID endpoint) {
    Ref<IAudioEndpointVolume> volume;
    open_volume(endpoint, &volume);
    float level = 0;
    check(volume->GetMasterVolumeLevelScalar(&level), endpoint, "can't read the volume");
    return level;
}

void set_master_volume(REFGUID endpoint, float scalar) {
    Ref<IAudioEndpointVolume> volume;
    open_volume(endpoint, &volume);
    check(volume->SetMasterVolumeLevelScalar(scalar, nullptr), endpoint, "can't set the volume");
}

} // namespace qxtool
