#include "typelib_dump.h"

#include <cstdio>
#include <string>

namespace qxtest {
namespace {

std::string Narrow(const WCHAR* s) {
    std::string out;
    for (; s && *s; ++s)
        out += (*s < 0x80) ? static_cast<char>(*s) : '?';
    return out;
}

std::string Take(BSTR s) {
    std::string out = Narrow(s);
    SysFreeString(s);
    return out;
}

std::string Hex(unsigned long v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%lx", v);
    return buf;
}

std::string Guid(const GUID& g) {
    WCHAR text[40] = {};
    StringFromGUID2(g, text, 40);
    return Narrow(text);
}

const char* Kind(TYPEKIND k) {
    static const char* const names[] = {"enum",     "record",  "module", "interface",
                                        "dispatch", "coclass", "alias",  "union"};
    return (k >= 0 && k < 8) ? names[k] : "?";
}

std::string RefName(ITypeInfo* info, HREFTYPE href) {
    ITypeInfo* ref = nullptr;
    if (FAILED(info->GetRefTypeInfo(href, &ref)) || !ref)
        return "<unresolved>";
    BSTR name = nullptr;
    ref->GetDocumentation(-1, &name, nullptr, nullptr, nullptr);
    ref->Release();
    return Take(name);
}

std::string Type(ITypeInfo* info, const TYPEDESC& t) {
    switch (t.vt) {
    case VT_PTR:
        return Type(info, *t.lptdesc) + "*";
    case VT_SAFEARRAY:
        return "SAFEARRAY(" + Type(info, *t.lptdesc) + ")";
    case VT_CARRAY: {
        std::string s = Type(info, t.lpadesc->tdescElem);
        for (USHORT d = 0; d < t.lpadesc->cDims; ++d)
            s += "[" + std::to_string(t.lpadesc->rgbounds[d].lLbound) + ":" +
                 std::to_string(t.lpadesc->rgbounds[d].cElements) + "]";
        return s;
    }
    case VT_USERDEFINED:
        return RefName(info, t.hreftype);
    default:
        return "vt" + std::to_string(t.vt);
    }
}

void Line(std::string& out, const std::string& s) {
    out += s;
    out += '\n';
}

void DumpFunc(ITypeInfo* info, UINT i, std::string& out) {
    FUNCDESC* f = nullptr;
    if (FAILED(info->GetFuncDesc(i, &f))) {
        Line(out, "  func " + std::to_string(i) + " <unreadable>");
        return;
    }
    BSTR names[64] = {};
    UINT count = 0;
    info->GetNames(f->memid, names, 64, &count);
    BSTR doc = nullptr;
    DWORD help = 0;
    info->GetDocumentation(f->memid, nullptr, &doc, &help, nullptr);
    Line(out, "  func " + std::to_string(i) + " " + (count ? Narrow(names[0]) : "?") + " memid " +
                  Hex(static_cast<unsigned long>(f->memid)) + " slot " +
                  std::to_string(f->oVft / static_cast<int>(sizeof(void*))) + " kind " +
                  std::to_string(f->funckind) + " invoke " + std::to_string(f->invkind) + " cc " +
                  std::to_string(f->callconv) + " flags " + Hex(f->wFuncFlags) + " optional " +
                  std::to_string(f->cParamsOpt) + " returns " + Type(info, f->elemdescFunc.tdesc) +
                  " help " + std::to_string(help) + " doc \"" + Take(doc) + "\"");
    for (SHORT p = 0; p < f->cParams; ++p) {
        const ELEMDESC& e = f->lprgelemdescParam[p];
        const std::string pname =
            (static_cast<UINT>(p) + 1 < count) ? Narrow(names[p + 1]) : std::string("?");
        Line(out, "    param " + std::to_string(p) + " " + pname + " flags " +
                      Hex(e.paramdesc.wParamFlags) + " type " + Type(info, e.tdesc));
    }
    for (UINT n = 0; n < count; ++n)
        SysFreeString(names[n]);
    info->ReleaseFuncDesc(f);
}

void DumpVar(ITypeInfo* info, UINT i, std::string& out) {
    VARDESC* v = nullptr;
    if (FAILED(info->GetVarDesc(i, &v))) {
        Line(out, "  var " + std::to_string(i) + " <unreadable>");
        return;
    }
    BSTR name = nullptr;
    BSTR doc = nullptr;
    info->GetDocumentation(v->memid, &name, &doc, nullptr, nullptr);
    std::string where;
    if (v->varkind == VAR_CONST) {
        const VARIANT& value = *v->lpvarValue;
        where = "value vt" + std::to_string(value.vt) + " ";
        where +=
            value.vt == VT_BSTR ? "\"" + Narrow(value.bstrVal) + "\"" : std::to_string(value.lVal);
    } else {
        where = "offset " + std::to_string(v->oInst);
    }
    Line(out, "  var " + std::to_string(i) + " " + Take(name) + " memid " +
                  Hex(static_cast<unsigned long>(v->memid)) + " kind " +
                  std::to_string(v->varkind) + " flags " + Hex(v->wVarFlags) + " " + where +
                  " type " + Type(info, v->elemdescVar.tdesc) + " doc \"" + Take(doc) + "\"");
    info->ReleaseVarDesc(v);
}

void DumpType(ITypeLib* lib, UINT index, std::string& out) {
    ITypeInfo* info = nullptr;
    if (FAILED(lib->GetTypeInfo(index, &info))) {
        Line(out, "type " + std::to_string(index) + " <unreadable>");
        return;
    }
    TYPEATTR* a = nullptr;
    if (FAILED(info->GetTypeAttr(&a))) {
        Line(out, "type " + std::to_string(index) + " <no attributes>");
        info->Release();
        return;
    }
    BSTR name = nullptr;
    BSTR doc = nullptr;
    DWORD help = 0;
    info->GetDocumentation(-1, &name, &doc, &help, nullptr);
    std::string head =
        "type " + std::to_string(index) + " " + Kind(a->typekind) + " " + Take(name) + " " +
        Guid(a->guid) + " flags " + Hex(a->wTypeFlags) + " version " +
        std::to_string(a->wMajorVerNum) + "." + std::to_string(a->wMinorVerNum) + " lcid " +
        Hex(a->lcid) + " size " + std::to_string(a->cbSizeInstance) + " align " +
        std::to_string(a->cbAlignment) + " slots " + std::to_string(a->cbSizeVft / sizeof(void*)) +
        " funcs " + std::to_string(a->cFuncs) + " vars " + std::to_string(a->cVars) + " impls " +
        std::to_string(a->cImplTypes) + " help " + std::to_string(help) + " doc \"" + Take(doc) +
        "\"";
    if (a->typekind == TKIND_ALIAS)
        head += " alias " + Type(info, a->tdescAlias);
    Line(out, head);
    for (UINT i = 0; i < a->cImplTypes; ++i) {
        HREFTYPE href = 0;
        INT flags = 0;
        info->GetRefTypeOfImplType(i, &href);
        info->GetImplTypeFlags(i, &flags);
        Line(out, "  impl " + std::to_string(i) + " " + RefName(info, href) + " flags " +
                      Hex(static_cast<unsigned long>(flags)));
    }
    for (UINT i = 0; i < a->cFuncs; ++i)
        DumpFunc(info, i, out);
    for (UINT i = 0; i < a->cVars; ++i)
        DumpVar(info, i, out);
    info->ReleaseTypeAttr(a);
    info->Release();
}

} // namespace

std::string DumpTypeLib(ITypeLib* lib) {
    std::string out;
    TLIBATTR* attr = nullptr;
    if (FAILED(lib->GetLibAttr(&attr)))
        return "<no library attributes>\n";
    BSTR name = nullptr;
    BSTR doc = nullptr;
    BSTR helpfile = nullptr;
    DWORD help = 0;
    lib->GetDocumentation(-1, &name, &doc, &help, &helpfile);
    const UINT count = lib->GetTypeInfoCount();
    Line(out, "library " + Take(name) + " " + Guid(attr->guid) + " version " +
                  std::to_string(attr->wMajorVerNum) + "." + std::to_string(attr->wMinorVerNum) +
                  " lcid " + Hex(attr->lcid) + " syskind " + std::to_string(attr->syskind) +
                  " flags " + Hex(attr->wLibFlags) + " help " + std::to_string(help) + " doc \"" +
                  Take(doc) + "\" helpfile \"" + Take(helpfile) + "\" types " +
                  std::to_string(count));
    lib->ReleaseTLibAttr(attr);
    for (UINT i = 0; i < count; ++i)
        DumpType(lib, i, out);
    return out;
}

} // namespace qxtest
