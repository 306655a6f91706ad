// qxapo-ctl run as a separate process on this test's registry file, as a user or a script runs
// it: to completion, or started and then signalled or killed.
#pragma once

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qxplat/com.h"
#include "qxplat/devices.h"
#include "qxplat/regfile.h"

extern char** environ;

namespace ctltest {

inline std::string bin_dir() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string self(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    return self.substr(0, self.rfind('/'));
}

// A folder of this test's own beside its registry file.
inline std::string scratch_dir() {
    std::string reg = qx::registry::current_file();
    std::string dir = reg.substr(0, reg.rfind('/')) + "/ctl-scratch/" +
                      testing::UnitTest::GetInstance()->current_test_info()->name();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    EXPECT_FALSE(ec) << dir << ": " << ec.message();
    return dir;
}

inline std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Outcome {
    int status = -1; // the exit status, or 128 + the signal
    std::string out, err;
};

// A qxapo-ctl (or another tool) started in `dir`, its output going to files there.
class CtlProcess {
  public:
    // `registry`: another file than this test's; `tool`: another program of bin/.
    CtlProcess(std::vector<std::string> args, const std::string& dir,
               const std::string& stdin_path = "/dev/null", std::string registry = "",
               const std::string& tool = "qxapo-ctl")
        : base_(dir + "/ctl." + std::to_string(++count_)) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, stdin_path.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, (base_ + ".out").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, (base_ + ".err").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
        std::string exe = bin_dir() + "/" + tool;
        if (registry.empty())
            registry = qx::registry::current_file();
        args.insert(args.begin(), {exe, "--registry", registry});
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~CtlProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
    }
    CtlProcess(const CtlProcess&) = delete;
    CtlProcess& operator=(const CtlProcess&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int sig) { ::kill(pid_, sig); }
    Outcome wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        Outcome r;
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.out = read_text(base_ + ".out");
        r.err = read_text(base_ + ".err");
        std::remove((base_ + ".out").c_str());
        std::remove((base_ + ".err").c_str());
        return r;
    }

  private:
    static inline std::atomic<int> count_{0};
    std::string base_;
    pid_t pid_ = -1;
};

inline Outcome run_ctl_process(std::vector<std::string> args, const std::string& dir) {
    return CtlProcess(std::move(args), dir).wait();
}

// An endpoint "Speakers" (stereo, 48 kHz) for the tool to find by name, device number 0 unless
// the test maps it itself, and the test's scratch folder.
class SpeakersTest : public testing::Test {
  protected:
    explicit SpeakersTest(bool map = true) : map_(map) {}
    static void SetUpTestSuite() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    static void TearDownTestSuite() { CoUninitialize(); }
    void SetUp() override {
        e_.guid = qx::make_guid("5C0E1000-7B2C-4D3E-8F40-D0C000000001");
        e_.name = u"Speakers";
        e_.format = {48000, 2, 3};
        ASSERT_EQ(qx::devices::add(e_), S_OK);
        dir_ = scratch_dir();
        if (map_) {
            ASSERT_EQ(run_ctl_process({"device", "map", "Speakers", "0"}, dir_).status, 0);
        }
    }
    void TearDown() override { qx::devices::remove(e_.guid); }

    qx::devices::Endpoint e_;
    std::string dir_;

  private:
    bool map_;
};

} // namespace ctltest
