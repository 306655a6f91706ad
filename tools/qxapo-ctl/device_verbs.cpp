// device map, device list: which device number of the parameter store an endpoint uses.
#include <iomanip>

#include "qxtools/param_store.h"
#include "qxtools/platform_seam.h"
#include "verbs.h"

namespace qxtool {

using nlohmann::json;

namespace {

struct MapOptions {
    std::string endpoint;
    std::int32_t number = 0;
};

// The endpoint comes from the verb's own argument, not the session. It is resolved first, so the
// map is keyed by the endpoint's id whichever form the user typed.
int device_map(const Session& s, const std::string& which, std::int32_t n) {
    auto e = resolve_endpoint(which);
    std::string id = endpoint_id_text(e.guid);
    store::map_device(id, n);
    return s.done({{"endpoint", id}, {"device", n}},
                  to_utf8(e.name) + " (" + id + ") is device " + std::to_string(n));
}

int device_list(const Session& s) {
    // Without this, a registry that can't be read could pass for one with no device numbers.
    check_registry();
    json all = json::array();
    std::ostringstream text;
    for (const auto& [id, n] : store::device_map()) {
        all.push_back({{"endpoint", id}, {"device", n}});
        // setw holds for the next item only: the number is padded to four columns and the id is
        // not.
        text << std::setw(4) << n << "  " << id << "\n";
    }
    std::string t = text.str();
    // Drops the last row's newline; pop_back on an empty string would be undefined.
    if (!t.empty())
        t.pop_back();
    // With nothing mapped, the JSON is still an empty array, and only the text says so in words.
    return s.done(all, t.empty() ? "no device numbers" : t);
}

} // namespace

void add_device_verbs(CLI::App& app, Session& s, Verbs& verbs) {
    // Shared with the callback, which runs after this function has returned.
    auto o = std::make_shared<MapOptions>();
    auto* device = app.add_subcommand("device", "the endpoints' device numbers");
    device->require_subcommand(1, 1);
    auto* dmap = device->add_subcommand("map", "give an endpoint its device number");
    dmap->add_option("ENDPOINT", o->endpoint, "name, GUID or id")->required();
    dmap->add_option("N", o->number, "the device number")->required();
    auto* dlist = device->add_subcommand("list", "every endpoint id with its device number");
    verbs.push_back({dmap, [&s, o] { return device_map(s, o->endpoint, o->number); }});
    verbs.push_back({dlist, [&s] { return device_list(s); }});
}

} // namespace qxtool
