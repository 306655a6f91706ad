// OLE Automation strings and variants. A string is a 4-byte byte count followed by the text and
// a terminating zero; the pointer handed out points at the text.
#include <cstring>
#include <limits>

#include "qxplat/oleauto.h"

extern "C" {

// Allocates, measures and frees length-prefixed strings, and resets variants that may own one. The
// allocation starts 4 bytes before the text, so SysFreeString and SysStringLen step back from the
// pointer by that much. VariantClear uses the vt field to decide what has to be released.
BSTR WINAPI SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
    // The bound keeps 4 + (ui + 1) * 2 well inside 32 bits, so the size cannot wrap.
    if (ui > (std::numeric_limits<UINT>::max() - 8) / sizeof(OLECHAR) / 2)
        return nullptr;
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(4 + (ui + 1) * sizeof(OLECHAR)));
    if (!block)
        return nullptr;
    const DWORD bytes = ui * sizeof(OLECHAR);
    std::memcpy(block, &bytes, 4);
    auto* text = reinterpret_cast<OLECHAR*>(block + 4);
    if (strIn)
        std::memcpy(text, strIn, bytes);
    else
        std::memset(text, 0, bytes);
    text[ui] = 0;
    return text;
}

BSTR WINAPI SysAllocString(const OLECHAR* psz) {
    if (!psz)
        return nullptr;
    UINT n = 0;
    while (psz[n])
        ++n;
    return SysAllocStringLen(psz, n);
}

void WINAPI SysFreeString(BSTR bstrString) {
    if (bstrString)
        CoTaskMemFree(reinterpret_cast<BYTE*>(bstrString) - 4);
}

UINT WINAPI SysStringLen(BSTR pbstr) {
    if (!pbstr)
        return 0;
    DWORD bytes;
    std::memcpy(&bytes, reinterpret_cast<BYTE*>(pbstr) - 4, 4);
    // The prefix counts bytes: 6 means three characters, and embedded zeros are counted too.
    return bytes / sizeof(OLECHAR);
}

void WINAPI VariantInit(VARIANTARG* pvarg) {
    if (pvarg) {
        std::memset(pvarg, 0, sizeof(*pvarg));
        pvarg->vt = VT_EMPTY;
    }
}

HRESULT WINAPI VariantClear(VARIANTARG* pvarg) {
    if (!pvarg)
        return E_INVALIDARG;
    // With VT_BYREF the variant refers to a value owned elsewhere, so nothing is released and just
    // the record is zeroed.
    if (!(pvarg->vt & VT_BYREF)) {
        switch (pvarg->vt) {
        case VT_BSTR:
            SysFreeString(pvarg->bstrVal);
            break;
        case VT_UNKNOWN:
        case VT_DISPATCH:
            if (pvarg->punkVal)
                pvarg->punkVal->Release();
            break;
        default:
            break;
        }
    }
    std::memset(pvarg, 0, sizeof(*pvarg));
    pvarg->vt = VT_EMPTY;
    return S_OK;
}
}
