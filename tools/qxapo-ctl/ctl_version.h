/*
 * Holds one version string that every including source shares.
 */
#pragma once

namespace qxtool {
inline constexpr const char* kCtlVersion = "0.1.0";
}
