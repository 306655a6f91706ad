#include "qxapo/shared/signal_keys.h"

namespace qxapo::shared {

HRESULT WriteUInt32(IPropertyStore* store, const PROPERTYKEY& key, UINT32 value) {
    if (!store)
        return E_POINTER;
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_UI4;
    v.ulVal = value;
    return store->SetValue(key, v);
}

} // namespace qxapo::shared
