// What the soak test and its storm process agree on: the parameter store's names.
#pragma once

#include <string>

#include "qxapo/com/contract.h"
#include "qxplat/types.h"

namespace qxsoak {

// Blocks 0 to 40: every block either class feeds.
inline constexpr UINT32 kBlocks = 41;

inline std::u16string Number(long long n) {
    const std::string text = std::to_string(n);
    return std::u16string(text.begin(), text.end());
}
inline std::u16string SwitchName(UINT32 block) {
    return qxapo::com::kBlockValuePrefix + Number(block) + qxapo::com::kSwitchValueSuffix;
}
inline std::u16string DataName(UINT32 block) {
    return qxapo::com::kBlockValuePrefix + Number(block);
}
inline constexpr const char16_t* kRoot = qxapo::com::kParamStoreRoot;
// The device number printed as a signed 32-bit number, as the effects look it up.
inline std::u16string DeviceKeyPath(DWORD number) {
    return std::u16string(kRoot) + u"\\" + Number(static_cast<LONG>(number));
}

} // namespace qxsoak
