// IMMDeviceCollection: the endpoints an enumeration found, as they were at that moment.
#include <new>

#include "../base/boundary.h"
#include "../com/com_object.h"
#include "endpoint_objects.h"
#include "qxplat/checks.h"

namespace qx::mmdevice {
namespace {

class DeviceCollection final : public qx::com::ComObject<IMMDeviceCollection> {
  public:
    explicit DeviceCollection(std::vector<GUID> guids) : guids_(std::move(guids)) {}

    HRESULT STDMETHODCALLTYPE GetCount(UINT* count) override {
        return qx::boundary::hresult([&]() -> HRESULT {
            if (count == nullptr)
                return E_POINTER;
            *count = static_cast<UINT>(guids_.size());
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE Item(UINT index, IMMDevice** device) override {
        return qx::boundary::hresult([&]() -> HRESULT {
            rt::note("IMMDeviceCollection::Item");
            if (device == nullptr)
                return E_POINTER;
            *device = nullptr;
            if (index >= guids_.size())
                return E_INVALIDARG;
            return create_device(guids_[index], device);
        });
    }

  private:
    std::vector<GUID> guids_;
};

} // namespace

HRESULT create_device_collection(std::vector<GUID> guids, IMMDeviceCollection** collection) {
    auto* c = new (std::nothrow) DeviceCollection(std::move(guids));
    if (c == nullptr)
        return E_OUTOFMEMORY;
    *collection = c;
    return S_OK;
}

} // namespace qx::mmdevice
