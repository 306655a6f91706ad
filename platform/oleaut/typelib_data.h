// A type library as read from the compiled type-library format: everything the ITypeLib and
// ITypeInfo objects answer with, checked and copied out of the file's bytes.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "qxplat/oleauto.h"

namespace qx::oleaut {

// One type description. Nested types (the pointee, the array element) are other nodes of the
// library's node list, so a node never owns another.
struct TypeNode {
    VARTYPE vt = VT_EMPTY;
    int inner = -1;                     // VT_PTR, VT_SAFEARRAY, VT_CARRAY: the element type's node
    HREFTYPE href = 0;                  // VT_USERDEFINED
    std::vector<SAFEARRAYBOUND> bounds; // VT_CARRAY
};

struct ParamData {
    std::u16string name;
    int type = -1;
    USHORT flags = 0;
};

struct FuncData {
    MEMBERID memid = MEMBERID_NIL;
    std::u16string name;
    std::u16string doc;
    DWORD help_context = 0;
    int ret = -1;
    FUNCKIND funckind = FUNC_PUREVIRTUAL;
    INVOKEKIND invkind = INVOKE_FUNC;
    CALLCONV callconv = CC_STDCALL;
    SHORT vtable_slot = 0; // slot number, not bytes: the byte offset depends on the pointer size
    SHORT optional_params = 0;
    WORD flags = 0;
    std::vector<ParamData> params;
};

struct VarData {
    MEMBERID memid = MEMBERID_NIL;
    std::u16string name;
    std::u16string doc;
    DWORD help_context = 0;
    int type = -1;
    VARKIND varkind = VAR_PERINSTANCE;
    WORD flags = 0;
    ULONG offset = 0;              // VAR_PERINSTANCE: the member's offset in the record
    VARTYPE value_type = VT_EMPTY; // VAR_CONST: the constant (integers or a string)
    LONGLONG value = 0;
    std::u16string text;
};

struct ImplData {
    HREFTYPE href = 0;
    INT flags = 0;
};

struct TypeData {
    TYPEKIND kind = TKIND_ENUM;
    GUID guid{};
    std::u16string name;
    std::u16string doc;
    DWORD help_context = 0;
    WORD flags = 0;
    WORD major = 0;
    WORD minor = 0;
    ULONG size = 0;
    WORD alignment = 0;
    WORD vtable_slots = 0;
    int alias = -1; // TKIND_ALIAS: the aliased type's node
    std::vector<ImplData> impls;
    std::vector<FuncData> funcs;
    std::vector<VarData> vars;
};

// A type of another library, as an HREFTYPE of this one names it.
struct ImportData {
    int file = 0;         // into LibraryData::files
    bool by_guid = false; // found by its GUID, else by its index in that library
    GUID guid{};
    int index = 0;
};

struct ImportFileData {
    GUID libid{};
    LCID lcid = 0;
    WORD major = 0;
    WORD minor = 0;
    std::u16string name;
};

struct LibraryData {
    TLIBATTR attr{};
    std::u16string name;
    std::u16string doc;
    std::u16string help_file;
    DWORD help_context = 0;
    std::vector<TypeData> types;
    std::vector<TypeNode> nodes;
    std::map<HREFTYPE, int> local_refs;     // HREFTYPE of a type of this library -> its index
    std::map<HREFTYPE, ImportData> imports; // HREFTYPE of another library's type
    std::vector<ImportFileData> files;
};

// Reads a compiled type library. Every offset and count is checked against the bytes given:
// TYPE_E_CANTLOADLIBRARY when they are no type library at all, TYPE_E_INVDATAREAD when they are
// truncated or inconsistent, TYPE_E_UNSUPFORMAT for a form this reader does not know.
HRESULT parse_type_lib(const BYTE* bytes, std::size_t size, LibraryData& out);

} // namespace qx::oleaut
