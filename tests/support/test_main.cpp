#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "qxplat/checks.h"

namespace {

// A test that leaves something in the real-time record fails the run: every test must keep the
// checker silent or take what it provoked.
class Housekeeping : public testing::EmptyTestEventListener {
  public:
    bool dirty = false;
    void OnTestEnd(const testing::TestInfo& info) override {
        auto left = qx::rt::take();
        if (!left.empty()) {
            dirty = true;
            std::fprintf(stderr, "real-time checker: %zu call(s) recorded in %s.%s, first: %s\n",
                         left.size(), info.test_suite_name(), info.name(), left[0].what.c_str());
        }
        qx::faults::clear();
        qx::rt::set_current_thread_realtime(false);
    }
};

// The folder made for a run by hand, removed when the run ends.
std::string& scratch_folder() {
    static std::string folder;
    return folder;
}

void remove_scratch_folder() {
    std::error_code ignored;
    std::filesystem::remove_all(scratch_folder(), ignored);
}

// A folder of this run's own under $TMPDIR (else /tmp); empty when none can be made.
std::string make_scratch_folder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/qxapo-test-XXXXXX";
    if (!mkdtemp(pattern.data()))
        return {};
    scratch_folder() = pattern;
    std::atexit(remove_scratch_folder);
    return pattern;
}

// The registry file the tests of this process use. Never the one the environment names for the
// tools (QX_REGISTRY) nor the user's default: CTest names one per executable in
// QX_TEST_REGISTRY, and a run by hand gets a fresh one in a folder of its own. Returns false,
// having said why, when no file can be chosen.
bool choose_registry() {
    std::string base;
    if (const char* given = std::getenv("QX_TEST_REGISTRY"); given && *given == '/') {
        base = given;
    } else {
        std::string folder = make_scratch_folder();
        if (folder.empty()) {
            std::fprintf(stderr, "test main: can't make a registry folder of this run's own under "
                                 "$TMPDIR or /tmp; set TMPDIR to a writable folder, or set "
                                 "QX_TEST_REGISTRY to an absolute path of a registry file for the "
                                 "tests (never one in use)\n");
            return false;
        }
        base = folder + "/registry.db";
    }
    // CTest runs each test in a process of its own, several at once. When this process runs
    // exactly one test, it gets a file of its own, so that tests of one executable never see
    // each other's keys.
    std::string chosen = base;
    std::string filter = testing::GTEST_FLAG(filter);
    if (!filter.empty() && filter.find_first_of("*?:-") == std::string::npos) {
        std::string name;
        for (char c : filter)
            name += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_') ? c : '_';
        chosen = base.substr(0, base.rfind('/') + 1) + "per-test/" + name + ".db";
    }
    // Fresh for every run: what an earlier run left must not decide this one.
    for (const char* suffix : {"", "-wal", "-shm", "-qxgen", "-journal"})
        std::remove((chosen + suffix).c_str());
    // Child processes the tests start inherit the choice.
    setenv("QX_REGISTRY", chosen.c_str(), 1);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Before anything opens the registry.
    if (!choose_registry())
        return 2;
    auto* keeper = new Housekeeping;
    testing::UnitTest::GetInstance()->listeners().Append(keeper);
    int rc = RUN_ALL_TESTS();
    if (keeper->dirty)
        rc = 1;
    return rc;
}
