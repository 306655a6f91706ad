// The files qxapo-ctl reads can't take the machine: a device, a FIFO or an oversized file is
// refused at once with one line, and a signal ends a wait for standard input; a registry file it
// can't read is said to be so, not taken for an empty one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "ctl_process.h"
#include "qxplat/com.h"
#include "qxplat/devices.h"
#include "qxplat/regfile.h"
#include "qxplat/registry.h"
#include "qxplat/strings.h"

namespace {

using ctltest::CtlProcess;
using ctltest::run_ctl_process;

class InputLimits : public ctltest::SpeakersTest {};

TEST_F(InputLimits, OnlyRegularFilesUnderTheCapsAreRead) {
    const std::string fifo = dir_ + "/fifo", big = dir_ + "/big.txt", wide = dir_ + "/wide.txt",
                      data = dir_ + "/data.bin";
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    {
        std::ofstream out(big);
        std::string line = "# " + std::string(1000, 'x') + "\n";
        for (int i = 0; i < 17 * 1024; ++i)
            out << line;
    }
    std::ofstream(wide) << "Preamp: -1 dB\nFilter 1: ON PK Fc " << std::string(2u << 20, '1')
                        << " Hz Gain 1 dB Q 1\n";
    std::ofstream(data) << std::string(257, 'd');
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {{"eq", "import", "/dev/zero"}, "/dev/zero: not a regular file (a device or a FIFO)"},
        {{"preset", "load", "/dev/zero"}, "/dev/zero: not a regular file (a device or a FIFO)"},
        {{"block", "set", "3", "--file", "/dev/zero"},
         "/dev/zero: not a regular file (a device or a FIFO)"},
        {{"eq", "import", "--check", fifo}, fifo + ": not a regular file (a device or a FIFO)"},
        {{"preset", "load", dir_}, dir_ + ": is a folder, not a file"},
        {{"eq", "import", big}, big + ": larger than 16 MiB"},
        {{"eq", "import", "--check", wide}, wide + ": line 2 is longer than 1 MiB"},
        {{"block", "set", "3", "--file", data}, data + ": larger than 256 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        auto start = std::chrono::steady_clock::now();
        auto r = run_ctl_process(c.args, dir_);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5))
            << "refused without reading it";
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err, "qxapo-ctl: " + c.error + "\n");
    }
    ::unlink(fifo.c_str());
    for (const auto& f : {big, wide, data})
        std::remove(f.c_str());
}

TEST_F(InputLimits, ASignalEndsAWaitForStandardInput) {
    const std::string fifo = dir_ + "/stdin";
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (int sig : {SIGINT, SIGTERM}) {
        // A writer that never writes: the tool waits for data that does not come.
        int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
        ASSERT_GE(writer, 0);
        CtlProcess p({"eq", "import", "-", "--check"}, dir_, fifo);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        p.signal(sig);
        auto r = p.wait();
        ::close(writer);
        EXPECT_EQ(r.status, 130) << "signal " << sig << ": " << r.err;
        EXPECT_EQ(r.err, "qxapo-ctl: standard input: interrupted while reading\n");
    }
    ::unlink(fifo.c_str());
}

} // namespace

namespace {

// A registry file damaged past its first page: the tools that would take it for an empty one
// (no endpoints, no device numbers) say what is wrong with it first, exit 1, and never spin on
// an enumeration that fails at every index.
TEST(DamagedRegistry, ToolsNameTheFileAndItsProblemFirst) {
    const std::string dir = ctltest::scratch_dir(), own = qx::registry::current_file();
    const std::string damaged = dir + "/damaged.db";
    for (const char* suffix : {"", "-wal", "-shm", "-qxgen"})
        std::remove((damaged + suffix).c_str());
    qx::registry::use_file(damaged);
    {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Velmora", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        for (DWORD i = 0; i < 300; ++i) {
            std::u16string name = u"{0.0.0.00000000}.{" +
                                  qx::from_utf8(std::to_string(10000000 + i)) +
                                  u"-0000-0000-0000-000000000000}";
            RegSetValueExW(k, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i), 4);
        }
        RegCloseKey(k);
    }
    qx::registry::use_file(own); // closing the file moves its log into it
    {
        std::fstream f(damaged, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(4096);
        std::string junk(64 * 1024, '\x5a');
        f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    const std::vector<std::pair<std::string, std::vector<std::string>>> commands = {
        {"qxapo-ctl", {"device", "list"}},
        {"qxapo-ctl", {"doctor"}},
        {"qxapo-ctl", {"commit"}},
        {"qxapo-host", {"endpoint", "list"}},
    };
    for (const auto& [tool, args] : commands) {
        SCOPED_TRACE(tool + " " + args[0]);
        CtlProcess p(args, dir, "/dev/null", damaged, tool);
        std::atomic<bool> finished{false};
        std::thread watchdog([&] {
            for (int i = 0; i < 100 && !finished; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!finished)
                p.signal(SIGKILL);
        });
        auto r = p.wait();
        finished = true;
        watchdog.join();
        EXPECT_EQ(r.status, 1) << r.err;
        // The registry's own finding, as qxreg gives it: the file, what is wrong, what mends it.
        const std::string head = tool + ": the registry file " + damaged + " is corrupt (";
        EXPECT_EQ(r.err.rfind(head, 0), 0u) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        EXPECT_EQ(r.out, "");
    }
}

} // namespace
