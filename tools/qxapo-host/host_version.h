/*
 * Holds the version string that Runner puts in its ToolName.
 */
#pragma once

namespace qxhost {
inline constexpr const char* kHostVersion = "0.1.0";
}
