// The module's type library as LoadTypeLib reads it from the module's TYPELIB resource.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "qxapo/com/contract.h"
#include "typelib_dump.h"

namespace qxtest {
namespace {

// Releases the library when the scope ends, so an ASSERT that leaves the test early does not leak
// it. Pass p as an out-parameter only while it is null, or the earlier reference is lost, and do
// not copy the holder, as both copies would release.
struct Lib {
    ITypeLib* p = nullptr;
    ~Lib() {
        if (p)
            p->Release();
    }
};
// The same for a type description; one declared inside a loop is released on every pass.
struct Info {
    ITypeInfo* p = nullptr;
    ~Info() {
        if (p)
            p->Release();
    }
};

// Index -1 gives the name of the library itself. A missing name becomes an empty string, so the
// comparison in the caller fails instead of crashing.
std::string Name(ITypeLib* lib, INT index) {
    BSTR name = nullptr;
    lib->GetDocumentation(index, &name, nullptr, nullptr, nullptr);
    std::string s = qx::to_utf8(name ? name : u"");
    SysFreeString(name);
    return s;
}

class ModuleTypeLib : public ::testing::Test {
  protected:
    void SetUp() override {
        // The path names the module with no resource number, unlike the paths tried in
        // LoadTypeLibPaths.
        ASSERT_EQ(LoadTypeLibEx(qx::from_utf8(QX_MODULE_PATH).c_str(), REGKIND_NONE, &lib_.p),
                  S_OK);
    }
    Lib lib_;
};

TEST_F(ModuleTypeLib, AttributesAndTheTypesInLibraryOrder) {
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(lib_.p->GetLibAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, qx::make_guid("EB803F9A-AE05-470F-A8CE-80D7624B994F"));
    EXPECT_EQ(attr->wMajorVerNum, 1);
    EXPECT_EQ(attr->wMinorVerNum, 0);
    EXPECT_EQ(attr->lcid, 0x0409u);
    EXPECT_EQ(attr->syskind, SYS_WIN32);
    EXPECT_EQ(attr->wLibFlags, LIBFLAG_FHASDISKIMAGE); // no flags of its own; read from disk
    lib_.p->ReleaseTLibAttr(attr);
    EXPECT_EQ(Name(lib_.p, -1), "QXAPODlllib");

    // Listed by library index, which other tests rely on when they ask for types 0, 1 and 2. A
    // null name marks a type of which only the kind is compared.
    const struct {
        TYPEKIND kind;
        const char* name;
    } expected[] = {
        {TKIND_COCLASS, "QXAPOGFX"},
        {TKIND_INTERFACE, "IAudioProcessingObject"},
        {TKIND_RECORD, "APO_REG_PROPERTIES"},
        {TKIND_ENUM, "APO_FLAG"},
        {TKIND_INTERFACE, "IAudioMediaType"},
        {TKIND_RECORD, "tWAVEFORMATEX"},
        {TKIND_RECORD, "_UNCOMPRESSEDAUDIOFORMAT"},
        {TKIND_INTERFACE, "IAudioProcessingObjectRT"},
        {TKIND_RECORD, "APO_CONNECTION_PROPERTY"},
        {TKIND_ALIAS, "UINT_PTR"},
        {TKIND_ENUM, "APO_BUFFER_FLAGS"},
        {TKIND_INTERFACE, "IAudioProcessingObjectConfiguration"},
        {TKIND_RECORD, "APO_CONNECTION_DESCRIPTOR"},
        {TKIND_ENUM, "APO_CONNECTION_BUFFER_TYPE"},
        {TKIND_INTERFACE, "IMMNotificationClient"},
        {TKIND_ALIAS, "EDataFlow"},
        {TKIND_ENUM, nullptr},
        {TKIND_ALIAS, "ERole"},
        {TKIND_ENUM, nullptr},
        {TKIND_RECORD, "_tagpropertykey"},
        {TKIND_INTERFACE, "IAudioSystemEffects"},
        {TKIND_INTERFACE, "IQXAPOGFX"},
        {TKIND_COCLASS, "QXAPOLFX"},
        {TKIND_INTERFACE, "IQXAPOLFX"},
    };
    // Has to hold before the loop, which indexes both the library and the table of 24 entries.
    ASSERT_EQ(lib_.p->GetTypeInfoCount(), 24u);
    for (UINT i = 0; i < 24; ++i) {
        SCOPED_TRACE(i);
        TYPEKIND kind;
        ASSERT_EQ(lib_.p->GetTypeInfoType(i, &kind), S_OK);
        EXPECT_EQ(kind, expected[i].kind);
        if (expected[i].name) {
            EXPECT_EQ(Name(lib_.p, static_cast<INT>(i)), expected[i].name);
        }
    }
    TYPEKIND kind;
    // Valid indexes run from 0 to 23, so 24 is the first one past the end.
    EXPECT_EQ(lib_.p->GetTypeInfoType(24, &kind), TYPE_E_ELEMENTNOTFOUND);
}

struct CoclassCase {
    const char* name;
    const CLSID* clsid;
    const char* own;
};
const CoclassCase kCoclasses[] = {{"QXAPOGFX", &CLSID_QXAPOGFX, "IQXAPOGFX"},
                                  {"QXAPOLFX", &CLSID_QXAPOLFX, "IQXAPOLFX"}};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from ModuleTypeLib.
class Coclass : public ModuleTypeLib, public ::testing::WithParamInterface<CoclassCase> {};

// Finds the class by its CLSID, then takes each interface in two steps: its index gives a
// reference number, and that number gives the description to read the name from.
TEST_P(Coclass, ImplementsSixInterfacesTheClassesOwnLastAndDefault) {
    Info info;
    ASSERT_EQ(lib_.p->GetTypeInfoOfGuid(*GetParam().clsid, &info.p), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info.p->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_COCLASS);
    EXPECT_EQ(attr->wTypeFlags, TYPEFLAG_FCANCREATE);
    EXPECT_EQ(attr->wMajorVerNum, 0);
    ASSERT_EQ(attr->cImplTypes, 6);
    info.p->ReleaseTypeAttr(attr);
    const char* names[] = {
        "IAudioProcessingObject", "IAudioProcessingObjectRT", "IAudioProcessingObjectConfiguration",
        "IMMNotificationClient",  "IAudioSystemEffects",      GetParam().own};
    for (UINT i = 0; i < 6; ++i) {
        HREFTYPE ref = 0;
        // Starts at a value that is never expected, so a call that succeeds without setting the
        // flags is noticed.
        INT flags = -1;
        ASSERT_EQ(info.p->GetRefTypeOfImplType(i, &ref), S_OK);
        ASSERT_EQ(info.p->GetImplTypeFlags(i, &flags), S_OK);
        // Only the sixth interface, index 5, is marked as the default; the five before it carry no
        // flags.
        EXPECT_EQ(flags, i == 5 ? IMPLTYPEFLAG_FDEFAULT : 0);
        Info impl;
        ASSERT_EQ(info.p->GetRefTypeInfo(ref, &impl.p), S_OK);
        BSTR name = nullptr;
        impl.p->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
        EXPECT_EQ(qx::to_utf8(name), names[i]);
        SysFreeString(name);
        if (i == 5) {
            // The class's own interface: no functions of its own, the three of IUnknown inherited.
            TYPEATTR* own = nullptr;
            ASSERT_EQ(impl.p->GetTypeAttr(&own), S_OK);
            EXPECT_EQ(own->cFuncs, 0);
            // Three slots are 24 bytes with 8-byte pointers and 12 with 4-byte ones.
            EXPECT_EQ(own->cbSizeVft, 3 * sizeof(void*));
            EXPECT_EQ(own->wTypeFlags, 0);
            impl.p->ReleaseTypeAttr(own);
            HREFTYPE base = 0;
            // For an interface, implemented type 0 is its base. IUnknown is described in another
            // library, so resolving the reference depends on stdole2.tlb being found.
            ASSERT_EQ(impl.p->GetRefTypeOfImplType(0, &base), S_OK);
            Info unknown;
            ASSERT_EQ(impl.p->GetRefTypeInfo(base, &unknown.p), S_OK) << "from stdole2.tlb";
            TYPEATTR* u = nullptr;
            ASSERT_EQ(unknown.p->GetTypeAttr(&u), S_OK);
            EXPECT_EQ(u->guid, QX_IIDOF(IUnknown));
            unknown.p->ReleaseTypeAttr(u);
        }
    }
    INT flags;
    // Index 6 is one past the last of the six.
    EXPECT_EQ(info.p->GetImplTypeFlags(6, &flags), TYPE_E_ELEMENTNOTFOUND);
}

INSTANTIATE_TEST_SUITE_P(Classes, Coclass, ::testing::ValuesIn(kCoclasses),
                         [](const ::testing::TestParamInfo<CoclassCase>& i) {
                             return i.param.name;
                         });

TEST_F(ModuleTypeLib, TheNotificationInterfaceCarriesIdsAndHelpStrings) {
    Info info;
    ASSERT_EQ(
        lib_.p->GetTypeInfoOfGuid(qx::make_guid("7991EEC9-7E89-4D85-8390-6C703CEC60C0"), &info.p),
        S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info.p->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->wTypeFlags, TYPEFLAG_FNONEXTENSIBLE);
    // Fatal, because the loop below asks for exactly five functions.
    ASSERT_EQ(attr->cFuncs, 5);
    info.p->ReleaseTypeAttr(attr);
    BSTR doc = nullptr;
    ASSERT_EQ(info.p->GetDocumentation(MEMBERID_NIL, nullptr, &doc, nullptr, nullptr), S_OK);
    EXPECT_EQ(qx::to_utf8(doc), "Interface implemented by objects that want to be notified of "
                                "MMDevice events");
    // The same variable receives each method's help string below, so this one is freed before it
    // is overwritten.
    SysFreeString(doc);
    const char* names[] = {"OnDeviceStateChanged", "OnDeviceAdded", "OnDeviceRemoved",
                           "OnDefaultDeviceChanged", "OnPropertyValueChanged"};
    for (UINT i = 0; i < 5; ++i) {
        FUNCDESC* f = nullptr;
        ASSERT_EQ(info.p->GetFuncDesc(i, &f), S_OK);
        // Ids count from 1, while method-table slots start after the three of IUnknown. Index 0
        // has id 1 and slot 3, at byte 24 with 8-byte pointers; index 4 has id 5 and slot 7, at
        // byte 56.
        EXPECT_EQ(f->memid, static_cast<MEMBERID>(i + 1));
        EXPECT_EQ(f->oVft, static_cast<SHORT>((3 + i) * sizeof(void*)));
        EXPECT_EQ(f->funckind, FUNC_PUREVIRTUAL);
        BSTR name = nullptr;
        ASSERT_EQ(info.p->GetDocumentation(f->memid, &name, &doc, nullptr, nullptr), S_OK);
        EXPECT_EQ(qx::to_utf8(name), names[i]);
        // The help string is built from the name, as in "method OnDeviceAdded".
        EXPECT_EQ(qx::to_utf8(doc), std::string("method ") + names[i]);
        SysFreeString(name);
        SysFreeString(doc);
        info.p->ReleaseFuncDesc(f);
    }
}

// The whole library, line by line: the same text the Windows check gets from the other
// platform's reader.
TEST_F(ModuleTypeLib, DumpsAsRecorded) {
    // A record that cannot be opened leaves the expected text empty, which a dump with any text in
    // it does not match.
    std::ifstream f(QX_TYPELIB_DUMP);
    std::stringstream expected;
    expected << f.rdbuf();
    EXPECT_EQ(DumpTypeLib(lib_.p), expected.str());
}

TEST(LoadTypeLibPaths, ResourceNumberFileAndErrors) {
    const std::u16string module = qx::from_utf8(QX_MODULE_PATH);
    Lib a;
    // A backslash and a number after the file name choose the TYPELIB resource. Number 1 is there;
    // number 2 is not, and that has to be an error even though the module file exists.
    EXPECT_EQ(LoadTypeLibEx((module + u"\\1").c_str(), REGKIND_NONE, &a.p), S_OK);
    Lib b;
    EXPECT_EQ(LoadTypeLibEx((module + u"\\2").c_str(), REGKIND_NONE, &b.p), TYPE_E_CANTLOADLIBRARY);
    EXPECT_EQ(b.p, nullptr);
    Lib c;
    // The library as a file of its own goes through the same call and has to show the same 24
    // types.
    EXPECT_EQ(LoadTypeLibEx(qx::from_utf8(QX_TYPELIB_PATH).c_str(), REGKIND_NONE, &c.p), S_OK);
    ASSERT_NE(c.p, nullptr);
    EXPECT_EQ(c.p->GetTypeInfoCount(), 24u);
    Lib d;
    EXPECT_EQ(LoadTypeLibEx(u"/nonexistent/x.tlb", REGKIND_NONE, &d.p), TYPE_E_CANTLOADLIBRARY);
    // A null path or out-parameter is a caller's mistake and is reported differently from a file
    // that is not there. Both calls on d are expected to fail, so reusing it loses no reference.
    EXPECT_EQ(LoadTypeLibEx(nullptr, REGKIND_NONE, &d.p), E_INVALIDARG);
    EXPECT_EQ(LoadTypeLib(module.c_str(), nullptr), E_INVALIDARG);
    // A bare name is searched for where modules are found: the platform's own stdole2.tlb.
    Lib e;
    // The interface descriptions that refer to IUnknown need this library to be found in the same
    // way.
    EXPECT_EQ(LoadTypeLibEx(u"stdole2.tlb", REGKIND_NONE, &e.p), S_OK);
}

} // namespace
} // namespace qxtest
