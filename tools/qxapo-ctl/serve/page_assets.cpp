#include "serve/page_assets.h"

#include <string>

namespace qxtool::panel {

namespace {

const char* mime_of(std::string_view name) {
    static const struct {
        const char* ext;
        const char* mime;
    } kTypes[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".json", "application/json"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
    };
    for (const auto& t : kTypes) {
        std::string_view ext = t.ext;
        if (name.size() > ext.size() && name.substr(name.size() - ext.size()) == ext)
            return t.mime;
    }
    return "application/octet-stream";
}

} // namespace

std::optional<Asset> find_asset(std::string_view name) {
    // Names are compared with the compiled-in list only: nothing here reaches a file.
    for (const EmbeddedFile& f : embedded_files())
        if (name == f.name)
            return Asset{f.bytes, mime_of(name)};
    return std::nullopt;
}

} // namespace qxtool::panel
