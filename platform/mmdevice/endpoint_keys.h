// Where the device model lives in the registry, and the small helpers every part of this folder
// uses to reach it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qxplat/propvariant.h"
#include "qxplat/registry.h"

namespace qx::mmdevice {

inline constexpr const WCHAR* kRenderPath =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render";
inline constexpr const WCHAR* kPropertiesKey = u"Properties";
inline constexpr const WCHAR* kFxPropertiesKey = u"FxProperties";
// Values of the endpoint key itself.
inline constexpr const WCHAR* kStateValue = u"DeviceState";   // REG_DWORD
inline constexpr const WCHAR* kVolumeValue = u"MasterVolume"; // REG_DWORD: IEEE float bits
inline constexpr const WCHAR* kMuteValue = u"Mute";           // REG_DWORD 0 or 1
// A value of the Render key: the GUID string of the chosen default endpoint.
inline constexpr const WCHAR* kDefaultValue = u"Default";

// An open registry key, closed on every path.
class RegKey {
  public:
    RegKey() = default;
    ~RegKey() { reset(); }
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    HKEY get() const { return h_; }
    HKEY* put() {
        reset();
        return &h_;
    }
    void reset();

  private:
    HKEY h_ = nullptr;
};

// The registry's out-of-memory as the exception the device objects' boundaries turn into
// E_OUTOFMEMORY: the callers here read many failures as "no such endpoint" or "no value", which
// lack of memory must not become. Every other code passes through.
LSTATUS out_of_memory_throws(LSTATUS rc);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
std::u16string guid_text(REFGUID guid);
// Accepts exactly that form, in either letter case.
bool parse_guid(std::u16string_view text, GUID* guid);
// "{fmtid},pid" with pid in decimal, and back.
std::u16string value_name(REFPROPERTYKEY key);
bool parse_value_name(std::u16string_view name, PROPERTYKEY* key);

std::u16string endpoint_path(REFGUID guid);

// Opens an endpoint's key, or a subkey of it (Properties, FxProperties). A subkey is created
// when asked for, but the endpoint key never is: a write must not bring back a removed endpoint.
LSTATUS open_endpoint(REFGUID guid, REGSAM access, RegKey& key);
LSTATUS open_endpoint_subkey(REFGUID guid, const WCHAR* subkey, REGSAM access, bool create,
                             RegKey& key);
bool endpoint_exists(REFGUID guid);

// The GUIDs of every render endpoint, ordered by their text.
std::vector<GUID> endpoint_guids();

struct RawValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};
LSTATUS read_value(HKEY key, const WCHAR* name, RawValue& value);
LSTATUS write_value(HKEY key, const WCHAR* name, const RawValue& value);
LSTATUS read_dword(HKEY key, const WCHAR* name, DWORD* value);
LSTATUS write_dword(HKEY key, const WCHAR* name, DWORD value);
// The names of every value of a key, in the registry's order.
std::vector<std::u16string> value_names(HKEY key);

} // namespace qx::mmdevice
