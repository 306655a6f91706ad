/*
 * Holds the version string as a constant known at compile time.
 */
#pragma once

namespace qxtool {
inline constexpr const char* kVersion = "0.1.0";
}
