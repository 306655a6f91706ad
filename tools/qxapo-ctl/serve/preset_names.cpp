/*
 * Turns a preset name into a path inside one folder, and lists the names that folder holds. Both
 * directions apply the same two checks, the character rule and the Windows device rule, so a name
 * that is listed is also one that preset_file accepts.
 */
#include "serve/preset_names.h"

#include <algorithm>

#include "qxtools/platform_seam.h"
#include "qxtools/text_escape.h"
#include "qxtools/tool_error.h"

namespace qxtool::panel {

namespace {

bool name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
           c == '-' || c == '_' || c == '.';
}

bool valid_name(const std::string& name) {
    return !name.empty() && name.size() <= kMaxPresetName && name[0] != '.' && name[0] != ' ' &&
           std::all_of(name.begin(), name.end(), name_char);
}

// Windows opens a device, not a file, for these names whatever extension follows them and
// however many spaces come before it ("nul.json", "CON .json").
bool device_name(const std::string& name) {
    // Without a dot, find gives npos and the whole name is the base. "con .tar" becomes "con ",
    // then "con", then "CON", and is refused.
    std::string base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    for (char& c : base)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL")
        return true;
    // Exactly four characters: "com1" matches, "COM10" stays an ordinary name. The size test also
    // guards base[3].
    return base.size() == 4 && (base.rfind("COM", 0) == 0 || base.rfind("LPT", 0) == 0) &&
           base[3] >= '0' && base[3] <= '9';
}

} // namespace

std::filesystem::path preset_file(const std::filesystem::path& folder, const std::string& name) {
    // Comes before the device check, whose message can then quote the name unescaped, as only
    // plain characters are left.
    if (!valid_name(name))
        throw Error("preset name \"" + shorten(escape_control(name), 40) + "\"",
                    "not a name: letters, digits, spaces, '-', '_' and '.' (not first), at most " +
                        std::to_string(kMaxPresetName),
                    kExitUsage);
    if (device_name(name))
        throw Error("preset name \"" + name + "\"",
                    "not a name: CON, PRN, AUX, NUL, COM0 to COM9 and LPT0 to LPT9 are devices on "
                    "Windows",
                    kExitUsage);
    return folder / (name + ".json");
}

std::vector<std::string> preset_names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code, a folder that can't be opened gives an empty loop instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        std::string file = path_text(entry.path().filename());
        // The size test drops a file called just ".json" and keeps the subtraction from wrapping.
        // The suffix must match in case, so "a.JSON" is skipped.
        if (file.size() <= 5 || file.substr(file.size() - 5) != ".json" || !entry.is_regular_file())
            continue;
        std::string name = file.substr(0, file.size() - 5);
        if (valid_name(name) && !device_name(name))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace qxtool::panel
