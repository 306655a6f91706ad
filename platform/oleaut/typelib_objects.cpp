// ITypeLib and ITypeInfo over a library that was read. What the callers receive (attribute
// records, descriptions, strings) is theirs until they hand it back with the matching Release
// call or free it (BSTRs).
#include "typelib_objects.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <new>
#include <unordered_map>

#include "../base/boundary.h"
#include "qxplat/strings.h"

namespace qx::oleaut {
namespace {

// Answers ITypeLib and ITypeInfo calls from a parsed LibraryData that is shared and read-only.
// create_type_lib wraps the data in a TypeLib, whose GetTypeInfo makes a TypeInfo for one index;
// that object holds a reference on its library and shares the data. Descriptions are assembled on
// request: build_type turns node numbers into linked TYPEDESCs inside a Storage, and keep parks
// the record and its Storage in the TypeInfo until the matching Release call reaches drop. A
// TypeInfo must therefore outlive the descriptions taken from it.
BSTR bstr_or_null(const std::u16string& s) {
    return SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
}

// Hands out optional strings: a null out-pointer is skipped, an empty text gives null.
HRESULT give(BSTR* out, const std::u16string& s, bool empty_is_null = true) {
    if (!out)
        return S_OK;
    *out = nullptr;
    // With empty_is_null false, an empty text goes on to yield a zero-length BSTR, which the
    // callers ask for with names. A null result below then means that the allocation failed.
    if (s.empty() && empty_is_null)
        return S_OK;
    *out = bstr_or_null(s);
    return *out ? S_OK : E_OUTOFMEMORY;
}

// The name, documentation string and help file of GetDocumentation, each out-pointer optional:
// all of them or none, so that a failure leaves the caller nothing to free.
HRESULT give_documentation(BSTR* name, const std::u16string& name_text, BSTR* doc,
                           const std::u16string& doc_text, BSTR* help_file,
                           const std::u16string& help_file_text) {
    BSTR* outs[] = {name, doc, help_file};
    for (BSTR* out : outs)
        if (out)
            *out = nullptr;
    HRESULT hr = give(name, name_text, false);
    if (SUCCEEDED(hr))
        hr = give(doc, doc_text);
    if (SUCCEEDED(hr))
        hr = give(help_file, help_file_text);
    if (FAILED(hr)) {
        for (BSTR* out : outs) {
            if (out) {
                SysFreeString(*out);
                *out = nullptr;
            }
        }
    }
    return hr;
}

// What one description handed to a caller owns besides itself: nested type descriptions and
// array descriptions.
struct Storage {
    // A deque, because build_type keeps a reference to one element while its recursion appends
    // more, and a vector would move the elements when it grows.
    std::deque<TYPEDESC> types;
    std::deque<std::unique_ptr<BYTE[]>> arrays;
    std::vector<ELEMDESC> params;
    VARIANT value{};
    // Frees a constant's string when the description is dropped or when building it fails half
    // way. The variant starts zeroed, which is VT_EMPTY, so a Storage without a constant has
    // nothing to release.
    ~Storage() { VariantClear(&value); }
};

// A description being built and the storage it points into.
template <class Desc> struct Described {
    std::unique_ptr<Desc> desc;
    std::unique_ptr<Storage> storage;
};

// What GetTypeAttr, GetFuncDesc and GetVarDesc do first: the result pointer checked and
// cleared, the index checked against count, then a zeroed description and its storage made.
template <class Desc>
HRESULT begin_desc(Desc** result, std::size_t index, std::size_t count, Described<Desc>& d) {
    if (!result)
        return E_INVALIDARG;
    *result = nullptr;
    if (index >= count)
        return TYPE_E_ELEMENTNOTFOUND;
    d.desc.reset(new (std::nothrow) Desc{});
    d.storage.reset(new (std::nothrow) Storage);
    return d.desc && d.storage ? S_OK : E_OUTOFMEMORY;
}

// Fills out from one node and recurses into its element type, placing the nested pieces in s. A
// pointer to a pointer to VT_I4 leaves VT_PTR in out and two entries in s.types, VT_PTR and then
// VT_I4. After a failure out may be half filled, so callers drop it together with s.
HRESULT build_type(const LibraryData& lib, int node, TYPEDESC& out, Storage& s) {
    // Also catches the -1 that marks a type left unset.
    if (node < 0 || static_cast<std::size_t>(node) >= lib.nodes.size())
        return E_UNEXPECTED;
    const TypeNode& n = lib.nodes[static_cast<std::size_t>(node)];
    out = TYPEDESC{};
    out.vt = n.vt;
    switch (n.vt & 0xFFF) {
    case VT_PTR:
    case VT_SAFEARRAY: {
        s.types.emplace_back();
        TYPEDESC& inner = s.types.back();
        HRESULT hr = build_type(lib, n.inner, inner, s);
        if (FAILED(hr))
            return hr;
        out.lptdesc = &inner;
        break;
    }
    case VT_CARRAY: {
        // ARRAYDESC is declared with one bound at its end, so the size is worked out from where
        // the bounds begin: three dimensions add 3 * 8 = 24 bytes. With no bounds, room for one is
        // still taken.
        const std::size_t bytes = offsetof(ARRAYDESC, rgbounds) +
                                  sizeof(SAFEARRAYBOUND) * (n.bounds.empty() ? 1 : n.bounds.size());
        s.arrays.emplace_back(new (std::nothrow) BYTE[bytes + alignof(std::max_align_t)]);
        if (!s.arrays.back())
            return E_OUTOFMEMORY;
        auto* a = new (s.arrays.back().get()) ARRAYDESC{};
        a->cDims = static_cast<USHORT>(n.bounds.size());
        for (std::size_t i = 0; i < n.bounds.size(); ++i)
            a->rgbounds[i] = n.bounds[i];
        HRESULT hr = build_type(lib, n.inner, a->tdescElem, s);
        if (FAILED(hr))
            return hr;
        out.lpadesc = a;
        break;
    }
    case VT_USERDEFINED:
        out.hreftype = n.href;
        break;
    default:
        break;
    }
    return S_OK;
}

// IUnknown of an object that has the one interface I besides it: one count, and the object
// deleted when it reaches zero.
template <class Self, class I> class CountedObject : public I {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (riid == IID_IUnknown || riid == QX_IIDOF(I)) {
            *ppv = static_cast<I*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG n = --refs_;
        if (n == 0)
            delete static_cast<Self*>(this);
        return n;
    }

  private:
    std::atomic<ULONG> refs_{1};
};

class TypeLib;

class TypeInfo final : public CountedObject<TypeInfo, ITypeInfo> {
  public:
    TypeInfo(TypeLib* lib, std::shared_ptr<const LibraryData> data, UINT index);
    ~TypeInfo();

    HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** ppTypeAttr) override;
    HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** ppTComp) override {
        return qx::boundary::hresult([&]() -> HRESULT {
            if (ppTComp)
                *ppTComp = nullptr;
            return E_NOTIMPL;
        });
    }
    HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) override;
    HRESULT STDMETHODCALLTYPE GetVarDesc(UINT index, VARDESC** ppVarDesc) override;
    HRESULT STDMETHODCALLTYPE GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames,
                                       UINT* pcNames) override;
    HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) override {
        return qx::boundary::hresult([&]() -> HRESULT {
            if (!pRefType)
                return E_INVALIDARG;
            if (index >= type().impls.size())
                return TYPE_E_ELEMENTNOTFOUND;
            *pRefType = type().impls[index].href;
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT index, INT* pImplTypeFlags) override {
        return qx::boundary::hresult([&]() -> HRESULT {
            if (!pImplTypeFlags)
                return E_INVALIDARG;
            *pImplTypeFlags = 0;
            if (index >= type().impls.size())
                return TYPE_E_ELEMENTNOTFOUND;
            *pImplTypeFlags = type().kind == TKIND_COCLASS ? type().impls[index].flags : 0;
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames,
                                            MEMBERID* pMemId) override;
    HRESULT STDMETHODCALLTYPE Invoke(PVOID, MEMBERID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        return qx::boundary::hresult([&]() -> HRESULT { return E_NOTIMPL; });
    }
    HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID memid, BSTR* pBstrName,
                                               BSTR* pBstrDocString, DWORD* pdwHelpContext,
                                               BSTR* pBstrHelpFile) override;
    HRESULT STDMETHODCALLTYPE GetDllEntry(MEMBERID, INVOKEKIND, BSTR* pBstrDllName, BSTR* pBstrName,
                                          WORD* pwOrdinal) override {
        return qx::boundary::hresult([&]() -> HRESULT {
            if (pBstrDllName)
                *pBstrDllName = nullptr;
            if (pBstrName)
                *pBstrName = nullptr;
            if (pwOrdinal)
                *pwOrdinal = 0;
            return TYPE_E_BADMODULEKIND;
        });
    }
    HRESULT STDMETHODCALLTYPE GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) override;
    HRESULT STDMETHODCALLTYPE AddressOfMember(MEMBERID, INVOKEKIND, PVOID* ppv) override {
        return qx::boundary::hresult([&]() -> HRESULT {
            if (ppv)
                *ppv = nullptr;
            return TYPE_E_BADMODULEKIND;
        });
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID, PVOID* ppvObj) override {
        return qx::boundary::hresult([&]() -> HRESULT {
            if (ppvObj)
                *ppvObj = nullptr;
            return TYPE_E_BADMODULEKIND;
        });
    }
    HRESULT STDMETHODCALLTYPE GetMops(MEMBERID, BSTR* pBstrMops) override {
        return qx::boundary::hresult([&]() -> HRESULT {
            if (pBstrMops)
                *pBstrMops = nullptr;
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) override;
    void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR* pTypeAttr) override { drop(pTypeAttr); }
    void STDMETHODCALLTYPE ReleaseFuncDesc(FUNCDESC* pFuncDesc) override { drop(pFuncDesc); }
    void STDMETHODCALLTYPE ReleaseVarDesc(VARDESC* pVarDesc) override { drop(pVarDesc); }

  private:
    // index_ needs no check here: TypeLib::GetTypeInfo compares it with the type count before it
    // makes the object, and the data is const.
    const TypeData& type() const { return data_->types[index_]; }
    // Keeps the storage of a record handed out until it comes back.
    template <class T> T* keep(std::unique_ptr<T> record, std::unique_ptr<Storage> storage);
    void drop(void* record);

    // A counted reference, taken in the constructor and given back in the destructor. TypeLib
    // keeps no pointer to its TypeInfos, so no cycle arises.
    TypeLib* lib_;
    std::shared_ptr<const LibraryData> data_;
    UINT index_;
    // Guards held_, since descriptions may be taken and released on different threads.
    std::mutex lock_;
    struct Held {
        // shared_ptr<void> lets TYPEATTR, FUNCDESC and VARDESC records share one map, since it
        // remembers how to delete the type it was made from.
        std::shared_ptr<void> record;
        std::unique_ptr<Storage> storage;
    };
    // Keyed by the address the caller was given, which is all that a Release call passes back.
    std::unordered_map<void*, Held> held_;
};

class TypeLib final : public CountedObject<TypeLib, ITypeLib> {
  public:
    explicit TypeLib(std::shared_ptr<const LibraryData> data) : data_(std::move(data)) {}

    UINT STDMETHODCALLTYPE GetTypeInfoCount() override {
        return static_cast<UINT>(data_->types.size());
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo** ppTInfo) override {
        return qx::boundary::hresult([&]() -> HRESULT {
            if (!ppTInfo)
                return E_INVALIDARG;
            *ppTInfo = nullptr;
            if (index >= data_->types.size())
                return TYPE_E_ELEMENTNOTFOUND;
            auto* info = new (std::nothrow) TypeInfo(this, data_, index);
            if (!info)
                return E_OUTOFMEMORY;
            *ppTInfo = info;
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoType(UINT index, TYPEKIND* pTKind) override {
        return qx::boundary::hresult([&]() -> HRESULT {
            if (!pTKind)
                return E_INVALIDARG;
            if (index >= data_->types.size())
                return TYPE_E_ELEMENTNOTFOUND;
            *pTKind = data_->types[index].kind;
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTinfo) override {
        return qx::boundary::hresult([&]() -> HRESULT {
            if (!ppTinfo)
                return E_INVALIDARG;
            *ppTinfo = nullptr;
            for (std::size_t i = 0; i < data_->types.size(); ++i) {
                if (data_->types[i].guid == guid && guid != GUID_NULL)
                    return GetTypeInfo(static_cast<UINT>(i), ppTinfo);
            }
            return TYPE_E_ELEMENTNOTFOUND;
        });
    }
    HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR** ppTLibAttr) override {
        return qx::boundary::hresult([&]() -> HRESULT {
            if (!ppTLibAttr)
                return E_INVALIDARG;
            *ppTLibAttr = new (std::nothrow) TLIBATTR(data_->attr);
            return *ppTLibAttr ? S_OK : E_OUTOFMEMORY;
        });
    }
    HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** ppTComp) override {
        return qx::boundary::hresult([&]() -> HRESULT {
            if (ppTComp)
                *ppTComp = nullptr;
            return E_NOTIMPL;
        });
    }
    HRESULT STDMETHODCALLTYPE GetDocumentation(INT index, BSTR* pBstrName, BSTR* pBstrDocString,
                                               DWORD* pdwHelpContext,
                                               BSTR* pBstrHelpFile) override {
        return qx::boundary::hresult([&]() -> HRESULT {
            if (index == -1) {
                if (pdwHelpContext)
                    *pdwHelpContext = data_->help_context;
                return give_documentation(pBstrName, data_->name, pBstrDocString, data_->doc,
                                          pBstrHelpFile, data_->help_file);
            }
            if (index < 0 || static_cast<std::size_t>(index) >= data_->types.size())
                return TYPE_E_ELEMENTNOTFOUND;
            const TypeData& t = data_->types[static_cast<std::size_t>(index)];
            if (pdwHelpContext)
                *pdwHelpContext = t.help_context;
            return give_documentation(pBstrName, t.name, pBstrDocString, t.doc, pBstrHelpFile,
                                      data_->help_file);
        });
    }
    HRESULT STDMETHODCALLTYPE IsName(LPOLESTR szNameBuf, ULONG, BOOL* pfName) override {
        return qx::boundary::hresult([&]() -> HRESULT {
            if (!szNameBuf || !pfName)
                return E_INVALIDARG;
            *pfName = FALSE;
            const std::u16string_view want(szNameBuf);
            for (const TypeData& t : data_->types) {
                bool hit = equal_nocase(t.name, want);
                for (const FuncData& f : t.funcs) {
                    hit = hit || equal_nocase(f.name, want);
                    for (const ParamData& p : f.params)
                        hit = hit || equal_nocase(p.name, want);
                }
                for (const VarData& v : t.vars)
                    hit = hit || equal_nocase(v.name, want);
                if (hit) {
                    *pfName = TRUE;
                    return S_OK;
                }
            }
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE FindName(LPOLESTR, ULONG, ITypeInfo**, MEMBERID*,
                                       USHORT* pcFound) override {
        return qx::boundary::hresult([&]() -> HRESULT {
            if (pcFound)
                *pcFound = 0;
            return E_NOTIMPL;
        });
    }
    void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR* pTLibAttr) override { delete pTLibAttr; }

    const LibraryData& data() const { return *data_; }

  private:
    std::shared_ptr<const LibraryData> data_;
};

TypeInfo::TypeInfo(TypeLib* lib, std::shared_ptr<const LibraryData> data, UINT index)
    : lib_(lib), data_(std::move(data)), index_(index) {
    lib_->AddRef();
}

TypeInfo::~TypeInfo() {
    // This may be the library's last reference, as a caller can release the ITypeLib before its
    // ITypeInfos. data_ holds its own share of the data and outlasts the call.
    lib_->Release();
}

template <class T> T* TypeInfo::keep(std::unique_ptr<T> record, std::unique_ptr<Storage> storage) {
    T* raw = record.get();
    std::lock_guard<std::mutex> g(lock_);
    // Moving the unique_ptrs leaves the objects where they are, so pointers from the record into
    // the storage stay valid.
    held_[raw] = Held{std::shared_ptr<void>(std::move(record)), std::move(storage)};
    return raw;
}

void TypeInfo::drop(void* record) {
    if (!record)
        return;
    std::lock_guard<std::mutex> g(lock_);
    // Frees the record and its storage together. An address that is not in the map changes
    // nothing.
    held_.erase(record);
}

HRESULT TypeInfo::GetTypeAttr(TYPEATTR** ppTypeAttr) {
    return qx::boundary::hresult([&]() -> HRESULT {
        Described<TYPEATTR> d;
        if (HRESULT hr = begin_desc(ppTypeAttr, 0, 1, d); FAILED(hr))
            return hr;
        const TypeData& t = type();
        TYPEATTR* attr = d.desc.get();
        attr->guid = t.guid;
        attr->lcid = data_->attr.lcid;
        attr->memidConstructor = MEMBERID_NIL;
        attr->memidDestructor = MEMBERID_NIL;
        attr->cbSizeInstance = t.size;
        attr->typekind = t.kind;
        attr->cFuncs = static_cast<WORD>(t.funcs.size());
        attr->cVars = static_cast<WORD>(t.vars.size());
        attr->cImplTypes = static_cast<WORD>(t.impls.size());
        attr->cbSizeVft = static_cast<WORD>(t.vtable_slots * sizeof(void*));
        attr->cbAlignment = t.alignment;
        attr->wTypeFlags = t.flags;
        attr->wMajorVerNum = t.major;
        attr->wMinorVerNum = t.minor;
        if (t.kind == TKIND_ALIAS) {
            HRESULT hr = build_type(*data_, t.alias, attr->tdescAlias, *d.storage);
            if (FAILED(hr))
                return hr;
        }
        *ppTypeAttr = keep(std::move(d.desc), std::move(d.storage));
        return S_OK;
    });
}

HRESULT TypeInfo::GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) {
    return qx::boundary::hresult([&]() -> HRESULT {
        const TypeData& t = type();
        Described<FUNCDESC> d;
        if (HRESULT hr = begin_desc(ppFuncDesc, index, t.funcs.size(), d); FAILED(hr))
            return hr;
        const FuncData& f = t.funcs[index];
        FUNCDESC* desc = d.desc.get();
        Storage* storage = d.storage.get();
        desc->memid = f.memid;
        desc->funckind = f.funckind;
        desc->invkind = f.invkind;
        desc->callconv = f.callconv;
        desc->cParams = static_cast<SHORT>(f.params.size());
        desc->cParamsOpt = f.optional_params;
        desc->oVft = static_cast<SHORT>(f.vtable_slot * static_cast<SHORT>(sizeof(void*)));
        desc->wFuncFlags = f.flags;
        HRESULT hr = build_type(*data_, f.ret, desc->elemdescFunc.tdesc, *storage);
        if (FAILED(hr))
            return hr;
        storage->params.resize(f.params.size());
        for (std::size_t i = 0; i < f.params.size(); ++i) {
            storage->params[i] = ELEMDESC{};
            hr = build_type(*data_, f.params[i].type, storage->params[i].tdesc, *storage);
            if (FAILED(hr))
                return hr;
            storage->params[i].paramdesc.wParamFlags = f.params[i].flags;
        }
        desc->lprgelemdescParam = storage->params.empty() ? nullptr : storage->params.data();
        *ppFuncDesc = keep(std::move(d.desc), std::move(d.storage));
        return S_OK;
    });
}

HRESULT TypeInfo::GetVarDesc(UINT index, VARDESC** ppVarDesc) {
    return qx::boundary::hresult([&]() -> HRESULT {
        const TypeData& t = type();
        Described<VARDESC> d;
        if (HRESULT hr = begin_desc(ppVarDesc, index, t.vars.size(), d); FAILED(hr))
            return hr;
        const VarData& v = t.vars[index];
        VARDESC* desc = d.desc.get();
        Storage* storage = d.storage.get();
        desc->memid = v.memid;
        desc->wVarFlags = v.flags;
        desc->varkind = v.varkind;
        HRESULT hr = build_type(*data_, v.type, desc->elemdescVar.tdesc, *storage);
        if (FAILED(hr))
            return hr;
        if (v.varkind == VAR_CONST) {
            VARIANT& value = storage->value;
            VariantInit(&value);
            value.vt = v.value_type;
            switch (v.value_type) {
            case VT_BSTR:
                value.bstrVal = bstr_or_null(v.text);
                if (!value.bstrVal)
                    return E_OUTOFMEMORY;
                break;
            case VT_I1:
            case VT_UI1:
                value.bVal = static_cast<BYTE>(v.value);
                break;
            case VT_I2:
            case VT_UI2:
            case VT_BOOL:
                value.iVal = static_cast<SHORT>(v.value);
                break;
            default:
                value.lVal = static_cast<LONG>(v.value);
                break;
            }
            desc->lpvarValue = &storage->value;
        } else {
            desc->oInst = v.offset;
        }
        *ppVarDesc = keep(std::move(d.desc), std::move(d.storage));
        return S_OK;
    });
}

HRESULT TypeInfo::GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) {
    return qx::boundary::hresult([&]() -> HRESULT {
        if (!pcNames || (!rgBstrNames && cMaxNames))
            return E_INVALIDARG;
        *pcNames = 0;
        std::vector<const std::u16string*> names;
        for (const FuncData& f : type().funcs) {
            if (f.memid == memid) {
                names.push_back(&f.name);
                for (const ParamData& p : f.params)
                    names.push_back(&p.name);
                break;
            }
        }
        if (names.empty()) {
            for (const VarData& v : type().vars) {
                if (v.memid == memid) {
                    names.push_back(&v.name);
                    break;
                }
            }
        }
        if (names.empty())
            return TYPE_E_ELEMENTNOTFOUND;
        UINT n = 0;
        for (; n < cMaxNames && n < names.size(); ++n) {
            rgBstrNames[n] = bstr_or_null(*names[n]);
            if (!rgBstrNames[n]) {
                while (n)
                    SysFreeString(rgBstrNames[--n]);
                return E_OUTOFMEMORY;
            }
        }
        *pcNames = n;
        return S_OK;
    });
}

HRESULT TypeInfo::GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) {
    return qx::boundary::hresult([&]() -> HRESULT {
        if (!rgszNames || !pMemId || cNames == 0)
            return E_INVALIDARG;
        for (UINT i = 0; i < cNames; ++i)
            pMemId[i] = MEMBERID_NIL;
        for (const FuncData& f : type().funcs) {
            if (!equal_nocase(f.name, rgszNames[0]))
                continue;
            pMemId[0] = f.memid;
            HRESULT hr = S_OK;
            for (UINT i = 1; i < cNames; ++i) {
                bool found = false;
                for (std::size_t p = 0; p < f.params.size(); ++p) {
                    if (equal_nocase(f.params[p].name, rgszNames[i])) {
                        pMemId[i] = static_cast<MEMBERID>(p);
                        found = true;
                    }
                }
                if (!found)
                    hr = DISP_E_UNKNOWNNAME;
            }
            return hr;
        }
        for (const VarData& v : type().vars) {
            if (equal_nocase(v.name, rgszNames[0])) {
                pMemId[0] = v.memid;
                return cNames == 1 ? S_OK : DISP_E_UNKNOWNNAME;
            }
        }
        return DISP_E_UNKNOWNNAME;
    });
}

HRESULT TypeInfo::GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString,
                                   DWORD* pdwHelpContext, BSTR* pBstrHelpFile) {
    return qx::boundary::hresult([&]() -> HRESULT {
        const std::u16string* name = nullptr;
        const std::u16string* doc = nullptr;
        DWORD help = 0;
        if (memid == MEMBERID_NIL) {
            name = &type().name;
            doc = &type().doc;
            help = type().help_context;
        } else {
            for (const FuncData& f : type().funcs) {
                if (f.memid == memid) {
                    name = &f.name;
                    doc = &f.doc;
                    help = f.help_context;
                    break;
                }
            }
            if (!name) {
                for (const VarData& v : type().vars) {
                    if (v.memid == memid) {
                        name = &v.name;
                        doc = &v.doc;
                        help = v.help_context;
                        break;
                    }
                }
            }
        }
        if (!name)
            return TYPE_E_ELEMENTNOTFOUND;
        if (pdwHelpContext)
            *pdwHelpContext = help;
        return give_documentation(pBstrName, *name, pBstrDocString, *doc, pBstrHelpFile,
                                  data_->help_file);
    });
}

HRESULT TypeInfo::GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) {
    return qx::boundary::hresult([&]() -> HRESULT {
        if (!ppTInfo)
            return E_INVALIDARG;
        *ppTInfo = nullptr;
        auto local = data_->local_refs.find(hRefType);
        if (local != data_->local_refs.end())
            return lib_->GetTypeInfo(static_cast<UINT>(local->second), ppTInfo);
        auto imported = data_->imports.find(hRefType);
        if (imported == data_->imports.end())
            return TYPE_E_ELEMENTNOTFOUND;
        const ImportData& ref = imported->second;
        const ImportFileData& file = data_->files[static_cast<std::size_t>(ref.file)];
        // The other library as the registry knows it, else by its file name where modules are
        // found.
        ITypeLib* other = nullptr;
        HRESULT hr = LoadRegTypeLib(file.libid, file.major, file.minor, file.lcid, &other);
        if (FAILED(hr))
            hr = LoadTypeLibEx(file.name.c_str(), REGKIND_NONE, &other);
        if (FAILED(hr))
            return hr;
        if (ref.by_guid)
            hr = other->GetTypeInfoOfGuid(ref.guid, ppTInfo);
        else
            hr = other->GetTypeInfo(static_cast<UINT>(ref.index), ppTInfo);
        other->Release();
        return hr;
    });
}

HRESULT TypeInfo::GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) {
    return qx::boundary::hresult([&]() -> HRESULT {
        if (!ppTLib)
            return E_INVALIDARG;
        lib_->AddRef();
        *ppTLib = lib_;
        if (pIndex)
            *pIndex = index_;
        return S_OK;
    });
}

} // namespace

// The new object starts with a count of one, which passes to the caller. out must not be null.
HRESULT create_type_lib(std::shared_ptr<const LibraryData> data, ITypeLib** out) {
    *out = new (std::nothrow) TypeLib(std::move(data));
    return *out ? S_OK : E_OUTOFMEMORY;
}

} // namespace qx::oleaut
