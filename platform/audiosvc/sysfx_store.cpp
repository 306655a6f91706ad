#include "sysfx_store.h"

#include <atomic>
#include <cstring>
#include <new>

#include "../base/boundary.h"
#include "../com/com_object.h"
#include "service_platform.h"

namespace qx::audio {
namespace {

class SystemEffectsStore final : public qx::com::ComObject<IPropertyStore> {
  public:
    void add(REFPROPERTYKEY key, std::u16string value) {
        entries_.push_back({key, std::move(value)});
    }

    HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) override {
        return qx::boundary::hresult([&]() -> HRESULT {
            qx::rt::note("IPropertyStore::GetCount");
            if (!count)
                return E_POINTER;
            *count = static_cast<DWORD>(entries_.size());
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE GetAt(DWORD i, PROPERTYKEY* key) override {
        return qx::boundary::hresult([&]() -> HRESULT {
            qx::rt::note("IPropertyStore::GetAt");
            if (!key)
                return E_POINTER;
            if (i >= entries_.size())
                return E_INVALIDARG;
            *key = entries_[i].key;
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* pv) override {
        return qx::boundary::hresult([&]() -> HRESULT {
            qx::rt::note("IPropertyStore::GetValue");
            if (!pv)
                return E_POINTER;
            PropVariantInit(pv);
            for (const auto& e : entries_) {
                if (!(e.key == key))
                    continue;
                std::size_t bytes = (e.value.size() + 1) * sizeof(WCHAR);
                auto* s = static_cast<WCHAR*>(CoTaskMemAlloc(bytes));
                if (!s)
                    return E_OUTOFMEMORY;
                std::memcpy(s, e.value.c_str(), bytes);
                pv->vt = VT_LPWSTR;
                pv->pwszVal = s;
                return S_OK;
            }
            return S_OK; // a missing key reads as VT_EMPTY
        });
    }
    HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY, REFPROPVARIANT) override {
        return qx::boundary::hresult([&]() -> HRESULT {
            qx::rt::note("IPropertyStore::SetValue");
            return STG_E_ACCESSDENIED;
        });
    }
    HRESULT STDMETHODCALLTYPE Commit() override {
        return qx::boundary::hresult([&]() -> HRESULT {
            qx::rt::note("IPropertyStore::Commit");
            return STG_E_ACCESSDENIED;
        });
    }

  private:
    ~SystemEffectsStore() override = default;
    struct Entry {
        PROPERTYKEY key;
        std::u16string value;
    };
    std::vector<Entry> entries_;
};

std::u16string guid_string(REFGUID g) {
    WCHAR buf[40] = {};
    StringFromGUID2(g, buf, 40);
    return utf16(buf);
}

} // namespace

IPropertyStore* new_system_effects_store(std::u16string_view endpoint_guid, REFCLSID gfx,
                                         REFCLSID lfx) {
    auto* store = new SystemEffectsStore;
    store->add(PKEY_AudioEndpoint_GUID, std::u16string(endpoint_guid));
    if (gfx != GUID_NULL)
        store->add(PKEY_FX_PostMixEffectClsid, guid_string(gfx));
    if (lfx != GUID_NULL)
        store->add(PKEY_FX_PreMixEffectClsid, guid_string(lfx));
    return store;
}

} // namespace qx::audio
