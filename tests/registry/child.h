// A reg_helper child process for the tests that need a second process.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Runs the reg_helper program from the test binary's own folder on a given registry file and reads
// the numbers it prints. The constructor builds the arguments and environment, starts the process
// and keeps the reading end of a pipe. next() blocks until a number or the end of output arrives,
// so tests also use it to wait until the child has reached a certain point. wait() collects the
// exit status, and the destructor kills and collects a child that was not waited for.
extern char** environ;

namespace regtest {

// readlink doesn't end its result with a zero, so the string is built from the returned length. A
// test binary at /b/tests gives /b/reg_helper.
inline std::string helper_path() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string self(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    return self.substr(0, self.rfind('/')) + "/reg_helper";
}

// A child process whose standard output comes back through a pipe.
class Child {
  public:
    Child(const std::string& registry, std::vector<std::string> args) {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        // A first argument starting with "2>" is a message from with_stderr(), not for the child:
        // it names the error file and is taken out before argv is built.
        if (!args.empty() && args[0].starts_with("2>")) {
            posix_spawn_file_actions_addopen(&actions, 2, args[0].c_str() + 2,
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
            args.erase(args.begin());
        }
        std::vector<std::string> env_strings;
        // Drops an inherited QX_REGISTRY, so that the entry added below is the only one. 12 is the
        // length of "QX_REGISTRY=".
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "QX_REGISTRY=", 12) != 0)
                env_strings.emplace_back(*e);
        env_strings.push_back("QX_REGISTRY=" + registry);
        // Pointers are taken only once env_strings is complete, since growing it could move the
        // strings. The same goes for args below.
        std::vector<char*> env;
        for (auto& s : env_strings)
            env.push_back(s.data());
        env.push_back(nullptr);
        std::string exe = helper_path();
        args.insert(args.begin(), exe);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), env.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        // The parent's copy of the writing end is closed by now; otherwise next() would never see
        // the end of output. The stream now owns the reading end.
        out_ = ::fdopen(fds[0], "r");
    }
    ~Child() {
        // After wait() the id is -1 and no signal is sent, as the system may have given the old
        // number to another process.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        if (out_)
            std::fclose(out_);
    }
    // Its standard error goes to a file; read it with error_text() after wait().
    Child(const std::string& registry, std::vector<std::string> args, const std::string& err_file)
        : Child(registry, with_stderr(std::move(args), err_file)) {}
    // The next number the child printed; false at the end of its output.
    bool next(unsigned long* n) { return out_ && std::fscanf(out_, "%lu", n) == 1; }
    void kill() { ::kill(pid_, SIGKILL); }
    // Returns the raw status of waitpid, to be read with WIFEXITED, WEXITSTATUS or WIFSIGNALED.
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

  private:
    // Static because it runs while the delegating constructor is still preparing its arguments,
    // before the object exists.
    static std::vector<std::string> with_stderr(std::vector<std::string> args,
                                                const std::string& file) {
        args.insert(args.begin(), "2>" + file);
        return args;
    }
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
};

} // namespace regtest
