// A meter record as the GFX writes it to the parameter store, for tests of what reads it: every
// channel's peak at 0.5 and RMS at 0.25 (linear), with the sequence, channels and clip count given.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "engines/riruv/block_layout.h"
#include "qxtools/param_store.h"
#include "qxplat/registry.h"
#include "qxplat/strings.h"

namespace ctltest {

inline void write_meters(std::int32_t n, std::uint32_t sequence, std::uint32_t channels,
                         std::uint32_t clipped) {
    namespace meter = riruv::meter;
    std::array<BYTE, meter::kBytes> rec{};
    auto put = [&](std::uint32_t at, std::uint32_t v) { std::memcpy(rec.data() + at, &v, 4); };
    put(meter::kSequence, sequence);
    put(meter::kChannels, channels);
    put(meter::kClipped, clipped);
    for (std::uint32_t c = 0; c < channels; ++c) {
        put(meter::Peak(c), std::bit_cast<std::uint32_t>(0.5f));
        put(meter::Rms(c), std::bit_cast<std::uint32_t>(0.25f));
    }
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                              qx::from_utf8(qxtool::store::device_key_path(n)).c_str(), 0, nullptr,
                              0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(k, u"AuthorMeterData", 0, REG_BINARY, rec.data(), meter::kBytes),
              ERROR_SUCCESS);
    RegCloseKey(k);
}

} // namespace ctltest
