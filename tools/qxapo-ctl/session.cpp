/*
 * Turns the global options into what verbs work with: the endpoint, its device number, input text
 * and the printed result. device_number goes through resolve, so a registry that can't be read is
 * told as such there too.
 */
#include "session.h"

#include "ctl_files.h"
#include "qxtools/command_runner.h"
#include "qxtools/param_store.h"
#include "qxtools/platform_seam.h"
#include "qxtools/tool_error.h"

namespace qxtool {

int Session::done(const nlohmann::json& j, const std::string& text) const {
    return print_result(out, json_out, j, text);
}

Endpoint Session::resolve() const {
    try {
        return resolve_endpoint(endpoint);
    } catch (const Error&) {
        // No endpoint may only mean a registry that can't be read: that is the error then.
        check_registry();
        throw;
    }
}

std::string Session::read_file(const std::string& path, std::string* source,
                               const InputLimits& limits) const {
    *source = path;
    if (path != "-" || !input)
        return slurp(path, limits);
    *source = input->name;
    // slurp is given the limits for a file; for text already in memory only the size is checked,
    // and exactly max_bytes still passes.
    if (input->text.size() > limits.max_bytes)
        throw Error(input->name, "over " + std::to_string(limits.max_bytes) + " bytes");
    return input->text;
}

std::int32_t Session::device_number() const {
    return store::require_device(endpoint_id_text(resolve().guid));
}

void Session::commit_unless(bool no_commit, std::int32_t n, nlohmann::json* j,
                            std::ostringstream* text) const {
    if (no_commit)
        return;
    // Both results get the same time, so JSON and text agree.
    DWORD t = store::commit(n);
    (*j)["param_time"] = t;
    *text << " (ParamTime " << t << ")";
}

} // namespace qxtool
