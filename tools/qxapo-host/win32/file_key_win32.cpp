// A file as the system tells it apart: its volume's serial number and its file index (a hard
// link has the same); for a file not yet there, its folder's and its name, without letter case
// as the file system compares names.
#include <windows.h>

#include <algorithm>
#include <cwctype>

#include "file_identity.h"
#include "qxtools/platform_seam.h"

namespace qxhost {

namespace {

std::optional<std::string> existing(const std::wstring& path) {
    // Folders open only with backup semantics; neither read nor write access is asked for.
    HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    BOOL ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (!ok)
        return std::nullopt;
    return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(info.nFileIndexHigh) +
           ":" + std::to_string(info.nFileIndexLow);
}

} // namespace

std::optional<std::string> file_key(const std::string& utf8) {
    std::wstring path = qxtool::from_utf8(utf8);
    if (auto key = existing(path))
        return key;
    auto slash = path.find_last_of(L"/\\");
    std::wstring folder = slash == std::wstring::npos ? L"." : path.substr(0, slash + 1);
    std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    auto key = name.empty() ? std::nullopt : existing(folder);
    if (!key)
        return std::nullopt; // its folder is not there: the write will say so
    std::transform(name.begin(), name.end(), name.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    return *key + "/" + qxtool::to_utf8(name);
}

} // namespace qxhost
