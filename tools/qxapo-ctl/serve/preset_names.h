// The panel's presets by name: NAME.json in one folder (docs/panel.md), written and read by
// qxapo-ctl's preset verbs. A name is checked before it becomes a path, so no request reaches
// another file.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qxtool::panel {

inline constexpr std::size_t kMaxPresetName = 64;

// The preset file of a name in `folder`; throws Error (kExitUsage) for a name that is not one:
// empty, longer than kMaxPresetName, a character other than letters, digits, space, '-', '_' and
// '.', or a first character that is '.' or a space (so no "..", no hidden file, no separator),
// or a name that is a device on Windows (CON, NUL, COM1, ..., with or without an extension).
std::filesystem::path preset_file(const std::filesystem::path& folder, const std::string& name);
// The names of the presets in `folder`, sorted; none when the folder does not exist.
std::vector<std::string> preset_names(const std::filesystem::path& folder);

} // namespace qxtool::panel
