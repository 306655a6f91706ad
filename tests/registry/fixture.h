// A fresh registry file per test, and small helpers for keys and values.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <cstdlib>
#include <string>
#include <vector>

#include "qxplat/regfile.h"
#include "qxplat/reg_key.h"
#include "qxplat/registry.h"
#include "qxplat/strings.h"

namespace regtest {

inline std::string scratch_dir() {
    const char* env = std::getenv("QX_REGISTRY");
    std::string p = env && *env ? env : "/tmp/qx-registry-tests/x.db";
    return p.substr(0, p.rfind('/'));
}

inline void remove_db(const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal", "-qxgen"})
        std::remove((path + suffix).c_str());
}

// Owns a key handle.
using Key = qx::reg_key;

inline std::vector<BYTE> bytes_of(std::u16string_view s, bool terminated = true) {
    std::vector<BYTE> out;
    for (char16_t c : s) {
        out.push_back(static_cast<BYTE>(c & 0xFF));
        out.push_back(static_cast<BYTE>(c >> 8));
    }
    if (terminated)
        out.insert(out.end(), {0, 0});
    return out;
}

inline std::vector<BYTE> dword_bytes(DWORD v) {
    return {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)};
}

inline LSTATUS set(HKEY k, const char16_t* name, DWORD type, const std::vector<BYTE>& data) {
    return RegSetValueExW(k, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
}

inline LSTATUS get(HKEY k, const char16_t* name, DWORD* type, std::vector<BYTE>* data) {
    DWORD size = 0;
    LSTATUS e = RegQueryValueExW(k, name, nullptr, type, nullptr, &size);
    if (e != ERROR_SUCCESS)
        return e;
    data->assign(size, 0);
    e = RegQueryValueExW(k, name, nullptr, type, data->data(), &size);
    data->resize(size);
    return e;
}

// One call of each registry function on a key `h` that holds the value ParamTime and the
// subkey sub; the buffers are the calls' own, so that a call allocates nothing of the test's.
struct EachFunction {
    struct Case {
        const char* function;
        std::function<LSTATUS()> call;
    };
    explicit EachFunction(HKEY h)
        : cases{
              {"RegCreateKeyExW",
               [h] {
                   HKEY r = nullptr;
                   LSTATUS e = RegCreateKeyExW(h, u"new", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                               &r, nullptr);
                   if (r)
                       RegCloseKey(r);
                   return e;
               }},
              {"RegOpenKeyExW",
               [h] {
                   HKEY r = nullptr;
                   LSTATUS e = RegOpenKeyExW(h, u"sub", 0, KEY_READ, &r);
                   if (r)
                       RegCloseKey(r);
                   return e;
               }},
              {"RegDeleteKeyW", [h] { return RegDeleteKeyW(h, u"sub"); }},
              {"RegDeleteTreeW", [h] { return RegDeleteTreeW(h, u"sub"); }},
              {"RegSetValueExW", [this, h] { return set(h, u"ParamTime", REG_DWORD, eight); }},
              {"RegDeleteValueW", [h] { return RegDeleteValueW(h, u"ParamTime"); }},
              {"RegQueryValueExW",
               [this, h] {
                   size = 64;
                   return RegQueryValueExW(h, u"ParamTime", nullptr, nullptr, data, &size);
               }},
              {"RegGetValueW",
               [this, h] {
                   size = 64;
                   return RegGetValueW(h, nullptr, u"ParamTime", RRF_RT_ANY, nullptr, data, &size);
               }},
              {"RegQueryMultipleValuesW",
               [this, h] {
                   size = 64;
                   return RegQueryMultipleValuesW(h, list, 1, reinterpret_cast<LPWSTR>(data),
                                                  &size);
               }},
              {"RegEnumKeyExW",
               [this, h] {
                   cch = 64;
                   return RegEnumKeyExW(h, 0, name, &cch, nullptr, nullptr, nullptr, nullptr);
               }},
              {"RegEnumValueW",
               [this, h] {
                   cch = 64;
                   return RegEnumValueW(h, 0, name, &cch, nullptr, nullptr, nullptr, nullptr);
               }},
              {"RegQueryInfoKeyW",
               [h] {
                   return RegQueryInfoKeyW(h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, nullptr, nullptr);
               }},
          } {}
    EachFunction(const EachFunction&) = delete;
    EachFunction& operator=(const EachFunction&) = delete;

    WCHAR name[64];
    DWORD cch = 64, size = 64;
    BYTE data[64];
    WCHAR n0[10] = u"ParamTime";
    VALENTW list[1] = {{n0, 0, 0, 0}};
    std::vector<BYTE> eight = dword_bytes(8);
    std::vector<Case> cases;
};

class RegistryTest : public testing::Test {
  protected:
    void SetUp() override {
        auto* info = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        for (auto& c : name)
            if (c == '/')
                c = '_';
        std::filesystem::create_directories(scratch_dir());
        path_ = scratch_dir() + "/" + name + "." + std::to_string(::getpid()) + ".db";
        remove_db(path_);
        qx::registry::use_file(path_);
    }
    void TearDown() override {
        qx::registry::use_file("");
        remove_db(path_);
    }

    Key create(HKEY root, std::u16string_view path, REGSAM sam = KEY_ALL_ACCESS) {
        Key k;
        std::u16string p(path);
        EXPECT_EQ(RegCreateKeyExW(root, p.c_str(), 0, nullptr, 0, sam, nullptr, k.put(), nullptr),
                  ERROR_SUCCESS)
            << qx::to_utf8(path);
        return k;
    }
    Key open(HKEY root, std::u16string_view path, REGSAM sam = KEY_READ) {
        Key k;
        std::u16string p(path);
        EXPECT_EQ(RegOpenKeyExW(root, p.c_str(), 0, sam, k.put()), ERROR_SUCCESS)
            << qx::to_utf8(path);
        return k;
    }

    std::string path_;
};

} // namespace regtest
