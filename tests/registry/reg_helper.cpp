// A second process for the registry tests.
//   reg_helper writer SECONDS   changes the parameter set of device 0 until the time is up (0:
//                               forever), printing each change number once its call returned
//   reg_helper check            exits 0 when the parameter set reads back consistent
//   reg_helper set N            writes "Counter" = N in device 0 and creates its subkey "Later"
//   reg_helper value KEY N      writes only "Counter" = N in the existing key KEY (below HKLM)
//   reg_helper hold             takes the registry file's write lock, prints 1 and keeps it
//                               until killed
//   reg_helper txn N COUNT [hold]
//                               in one transaction: "V0".."V<COUNT-1>" = N in Software\Velmora\T,
//                               its subkey "Round N" made and "Round N-1" deleted; then commits
//                               and prints 1 (hold: prints 1 and waits uncommitted until killed)
//   reg_helper storm SECONDS KEY
//                               writes unpaced for that long in KEY (below HKLM): a 256-byte
//                               block, its switch and ParamTime, each its own call; then prints
//                               "WRITES LONGEST_US"; exits 1 when a write failed
//   reg_helper probe SECONDS DEVICE_KEY PROPERTIES_KEY
//                               as a control application: every 100 ms a block switch and a new
//                               ParamTime in DEVICE_KEY (below HKLM), then waits for the GFX to
//                               publish that ParamTime in the endpoint's PROPERTIES_KEY; prints
//                               "CHANGES P50_MS P99_MS MAX_MS MISSED WRITE_P50_MS WRITE_P99_MS"
//                               (the last two: its own two writes)
//   reg_helper checkfile read|write
//                               (as an unprivileged user when run as root) prints the code of
//                               qx::registry::check_file, and its reason on standard error
//   reg_helper readonly         (as an unprivileged user when run as root) prints what reading
//                               and writing "Counter" in device 0 gave: "READ WRITE VALUE"
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "qxplat/ktm.h"
#include "qxplat/regfile.h"
#include "qxplat/registry.h"
#include "qxplat/strings.h"

namespace {

constexpr int kBlocks = 8;

// One change: ParamTime and every block in one transaction, then a counter on its own.
bool write_change(DWORD n) {
    char buf[64];
    std::string text = "Windows Registry Editor Version 5.00\r\n\r\n"
                       "[HKEY_LOCAL_MACHINE\\Software\\Velmora\\0]\r\n";
    std::snprintf(buf, sizeof buf, "\"ParamTime\"=dword:%08x\r\n", n);
    text += buf;
    for (int b = 0; b < kBlocks; ++b) {
        std::snprintf(buf, sizeof buf, "\"Block%d\"=hex:", b);
        text += buf;
        for (int i = 0; i < 16; ++i) {
            std::snprintf(buf, sizeof buf, "%02x%s", (n >> (8 * (i % 4))) & 0xFF,
                          i < 15 ? "," : "\r\n");
            text += buf;
        }
    }
    qx::registry::ImportError error;
    if (qx::registry::import_reg(text, &error) != ERROR_SUCCESS) {
        std::fprintf(stderr, "import failed at line %u: %s\n", error.line, error.message.c_str());
        return false;
    }
    HKEY k = nullptr;
    LSTATUS e = RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Velmora\\0", 0, KEY_WRITE, &k);
    if (e == ERROR_SUCCESS)
        e = RegSetValueExW(k, u"Counter", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), 4);
    RegCloseKey(k);
    if (e != ERROR_SUCCESS) {
        std::fprintf(stderr, "counter write failed: %d\n", static_cast<int>(e));
        return false;
    }
    return true;
}

int writer(double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (DWORD n = 1;; ++n) {
        if (seconds > 0 && std::chrono::steady_clock::now() >= end)
            break;
        if (!write_change(n))
            return 1;
        std::printf("%u\n", n);
        std::fflush(stdout);
    }
    return 0;
}

int check() {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Velmora\\0", 0, KEY_READ, &k) !=
        ERROR_SUCCESS)
        return 2;
    DWORD n = 0, size = 4;
    if (RegGetValueW(k, nullptr, u"ParamTime", RRF_RT_REG_DWORD, nullptr, &n, &size) !=
        ERROR_SUCCESS)
        return 3;
    for (int b = 0; b < kBlocks; ++b) {
        std::u16string name = u"Block" + qx::from_utf8(std::to_string(b));
        BYTE data[16];
        size = sizeof data;
        if (RegGetValueW(k, nullptr, name.c_str(), RRF_RT_REG_BINARY, nullptr, data, &size) !=
                ERROR_SUCCESS ||
            size != 16)
            return 4;
        for (int i = 0; i < 16; ++i)
            if (data[i] != ((n >> (8 * (i % 4))) & 0xFF))
                return 5;
    }
    RegCloseKey(k);
    std::printf("%u\n", n);
    return 0;
}

int set(DWORD n) {
    HKEY k = nullptr, later = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Velmora\\0\\Later", 0, nullptr, 0, KEY_READ,
                        nullptr, &later, nullptr) != ERROR_SUCCESS)
        return 2;
    RegCloseKey(later);
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Velmora\\0", 0, KEY_WRITE, &k) !=
        ERROR_SUCCESS)
        return 3;
    LSTATUS e = RegSetValueExW(k, u"Counter", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), 4);
    RegCloseKey(k);
    return e == ERROR_SUCCESS ? 0 : 4;
}

int value(const char* key, DWORD n) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, qx::from_utf8(key).c_str(), 0, KEY_WRITE, &k) !=
        ERROR_SUCCESS)
        return 3;
    LSTATUS e = RegSetValueExW(k, u"Counter", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), 4);
    RegCloseKey(k);
    return e == ERROR_SUCCESS ? 0 : 4;
}

int hold() {
    sqlite3* db = nullptr;
    const char* path = std::getenv("QX_REGISTRY");
    if (!path || sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        return 2;
    std::printf("1\n");
    std::fflush(stdout);
    for (;;)
        ::pause();
}

std::u16string round_key(DWORD n) {
    return u"Round " + qx::from_utf8(std::to_string(n));
}

int transaction(DWORD n, DWORD count, bool hold) {
    HANDLE t = CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr);
    if (t == INVALID_HANDLE_VALUE)
        return 2;
    HKEY k = nullptr, sub = nullptr;
    if (RegCreateKeyTransactedW(HKEY_LOCAL_MACHINE, u"Software\\Velmora\\T", 0, nullptr, 0,
                                KEY_ALL_ACCESS, nullptr, &k, nullptr, t, nullptr) != ERROR_SUCCESS)
        return 3;
    for (DWORD i = 0; i < count; ++i) {
        std::u16string name = u"V" + qx::from_utf8(std::to_string(i));
        if (RegSetValueExW(k, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), 4) !=
            ERROR_SUCCESS)
            return 4;
    }
    if (RegCreateKeyExW(k, round_key(n).c_str(), 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr) !=
        ERROR_SUCCESS)
        return 5;
    RegCloseKey(sub);
    if (n > 0) {
        LSTATUS e = RegDeleteKeyTransactedW(k, round_key(n - 1).c_str(), 0, 0, t, nullptr);
        if (e != ERROR_SUCCESS && e != ERROR_FILE_NOT_FOUND)
            return 6;
    }
    if (hold) {
        std::printf("1\n");
        std::fflush(stdout);
        for (;;)
            ::pause();
    }
    if (!CommitTransaction(t))
        return 7;
    RegCloseKey(k);
    CloseHandle(t);
    std::printf("1\n");
    return 0;
}

int storm(double seconds, const char* key) {
    HKEY k = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, qx::from_utf8(key).c_str(), 0, nullptr, 0, KEY_WRITE,
                        nullptr, &k, nullptr) != ERROR_SUCCESS)
        return 3;
    BYTE block[256] = {};
    unsigned long writes = 0;
    std::chrono::steady_clock::duration longest{};
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (DWORD n = 1; std::chrono::steady_clock::now() < end; ++n) {
        block[n % sizeof block] = static_cast<BYTE>(n);
        DWORD on = n & 1;
        auto t0 = std::chrono::steady_clock::now();
        LSTATUS e = RegSetValueExW(k, u"Block0", 0, REG_BINARY, block, sizeof block);
        auto t1 = std::chrono::steady_clock::now();
        if (e == ERROR_SUCCESS)
            e = RegSetValueExW(k, u"Block0TimeEnabled", 0, REG_DWORD,
                               reinterpret_cast<const BYTE*>(&on), 4);
        auto t2 = std::chrono::steady_clock::now();
        if (e == ERROR_SUCCESS)
            e = RegSetValueExW(k, u"ParamTime", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), 4);
        auto t3 = std::chrono::steady_clock::now();
        if (e != ERROR_SUCCESS) {
            std::fprintf(stderr, "storm write failed: %d\n", static_cast<int>(e));
            return 1;
        }
        writes += 3;
        longest = std::max({longest, t1 - t0, t2 - t1, t3 - t2});
    }
    RegCloseKey(k);
    std::printf("%lu %lld\n", writes,
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::microseconds>(longest).count()));
    return 0;
}

int probe(double seconds, const char* device, const char* properties) {
    HKEY dev = nullptr, props = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, qx::from_utf8(device).c_str(), 0, KEY_ALL_ACCESS, &dev) !=
            ERROR_SUCCESS ||
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, qx::from_utf8(properties).c_str(), 0, KEY_READ, &props) !=
            ERROR_SUCCESS)
        return 3;
    const char16_t* published = u"{40469B69-069D-42AD-B353-4E51425C895B},0";
    std::vector<double> ms, writes;
    int missed = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (DWORD n = 0x40000000u + static_cast<DWORD>(::getpid()) * 4096u;
         std::chrono::steady_clock::now() < end; ++n) {
        DWORD on = n & 1;
        auto t0 = std::chrono::steady_clock::now();
        if (RegSetValueExW(dev, u"Block0TimeEnabled", 0, REG_DWORD,
                           reinterpret_cast<const BYTE*>(&on), 4) != ERROR_SUCCESS ||
            RegSetValueExW(dev, u"ParamTime", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), 4) !=
                ERROR_SUCCESS)
            return 1;
        writes.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count());
        bool seen = false;
        while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(2)) {
            DWORD v = 0, size = 4;
            if (RegGetValueW(props, nullptr, published, RRF_RT_REG_DWORD, nullptr, &v, &size) ==
                    ERROR_SUCCESS &&
                v == n) {
                seen = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        if (seen)
            ms.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                    .count());
        else
            ++missed;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    auto at = [](std::vector<double> v, double p) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0
                         : v[std::min(v.size() - 1,
                                      static_cast<std::size_t>(p * static_cast<double>(v.size())))];
    };
    std::printf("%zu %.1f %.1f %.1f %d %.1f %.1f\n", ms.size(), at(ms, 0.5), at(ms, 0.99),
                at(ms, 1), missed, at(writes, 0.5), at(writes, 0.99));
    return 0;
}

int check_file(bool write) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
        return 2;
    std::string why;
    LSTATUS e =
        qx::registry::check_file(write ? qx::registry::Use::Write : qx::registry::Use::Read, &why);
    std::printf("%d\n", static_cast<int>(e));
    std::fprintf(stderr, "%s\n", why.c_str());
    return 0;
}

int read_only() {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
        return 2;
    HKEY k = nullptr;
    DWORD n = 0, size = 4;
    LSTATUS read =
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Velmora\\0", 0, KEY_ALL_ACCESS, &k);
    if (read == ERROR_SUCCESS)
        read = RegGetValueW(k, nullptr, u"Counter", RRF_RT_REG_DWORD, nullptr, &n, &size);
    DWORD two = 2;
    LSTATUS write =
        RegSetValueExW(k, u"Counter", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&two), 4);
    RegCloseKey(k);
    std::printf("%d %d %u\n", static_cast<int>(read), static_cast<int>(write), n);
    std::fprintf(stderr, "%s\n", qx::registry::file_problem().c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "writer") == 0)
        return writer(std::atof(argv[2]));
    if (argc >= 2 && std::strcmp(argv[1], "check") == 0)
        return check();
    if (argc >= 3 && std::strcmp(argv[1], "set") == 0)
        return set(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)));
    if (argc >= 4 && std::strcmp(argv[1], "value") == 0)
        return value(argv[2], static_cast<DWORD>(std::strtoul(argv[3], nullptr, 10)));
    if (argc >= 2 && std::strcmp(argv[1], "hold") == 0)
        return hold();
    if (argc >= 4 && std::strcmp(argv[1], "txn") == 0)
        return transaction(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)),
                           static_cast<DWORD>(std::strtoul(argv[3], nullptr, 10)),
                           argc >= 5 && std::strcmp(argv[4], "hold") == 0);
    if (argc >= 4 && std::strcmp(argv[1], "storm") == 0)
        return storm(std::atof(argv[2]), argv[3]);
    if (argc >= 5 && std::strcmp(argv[1], "probe") == 0)
        return probe(std::atof(argv[2]), argv[3], argv[4]);
    if (argc >= 3 && std::strcmp(argv[1], "checkfile") == 0)
        return check_file(std::strcmp(argv[2], "write") == 0);
    if (argc >= 2 && std::strcmp(argv[1], "readonly") == 0)
        return read_only();
    std::fprintf(stderr,
                 "usage: reg_helper writer SECONDS | check | set N | value KEY N | hold | "
                 "txn N COUNT [hold] | storm SECONDS KEY | probe SECONDS DEVICE PROPERTIES | "
                 "checkfile read|write | "
                 "readonly\n");
    return 2;
}
