#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "qxplat/checks.h"
#include "qxplat/loader.h"
#include "qxplat/trace.h"

namespace {

// Each test traces into a file of its own and switches tracing off again at the end.
class Trace : public ::testing::Test {
  protected:
    void SetUp() override { out_ = std::tmpfile(); }
    void TearDown() override {
        qx::trace::configure("", nullptr);
        std::fclose(out_);
    }
    std::string Output() {
        qx::trace::drain();
        std::fflush(out_);
        std::string text;
        std::rewind(out_);
        char buf[512];
        while (std::fgets(buf, sizeof buf, out_))
            text += buf;
        return text;
    }
    std::FILE* out_ = nullptr;
};

TEST_F(Trace, ChannelListsSelectWhatIsPrinted) {
    struct Case {
        const char* channels;
        bool gfx, feed, registry;
    } cases[] = {
        {"", false, false, false},
        {"gfx", true, false, false},
        {"gfx,feed", true, true, false},
        {"all", true, true, true},
        {"all,-registry", true, true, false},
        {" feed ; gfx ", true, true, false},
    };
    for (const Case& c : cases) {
        qx::trace::configure(c.channels, out_);
        EXPECT_EQ(qx::trace::on(qx::trace::Channel::gfx), c.gfx) << c.channels;
        EXPECT_EQ(qx::trace::on(qx::trace::Channel::feed), c.feed) << c.channels;
        EXPECT_EQ(qx::trace::on(qx::trace::Channel::registry), c.registry) << c.channels;
    }
}

TEST_F(Trace, ALineNamesItsChannelAndOnlySwitchedOnChannelsPrint) {
    qx::trace::configure("slots", out_);
    QX_TRACE(slots, "ClaimSlot %s: all %u slots taken", "{X}", 16u);
    QX_TRACE(gfx, "not printed");
    const std::string text = Output();
    EXPECT_NE(text.find("slots"), std::string::npos) << text;
    EXPECT_NE(text.find("ClaimSlot {X}: all 16 slots taken"), std::string::npos) << text;
    EXPECT_EQ(text.find("not printed"), std::string::npos) << text;
}

TEST_F(Trace, RealTimeRecordsWaitInTheRingAndCostTheCheckerNothing) {
    qx::trace::configure("gfx", out_);
    qx::rt::clear();
    std::thread([] {
        qx::rt::ScopedRealtime rt;
        QX_TRACE_RT(gfx, "buffer skipped", 480, 2);
    }).join();
    EXPECT_TRUE(qx::rt::take().empty());
    // Nothing is written from the real-time thread itself.
    std::fflush(out_);
    EXPECT_EQ(std::ftell(out_), 0);
    const std::string text = Output();
    EXPECT_NE(text.find("buffer skipped (480, 2) [real-time]"), std::string::npos) << text;
}

TEST_F(Trace, AFullRingDropsAndSaysHowMany) {
    qx::trace::configure("lfx", out_);
    for (int i = 0; i < 300; ++i)
        QX_TRACE_RT(lfx, "tick", i, 0);
    const std::string text = Output();
    EXPECT_NE(text.find("tick (255, 0)"), std::string::npos);
    EXPECT_EQ(text.find("tick (256, 0)"), std::string::npos);
    EXPECT_NE(text.find("44 real-time trace records dropped"), std::string::npos) << text;
    // The ring is usable again once drained.
    QX_TRACE_RT(lfx, "again", 1, 1);
    EXPECT_NE(Output().find("again (1, 1)"), std::string::npos);
}

// The switch as a user sets it: the environment, read at the first trace point, and a loader
// failure that is otherwise only an error code.
TEST_F(Trace, TheEnvironmentSwitchShowsWhyALibraryDidNotLoad) {
    char path[] = "/tmp/qxapo-trace-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    setenv("QXAPO_TRACE", "loader", 1);
    setenv("QXAPO_TRACE_FILE", path, 1);
    qx::trace::detail::g_mask.store(0xFFFFFFFFu); // as in a process that has not traced yet
    EXPECT_EQ(LoadLibraryW(u"NO_SUCH_ENGINE.DLL"), nullptr);
    unsetenv("QXAPO_TRACE");
    unsetenv("QXAPO_TRACE_FILE");
    std::FILE* written = qx::trace::detail::sink().out;
    qx::trace::configure("", out_);
    if (written && written != stderr)
        std::fclose(written);
    std::string text;
    if (std::FILE* f = std::fopen(path, "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, f))
            text += buf;
        std::fclose(f);
    }
    std::remove(path);
    EXPECT_NE(text.find("loader"), std::string::npos) << text;
    EXPECT_NE(text.find("LoadLibraryW NO_SUCH_ENGINE.DLL: not found"), std::string::npos) << text;
}

TEST_F(Trace, WideTextIsPrintedAsAscii) {
    EXPECT_STREQ(qx::trace::Text(u"{0.0.0.00000000}.{AB}").c_str(), "{0.0.0.00000000}.{AB}");
    EXPECT_STREQ(qx::trace::Text(u"\u00e9x").c_str(), "?x");
    EXPECT_STREQ(qx::trace::Text(static_cast<const char16_t*>(nullptr)).c_str(), "(null)");
}

} // namespace
