// qx::reg_key: an open registry key, closed when it goes. Standard C++ only, so that the module's
// Windows build and the Windows tools use it with the SDK's registry functions: include it after
// HKEY and RegCloseKey are declared (qxapo/platform.h does for the module).
#pragma once

#include <utility>

namespace qx {

class reg_key {
  public:
    reg_key() = default;
    explicit reg_key(HKEY adopt) noexcept : key_(adopt) {}
    reg_key(reg_key&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}
    reg_key& operator=(reg_key&& other) noexcept {
        reset(std::exchange(other.key_, nullptr));
        return *this;
    }
    reg_key(const reg_key&) = delete;
    reg_key& operator=(const reg_key&) = delete;
    ~reg_key() { reset(); }

    HKEY get() const noexcept { return key_; }
    explicit operator bool() const noexcept { return key_ != nullptr; }

    // For RegOpenKeyExW and friends: what was open is closed first.
    HKEY* put() noexcept {
        reset();
        return &key_;
    }
    void reset(HKEY adopt = nullptr) noexcept {
        if (HKEY old = std::exchange(key_, adopt))
            RegCloseKey(old);
    }
    // Hands the open key to the caller.
    [[nodiscard]] HKEY release() noexcept { return std::exchange(key_, nullptr); }

  private:
    HKEY key_ = nullptr;
};

} // namespace qx
