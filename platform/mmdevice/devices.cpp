// The device model API of qxplat/devices.h.
#include "qxplat/devices.h"

#include <cstring>

#include "endpoint_keys.h"
#include "notifier.h"
#include "property_codec.h"
#include "qxplat/mmreg.h"

namespace qx::devices {
namespace {

using mmdevice::RawValue;
using mmdevice::RegKey;

constexpr std::u16string_view kIdPrefix = u"{0.0.0.00000000}.";

bool valid_state(DWORD s) {
    return s == DEVICE_STATE_ACTIVE || s == DEVICE_STATE_DISABLED || s == DEVICE_STATE_NOTPRESENT ||
           s == DEVICE_STATE_UNPLUGGED;
}

HRESULT check(const Endpoint& e) {
    if (e.guid == GUID_NULL || e.format.rate == 0 || e.format.channels == 0 ||
        !valid_state(e.state))
        return E_INVALIDARG;
    // The blob's byte counts must fit their fields.
    std::uint64_t block = std::uint64_t{e.format.channels} * 4;
    if (block > 0xFFFF || block * e.format.rate > 0xFFFFFFFFu)
        return E_INVALIDARG;
    return S_OK;
}

RawValue format_blob(const MixFormat& f) {
    WAVEFORMATEXTENSIBLE w{};
    w.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    w.Format.nChannels = f.channels;
    w.Format.nSamplesPerSec = f.rate;
    w.Format.wBitsPerSample = 32;
    w.Format.nBlockAlign = static_cast<WORD>(f.channels * 4);
    w.Format.nAvgBytesPerSec = f.rate * w.Format.nBlockAlign;
    w.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    w.Samples.wValidBitsPerSample = 32;
    w.dwChannelMask = f.mask;
    w.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    RawValue raw;
    raw.type = REG_BINARY;
    raw.data.resize(sizeof w);
    std::memcpy(raw.data.data(), &w, sizeof w);
    return raw;
}

// The mix format as a device format blob holds it; the mask is 0 for a format without the
// extensible part.
bool parse_format(const RawValue& raw, MixFormat* f) {
    if (raw.type != REG_BINARY || raw.data.size() < sizeof(WAVEFORMATEX))
        return false;
    WAVEFORMATEX w{};
    std::memcpy(&w, raw.data.data(), sizeof w);
    f->rate = w.nSamplesPerSec;
    f->channels = w.nChannels;
    f->mask = 0;
    if (w.wFormatTag == WAVE_FORMAT_EXTENSIBLE && raw.data.size() >= sizeof(WAVEFORMATEXTENSIBLE)) {
        WAVEFORMATEXTENSIBLE x{};
        std::memcpy(&x, raw.data.data(), sizeof x);
        f->mask = x.dwChannelMask;
    }
    return true;
}

RawValue string_value(std::u16string_view s) {
    RawValue raw;
    raw.type = REG_SZ;
    raw.data.resize((s.size() + 1) * 2);
    std::memcpy(raw.data.data(), s.data(), s.size() * 2);
    return raw;
}

RawValue dword_value(DWORD v) {
    RawValue raw;
    raw.type = REG_DWORD;
    raw.data.resize(4);
    std::memcpy(raw.data.data(), &v, 4);
    return raw;
}

std::u16string read_string(HKEY key, const WCHAR* name) {
    RawValue raw;
    if (mmdevice::read_value(key, name, raw) != ERROR_SUCCESS ||
        (raw.type != REG_SZ && raw.type != REG_EXPAND_SZ))
        return {};
    std::u16string s(raw.data.size() / 2, u'\0');
    std::memcpy(s.data(), raw.data.data(), s.size() * 2);
    s.resize(std::char_traits<char16_t>::length(s.c_str()));
    return s;
}

CLSID read_clsid(HKEY fx, REFPROPERTYKEY key) {
    GUID g = GUID_NULL;
    mmdevice::parse_guid(read_string(fx, mmdevice::value_name(key).c_str()), &g);
    return g;
}

struct PropertyWrite {
    PROPERTYKEY key;
    RawValue value;
};

std::vector<PropertyWrite> property_writes(const Endpoint& e) {
    RawValue blob = format_blob(e.format);
    return {
        {PKEY_AudioEndpoint_GUID, string_value(mmdevice::guid_text(e.guid))},
        {PKEY_Device_FriendlyName, string_value(e.name)},
        {PKEY_AudioEngine_DeviceFormat, blob},
        {PKEY_AudioEngine_OEMFormat, blob},
        {PKEY_AudioEndpoint_PhysicalSpeakers, dword_value(e.format.mask)},
        {PKEY_AudioEndpoint_FullRangeSpeakers, dword_value(e.format.mask)},
    };
}

LSTATUS write_fx(HKEY fx, REFPROPERTYKEY key, REFCLSID clsid) {
    std::u16string name = mmdevice::value_name(key);
    if (clsid == GUID_NULL) {
        LSTATUS rc = RegDeleteValueW(fx, name.c_str());
        return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
    }
    return mmdevice::write_value(fx, name.c_str(), string_value(mmdevice::guid_text(clsid)));
}

// Creates or opens a subkey of an endpoint key with full access.
LSTATUS create_subkey(HKEY endpoint, const WCHAR* name, RegKey& key) {
    return RegCreateKeyExW(endpoint, name, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                           nullptr, key.put(), nullptr);
}

// Writes everything an Endpoint describes into an existing endpoint key.
LSTATUS write_endpoint(const Endpoint& e, HKEY endpoint, const std::vector<PropertyWrite>& props) {
    LSTATUS rc = mmdevice::write_dword(endpoint, mmdevice::kStateValue, e.state);
    if (rc != ERROR_SUCCESS)
        return rc;
    RegKey properties;
    if ((rc = create_subkey(endpoint, mmdevice::kPropertiesKey, properties)) != ERROR_SUCCESS)
        return rc;
    for (const auto& p : props) {
        rc = mmdevice::write_value(properties.get(), mmdevice::value_name(p.key).c_str(), p.value);
        if (rc != ERROR_SUCCESS)
            return rc;
    }
    RegKey fx;
    if ((rc = create_subkey(endpoint, mmdevice::kFxPropertiesKey, fx)) != ERROR_SUCCESS)
        return rc;
    rc = write_fx(fx.get(), PKEY_FX_PreMixEffectClsid, e.lfx);
    if (rc != ERROR_SUCCESS)
        return rc;
    return write_fx(fx.get(), PKEY_FX_PostMixEffectClsid, e.gfx);
}

} // namespace

std::u16string endpoint_id(REFGUID guid) {
    std::u16string id(kIdPrefix);
    id += mmdevice::guid_text(guid);
    return id;
}

bool parse_endpoint_id(std::u16string_view id, GUID* guid) {
    if (id.size() != kIdPrefix.size() + 38 || id.substr(0, kIdPrefix.size()) != kIdPrefix)
        return false;
    return mmdevice::parse_guid(id.substr(kIdPrefix.size()), guid);
}

std::u16string endpoint_key_path(REFGUID guid) {
    return mmdevice::endpoint_path(guid);
}

std::u16string property_value_name(REFPROPERTYKEY key) {
    return mmdevice::value_name(key);
}

HRESULT add(const Endpoint& e) {
    if (HRESULT hr = check(e); FAILED(hr))
        return hr;
    auto& notifier = mmdevice::Notifier::instance();
    std::lock_guard order(notifier.write_order());
    RegKey endpoint;
    DWORD disposition = 0;
    LSTATUS rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, mmdevice::endpoint_path(e.guid).c_str(), 0,
                                 nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                 endpoint.put(), &disposition);
    if (rc != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(rc);
    if (disposition != REG_CREATED_NEW_KEY)
        return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
    rc = write_endpoint(e, endpoint.get(), property_writes(e));
    if (rc != ERROR_SUCCESS) {
        // Leave no half-made endpoint behind.
        endpoint.reset();
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, mmdevice::endpoint_path(e.guid).c_str());
        return HRESULT_FROM_WIN32(rc);
    }
    notifier.device_added(endpoint_id(e.guid));
    return S_OK;
}

HRESULT change(const Endpoint& e) {
    if (HRESULT hr = check(e); FAILED(hr))
        return hr;
    auto& notifier = mmdevice::Notifier::instance();
    std::lock_guard order(notifier.write_order());
    RegKey endpoint;
    LSTATUS rc = mmdevice::open_endpoint(e.guid, KEY_ALL_ACCESS, endpoint);
    if (rc == ERROR_FILE_NOT_FOUND)
        return E_NOTFOUND;
    if (rc != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(rc);
    DWORD old_state = 0;
    bool had_state =
        mmdevice::read_dword(endpoint.get(), mmdevice::kStateValue, &old_state) == ERROR_SUCCESS;
    auto props = property_writes(e);
    rc = write_endpoint(e, endpoint.get(), props);
    if (rc != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(rc);
    std::u16string id = endpoint_id(e.guid);
    for (const auto& p : props)
        if (!(p.key == PKEY_AudioEndpoint_GUID))
            notifier.property_changed(id, p.key);
    if (!had_state || old_state != e.state)
        notifier.state_changed(id, e.state);
    return S_OK;
}

HRESULT remove(REFGUID guid) {
    auto& notifier = mmdevice::Notifier::instance();
    std::lock_guard order(notifier.write_order());
    LSTATUS rc = RegDeleteTreeW(HKEY_LOCAL_MACHINE, mmdevice::endpoint_path(guid).c_str());
    if (rc == ERROR_FILE_NOT_FOUND)
        return E_NOTFOUND;
    if (rc != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(rc);
    // Whether RegDeleteTreeW took the key itself or only emptied it, the key goes now.
    rc = RegDeleteKeyW(HKEY_LOCAL_MACHINE, mmdevice::endpoint_path(guid).c_str());
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
        return HRESULT_FROM_WIN32(rc);
    notifier.device_removed(endpoint_id(guid));
    return S_OK;
}

HRESULT get(REFGUID guid, Endpoint* out) {
    if (out == nullptr)
        return E_POINTER;
    RegKey endpoint;
    LSTATUS rc = mmdevice::open_endpoint(guid, KEY_READ, endpoint);
    if (rc == ERROR_FILE_NOT_FOUND)
        return E_NOTFOUND;
    if (rc != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(rc);
    Endpoint e;
    e.guid = guid;
    e.format = MixFormat{0, 0, 0};
    if (mmdevice::read_dword(endpoint.get(), mmdevice::kStateValue, &e.state) != ERROR_SUCCESS)
        e.state = DEVICE_STATE_NOTPRESENT;
    RegKey properties;
    if (RegOpenKeyExW(endpoint.get(), mmdevice::kPropertiesKey, 0, KEY_READ, properties.put()) ==
        ERROR_SUCCESS) {
        e.name =
            read_string(properties.get(), mmdevice::value_name(PKEY_Device_FriendlyName).c_str());
        RawValue blob;
        if (mmdevice::read_value(properties.get(),
                                 mmdevice::value_name(PKEY_AudioEngine_DeviceFormat).c_str(),
                                 blob) == ERROR_SUCCESS)
            parse_format(blob, &e.format);
    }
    RegKey fx;
    if (RegOpenKeyExW(endpoint.get(), mmdevice::kFxPropertiesKey, 0, KEY_READ, fx.put()) ==
        ERROR_SUCCESS) {
        e.lfx = read_clsid(fx.get(), PKEY_FX_PreMixEffectClsid);
        e.gfx = read_clsid(fx.get(), PKEY_FX_PostMixEffectClsid);
    }
    *out = std::move(e);
    return S_OK;
}

std::vector<Endpoint> list() {
    std::vector<Endpoint> all;
    for (const GUID& g : mmdevice::endpoint_guids()) {
        Endpoint e;
        if (SUCCEEDED(get(g, &e))) // one removed meanwhile is left out
            all.push_back(std::move(e));
    }
    return all;
}

HRESULT set_default(REFGUID guid) {
    auto& notifier = mmdevice::Notifier::instance();
    std::lock_guard order(notifier.write_order());
    if (!mmdevice::endpoint_exists(guid))
        return E_NOTFOUND;
    RegKey render;
    LSTATUS rc =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, mmdevice::kRenderPath, 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, render.put(), nullptr);
    if (rc == ERROR_SUCCESS)
        rc = mmdevice::write_value(render.get(), mmdevice::kDefaultValue,
                                   string_value(mmdevice::guid_text(guid)));
    return HRESULT_FROM_WIN32(rc);
}

void flush_notifications() {
    mmdevice::Notifier::instance().flush();
}

} // namespace qx::devices
