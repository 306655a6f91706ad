// Shared by the host's tests: the test effects registered as COM classes, an endpoint that names
// them, the tools run as separate processes on this test's registry, and small audio helpers.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "endpoint_commands.h"
#include "qxtools/endpoints.h"
#include "qxplat/com.h"
#include "qxplat/devices.h"
#include "qxplat/loader.h"
#include "qxplat/regfile.h"
#include "qxplat/registry.h"
#include "qxplat/strings.h"
#include "test_apo.h"

// Gives a test its whole setting: effect classes and endpoints in a registry file, tools launched
// against that same file, and audio read back for comparison. HostTest loads the effects' module
// once per suite, then before each test resets its control, registers two classes and picks a
// scratch directory. A test calls endpoint() first, so that a tool started by run_tool() or
// spawn_host() has a device to find through the --registry argument. Results come back as an exit
// status with captured text, or as files that slurp() and read_audio() load.
extern char** environ;

namespace hosttest {

// The tools are looked for beside the running test binary, so /x/bin/host_tests gives /x/bin.
// readlink() writes no terminating zero, hence the string is built from the returned length; a
// failed call gives an empty result.
inline std::string bin_dir() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string self(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    return self.substr(0, self.rfind('/'));
}

// A scratch directory of this test's own, emptied first.
inline std::string scratch(const std::string& name) {
    // The directory sits next to the registry file, so runs with different registry directories
    // don't share scratch files. With QX_REGISTRY=/t/a/x.db and the name "n" the result is
    // /t/a/host-scratch/n.
    const char* reg = std::getenv("QX_REGISTRY");
    std::string base = reg ? std::string(reg) : "/tmp/qxhost-tests/x.db";
    std::string dir = base.substr(0, base.rfind('/')) + "/host-scratch/" + name;
    std::string cmd = "mkdir -p '" + dir + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return dir;
}

// Lists through ls -A, which includes dot files but leaves out "." and "..". If the command can't
// be started the result is an empty list.
inline std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> names;
    std::string cmd = "ls -A '" + dir + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    char line[1024];
    while (p && std::fgets(line, sizeof line, p)) {
        std::string s(line);
        if (!s.empty() && s.back() == '\n')
            s.pop_back();
        names.push_back(s);
    }
    if (p)
        ::pclose(p);
    return names;
}

// The status is the exit code, or 128 plus the signal number when a signal ended the process, as a
// shell reports it: a SIGABRT (6) gives 134.
struct Outcome {
    int status = -1;
    std::string out, err;
};

// Reads the bytes unchanged. A file that can't be opened gives an empty string, the same as an
// empty file.
inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs bin/<tool> with args on this process's registry file, after a wrapper command when given.
inline Outcome run_tool(const std::string& tool, std::vector<std::string> args,
                        const std::string& dir, std::vector<std::string> wrapper = {}) {
    std::string base = dir + "/" + tool + ".run";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is empty unless a wrapper redirects it, so a tool that reads it gets end of
    // file instead of waiting on the terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (base + ".out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (base + ".err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string exe = bin_dir() + "/" + tool;
    // The tool's own path goes in as argv[0], and --registry comes before the caller's arguments
    // so that the child works on the endpoints and classes this process has set up.
    args.insert(args.begin(), {exe, "--registry", qx::registry::current_file()});
    args.insert(args.begin(), wrapper.begin(), wrapper.end());
    // posix_spawn() doesn't search PATH, so a wrapper has to begin with the path of its program,
    // as in /bin/bash.
    if (!wrapper.empty())
        exe = wrapper.front();
    // The pointers refer to the strings inside args, which must therefore not change or go away
    // until the spawn call has returned.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    Outcome r;
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Both files are read only after the child has ended, when its output is complete, and then
    // removed so that they don't stay among the test's own files.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = slurp(base + ".out");
    r.err = slurp(base + ".err");
    std::remove((base + ".out").c_str());
    std::remove((base + ".err").c_str());
    return r;
}

// Starts bin/qxapo-host with args on this process's registry file without waiting for it:
// standard error into dir/err.txt, standard input from `input` (a descriptor; -1: /dev/null),
// standard output to `output` (a descriptor; -1: this process's).
inline pid_t spawn_host(std::vector<std::string> args, const std::string& dir, int input = -1,
                        int output = -1) {
    // Nothing here waits for the child: the caller has to reap the returned pid. Descriptors
    // passed in are duplicated in the child and stay open in this process, so the caller still
    // closes its own.
    std::string exe = bin_dir() + "/qxapo-host";
    args.insert(args.begin(), {exe, "--registry", qx::registry::current_file()});
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input >= 0)
        posix_spawn_file_actions_adddup2(&actions, input, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (output >= 0)
        posix_spawn_file_actions_adddup2(&actions, output, 1);
    posix_spawn_file_actions_addopen(&actions, 2, (dir + "/err.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Samples are interleaved: with 2 channels, 6 samples are 3 frames. An Audio without channels
// counts as 0 frames, which avoids a division by zero.
struct Audio {
    unsigned channels = 0, rate = 0;
    std::vector<float> samples;
    std::size_t frames() const { return channels ? samples.size() / channels : 0; }
};

// A file that can't be opened gives an empty Audio with 0 frames, so a test sees it as a wrong
// frame count.
inline Audio read_audio(const std::string& path) {
    Audio a;
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f)
        return a;
    a.channels = static_cast<unsigned>(info.channels);
    a.rate = static_cast<unsigned>(info.samplerate);
    a.samples.resize(static_cast<std::size_t>(info.frames) * a.channels);
    sf_readf_float(f, a.samples.data(), info.frames);
    sf_close(f);
    return a;
}

// The format is libsndfile's container and sample type combined. The function returns void because
// ASSERT_NE needs that; a failed open ends this function but not the test that called it.
inline void write_audio(const std::string& path, const Audio& a, int format) {
    SF_INFO info{};
    info.channels = static_cast<int>(a.channels);
    info.samplerate = static_cast<int>(a.rate);
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    sf_writef_float(f, a.samples.data(), static_cast<sf_count_t>(a.frames()));
    sf_close(f);
}

// Registers `dll` as the in-process server of a COM class, for CoCreateInstance.
inline void register_inproc(REFCLSID clsid, const std::string& dll_path) {
    std::u16string path =
        u"CLSID\\" + qx::from_utf8(qxtool::guid_text(clsid)) + u"\\InprocServer32";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The key's unnamed value holds the server's path. The size is in bytes and includes the
    // terminating zero, as REG_SZ data expects.
    std::u16string dll = qx::from_utf8(dll_path);
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(dll.c_str()),
                   static_cast<DWORD>((dll.size() + 1) * sizeof(WCHAR)));
    const std::u16string model = u"Both";
    RegSetValueExW(key, u"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(model.c_str()),
                   static_cast<DWORD>((model.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
}

// The test effects' module, its control, and their classes registered for CoCreateInstance.
class HostTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        module_ = LoadLibraryW(qx::from_utf8(QX_TEST_APO_PATH).c_str());
        ASSERT_NE(module_, nullptr);
        // Going through void* keeps compilers from warning about a cast between unrelated function
        // pointer types.
        auto fn = reinterpret_cast<testapo::ControlFn>(
            reinterpret_cast<void*>(GetProcAddress(module_, "qx_test_apo_control")));
        ASSERT_NE(fn, nullptr);
        control_ = fn();
    }
    static void TearDownTestSuite() { CoUninitialize(); }

    void SetUp() override {
        // A fatal failure in SetUpTestSuite() can leave the pointer null; stopping here keeps the
        // reset below from dereferencing it.
        ASSERT_NE(control_, nullptr);
        control_->reset();
        for (const CLSID& c : {testapo::CLSID_GainGfx, testapo::CLSID_GainLfx})
            register_class(c);
        // A parameterized test's name contains a slash, as in
        // AreCheckedBeforeTheRender/output_is_the_input, so each case gets a nested directory of
        // its own.
        dir_ = scratch(testing::UnitTest::GetInstance()->current_test_info()->name());
    }

    static void register_class(REFCLSID clsid) { register_inproc(clsid, QX_TEST_APO_PATH); }

    // An endpoint with the test effects (gain GFX, gain LFX).
    qx::devices::Endpoint endpoint(const std::string& name = "Test speakers",
                                   const std::string& layout = "stereo") {
        qxhost::NewEndpoint n;
        n.name = name;
        n.layout = layout;
        // Without this, add_endpoint() attaches the module's own effects. The returned endpoint is
        // a local object, so the test classes set on it take effect only through change().
        n.attach = false;
        auto e = qxhost::add_endpoint(n);
        e.gfx = testapo::CLSID_GainGfx;
        e.lfx = testapo::CLSID_GainLfx;
        EXPECT_EQ(qx::devices::change(e), S_OK);
        return e;
    }

    // Static because the module is loaded once for the suite, while gtest builds a new fixture
    // object for each test.
    static inline HMODULE module_ = nullptr;
    static inline testapo::Control* control_ = nullptr;
    std::string dir_;
};

} // namespace hosttest
