// Every type library call that runs out of memory, at whichever allocation, reports
// E_OUTOFMEMORY (or its usual answer); nothing thrown reaches the caller.
#include <functional>

#include <gtest/gtest.h>

#include "qxapo/com/contract.h"
#include "qxplat/checks.h"
#include "qxplat/loader.h"
#include "qxplat/oleauto.h"
#include "qxplat/strings.h"

namespace {

// Sets the caller's pointer to null as well, and accepts one that a failed call left null.
template <class T> void release(T*& p) {
    if (p)
        p->Release();
    p = nullptr;
}

// Each case first runs undisturbed to learn its usual answer, then again and again under
// fail_each_allocation, whose callback judges every result. The lambdas therefore have to give
// back whatever they received, on failure too, and must be repeatable.
TEST(TypeLibOutOfMemory, EachCallAtEachAllocation) {
    const std::u16string path = qx::from_utf8(QX_MODULE_PATH);
    // Kept loaded, so that the runs below do not start the module again: its start-up is the
    // module's own, and may end the process when out of memory.
    HMODULE module = LoadLibraryW(path.c_str());
    ASSERT_NE(module, nullptr);
    ITypeLib* lib = nullptr;
    ASSERT_EQ(LoadTypeLibEx(path.c_str(), REGKIND_NONE, &lib), S_OK);
    ITypeInfo* coclass = nullptr; // QXAPOGFX: implemented interfaces
    ITypeInfo* iface = nullptr;   // IAudioProcessingObject: functions
    ITypeInfo* record = nullptr;  // APO_REG_PROPERTIES: fields
    // Types are picked by their position in the library, so reordering it would hand the cases
    // below types of the wrong kind.
    ASSERT_EQ(lib->GetTypeInfo(0, &coclass), S_OK);
    ASSERT_EQ(lib->GetTypeInfo(1, &iface), S_OK);
    ASSERT_EQ(lib->GetTypeInfo(2, &record), S_OK);
    HREFTYPE ref = 0;
    // Resolved up front, so that the GetRefTypeInfo case exercises that call alone.
    ASSERT_EQ(coclass->GetRefTypeOfImplType(0, &ref), S_OK);
    // A writable array, because LPOLESTR points to non-const characters and a literal could not be
    // passed directly.
    WCHAR name[] = u"IsOutputFormatSupported";
    LPOLESTR names[] = {name};
    MEMBERID memid = 0;
    TYPEKIND kind{};
    BOOL found = FALSE;

    // The loader reads a module it could not load for lack of memory as one it cannot load.
    const HRESULT kNone = S_OK;
    // The field also holds one further error that a case may report; S_OK there means that it has
    // none.
    const struct {
        const char* call;
        std::function<HRESULT()> run;
        HRESULT also = kNone;
    } cases[] = {
        {"LoadTypeLibEx",
         [&] {
             // Declared inside the lambda so that every run starts from null, and release has
             // nothing to do when the load fails.
             ITypeLib* l = nullptr;
             HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &l);
             release(l);
             return hr;
         },
         TYPE_E_CANTLOADLIBRARY},
        {"ITypeLib::GetTypeInfo",
         [&] {
             ITypeInfo* t = nullptr;
             HRESULT hr = lib->GetTypeInfo(1, &t);
             release(t);
             return hr;
         }},
        {"ITypeLib::GetTypeInfoOfGuid",
         [&] {
             ITypeInfo* t = nullptr;
             HRESULT hr = lib->GetTypeInfoOfGuid(CLSID_QXAPOGFX, &t);
             release(t);
             return hr;
         }},
        {"ITypeLib::GetTypeInfoType", [&] { return lib->GetTypeInfoType(1, &kind); }},
        {"ITypeLib::GetLibAttr",
         [&] {
             TLIBATTR* attr = nullptr;
             HRESULT hr = lib->GetLibAttr(&attr);
             // The attributes belong to the library that handed them out and go back to it, but
             // only if the call got as far as making them.
             if (attr)
                 lib->ReleaseTLibAttr(attr);
             return hr;
         }},
        {"ITypeLib::GetDocumentation",
         [&] {
             BSTR n = nullptr, doc = nullptr;
             // Index -1 asks about the library itself. SysFreeString accepts null, so failing runs
             // need no test.
             HRESULT hr = lib->GetDocumentation(-1, &n, &doc, nullptr, nullptr);
             SysFreeString(n);
             SysFreeString(doc);
             return hr;
         }},
        {"ITypeLib::IsName", [&] { return lib->IsName(name, 0, &found); }},
        {"ITypeInfo::GetTypeAttr",
         [&] {
             TYPEATTR* attr = nullptr;
             HRESULT hr = iface->GetTypeAttr(&attr);
             if (attr)
                 iface->ReleaseTypeAttr(attr);
             return hr;
         }},
        {"ITypeInfo::GetFuncDesc",
         [&] {
             FUNCDESC* desc = nullptr;
             HRESULT hr = iface->GetFuncDesc(0, &desc);
             if (desc)
                 iface->ReleaseFuncDesc(desc);
             return hr;
         }},
        {"ITypeInfo::GetVarDesc",
         [&] {
             VARDESC* desc = nullptr;
             HRESULT hr = record->GetVarDesc(0, &desc);
             if (desc)
                 record->ReleaseVarDesc(desc);
             return hr;
         }},
        {"ITypeInfo::GetNames",
         [&] {
             FUNCDESC* desc = nullptr;
             HRESULT hr = iface->GetFuncDesc(0, &desc);
             // GetNames needs a member id from a description. If memory runs out while getting
             // one, that error is the answer of this case, and there is nothing to free yet.
             if (FAILED(hr))
                 return hr;
             BSTR got[4] = {};
             UINT count = 0;
             hr = iface->GetNames(desc->memid, got, 4, &count);
             // Frees as many names as the call reported; count starts at 0 for a call that fails
             // before setting it.
             for (UINT i = 0; i < count; ++i)
                 SysFreeString(got[i]);
             iface->ReleaseFuncDesc(desc);
             return hr;
         }},
        {"ITypeInfo::GetIDsOfNames", [&] { return iface->GetIDsOfNames(names, 1, &memid); }},
        {"ITypeInfo::GetDocumentation",
         [&] {
             BSTR n = nullptr;
             // MEMBERID_NIL asks for the name of the type itself, not of a member.
             HRESULT hr = iface->GetDocumentation(MEMBERID_NIL, &n, nullptr, nullptr, nullptr);
             SysFreeString(n);
             return hr;
         }},
        {"ITypeInfo::GetRefTypeInfo",
         [&] {
             ITypeInfo* t = nullptr;
             HRESULT hr = coclass->GetRefTypeInfo(ref, &t);
             release(t);
             return hr;
         }},
        {"ITypeInfo::GetContainingTypeLib",
         [&] {
             ITypeLib* l = nullptr;
             UINT index = 0;
             HRESULT hr = iface->GetContainingTypeLib(&l, &index);
             release(l);
             return hr;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        const HRESULT natural = c.run();
        HRESULT last = natural;
        qx::faults::fail_each_allocation(c.run, [&](HRESULT hr, unsigned n) {
            // With a usual answer of S_OK, TYPE_E_CANTLOADLIBRARY passes for LoadTypeLibEx but
            // fails every other case. The test against kNone keeps an unexpected S_OK from being
            // excused in a case that has no further error.
            if (hr != natural && hr != E_OUTOFMEMORY && (c.also == kNone || hr != c.also))
                ADD_FAILURE() << "allocation " << n << " failed: 0x" << std::hex << hr;
            last = hr;
        });
        // The last result has to be the usual one again. As the cases share lib and its type
        // infos, this also shows that the earlier failures did not spoil them.
        EXPECT_EQ(last, natural) << "the run without a failure";
    }
    release(coclass);
    release(iface);
    release(record);
    release(lib);
    // Freed last, since the module was held only to cover the calls above.
    FreeLibrary(module);
}

} // namespace
