// meters --watch on a terminal (a pseudo-terminal here), read back through a small screen model:
// each frame is drawn over the last with nothing stale left, only the channels the record holds,
// an unchanging record is marked old, q and Ctrl-C end it with status 0, and the terminal is put
// back as it was.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "ctl_process.h"
#include "meter_writer.h"
#include "engines/riruv/block_layout.h"
#include "qxtools/param_store.h"
#include "qxplat/com.h"
#include "qxplat/devices.h"
#include "qxplat/strings.h"

namespace {

namespace meter = riruv::meter;
using namespace std::chrono_literals;

// What a terminal shows after the bytes: the cursor movements and erasures the tool uses.
std::vector<std::string> screen_after(const std::string& bytes) {
    std::vector<std::string> rows(1);
    std::size_t row = 0, col = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char c = bytes[i];
        if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
            std::size_t j = i + 2, n = 0;
            bool any = false;
            for (; j < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[j])); ++j) {
                n = n * 10 + static_cast<std::size_t>(bytes[j] - '0');
                any = true;
            }
            if (j >= bytes.size())
                break;
            switch (bytes[j]) {
            case 'A':
                row -= std::min(row, any ? n : 1);
                break;
            case 'K':
                if (col < rows[row].size())
                    rows[row].resize(col);
                break;
            case 'J':
                if (col < rows[row].size())
                    rows[row].resize(col);
                rows.resize(row + 1);
                break;
            default:
                ADD_FAILURE() << "an escape the screen model does not know: " << bytes[j];
            }
            i = j;
        } else if (c == '\r') {
            col = 0;
        } else if (c == '\n') {
            ++row;
            col = 0; // the terminal's output processing turns \n into \r\n
            if (rows.size() <= row)
                rows.resize(row + 1);
        } else {
            std::string& r = rows[row];
            if (r.size() <= col)
                r.resize(col + 1, ' ');
            r[col++] = c;
        }
    }
    while (!rows.empty() && rows.back().empty())
        rows.pop_back();
    return rows;
}

// qxapo-ctl with a pseudo-terminal as its standard input, output and error, and as its
// controlling terminal (so that Ctrl-C typed there is a SIGINT for it).
class OnTerminal {
  public:
    explicit OnTerminal(std::vector<std::string> args) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master_, 0);
        ::grantpt(master_);
        ::unlockpt(master_);
        slave_path_ = ::ptsname(master_);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        for (int fd : {0, 1, 2})
            posix_spawn_file_actions_addopen(&actions, fd, slave_path_.c_str(), O_RDWR, 0);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
        std::string exe = ctltest::bin_dir() + "/qxapo-ctl";
        args.insert(args.begin(), {exe, "--registry", qx::registry::current_file()});
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, exe.c_str(), &actions, &attr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        reader_ = std::thread([this] {
            char buf[4096];
            for (ssize_t n; (n = ::read(master_, buf, sizeof buf)) > 0;) {
                std::lock_guard<std::mutex> lock(mutex_);
                output_.append(buf, static_cast<std::size_t>(n));
            }
        });
    }
    ~OnTerminal() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        // The reader ends when the tool's side of the terminal is closed, at its exit.
        reader_.join();
        ::close(master_);
    }
    void type(const std::string& keys) {
        EXPECT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    std::string output() {
        std::lock_guard<std::mutex> lock(mutex_);
        return output_;
    }
    // The exit status, or -1 when it does not end within 5 s.
    int wait() {
        int status = 0;
        for (int i = 0; i < 250; ++i) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }
    // Whether the terminal reads lines and echoes again, as before the tool ran.
    bool terminal_restored() {
        int fd = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY);
        termios t{};
        bool ok = fd >= 0 && ::tcgetattr(fd, &t) == 0 && (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
        if (fd >= 0)
            ::close(fd);
        return ok;
    }

  private:
    int master_ = -1;
    std::string slave_path_;
    pid_t pid_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::string output_;
};

class MetersWatch : public ctltest::SpeakersTest {};

TEST_F(MetersWatch, RedrawsInPlaceMarksOldReadingsAndQuitsOnQ) {
    ctltest::write_meters(0, 1, 8, 1234567);
    OnTerminal t({"meters", "--watch", "--interval", "50ms"});
    std::this_thread::sleep_for(300ms);
    auto first = screen_after(t.output());
    ASSERT_EQ(first.size(), 9u) << t.output();
    EXPECT_NE(first[0].find("clipped 1234567"), std::string::npos) << first[0];
    EXPECT_EQ(first[8].rfind("ch7  [", 0), 0u) << first[8];

    // Fewer channels and a shorter first line: nothing of the frame before may stay.
    for (std::uint32_t seq = 2; seq < 8; ++seq) {
        ctltest::write_meters(0, seq, 2, 0);
        std::this_thread::sleep_for(100ms);
    }
    auto now = screen_after(t.output());
    ASSERT_EQ(now.size(), 3u) << t.output();
    EXPECT_EQ(now[0], "read 7, clipped 0, limiter 0 dB");
    EXPECT_EQ(now[1].rfind("ch0  [###############", 0), 0u) << now[1];
    EXPECT_EQ(now[2].rfind("ch1  [", 0), 0u) << now[2];

    // The audio stops: the record no longer changes, and after a second the reading is old.
    std::this_thread::sleep_for(1300ms);
    now = screen_after(t.output());
    ASSERT_EQ(now.size(), 3u);
    EXPECT_NE(now[0].find("OLD: no new reading for 1."), std::string::npos) << now[0];
    EXPECT_EQ(now[1].find('#'), std::string::npos) << "old levels are drawn faint: " << now[1];

    t.type("q");
    EXPECT_EQ(t.wait(), 0);
    EXPECT_TRUE(t.terminal_restored());
}

TEST_F(MetersWatch, CtrlCTypedOnTheTerminalEndsItWithStatusZero) {
    OnTerminal t({"meters", "--watch", "--interval", "0.05"});
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(
        screen_after(t.output()),
        std::vector<std::string>{"no meters yet (they appear while audio flows through the GFX)"});
    t.type("\x03");
    EXPECT_EQ(t.wait(), 0) << t.output();
    EXPECT_TRUE(t.terminal_restored());
}

} // namespace
