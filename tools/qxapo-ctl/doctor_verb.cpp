// doctor: the checks of the installation as a list, and the commands that mend it.
#include <algorithm>

#include "doctor.h"
#include "qxtools/tool_error.h"
#include "verbs.h"

namespace qxtool {

using nlohmann::json;

namespace {

// Gathers the checks once for both the text and the JSON.
int do_doctor(const Session& s) {
    auto checks = run_doctor();
    json all = json::array();
    std::ostringstream text;
    std::vector<std::string> mends;
    bool whole = true;
    for (const auto& c : checks) {
        all.push_back({{"check", c.what}, {"ok", c.ok}, {"detail", c.detail}, {"mend", c.mend}});
        text << (c.ok ? "ok       " : "BROKEN   ") << c.what << ": " << c.detail << "\n";
        whole = whole && c.ok;
        // Several checks can share one command, such as the install one; it is listed once, where
        // it was first needed. A failed check without a command adds nothing here.
        if (!c.ok && !c.mend.empty() &&
            std::find(mends.begin(), mends.end(), c.mend) == mends.end())
            mends.push_back(c.mend);
    }
    if (whole) {
        text << "the installation is whole";
    } else {
        text << "to mend it, run:";
        for (const auto& m : mends)
            text << "\n  " << m;
    }
    s.done({{"whole", whole}, {"checks", all}, {"mend", mends}}, text.str());
    // The exit code comes from the checks and not from done, so a script can tell a broken
    // installation without reading the output.
    return whole ? kExitOk : kExitBroken;
}

} // namespace

void add_doctor_verb(CLI::App& app, Session& s, Verbs& verbs) {
    auto* doctor = app.add_subcommand(
        "doctor", "check that the installation is whole and say how to mend what is not");
    verbs.push_back({doctor, [&s] { return do_doctor(s); }});
}

} // namespace qxtool
