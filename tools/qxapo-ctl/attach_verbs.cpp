// attach, detach: the effects named in an endpoint's FxProperties, as the audio service reads them
// when it builds the endpoint's stream; detach puts back what attach found there.
#include "attached_endpoints.h"
#include "qxapo/com/contract.h"
#include "qxtools/endpoints.h"
#include "qxtools/tool_error.h"
#include "verbs.h"

namespace qxtool {

using nlohmann::json;

namespace {

constexpr const char* kRestart =
    "; the audio service takes it when it next builds the endpoint's stream (restart it: net stop "
    "audiosrv, net start audiosrv)";

// Refuses where the verb cannot work at all, before the endpoint is looked for: whether there are
// FxProperties keys to write does not depend on the endpoint.
void check_available(const char* verb) {
    std::string why;
    if (!fx_properties_key(GUID_NULL, &why))
        throw Error(verb, why);
    if (!is_administrator())
        throw Error(verb, "needs administrator rights (run it from an elevated command prompt)");
}

// The endpoint's FxProperties key, opened to change it.
qx::reg_key open_fx(const Endpoint& e, bool create) {
    std::string why;
    const std::optional<WText> path = fx_properties_key(e.guid, &why);
    qx::reg_key fx;
    LSTATUS rc = create ? RegCreateKeyExW(HKEY_LOCAL_MACHINE, path->c_str(), 0, nullptr,
                                          REG_OPTION_NON_VOLATILE,
                                          KEY_READ | KEY_SET_VALUE | registry_view_flag(), nullptr,
                                          fx.put(), nullptr)
                        : RegOpenKeyExW(HKEY_LOCAL_MACHINE, path->c_str(), 0,
                                        KEY_READ | KEY_SET_VALUE | registry_view_flag(), fx.put());
    if (rc != ERROR_SUCCESS)
        throw Error("HKLM\\" + to_utf8(*path), win32_reason(rc));
    return fx;
}

int do_attach(const Session& s, const std::string& which) {
    check_available("attach");
    const Endpoint e = resolve_endpoint(which);
    qx::reg_key fx = open_fx(e, true);
    const bool kept = keep_fx_values(e.guid, fx.get());
    const std::vector<WText> names = fx_value_names();
    const CLSID classes[] = {CLSID_QXAPOLFX, CLSID_QXAPOGFX};
    for (std::size_t i = 0; i < names.size(); ++i) {
        const WText value = from_utf8(guid_text(classes[i]));
        LSTATUS rc = RegSetValueExW(fx.get(), names[i].c_str(), 0, REG_SZ,
                                    reinterpret_cast<const BYTE*>(value.c_str()),
                                    static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
        if (rc != ERROR_SUCCESS) {
            // Half an attachment is none: what was there goes back.
            restore_fx_values(e.guid, fx.get());
            throw Error(to_utf8(names[i]), win32_reason(rc));
        }
    }
    const std::string id = endpoint_id_text(e.guid);
    return s.done({{"endpoint", id},
                   {"lfx", guid_text(CLSID_QXAPOLFX)},
                   {"gfx", guid_text(CLSID_QXAPOGFX)},
                   {"kept_previous", kept}},
                  "the effects are attached to " + to_utf8(e.name) + " (" + id + ")" + kRestart);
}

int do_detach(const Session& s, const std::string& which) {
    check_available("detach");
    const Endpoint e = resolve_endpoint(which);
    qx::reg_key fx = open_fx(e, false);
    if (!restore_fx_values(e.guid, fx.get()))
        throw Error(to_utf8(e.name), "the effects were not attached by qxapo-ctl attach: there is "
                                     "nothing to put back");
    const std::string id = endpoint_id_text(e.guid);
    return s.done({{"endpoint", id}}, "the effects of " + to_utf8(e.name) + " (" + id +
                                          ") are as before attach" + kRestart);
}

} // namespace

void add_attach_verbs(CLI::App& app, Session& s, Verbs& verbs) {
    auto which = std::make_shared<std::string>();
    auto* attach = app.add_subcommand(
        "attach", "name the GFX and the LFX in an endpoint's FxProperties, keeping what was there");
    attach->add_option("ENDPOINT", *which, "name, GUID or id")->required();
    auto* detach =
        app.add_subcommand("detach", "put back the FxProperties an endpoint had before attach");
    detach->add_option("ENDPOINT", *which, "name, GUID or id")->required();
    verbs.push_back({attach, [&s, which] { return do_attach(s, *which); }});
    verbs.push_back({detach, [&s, which] { return do_detach(s, *which); }});
}

} // namespace qxtool
