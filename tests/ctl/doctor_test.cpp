// doctor on a whole installation (written as registration writes it, with the module and the
// recording engine as the engine) and on one broken in several ways at once.
#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "qxctl/ctl_commands.h"
#include "qxtools/endpoints.h"
#include "qxtools/param_store.h"
#include "qxapo/com/contract.h"
#include "qxplat/com.h"
#include "qxplat/devices.h"
#include "qxplat/registry.h"
#include "qxplat/strings.h"
#include "qxtools/endpoint_access.h"

namespace {

using nlohmann::json;

void set_string(const std::u16string& path, const char16_t* name, const std::u16string& value) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &k, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(k);
}

class Doctor : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_GE(CoInitializeEx(nullptr, COINIT_MULTITHREADED), 0);
        const std::u16string module = qx::from_utf8(QXT_MODULE_PATH);
        for (REFCLSID c : {CLSID_QXAPOGFX, CLSID_QXAPOLFX}) {
            std::u16string id = qx::from_utf8(qxtool::guid_text(c));
            set_string(u"CLSID\\" + id + u"\\InprocServer32", nullptr, module);
            set_string(u"CLSID\\" + id + u"\\InprocServer32", u"ThreadingModel", u"Both");
            set_string(u"AudioEngine\\AudioProcessingObjects\\" + id, u"FriendlyName", u"QXAPO");
        }
        set_string(u"TypeLib\\{EB803F9A-AE05-470F-A8CE-80D7624B994F}\\1.0\\409\\win32", nullptr,
                   module);
        e_.guid = qx::make_guid("5C0E2000-7B2C-4D3E-8F40-A1B2C3D4E5F6");
        e_.name = u"Desk";
        e_.gfx = CLSID_QXAPOGFX;
        e_.lfx = CLSID_QXAPOLFX;
        ASSERT_EQ(qx::devices::add(e_), S_OK);
        qxtool::store::map_device(qxtool::endpoint_id_text(e_.guid), 0);
    }
    void TearDown() override {
        qx::devices::remove(e_.guid);
        CoUninitialize();
    }
    json doctor(int* status) {
        std::ostringstream out, err;
        *status = qxtool::run_ctl({"--json", "doctor"}, out, err);
        return json::parse(out.str());
    }
    qx::devices::Endpoint e_;
};

TEST_F(Doctor, AWholeInstallationPasses) {
    int status = -1;
    json r = doctor(&status);
    EXPECT_EQ(status, 0) << r.dump(2);
    EXPECT_TRUE(r["whole"].get<bool>());
    for (const auto& c : r["checks"])
        EXPECT_TRUE(c["ok"].get<bool>()) << c.dump();
}

TEST_F(Doctor, ABrokenInstallationSaysWhatIsWrongAndHowToMendIt) {
    // The LFX's server entry lost, the effects turned off, the device number gone.
    ASSERT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"CLSID\\{FD2EF96F-8896-4B9B-8924-CD915D3F052B}"),
              ERROR_SUCCESS);
    qxtool::write_property_dword(e_.guid, PKEY_AudioEndpoint_Disable_SysFx, 1);
    HKEY root = nullptr;
    ASSERT_EQ(
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, qxapo::com::kParamStoreRoot, 0, KEY_ALL_ACCESS, &root),
        ERROR_SUCCESS);
    RegDeleteValueW(root, qx::from_utf8(qxtool::endpoint_id_text(e_.guid)).c_str());
    RegCloseKey(root);
    // And a type library whose file went away.
    set_string(u"TypeLib\\{EB803F9A-AE05-470F-A8CE-80D7624B994F}\\1.0\\409\\win32", nullptr,
               u"/nonexistent/QXAPODll.dll");

    int status = -1;
    json r = doctor(&status);
    EXPECT_EQ(status, 3);
    EXPECT_FALSE(r["whole"].get<bool>());
    std::map<std::string, bool> ok;
    for (const auto& c : r["checks"])
        ok[c["check"].get<std::string>()] = c["ok"].get<bool>();
    EXPECT_TRUE(ok["GFX class"]);
    EXPECT_FALSE(ok["LFX class"]);
    EXPECT_FALSE(ok["type library"]);
    EXPECT_TRUE(ok["RIRUV.DLL"]);
    EXPECT_FALSE(ok["endpoint Desk: effects on"]);
    EXPECT_FALSE(ok["endpoint Desk: device number"]);
    EXPECT_EQ(r["mend"], json({"qxapo-host setup", "qxapo-host endpoint effects on Desk",
                               "qxapo-ctl device map Desk 0"}));
}

} // namespace
