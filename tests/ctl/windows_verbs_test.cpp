// The verbs that install and attach the effects on Windows, run on Linux: each says in one line
// which qxapo-host command does its work here, exits 1 and writes nothing.
#include <gtest/gtest.h>

#include <sstream>

#include "qxctl/ctl_commands.h"
#include "qxplat/registry.h"

namespace {

TEST(WindowsVerbs, OnLinuxNameTheHostCommandAndChangeNothing) {
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"install"}, "qxapo-host setup"},
        {{"uninstall"}, "qxapo-host setup"},
        {{"attach", "Speakers"}, "qxapo-host endpoint attach"},
        {{"detach", "Speakers"}, "qxapo-host endpoint attach"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        std::ostringstream out, err;
        EXPECT_EQ(qxtool::run_ctl(c.args, out, err), 1);
        EXPECT_EQ(out.str(), "");
        const std::string said = err.str();
        EXPECT_EQ(said.rfind("qxapo-ctl: " + c.args.front() + ": ", 0), 0u) << said;
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line: " << said;
        HKEY k = nullptr;
        EXPECT_NE(
            RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Velmora\\Attached", 0, KEY_READ, &k),
            ERROR_SUCCESS);
    }
}

} // namespace
