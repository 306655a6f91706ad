// Arbitrary bytes as a compiled type library: the platform's reader must refuse or read them
// without a read outside the input, and whatever it accepts must be walkable through ITypeLib and
// ITypeInfo. The input is copied into a block of exactly its size, so any overread is caught.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "../platform/oleaut/typelib_data.h"
#include "../platform/oleaut/typelib_objects.h"

namespace {

void Walk(ITypeInfo* info, const qx::oleaut::LibraryData& data) {
    TYPEATTR* attr = nullptr;
    if (FAILED(info->GetTypeAttr(&attr)))
        return;
    for (UINT i = 0; i < attr->cFuncs; ++i) {
        FUNCDESC* f = nullptr;
        if (SUCCEEDED(info->GetFuncDesc(i, &f))) {
            BSTR names[8] = {};
            UINT n = 0;
            info->GetNames(f->memid, names, 8, &n);
            for (UINT k = 0; k < n; ++k)
                SysFreeString(names[k]);
            BSTR doc = nullptr;
            info->GetDocumentation(f->memid, nullptr, &doc, nullptr, nullptr);
            SysFreeString(doc);
            info->ReleaseFuncDesc(f);
        }
    }
    for (UINT i = 0; i < attr->cVars; ++i) {
        VARDESC* v = nullptr;
        if (SUCCEEDED(info->GetVarDesc(i, &v)))
            info->ReleaseVarDesc(v);
    }
    for (UINT i = 0; i < attr->cImplTypes; ++i) {
        HREFTYPE ref = 0;
        INT flags = 0;
        info->GetImplTypeFlags(i, &flags);
        // Only references within the library: another library would be looked up outside.
        if (SUCCEEDED(info->GetRefTypeOfImplType(i, &ref)) && data.local_refs.count(ref)) {
            ITypeInfo* other = nullptr;
            if (SUCCEEDED(info->GetRefTypeInfo(ref, &other)))
                other->Release();
        }
    }
    info->ReleaseTypeAttr(attr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    std::unique_ptr<BYTE[]> exact(new BYTE[size ? size : 1]);
    if (size)
        std::memcpy(exact.get(), bytes, size);
    auto data = std::make_shared<qx::oleaut::LibraryData>();
    if (FAILED(qx::oleaut::parse_type_lib(exact.get(), size, *data)))
        return 0;
    ITypeLib* lib = nullptr;
    if (FAILED(qx::oleaut::create_type_lib(data, &lib)))
        return 0;
    BSTR name = nullptr;
    lib->GetDocumentation(-1, &name, nullptr, nullptr, nullptr);
    SysFreeString(name);
    for (UINT i = 0; i < lib->GetTypeInfoCount(); ++i) {
        ITypeInfo* info = nullptr;
        if (SUCCEEDED(lib->GetTypeInfo(i, &info))) {
            Walk(info, *data);
            info->Release();
        }
    }
    lib->Release();
    return 0;
}
