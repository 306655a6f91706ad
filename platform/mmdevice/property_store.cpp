// IPropertyStore of an endpoint: its Properties key, value by value.
#include <new>

#include "../base/boundary.h"
#include "../com/com_object.h"
#include "endpoint_keys.h"
#include "endpoint_objects.h"
#include "notifier.h"
#include "property_codec.h"
#include "qxplat/checks.h"
#include "qxplat/devices.h"

namespace qx::mmdevice {
namespace {

HRESULT fault_result(const faults::Outcome& o, HRESULT natural) {
    return o.code != 0 ? static_cast<HRESULT>(o.code) : natural;
}

HRESULT from_status(LSTATUS rc) {
    return rc == ERROR_FILE_NOT_FOUND ? kEndpointGone : HRESULT_FROM_WIN32(rc);
}

class PropertyStore final : public qx::com::ComObject<IPropertyStore> {
  public:
    PropertyStore(REFGUID guid, bool writable)
        : guid_(guid), id_(devices::endpoint_id(guid)), writable_(writable) {}

    HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) override {
        return qx::boundary::hresult([&]() -> HRESULT {
            rt::note("IPropertyStore::GetCount");
            if (count == nullptr)
                return E_POINTER;
            *count = 0;
            std::vector<PROPERTYKEY> keys;
            if (HRESULT hr = list(keys); FAILED(hr))
                return hr;
            *count = static_cast<DWORD>(keys.size());
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE GetAt(DWORD index, PROPERTYKEY* key) override {
        return qx::boundary::hresult([&]() -> HRESULT {
            rt::note("IPropertyStore::GetAt");
            if (key == nullptr)
                return E_POINTER;
            *key = PROPERTYKEY{};
            std::vector<PROPERTYKEY> keys;
            if (HRESULT hr = list(keys); FAILED(hr))
                return hr;
            if (index >= keys.size())
                return E_INVALIDARG;
            *key = keys[index];
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override {
        return qx::boundary::hresult([&]() -> HRESULT {
            rt::note("IPropertyStore::GetValue");
            if (value == nullptr)
                return E_POINTER;
            PropVariantInit(value);
            std::u16string name = value_name(key);
            if (auto f = faults::check("GetValue", {id_, name}))
                return fault_result(f, E_FAIL);
            RegKey properties;
            if (HRESULT hr = open_properties(properties); hr != S_OK)
                return SUCCEEDED(hr) ? S_OK : hr;
            RawValue raw;
            LSTATUS rc = read_value(properties.get(), name.c_str(), raw);
            if (rc == ERROR_FILE_NOT_FOUND)
                return S_OK; // a missing key reads as VT_EMPTY
            if (rc != ERROR_SUCCESS)
                return HRESULT_FROM_WIN32(rc);
            return decode_property(raw, value);
        });
    }

    HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY key, REFPROPVARIANT value) override {
        return qx::boundary::hresult([&]() -> HRESULT {
            rt::note("IPropertyStore::SetValue");
            if (!writable_ || key == PKEY_AudioEndpoint_GUID)
                return STG_E_ACCESSDENIED;
            std::u16string name = value_name(key);
            if (auto f = faults::check("SetValue", {id_, name}))
                return fault_result(f, E_FAIL);
            RawValue raw;
            if (value.vt != VT_EMPTY)
                if (HRESULT hr = encode_property(value, &raw); FAILED(hr))
                    return hr;
            auto& notifier = Notifier::instance();
            std::lock_guard order(notifier.write_order());
            RegKey properties;
            LSTATUS rc =
                open_endpoint_subkey(guid_, kPropertiesKey, KEY_SET_VALUE, true, properties);
            if (rc != ERROR_SUCCESS)
                return from_status(rc);
            if (value.vt == VT_EMPTY) {
                // VT_EMPTY removes the property; removing an absent one succeeds.
                rc = RegDeleteValueW(properties.get(), name.c_str());
                if (rc == ERROR_FILE_NOT_FOUND)
                    rc = ERROR_SUCCESS;
            } else {
                rc = write_value(properties.get(), name.c_str(), raw);
            }
            if (rc != ERROR_SUCCESS)
                return HRESULT_FROM_WIN32(rc);
            notifier.property_changed(id_, key);
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE Commit() override {
        return qx::boundary::hresult([&]() -> HRESULT {
            rt::note("IPropertyStore::Commit");
            // Every SetValue is already persisted.
            return writable_ ? S_OK : STG_E_ACCESSDENIED;
        });
    }

  private:
    // The endpoint's Properties key, for reading: S_FALSE when an endpoint has none (it has no
    // properties); a removed endpoint is an error.
    HRESULT open_properties(RegKey& properties) {
        LSTATUS rc =
            open_endpoint_subkey(guid_, kPropertiesKey, KEY_QUERY_VALUE, false, properties);
        if (rc == ERROR_FILE_NOT_FOUND)
            return endpoint_exists(guid_) ? S_FALSE : kEndpointGone;
        return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(rc);
    }

    HRESULT list(std::vector<PROPERTYKEY>& keys) {
        RegKey properties;
        if (HRESULT hr = open_properties(properties); hr != S_OK)
            return SUCCEEDED(hr) ? S_OK : hr;
        for (const auto& n : value_names(properties.get())) {
            PROPERTYKEY k{};
            if (parse_value_name(n, &k)) // other values are not properties
                keys.push_back(k);
        }
        return S_OK;
    }

    GUID guid_;
    std::u16string id_;
    bool writable_;
};

} // namespace

HRESULT create_property_store(REFGUID guid, bool writable, IPropertyStore** store) {
    auto* s = new (std::nothrow) PropertyStore(guid, writable);
    if (s == nullptr)
        return E_OUTOFMEMORY;
    *store = s;
    return S_OK;
}

} // namespace qx::mmdevice
