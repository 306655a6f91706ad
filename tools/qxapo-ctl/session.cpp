#include "session.h"

#include "qxtools/command_runner.h"
#include "qxtools/param_store.h"

namespace qxtool {

int Session::done(const nlohmann::json& j, const std::string& text) const {
    return print_result(out, json_out, j, text);
}

Endpoint Session::resolve() const {
    return resolve_endpoint(endpoint);
}

std::int32_t Session::device_number() const {
    return store::require_device(endpoint_id_text(resolve().guid));
}

void Session::commit_unless(bool no_commit, std::int32_t n, nlohmann::json* j,
                            std::ostringstream* text) const {
    if (no_commit)
        return;
    DWORD t = store::commit(n);
    (*j)["param_time"] = t;
    *text << " (ParamTime " << t << ")";
}

} // namespace qxtool
