// What the registry refuses and how it scales: the platform's limits on names and depth, names
// no call could use, the order of subkeys, and walks over very large keys.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>

#include "fixture.h"

namespace regtest {
namespace {

using namespace std::literals;

using Limits = RegistryTest;

std::string header() {
    return "Windows Registry Editor Version 5.00\n\n";
}

std::uintmax_t size_on_disk(const std::string& path) {
    std::uintmax_t total = 0;
    for (const char* suffix : {"", "-wal"}) {
        struct stat st {};
        if (::stat((path + suffix).c_str(), &st) == 0)
            total += static_cast<std::uintmax_t>(st.st_size);
    }
    return total;
}

std::string deep_path(int levels, std::size_t name_length) {
    std::string p = "HKEY_CURRENT_USER";
    for (int i = 0; i < levels; ++i)
        p += "\\" + std::string(name_length - 3, 'k') + std::to_string(100 + i % 900);
    return p;
}

TEST_F(Limits, ADeepTreeCostsSpaceInProportionToWhatIsStored) {
    // 512 levels of 200-character names: about 400 KB of names. Storing each key's whole path
    // took over 50 MB for the same file.
    std::string file = header() + "[" + deep_path(512, 200) + "]\n\"leaf\"=dword:1\n";
    qx::registry::ImportError error;
    ASSERT_EQ(qx::registry::import_reg(file, &error), ERROR_SUCCESS) << error.message;
    EXPECT_LT(size_on_disk(path_), 8u << 20);
    ASSERT_EQ(
        RegDeleteTreeW(HKEY_CURRENT_USER, qx::from_utf8(deep_path(1, 200).substr(18)).c_str()),
        ERROR_SUCCESS);
}

TEST_F(Limits, NamesAndDepthPastThePlatformsLimitsAreRefusedWithTheirLine) {
    struct Case {
        const char* what;
        std::string line3;
    };
    const Case cases[] = {
        {"513 levels", "[" + deep_path(513, 4) + "]\n"},
        {"511 levels below HKEY_CLASSES_ROOT",
         "[HKEY_CLASSES_ROOT" + deep_path(511, 4).substr(17) + "]\n"},
        {"a key name of 256 characters", "[HKEY_CURRENT_USER\\" + std::string(256, 'n') + "]\n"},
        {"a NUL in a key name", std::string("[HKEY_CURRENT_USER\\a\0b]\n"sv)},
        {"an empty key name", "[HKEY_CURRENT_USER\\a\\\\b]\n"},
        {"a NUL in a value name", std::string("[HKEY_CURRENT_USER\\a]\n\"x\0y\"=dword:1\n"sv)},
        {"a value name of 16,384 characters",
         "[HKEY_CURRENT_USER\\a]\n\"" + std::string(16384, 'v') + "\"=dword:1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qx::registry::ImportError error;
        EXPECT_EQ(qx::registry::import_reg(header() + c.line3, &error), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(error.line, c.line3.starts_with("[HKEY_CURRENT_USER\\a]\n") ? 4u : 3u)
            << error.message;
        HKEY k = nullptr;
        EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"a", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
    }
    // The limits themselves are allowed, through the functions too.
    Key k = create(HKEY_CURRENT_USER, qx::from_utf8(deep_path(512, 4).substr(18)));
    HKEY deeper = nullptr;
    EXPECT_EQ(RegCreateKeyExW(k.get(), u"513", 0, nullptr, 0, KEY_READ, nullptr, &deeper, nullptr),
              ERROR_INVALID_PARAMETER);
    std::u16string long_name(256, u'n');
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, long_name.c_str(), 0, nullptr, 0, KEY_READ,
                              nullptr, &deeper, nullptr),
              ERROR_INVALID_PARAMETER);
    long_name.pop_back();
    create(HKEY_CURRENT_USER, long_name);
    std::u16string value_name(16383, u'v');
    EXPECT_EQ(set(k.get(), value_name.c_str(), REG_DWORD, dword_bytes(1)), ERROR_SUCCESS);
    value_name.push_back(u'v');
    EXPECT_EQ(set(k.get(), value_name.c_str(), REG_DWORD, dword_bytes(1)), ERROR_INVALID_PARAMETER);
}

TEST_F(Limits, OneTrailingBackslashIsIgnoredAndTwoAreAnEmptyName) {
    Key a = create(HKEY_CURRENT_USER, u"Software\\X\\");
    open(HKEY_CURRENT_USER, u"Software\\X");
    open(HKEY_CURRENT_USER, u"Software\\x\\");
    HKEY k = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Y\\\\", 0, nullptr, 0, KEY_READ,
                              nullptr, &k, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\X\\\\", 0, KEY_READ, &k),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Y", 0, KEY_READ, &k),
              ERROR_FILE_NOT_FOUND);
}

TEST_F(Limits, SubkeysEnumerateByUpperCasedNameInCodeUnitOrder) {
    Key parent = create(HKEY_CURRENT_USER, u"Software\\Order");
    for (const char16_t* name : {u"\u0100", u"A", u"a0", u"B", u"\u0250", u"\u00e0"})
        create(parent.get(), name);
    std::vector<std::u16string> names;
    WCHAR buf[256];
    for (DWORD i = 0;; ++i) {
        DWORD cch = 256;
        LSTATUS e = RegEnumKeyExW(parent.get(), i, buf, &cch, nullptr, nullptr, nullptr, nullptr);
        if (e == ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(e, ERROR_SUCCESS);
        names.emplace_back(buf, cch);
    }
    const std::vector<std::u16string> expected = {u"A",      u"a0",     u"B",
                                                  u"\u00e0", u"\u0100", u"\u0250"};
    EXPECT_EQ(names, expected);
}

// A walk by index over a key with 100,000 values (and one with 20,000 subkeys) costs about as
// much as exporting the key, which reads the same rows in one pass. Counting from the start on
// every call made the walk take minutes.
TEST_F(Limits, WalkingAHugeKeyByIndexIsLinear) {
    constexpr int kValues = 100000, kSubkeys = 20000;
    std::string file = header() + "[HKEY_CURRENT_USER\\Software\\Huge]\n";
    char line[64];
    for (int i = 0; i < kValues; ++i) {
        std::snprintf(line, sizeof line, "\"value %06d\"=dword:%08x\n", i, i);
        file += line;
    }
    for (int i = 0; i < kSubkeys; ++i) {
        std::snprintf(line, sizeof line, "[HKEY_CURRENT_USER\\Software\\Huge\\key %05d]\n", i);
        file += line;
    }
    qx::registry::ImportError error;
    ASSERT_EQ(qx::registry::import_reg(file, &error), ERROR_SUCCESS) << error.message;

    using Clock = std::chrono::steady_clock;
    auto t0 = Clock::now();
    std::string exported;
    ASSERT_EQ(qx::registry::export_reg(u"HKCU\\Software\\Huge", &exported), ERROR_SUCCESS);
    auto export_time = Clock::now() - t0;

    Key k = open(HKEY_CURRENT_USER, u"Software\\Huge");
    t0 = Clock::now();
    WCHAR name[64];
    BYTE data[8];
    DWORD n = 0;
    for (;; ++n) {
        DWORD cch = 64, size = sizeof data;
        LSTATUS e = RegEnumValueW(k.get(), n, name, &cch, nullptr, nullptr, data, &size);
        if (e == ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(e, ERROR_SUCCESS);
    }
    DWORD m = 0;
    for (;; ++m) {
        DWORD cch = 64;
        LSTATUS e = RegEnumKeyExW(k.get(), m, name, &cch, nullptr, nullptr, nullptr, nullptr);
        if (e == ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(e, ERROR_SUCCESS);
    }
    auto walk_time = Clock::now() - t0;
    EXPECT_EQ(n, DWORD{kValues});
    EXPECT_EQ(m, DWORD{kSubkeys});
    EXPECT_LT(walk_time, 30 * export_time)
        << "walk " << std::chrono::duration<double>(walk_time).count() << " s, export "
        << std::chrono::duration<double>(export_time).count() << " s";
}

TEST_F(Limits, ALargeImportLeavesNoLargeLog) {
    // About 12 MB of string data in one transaction.
    std::string file = header() + "[HKEY_CURRENT_USER\\Software\\Big]\n";
    const std::string text(1500, 'x');
    for (int i = 0; i < 4000; ++i)
        file += "\"v" + std::to_string(i) + "\"=\"" + text + "\"\n";
    qx::registry::ImportError error;
    ASSERT_EQ(qx::registry::import_reg(file, &error), ERROR_SUCCESS) << error.message;
    struct stat st {};
    ASSERT_EQ(::stat((path_ + "-wal").c_str(), &st), 0);
    EXPECT_LE(st.st_size, 4 << 20);
}

} // namespace
} // namespace regtest
