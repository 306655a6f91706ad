#include "qxapo/gfx/speaker_config.h"

#include <cstring>

#include "qxapo/shared/parameter_store.h"
#include "qxapo/shared/signal_keys.h"

namespace qxapo::gfx {
namespace {

using com::kNewBassMgmtModeValue;
using com::kNewSpeakerConfigValue;

// Offsets in a little-endian WAVEFORMATEXTENSIBLE.
constexpr ULONG kChannelsAt = 2;
constexpr ULONG kRateAt = 4;
constexpr ULONG kAvgBytesAt = 8;
constexpr ULONG kBlockAlignAt = 12;
constexpr ULONG kBitsAt = 14;
constexpr ULONG kChannelMaskAt = 20;
constexpr ULONG kExtensibleBytes = 40;

template <class T> T Load(const BYTE* at) {
    T v;
    std::memcpy(&v, at, sizeof(v));
    return v;
}
template <class T> void Store(BYTE* at, T v) {
    std::memcpy(at, &v, sizeof(v));
}

void RewriteFormatProperty(IPropertyStore* store, const PROPERTYKEY& key, UINT32 channels,
                           DWORD mask) {
    PROPVARIANT value;
    PropVariantInit(&value);
    if (FAILED(store->GetValue(key, &value)))
        return;
    if (value.vt == VT_BLOB && value.blob.pBlobData &&
        RewriteFormat(value.blob.pBlobData, value.blob.cbSize, channels, mask))
        store->SetValue(key, value);
    PropVariantClear(&value);
}

// A request value read with its exact type and size; false for anything else.
bool ReadRequest(HKEY key, const WCHAR* name, DWORD type, void* data, DWORD size) {
    DWORD actualType = REG_NONE;
    DWORD actualSize = size;
    if (RegQueryValueExW(key, name, nullptr, &actualType, static_cast<BYTE*>(data), &actualSize) !=
        ERROR_SUCCESS)
        return false;
    return actualType == type && actualSize == size;
}

bool Exists(HKEY key, const WCHAR* name) {
    DWORD size = 0;
    return RegQueryValueExW(key, name, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS;
}

} // namespace

UINT32 ChannelsOfMask(DWORD mask) {
    UINT32 n = 0;
    for (; mask; mask &= mask - 1)
        ++n;
    return n;
}

bool RewriteFormat(BYTE* blob, ULONG size, UINT32 channels, DWORD mask) {
    if (!blob || size < kExtensibleBytes)
        return false;
    const UINT32 bytesPerSample = Load<WORD>(blob + kBitsAt) / 8u;
    const UINT32 rate = Load<DWORD>(blob + kRateAt);
    Store<WORD>(blob + kChannelsAt, static_cast<WORD>(channels));
    Store<WORD>(blob + kBlockAlignAt, static_cast<WORD>(channels * bytesPerSample));
    Store<DWORD>(blob + kAvgBytesAt, bytesPerSample * rate * channels);
    Store<DWORD>(blob + kChannelMaskAt, mask);
    return true;
}

QX_RT_CODE void ApplySpeakerConfiguration(const WCHAR* endpointId, IPropertyStore* store) {
    if (!endpointId || !store)
        return;
    qx::reg_key deviceKey;
    if (!shared::OpenDeviceKey(endpointId, KEY_QUERY_VALUE | KEY_SET_VALUE, deviceKey.put()))
        return;
    const HKEY key = deviceKey.get();

    // Exactly two masks: a shorter value would leave the physical-speaker mask undefined, a
    // longer one is not this request.
    DWORD config[2] = {};
    const bool configRead =
        ReadRequest(key, kNewSpeakerConfigValue, REG_BINARY, config, sizeof(config));
    if (!configRead && Exists(key, kNewSpeakerConfigValue))
        QX_TRACE(gfx, "%s: NewSpeakerConfig is not 8 bytes of REG_BINARY; left in place",
                 qx::trace::Text(endpointId).c_str());
    if (configRead) {
        // Taken first, so that a request that cannot be applied is not tried again.
        RegDeleteValueW(key, kNewSpeakerConfigValue);
        const DWORD channelMask = config[0];
        const UINT32 channels = ChannelsOfMask(channelMask);
        // A mask without speakers describes no format; the formats stay as they are.
        if (channels > 0) {
            RewriteFormatProperty(store, PKEY_AudioEngine_DeviceFormat, channels, channelMask);
            RewriteFormatProperty(store, com::kSecondFormatKey, channels, channelMask);
        }
        shared::WriteUInt32(store, PKEY_AudioEndpoint_PhysicalSpeakers, config[1] & 0xFFFFu);
    }

    DWORD bassMode = 0;
    const bool bassRead =
        ReadRequest(key, kNewBassMgmtModeValue, REG_DWORD, &bassMode, sizeof(bassMode));
    if (!bassRead && Exists(key, kNewBassMgmtModeValue))
        QX_TRACE(gfx, "%s: NewBassMgmtMode is not a REG_DWORD; left in place",
                 qx::trace::Text(endpointId).c_str());
    if (bassRead) {
        RegDeleteValueW(key, kNewBassMgmtModeValue);
        shared::WriteUInt32(store, PKEY_AudioEndpoint_FullRangeSpeakers, bassMode & 0xFFFFu);
    }
}

} // namespace qxapo::gfx
