// The panel's page as compiled into the program from serve/page/ (embed_assets.cmake).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace qxtool::panel {

struct EmbeddedFile {
    const char* name; // its path below serve/page/: "index.html", "app.js", "img/x.svg"
    std::string_view bytes;
};
const std::vector<EmbeddedFile>& embedded_files(); // generated

struct Asset {
    std::string_view bytes;
    const char* mime;
};
// The page's file of that name, with its type from its extension; nothing for another name.
std::optional<Asset> find_asset(std::string_view name);

} // namespace qxtool::panel
