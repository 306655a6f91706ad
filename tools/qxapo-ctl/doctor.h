// doctor: whether the installation is whole (the module's classes and APO entries, its type
// library, the engine and the common library, each endpoint's effects and device number), and
// what to run to mend what is not.
#pragma once

#include <string>
#include <vector>

namespace qxtool {

struct Check {
    std::string what; // "GFX class", "endpoint Speakers: effects", ...
    bool ok = false;
    std::string detail; // what was found, or why it fails
    std::string mend;   // the command that mends it (empty when ok)
};

std::vector<Check> run_doctor();

} // namespace qxtool
