// The registry below a key as sorted text lines, one per key and one per value, so that tests
// compare whole subtrees (what is there and nothing else) at once.
//   key  <path>
//   val  <path> | <name or @> = <type>:<data>
#pragma once

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "qxplat/registry.h"
#include "qxplat/strings.h"

namespace qxtest {

// Adds the lines for one key and then calls itself for its subkeys. A key that can't be opened
// adds nothing, so a missing key gives an empty set, which tests use as proof of absence. An
// existing key adds at least its own line.
inline void SnapshotInto(HKEY root, const std::u16string& path, std::set<std::string>& out) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    const std::string shown = qx::to_utf8(path);
    out.insert("key " + shown);
    for (DWORD i = 0;; ++i) {
        WCHAR name[1024];
        // The lengths go in as capacities and come back as actual sizes, so they are set afresh
        // for each value.
        DWORD nameLen = 1024;
        BYTE data[4096];
        DWORD size = sizeof data;
        DWORD type = 0;
        if (RegEnumValueW(key, i, name, &nameLen, nullptr, &type, data, &size) != ERROR_SUCCESS)
            break;
        std::string text;
        if (type == REG_SZ) {
            // Stops at the first null, or takes everything if there is none. The byte count
            // printed beside it still shows a missing or surplus terminator.
            std::u16string s(reinterpret_cast<const char16_t*>(data), size / 2);
            text = "sz:" + qx::to_utf8(s.substr(0, s.find(u'\0'))) + " (" + std::to_string(size) +
                   " bytes)";
        } else if (type == REG_DWORD && size == 4) {
            DWORD v;
            std::memcpy(&v, data, 4);
            text = "dword:" + std::to_string(v);
        } else {
            // Other types, and a REG_DWORD that is not four bytes long, show just type and size,
            // so a change in their contents alone goes unnoticed.
            text = "type" + std::to_string(type) + ":" + std::to_string(size) + " bytes";
        }
        // A value with an empty name is the key's default value.
        const std::string n = nameLen ? qx::to_utf8(std::u16string(name, nameLen)) : "@";
        out.insert("val " + shown + " | " + n + " = " + text);
    }
    // The names are collected first so that the key is closed before the recursion, which keeps
    // one handle open at a time at any depth.
    std::vector<std::u16string> children;
    for (DWORD i = 0;; ++i) {
        // A key name has at most 255 characters, which leaves room for the null.
        WCHAR name[256];
        DWORD n = 256;
        if (RegEnumKeyExW(key, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        children.emplace_back(name, n);
    }
    RegCloseKey(key);
    for (const auto& c : children)
        SnapshotInto(root, path + u"\\" + c, out);
}

inline std::set<std::string> Snapshot(HKEY root, const std::u16string& path) {
    std::set<std::string> out;
    SnapshotInto(root, path, out);
    return out;
}

// Ends each line with a newline, the last one too, so expected texts must do the same. No lines
// give an empty string.
inline std::string Joined(const std::set<std::string>& lines) {
    std::string s;
    for (const auto& l : lines)
        s += l + "\n";
    return s;
}

// Sets a REG_SZ value, creating the key.
inline LSTATUS PutText(HKEY root, const std::u16string& path, const char16_t* name,
                       const std::u16string& text) {
    HKEY key = nullptr;
    LSTATUS rc = RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                                 nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS)
        return rc;
    // The size is in bytes and counts the terminating null, so "x" is stored as 4 bytes.
    rc = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * 2));
    RegCloseKey(key);
    return rc;
}

// Creates missing parent keys as well, and succeeds without changing anything if the key is
// already there.
inline LSTATUS PutKey(HKEY root, const std::u16string& path) {
    HKEY key = nullptr;
    LSTATUS rc = RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                                 nullptr, &key, nullptr);
    if (rc == ERROR_SUCCESS)
        RegCloseKey(key);
    return rc;
}

} // namespace qxtest
