// DllRegisterServer and DllUnregisterServer of the module loaded by path, with the registry
// compared as a whole against what registration writes and removes.
#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "qxapo/com/contract.h"
#include "qxplat/checks.h"
#include "qxplat/windows.h"
#include "registry_snapshot.h"

namespace qxtest {
namespace {

namespace fs = std::filesystem;

// Gives null when the module has no such export, so callers check before calling. The step through
// void (*)() is the form compilers accept without a warning about mismatched function types.
template <class F> F Export(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// The class keys keep the mixed-case GUID spelling of the registration scripts, while the APO
// entries use upper case throughout. Snapshots are compared as text, so each spelling has to stay
// as it is.
const std::u16string kGfxClass = u"CLSID\\{A2414C63-45E9-48db-9C94-EB7D28494D08}";
const std::u16string kLfxClass = u"CLSID\\{FD2EF96F-8896-4b9b-8924-CD915D3F052B}";
const std::u16string kApo = u"AudioEngine\\AudioProcessingObjects";
const std::u16string kLib = u"TypeLib\\{EB803F9A-AE05-470F-A8CE-80D7624B994F}";

// The whole of what registration may touch, as one text.
std::string Everything() {
    // The set sorts the lines, so the order in which the registry enumerates keys does not matter.
    // Interface is included although Registered() lists nothing under it: a key written there
    // would fail the comparison.
    std::set<std::string> all;
    for (const char16_t* root : {u"AppID", u"CLSID", u"AudioEngine", u"TypeLib", u"Interface"})
        SnapshotInto(HKEY_CLASSES_ROOT, root, all);
    return Joined(all);
}

// tlb: the path the type library was loaded from (default: the module's).
std::string Registered(const std::string& path, std::string tlb = "") {
    // Without a separate path the type library is the one inside the module, so both paths are the
    // same.
    if (tlb.empty())
        tlb = path;
    // Keeps the trailing slash: /a/b/QXAPODll.dll gives /a/b/, the form expected in HELPDIR.
    const std::string dir = tlb.substr(0, tlb.rfind('/') + 1);
    auto text = [](const std::string& s) {
        // Registry strings are UTF-16 and are stored with their terminator. "VAZAVA" has 6
        // characters, so (6 + 1) * 2 = 14 bytes. The sum holds for ASCII text only, because
        // s.size() counts UTF-8 bytes.
        return "sz:" + s + " (" + std::to_string((s.size() + 1) * 2) + " bytes)";
    };
    std::string apo;
    const char* const kApoValues[][2] = {{"GFX", "A2414C63-45E9-48DB-9C94-EB7D28494D08"},
                                         {"LFX", "FD2EF96F-8896-4B9B-8924-CD915D3F052B"}};
    // Keys and values are separate lines, so a key without values still counts, and a surplus or
    // missing value is noticed as well.
    std::set<std::string> lines = {
        "key AppID",
        "key AppID\\VAZAVA.DLL",
        "val AppID\\VAZAVA.DLL | AppID = " + text("{0A21D954-674A-4C09-806E-DB4FBE8F199C}"),
        "key AppID\\{0A21D954-674A-4C09-806E-DB4FBE8F199C}",
        "val AppID\\{0A21D954-674A-4C09-806E-DB4FBE8F199C} | @ = " + text("VAZAVA"),
        "key CLSID",
        "key AudioEngine",
        "key AudioEngine\\AudioProcessingObjects",
        "key TypeLib",
        "key TypeLib\\{EB803F9A-AE05-470F-A8CE-80D7624B994F}",
        "key TypeLib\\{EB803F9A-AE05-470F-A8CE-80D7624B994F}\\1.0",
        "val TypeLib\\{EB803F9A-AE05-470F-A8CE-80D7624B994F}\\1.0 | @ = " + text("QXAPODlllib"),
        "key TypeLib\\{EB803F9A-AE05-470F-A8CE-80D7624B994F}\\1.0\\FLAGS",
        "val TypeLib\\{EB803F9A-AE05-470F-A8CE-80D7624B994F}\\1.0\\FLAGS | @ = " + text("0"),
        "key TypeLib\\{EB803F9A-AE05-470F-A8CE-80D7624B994F}\\1.0\\HELPDIR",
        "val TypeLib\\{EB803F9A-AE05-470F-A8CE-80D7624B994F}\\1.0\\HELPDIR | @ = " + text(dir),
        "key TypeLib\\{EB803F9A-AE05-470F-A8CE-80D7624B994F}\\1.0\\409",
        "key TypeLib\\{EB803F9A-AE05-470F-A8CE-80D7624B994F}\\1.0\\409\\win32",
        "val TypeLib\\{EB803F9A-AE05-470F-A8CE-80D7624B994F}\\1.0\\409\\win32 | @ = " + text(tlb),
    };
    // Only the class GUID and name differ between the two COM entries; both point at the module's
    // path, not at the type library's.
    for (const auto& [cls, name] :
         {std::pair<std::string, std::string>{"{A2414C63-45E9-48db-9C94-EB7D28494D08}", "QXAPOGFX"},
          {"{FD2EF96F-8896-4b9b-8924-CD915D3F052B}", "QXAPOLFX"}}) {
        lines.insert("key CLSID\\" + cls);
        lines.insert("val CLSID\\" + cls + " | @ = " + text(name + " Class"));
        lines.insert("key CLSID\\" + cls + "\\InprocServer32");
        lines.insert("val CLSID\\" + cls + "\\InprocServer32 | @ = " + text(path));
        lines.insert("val CLSID\\" + cls + "\\InprocServer32 | ThreadingModel = " + text("Both"));
    }
    for (const auto& v : kApoValues) {
        const std::string key = "AudioEngine\\AudioProcessingObjects\\{" + std::string(v[1]) + "}";
        // The GFX and LFX entries differ in key, name, flags and interface; every other value is
        // shared.
        const bool gfx = std::string(v[0]) == "GFX";
        lines.insert("key " + key);
        lines.insert("val " + key + " | FriendlyName = " + text(std::string("CQXAPO") + v[0]));
        lines.insert("val " + key + " | Copyright = " + text("Copyright (C) Velmora"));
        lines.insert("val " + key + " | MajorVersion = dword:1");
        lines.insert("val " + key + " | MinorVersion = dword:0");
        // Decimal, as the snapshot prints it. The two effects differ in a single bit: 15 is binary
        // 1111 and 13 is 1101.
        lines.insert("val " + key + " | Flags = dword:" + (gfx ? "15" : "13"));
        for (const char* n : {"MinInputConnections", "MaxInputConnections", "MinOutputConnections",
                              "MaxOutputConnections", "NumAPOInterfaces"})
            lines.insert("val " + key + " | " + n + " = dword:1");
        // 0xFFFFFFFF, the largest DWORD, printed as unsigned.
        lines.insert("val " + key + " | MaxInstances = dword:4294967295");
        lines.insert("val " + key + " | APOInterface0 = " +
                     text(gfx ? "{A79A69BA-63E3-474C-BB34-1C5E63A7AA63}"
                              : "{28C7525A-98F7-4888-A638-DF7D1C888CD5}"));
    }
    return Joined(lines);
}

// What stays after unregistration.
const char kAfterUnregistration[] =
    "key AppID\n"
    "key AppID\\VAZAVA.DLL\n"
    "key AppID\\{0A21D954-674A-4C09-806E-DB4FBE8F199C}\n"
    "key AudioEngine\n"
    "key AudioEngine\\AudioProcessingObjects\n"
    "key CLSID\n"
    "key TypeLib\n"
    "val AppID\\VAZAVA.DLL | AppID = sz:{0A21D954-674A-4C09-806E-DB4FBE8F199C} (78 bytes)\n"
    "val AppID\\{0A21D954-674A-4C09-806E-DB4FBE8F199C} | @ = sz:VAZAVA (14 bytes)\n";

// The module loaded from a path of the test's choosing.
class Server {
  public:
    // A failed load or a missing export leaves null pointers behind instead of throwing. Tests
    // must therefore assert Loaded() before Register() or Unregister(), which call through the
    // pointers unchecked.
    explicit Server(const std::string& path) {
        module_ = LoadLibraryW(qx::from_utf8(path).c_str());
        if (module_) {
            register_ = Export<PFN_DllRegisterServer>(module_, "DllRegisterServer");
            unregister_ = Export<PFN_DllUnregisterServer>(module_, "DllUnregisterServer");
        }
    }
    // The two function pointers point into the module and are dead once it is freed.
    ~Server() {
        if (module_)
            FreeLibrary(module_);
    }
    bool Loaded() const { return module_ && register_ && unregister_; }
    HRESULT Register() { return register_(); }
    HRESULT Unregister() { return unregister_(); }

  private:
    HMODULE module_ = nullptr;
    PFN_DllRegisterServer register_ = nullptr;
    PFN_DllUnregisterServer unregister_ = nullptr;
};

// The expected path is the canonical one, with links and dot segments resolved, because that is
// how the registry entries are compared. The tests still load the module by QX_MODULE_PATH itself.
std::string ModuleFile() {
    return fs::canonical(QX_MODULE_PATH).string();
}

// A copy of the module at dir/QXAPODll.dll, removed again at the end.
class ModuleCopy {
  public:
    explicit ModuleCopy(const fs::path& dir) : dir_(dir) {
        fs::create_directories(dir_);
        // Overwriting lets a copy left behind by an interrupted run be replaced instead of making
        // the constructor throw.
        fs::copy_file(QX_MODULE_PATH, dir_ / "QXAPODll.dll", fs::copy_options::overwrite_existing);
    }
    ~ModuleCopy() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing. With nested folders,
        // removing dir_ alone would leave its parents behind, hence top_.
        fs::remove_all(top_.empty() ? dir_ : top_, ec);
    }
    // Everything below top is deleted at the end, so it must be a folder that belongs to the test
    // alone.
    void RemoveTop(const fs::path& top) { top_ = top; }
    std::string Path() const { return (dir_ / "QXAPODll.dll").string(); }

  private:
    fs::path dir_;
    fs::path top_;
};

// Only builds a path and creates nothing. The process id keeps test processes running at the same
// time apart: process 1234 asking for "tlb" gets qxapo-1234-tlb.
fs::path Scratch(const std::string& name) {
    return fs::temp_directory_path() /
           ("qxapo-" + std::to_string(GetCurrentProcessId()) + "-" + name);
}

// Clears the same five roots that Everything() reads, so each test starts empty whatever the one
// before left. Cleaning happens before the test and not after it, so a test need not undo its
// changes. The result is ignored because a root may well be absent.
class Registration : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char16_t* root : {u"AppID", u"CLSID", u"AudioEngine", u"TypeLib", u"Interface"})
            RegDeleteTreeW(HKEY_CLASSES_ROOT, root);
    }
};

// The three scripts as the module carries them: US English resources, CR LF line ends and eight
// spaces per level, byte for byte.
TEST(RegistrationScripts, TheModuleCarriesThemByteForByte) {
    // Every line gets its CR LF, the last one too. The text is copied inside the call, so the
    // c_str() pointers of temporary strings passed below live long enough.
    auto lines = [](std::initializer_list<const char*> ls) {
        std::string out;
        for (const char* l : ls)
            out += std::string(l) + "\r\n";
        return out;
    };
    const std::string s8(8, ' '), s16(16, ' '), s24(24, ' ');
    const std::string appId =
        lines({"HKCR", "{", (s8 + "NoRemove AppID").c_str(), (s8 + "{").c_str(),
               (s16 + "'%APPID%' = s 'VAZAVA'").c_str(), (s16 + "'VAZAVA.DLL'").c_str(),
               (s16 + "{").c_str(), (s24 + "val AppID = s '%APPID%'").c_str(), (s16 + "}").c_str(),
               (s8 + "}").c_str(), "}"});
    // The two class scripts differ only in GUID and name. ForceRemove makes registration delete an
    // existing class key first, while NoRemove protects the shared CLSID parent during
    // unregistration.
    auto classScript = [&](const char* clsid, const char* name) {
        const std::string key = s16 + "ForceRemove " + clsid + " = s '" + name + "'";
        return lines({"HKCR", "{", (s8 + "NoRemove CLSID").c_str(), (s8 + "{").c_str(), key.c_str(),
                      (s16 + "{").c_str(), (s24 + "InprocServer32 = s '%MODULE%'").c_str(),
                      (s24 + "{").c_str(), (s24 + s8 + "val ThreadingModel = s 'Both'").c_str(),
                      (s24 + "}").c_str(), (s16 + "}").c_str(), (s8 + "}").c_str(), "}"});
    };
    const struct {
        WORD id;
        std::string text;
        // A check on the text built above as well as on the resource. The AppID script has 11
        // lines: 193 characters plus 11 CR LF pairs make 215 bytes.
        std::size_t size;
    } scripts[] = {
        {101, appId, 215},
        {110, classScript("{A2414C63-45E9-48db-9C94-EB7D28494D08}", "QXAPOGFX Class"), 357},
        {111, classScript("{FD2EF96F-8896-4b9b-8924-CD915D3F052B}", "QXAPOLFX Class"), 357},
    };
    HMODULE module = LoadLibraryW(qx::from_utf8(QX_MODULE_PATH).c_str());
    ASSERT_NE(module, nullptr);
    for (const auto& script : scripts) {
        // 0x0409 is US English. Naming the language makes the lookup independent of the thread's
        // locale.
        HRSRC res = FindResourceExW(module, QXW("REGISTRY"), MAKEINTRESOURCEW(script.id), 0x0409);
        ASSERT_NE(res, nullptr) << script.id;
        const void* bytes = LockResource(LoadResource(module, res));
        ASSERT_NE(bytes, nullptr) << script.id;
        // Resource data has no terminator, so its length must come from SizeofResource.
        const std::string text(static_cast<const char*>(bytes), SizeofResource(module, res));
        EXPECT_EQ(text.size(), script.size) << script.id;
        EXPECT_EQ(text, script.text) << script.id;
    }
    FreeLibrary(module);
}

// Compares the whole registry area twice. After unregistration the class keys, the type library
// and both APO entries are gone, while the AppID entries and the shared parent keys stay.
TEST_F(Registration, WritesExactlyTheEntriesAndUnregistrationLeavesTheAppId) {
    Server server(QX_MODULE_PATH);
    ASSERT_TRUE(server.Loaded());
    ASSERT_EQ(server.Register(), S_OK);
    EXPECT_EQ(Everything(), Registered(ModuleFile()));
    ASSERT_EQ(server.Unregister(), S_OK);
    EXPECT_EQ(Everything(), kAfterUnregistration);
}

// Plants three foreign items between two registrations. Those in the class keys must vanish,
// because ForceRemove rebuilds these keys; the one under AppID must survive, because that key is
// only added to.
TEST_F(Registration, TwiceIsOnceAndCleansTheClassKeysOnly) {
    Server server(QX_MODULE_PATH);
    ASSERT_TRUE(server.Loaded());
    ASSERT_EQ(server.Register(), S_OK);
    ASSERT_EQ(PutText(HKEY_CLASSES_ROOT, kGfxClass, u"AppID", u"stale"), ERROR_SUCCESS);
    ASSERT_EQ(PutKey(HKEY_CLASSES_ROOT, kLfxClass + u"\\Extra"), ERROR_SUCCESS);
    ASSERT_EQ(PutText(HKEY_CLASSES_ROOT, u"AppID\\VAZAVA.DLL", u"Kept", u"yes"), ERROR_SUCCESS);
    ASSERT_EQ(server.Register(), S_OK);
    std::string expected = Registered(ModuleFile());
    std::set<std::string> lines;
    SnapshotInto(HKEY_CLASSES_ROOT, u"AppID", lines);
    // "yes" is 3 characters plus the terminator, so 4 * 2 = 8 bytes.
    EXPECT_EQ(lines.count("val AppID\\VAZAVA.DLL | Kept = sz:yes (8 bytes)"), 1u);
    HKEY key = nullptr;
    // The surviving value is not part of Registered(), so it has to go before the full comparison.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"AppID\\VAZAVA.DLL", 0, KEY_WRITE, &key),
              ERROR_SUCCESS);
    RegDeleteValueW(key, u"Kept");
    RegCloseKey(key);
    EXPECT_EQ(Everything(), expected);
}

// Unregistration removes InprocServer32 but does not delete a class key that still holds a foreign
// subkey. The key then also keeps its default value: "QXAPOGFX Class" is 14 characters, so 15 * 2
// = 30 bytes.
TEST_F(Registration, AClassKeyWithAnotherSubkeySurvivesUnregistration) {
    Server server(QX_MODULE_PATH);
    ASSERT_TRUE(server.Loaded());
    ASSERT_EQ(server.Register(), S_OK);
    ASSERT_EQ(PutKey(HKEY_CLASSES_ROOT, kGfxClass + u"\\Theirs"), ERROR_SUCCESS);
    ASSERT_EQ(server.Unregister(), S_OK);
    EXPECT_EQ(
        Joined(Snapshot(HKEY_CLASSES_ROOT, kGfxClass)),
        "key CLSID\\{A2414C63-45E9-48db-9C94-EB7D28494D08}\n"
        "key CLSID\\{A2414C63-45E9-48db-9C94-EB7D28494D08}\\Theirs\n"
        "val CLSID\\{A2414C63-45E9-48db-9C94-EB7D28494D08} | @ = sz:QXAPOGFX Class (30 bytes)\n");
    // The other class has no foreign subkey and disappears completely.
    EXPECT_TRUE(Snapshot(HKEY_CLASSES_ROOT, kLfxClass).empty());
}

TEST_F(Registration, KeepsTheCallersThreadLocale) {
    Server server(QX_MODULE_PATH);
    ASSERT_TRUE(server.Loaded());
    // Gives 0x0407. It differs from the scripts' US English and from the value restored at the
    // end, so a locale that was changed and not put back would be noticed.
    const LCID german = MAKELCID(MAKELANGID(0x07, 0x01), SORT_DEFAULT);
    ASSERT_TRUE(SetThreadLocale(german));
    EXPECT_EQ(server.Register(), S_OK);
    EXPECT_EQ(GetThreadLocale(), german);
    // A failing registration restores it too.
    qx::faults::Scoped fault(
        {"RegCreateKeyExW", qx::faults::When::Always, 1, u"InprocServer32", ERROR_ACCESS_DENIED});
    // The Win32 error comes back as an HRESULT: ERROR_ACCESS_DENIED, which is 5, becomes
    // 0x80070005, E_ACCESSDENIED.
    EXPECT_EQ(server.Register(), E_ACCESSDENIED);
    EXPECT_EQ(GetThreadLocale(), german);
    // The locale belongs to the thread, which later tests share.
    SetThreadLocale(LOCALE_SYSTEM_DEFAULT);
}

// A registry fault at each step, and what the registry holds after it.
struct Fault {
    const char* name;
    // The registry function that is made to fail.
    const char* function;
    // Part of the key the call works on; it narrows the fault to a single step of the
    // registration.
    const char16_t* match;
    HRESULT result;
    bool gfxEntry; // the GFX's APO entry present afterwards
    bool lfxEntry; // the LFX's (a failing entry is not removed)
    bool appId;    // the AppID entries present
    // 0 is none, 1 is the GFX alone and 2 is both, since the GFX script runs first.
    int classes;   // how many class entries (GFX first) are present
    bool typeLib;  // the type library registered
};

// Registration already derives from ::testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class RegistrationFault : public Registration, public ::testing::WithParamInterface<Fault> {};

TEST_P(RegistrationFault, StopsAndLeavesWhatTheStepsBeforeItWrote) {
    const Fault& f = GetParam();
    Server server(QX_MODULE_PATH);
    ASSERT_TRUE(server.Loaded());
    {
        // The fault ends with this block, so the checks below read the registry undisturbed.
        qx::faults::Scoped fault(
            {f.function, qx::faults::When::Always, 1, f.match, ERROR_ACCESS_DENIED});
        EXPECT_EQ(server.Register(), f.result);
        // Shows that the step was really reached and that the match text still fits a key the
        // module uses.
        EXPECT_GE(fault.fired(), 1u);
    }
    // A snapshot lists the key itself too, so an existing key without any values still counts as
    // present.
    auto has = [](const std::u16string& key) { return !Snapshot(HKEY_CLASSES_ROOT, key).empty(); };
    EXPECT_EQ(has(kApo + u"\\{A2414C63-45E9-48DB-9C94-EB7D28494D08}"), f.gfxEntry);
    EXPECT_EQ(has(kApo + u"\\{FD2EF96F-8896-4B9B-8924-CD915D3F052B}"), f.lfxEntry);
    EXPECT_EQ(has(u"AppID\\VAZAVA.DLL"), f.appId);
    EXPECT_EQ(has(u"AppID\\{0A21D954-674A-4C09-806E-DB4FBE8F199C}"), f.appId);
    EXPECT_EQ(has(kGfxClass), f.classes >= 1);
    EXPECT_EQ(has(kLfxClass), f.classes >= 2);
    EXPECT_EQ(has(kLib), f.typeLib);
}

// The rows follow the order of registration: GFX and LFX APO entries, AppID, GFX class, LFX class,
// type library. In LfxApoEntry the key is created and only its value fails, so the LFX entry stays
// while the finished GFX entry is taken back. From AppIdScript on, both APO entries are taken
// back, but earlier scripts' results stay. A type library failure has its own code,
// TYPE_E_REGISTRYACCESS.
const Fault kFaults[] = {
    {"GfxApoEntry", "RegCreateKeyExW", u"AudioProcessingObjects\\{A2414C63", E_ACCESSDENIED, false,
     false, false, 0, false},
    {"LfxApoEntry", "RegSetValueExW", u"AudioProcessingObjects\\{FD2EF96F", E_ACCESSDENIED, false,
     true, false, 0, false},
    {"AppIdScript", "RegSetValueExW", u"VAZAVA.DLL", E_ACCESSDENIED, false, false, false, 0, false},
    {"GfxClassScript", "RegCreateKeyExW", u"{A2414C63-45E9-48db-9C94-EB7D28494D08}\\Inproc",
     E_ACCESSDENIED, false, false, true, 0, false},
    {"LfxClassScript", "RegSetValueExW", u"{FD2EF96F-8896-4b9b-8924-CD915D3F052B}\\Inproc",
     E_ACCESSDENIED, false, false, true, 1, false},
    {"TypeLibrary", "RegCreateKeyExW", u"TypeLib", TYPE_E_REGISTRYACCESS, false, false, true, 2,
     false},
};
// GoogleTest finds this by argument-dependent lookup and prints the name instead of the struct's
// raw bytes.
void PrintTo(const Fault& f, std::ostream* os) {
    *os << f.name;
}

INSTANTIATE_TEST_SUITE_P(Steps, RegistrationFault, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<Fault>& i) { return i.param.name; });

// A failed deletion of the GFX entry is not reported: Unregister() still returns S_OK and goes on
// to the LFX entry. The GFX entry remains in the registry.
TEST_F(Registration, AFailingGfxRemovalStillSucceedsAndTheRestIsGone) {
    Server server(QX_MODULE_PATH);
    ASSERT_TRUE(server.Loaded());
    ASSERT_EQ(server.Register(), S_OK);
    qx::faults::Scoped fault({"RegDeleteKeyW", qx::faults::When::Always, 1,
                              u"AudioProcessingObjects\\{A2414C63", ERROR_ACCESS_DENIED});
    EXPECT_EQ(server.Unregister(), S_OK);
    // Exactly one hit means the deletion is not tried again.
    EXPECT_EQ(fault.fired(), 1u);
    EXPECT_FALSE(
        Snapshot(HKEY_CLASSES_ROOT, kApo + u"\\{A2414C63-45E9-48DB-9C94-EB7D28494D08}").empty());
    EXPECT_TRUE(
        Snapshot(HKEY_CLASSES_ROOT, kApo + u"\\{FD2EF96F-8896-4B9B-8924-CD915D3F052B}").empty());
}

// Shows the order of unregistration by stopping it twice. The GFX class goes first, then the LFX
// class, then the type library, and the APO entries come last, so a stop at an earlier step leaves
// them in place.
TEST_F(Registration, UnregistrationStopsAtAFailingClassScriptAndAtTheTypeLibrary) {
    Server server(QX_MODULE_PATH);
    ASSERT_TRUE(server.Loaded());
    ASSERT_EQ(server.Register(), S_OK);
    {
        qx::faults::Scoped fault({"RegDeleteValueW", qx::faults::When::Always, 1,
                                  u"{FD2EF96F-8896-4b9b-8924-CD915D3F052B}", ERROR_ACCESS_DENIED});
        EXPECT_EQ(server.Unregister(), E_ACCESSDENIED);
    }
    EXPECT_TRUE(Snapshot(HKEY_CLASSES_ROOT, kGfxClass).empty());
    EXPECT_FALSE(Snapshot(HKEY_CLASSES_ROOT, kLfxClass).empty());
    EXPECT_FALSE(Snapshot(HKEY_CLASSES_ROOT, kLib).empty());
    EXPECT_FALSE(
        Snapshot(HKEY_CLASSES_ROOT, kApo + u"\\{A2414C63-45E9-48DB-9C94-EB7D28494D08}").empty());

    // Taking the type library away by hand makes the second call pass the class scripts, one of
    // whose keys is already gone, and stop at the next step.
    RegDeleteTreeW(HKEY_CLASSES_ROOT, kLib.c_str());
    EXPECT_EQ(server.Unregister(), TYPE_E_REGISTRYACCESS);
    EXPECT_FALSE(
        Snapshot(HKEY_CLASSES_ROOT, kApo + u"\\{FD2EF96F-8896-4B9B-8924-CD915D3F052B}").empty());
}

// The scripts put the module path between single quotes, '%MODULE%', so a quote inside the path
// would end the string early unless it is escaped on the way in.
TEST_F(Registration, APathWithASingleQuoteIsWrittenAsItIs) {
    // Declared before the server, so the module is unloaded before its file is deleted.
    ModuleCopy copy(Scratch("it's here"));
    Server server(copy.Path());
    ASSERT_TRUE(server.Loaded());
    ASSERT_EQ(server.Register(), S_OK);
    EXPECT_EQ(Everything(), Registered(fs::canonical(copy.Path()).string()));
    EXPECT_EQ(server.Unregister(), S_OK);
}

TEST_F(Registration, AModulePathOf260CharactersFailsEveryScript) {
    // Folders of 50 characters until the module's path is exactly 260 characters long.
    fs::path top = Scratch("long");
    fs::path dir = top;
    const std::size_t file = std::string("/QXAPODll.dll").size();
    // Each round adds 51 characters, a slash and 50 letters, while the total stays below 260. With
    // a top of 30 characters and the 13 of the file part, dir grows to 81, 132, 183 and 234;
    // another round would reach 298.
    while (dir.string().size() + file + 51 < 260)
        dir /= std::string(50, 'd');
    // Fills the remainder, less 1 for the slash. In the same example 260 - 13 - 234 - 1 = 12
    // letters, and 234 + 1 + 12 + 13 = 260.
    dir /= std::string(260 - file - dir.string().size() - 1, 'e');
    ModuleCopy copy(dir);
    // dir is several levels deep, so clean-up has to start from the outermost folder.
    copy.RemoveTop(top);
    ASSERT_EQ(copy.Path().size(), 260u);
    Server server(copy.Path());
    ASSERT_TRUE(server.Loaded());
    // MAX_PATH is 260 with the terminator, so a path of 260 characters is one too long for such a
    // buffer.
    EXPECT_EQ(server.Register(), HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
    // The APO entries were written first and taken back, which leaves only their parent keys. No
    // script wrote anything, not even the AppID key.
    EXPECT_EQ(Everything(), "key AudioEngine\nkey AudioEngine\\AudioProcessingObjects\n");
    EXPECT_EQ(server.Unregister(), HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
}

// Works on a copy in a folder of its own, so that the test decides whether a .tlb lies beside the
// module.
TEST_F(Registration, WithoutATypeLibraryResourceTheTlbBesideTheModuleIsRegistered) {
    ModuleCopy copy(Scratch("tlb"));
    Server server(copy.Path());
    ASSERT_TRUE(server.Loaded());
    // Stays active to the end of the test, so the second registration and the unregistration also
    // run without the resource.
    qx::faults::Scoped noResource(
        {"FindResourceW", qx::faults::When::Always, 1, u"TYPELIB", ERROR_RESOURCE_TYPE_NOT_FOUND});
    // No .tlb either: the load error, after the AppID and class entries were written.
    EXPECT_EQ(server.Register(), TYPE_E_CANTLOADLIBRARY);
    EXPECT_FALSE(Snapshot(HKEY_CLASSES_ROOT, kGfxClass).empty());
    EXPECT_TRUE(
        Snapshot(HKEY_CLASSES_ROOT, kApo + u"\\{A2414C63-45E9-48DB-9C94-EB7D28494D08}").empty());
    EXPECT_TRUE(Snapshot(HKEY_CLASSES_ROOT, kLib).empty());

    // Same folder and base name as the module: QXAPODll.dll becomes QXAPODll.tlb.
    const fs::path tlb = fs::path(copy.Path()).replace_extension(".tlb");
    fs::copy_file(QX_TYPELIB_PATH, tlb);
    ASSERT_EQ(server.Register(), S_OK);
    // The class entries still name the module, while the win32 and HELPDIR values follow the .tlb
    // file.
    EXPECT_EQ(Everything(),
              Registered(fs::canonical(copy.Path()).string(), fs::canonical(tlb).string()));
    EXPECT_EQ(server.Unregister(), S_OK);
    EXPECT_TRUE(Snapshot(HKEY_CLASSES_ROOT, kLib).empty());
}

} // namespace
} // namespace qxtest

namespace qxtest {
namespace {

// Whether the registry still answers a plain read of HKCR, which is there whatever a failed
// registration left (a missing CLSID key is an answer too).
bool RegistryUsable() {
    HKEY key = nullptr;
    LSTATUS e = RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &key);
    if (e == ERROR_SUCCESS)
        RegCloseKey(key);
    DWORD subkeys = 0;
    // Reports the reason as a test failure here, while the return value tells the sweep to stop.
    EXPECT_TRUE(e == ERROR_SUCCESS || e == ERROR_FILE_NOT_FOUND) << "RegOpenKeyExW: " << e;
    LSTATUS q = RegQueryInfoKeyW(HKEY_CLASSES_ROOT, nullptr, nullptr, nullptr, &subkeys, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(q, ERROR_SUCCESS) << "RegQueryInfoKeyW";
    return (e == ERROR_SUCCESS || e == ERROR_FILE_NOT_FOUND) && q == ERROR_SUCCESS;
}

// Runs op with the n-th allocation of this thread failing, for n = 1, 2, ... until a run
// allocates without a failure, and gives that run's result; after each failed run, then(n, hr).
// Nothing when the registry stopped answering after a failed run (its allocation number in
// *stoppedAt): a failure of its own.
template <class Op, class Then>
std::optional<HRESULT> SweepAllocations(Op op, Then then, unsigned* stoppedAt) {
    // The bound ends the loop if the operation keeps allocating or retrying without end. An
    // operation with 3 allocations fails at n = 1, 2 and 3 and gives its result at n = 4.
    for (unsigned n = 1; n < 20000; ++n) {
        HRESULT hr = S_OK;
        unsigned failed = 0;
        {
            // The failure covers op alone; the registry check and then() need working allocations.
            // The count is read before the scope closes.
            qx::faults::ScopedAllocationFailure fault(qx::faults::When::Nth, n);
            hr = op();
            failed = fault.failed();
        }
        // Nothing failed, so n lies beyond the last allocation and hr is the undisturbed result.
        if (failed == 0)
            return hr;
        // Comes before then(), which itself works on the registry.
        if (!RegistryUsable()) {
            *stoppedAt = n;
            return std::nullopt;
        }
        then(n, hr);
    }
    ADD_FAILURE() << "the operation never ran without a failed allocation";
    return E_FAIL;
}

// An allocation that fails anywhere inside registration comes back as a failure code, never as
// an exception through the export. What it leaves is what a failing step leaves: once the COM
// entries are reached both APO entries are taken back; a failure while writing an APO entry
// leaves at most that entry, as far as it was written, and nothing else of the registration.
// The run without a failure registers everything; the same holds for unregistration.
TEST_F(Registration, AFailedAllocationIsAnErrorCodeAndLeavesNoApoEntry) {
    Server server(QX_MODULE_PATH);
    ASSERT_TRUE(server.Loaded());
    const std::u16string gfxEntry = kApo + u"\\{A2414C63-45E9-48DB-9C94-EB7D28494D08}";
    const std::u16string lfxEntry = kApo + u"\\{FD2EF96F-8896-4B9B-8924-CD915D3F052B}";
    auto has = [](const std::u16string& key) { return !Snapshot(HKEY_CLASSES_ROOT, key).empty(); };
    unsigned outOfMemory = 0, stoppedAt = 0;
    const auto registered =
        SweepAllocations([&] { return server.Register(); },
                         [&](unsigned n, HRESULT hr) {
                             // A run may absorb a failed allocation and still succeed; only
                             // failing runs are checked for leftovers.
                             if (FAILED(hr)) {
                                 outOfMemory += hr == E_OUTOFMEMORY;
                                 const int entries = has(gfxEntry) + has(lfxEntry);
                                 EXPECT_LE(entries, 1)
                                     << "allocation " << n << " failed, 0x" << std::hex << hr;
                                 // A leftover entry means that the failure came while the APO
                                 // entries were being written, before any class script ran.
                                 if (entries == 1) {
                                     EXPECT_FALSE(has(kGfxClass)) << "allocation " << n;
                                     EXPECT_FALSE(has(kLfxClass)) << "allocation " << n;
                                 }
                             }
                             // The result is ignored, since after a partial registration this call
                             // may fail too. It only clears the way for the next run.
                             server.Unregister();
                             // Unregistration stops at the type library when registration never
                             // reached it.
                             RegDeleteTreeW(HKEY_CLASSES_ROOT, gfxEntry.c_str());
                             RegDeleteTreeW(HKEY_CLASSES_ROOT, lfxEntry.c_str());
                         },
                         &stoppedAt);
    if (!registered)
        FAIL() << "after allocation " << stoppedAt
               << " failed, the platform's registry no longer answers";
    EXPECT_EQ(*registered, S_OK);
    EXPECT_GT(outOfMemory, 0u) << "no failed allocation reached the export as E_OUTOFMEMORY";
    // The sweep ends with the successful run and does not call then() after it, so its
    // registration is still in place here and is the starting point for the next sweep.
    EXPECT_EQ(Everything(), Registered(ModuleFile()));

    const auto unregistered = SweepAllocations(
        [&] { return server.Unregister(); },
        [&](unsigned n, HRESULT) { ASSERT_EQ(server.Register(), S_OK) << n; }, &stoppedAt);
    if (!unregistered)
        FAIL() << "after allocation " << stoppedAt
               << " failed, the platform's registry no longer answers";
    EXPECT_EQ(*unregistered, S_OK);
    EXPECT_EQ(Everything(), kAfterUnregistration);
}

// DllGetClassObject and DllCanUnloadNow with every allocation failing: codes, no exception.
TEST_F(Registration, TheClassObjectExportsAnswerACodeWhenNothingCanBeAllocated) {
    // Loaded directly, because Server offers only the two registration exports.
    HMODULE module = LoadLibraryW(qx::from_utf8(QX_MODULE_PATH).c_str());
    ASSERT_NE(module, nullptr);
    auto getClassObject =
        Export<HRESULT(WINAPI*)(REFCLSID, REFIID, LPVOID*)>(module, "DllGetClassObject");
    auto canUnloadNow = Export<HRESULT(WINAPI*)()>(module, "DllCanUnloadNow");
    ASSERT_TRUE(getClassObject && canUnloadNow);
    for (const CLSID& clsid : {CLSID_QXAPOGFX, CLSID_QXAPOLFX}) {
        IClassFactory* factory = nullptr;
        HRESULT hr = S_OK;
        {
            qx::faults::ScopedAllocationFailure fault(qx::faults::When::Always);
            hr = getClassObject(clsid, QX_IIDOF(IClassFactory), reinterpret_cast<void**>(&factory));
            // A live factory must keep the module loaded, so the answer is S_FALSE exactly when
            // one was handed out.
            EXPECT_EQ(canUnloadNow(), factory ? S_FALSE : S_OK);
        }
        // Both outcomes are accepted: a factory made without allocating, or E_OUTOFMEMORY with the
        // out pointer left null.
        if (FAILED(hr)) {
            EXPECT_EQ(hr, E_OUTOFMEMORY);
            EXPECT_EQ(factory, nullptr);
            continue;
        }
        // Created: instances can't be made without memory, and nothing is left counted.
        IUnknown* instance = nullptr;
        {
            qx::faults::ScopedAllocationFailure fault(qx::faults::When::Always);
            hr = factory->CreateInstance(nullptr, QX_IIDOF(IUnknown),
                                         reinterpret_cast<void**>(&instance));
        }
        if (SUCCEEDED(hr))
            instance->Release();
        else
            EXPECT_EQ(hr, E_OUTOFMEMORY);
        factory->Release();
    }
    // With every factory and instance released, the module's count must be back at zero, after
    // failed creations too.
    EXPECT_EQ(canUnloadNow(), S_OK);
    FreeLibrary(module);
}

} // namespace
} // namespace qxtest
