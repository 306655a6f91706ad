// "-o -": the render's WAV on standard output, only once it has succeeded, and never to a
// terminal.
#include <pty.h>

#include "host_fixture.h"

namespace hosttest {
namespace {

// Adds nothing to HostTest; it gives these tests a suite name of their own.
class StdoutOutput : public HostTest {};

TEST_F(StdoutOutput, GivesTheBytesOfTheSameRenderToAFile) {
    endpoint();
    const std::vector<std::string> render = {
        "-q", "render", "sweep:100-10k", "--duration", "0.5s", "--sample-format", "s24"};
    // Copies the shared arguments on each call, so the two runs differ only in the value of -o.
    auto with_output = [&](const std::string& o) {
        auto args = render;
        args.insert(args.end(), {"-o", o});
        return run_tool("qxapo-host", args, dir_);
    };
    Outcome file = with_output(dir_ + "/out.wav");
    ASSERT_EQ(file.status, 0) << file.err;
    Outcome piped = with_output("-");
    ASSERT_EQ(piped.status, 0) << piped.err;
    // A plain comparison inside EXPECT_TRUE keeps a mismatch from printing two whole WAV files
    // into the log.
    EXPECT_TRUE(piped.out == slurp(dir_ + "/out.wav")) << "standard output differs from the file";
    // The summary moved to standard error, out of the audio's way.
    EXPECT_EQ(file.out.find("endpoint"), 0u) << file.out;
    EXPECT_NE(piped.err.find("output    -: 0.50 s"), std::string::npos) << piped.err;
    EXPECT_EQ(files_in(dir_), std::vector<std::string>{"out.wav"}) << "a temporary was left";
}

TEST_F(StdoutOutput, AFailedRenderWritesNothingThere) {
    endpoint();
    // The scenario is well formed and its time lies inside the one-second render, so it gets past
    // the early checks; the block number fails only when the event runs.
    std::ofstream(dir_ + "/bad.json")
        << R"({"events": [{"at": "0.2s", "ctl": ["block", "set", "999999", "--on"]}]})";
    struct Failure {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* err;
    };
    // Status 1 stands for a run that failed, 2 for options that contradict each other. In the last
    // two rows the report or the JSON would mix with the audio on the same stream.
    const Failure cases[] = {
        {"an input that isn't there", {"render", dir_ + "/none.wav", "-o", "-"}, 1, "none.wav"},
        {"an event that fails during the render",
         {"render", "sine:1k", "--duration", "1s", "-o", "-", "--scenario", dir_ + "/bad.json"},
         1,
         "event at 0.2s"},
        {"the report on standard output too",
         {"render", "sine:1k", "-o", "-", "--report", "-"},
         2,
         "-o -: standard output carries the audio"},
        {"JSON on standard output too",
         {"--json", "render", "sine:1k", "-o", "-"},
         2,
         "-o -: standard output carries the audio"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto args = c.args;
        // Goes in front of everything, as a global option before the "render" word.
        args.insert(args.begin(), "-q");
        Outcome r = run_tool("qxapo-host", args, dir_);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out.size() << " bytes on standard output";
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

TEST_F(StdoutOutput, IsRefusedWhenStandardOutputIsATerminal) {
    endpoint();
    int master = -1, terminal = -1;
    // Opens a connected pair: what the host writes to `terminal` can be read back from `master`.
    ASSERT_EQ(::openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
    // The -1 stands where the standard input descriptor goes, and `terminal` becomes standard
    // output.
    pid_t pid = spawn_host({"-q", "render", "sine:1k", "--duration", "0.2s", "-o", "-"}, dir_, -1,
                           terminal);
    // Checked before waiting, because waitpid with -1 would wait for any child.
    ASSERT_GT(pid, 0);
    ::close(terminal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    // Compares the whole of standard error, so an extra line fails the test as well.
    EXPECT_EQ(slurp(dir_ + "/err.txt"),
              "qxapo-host: -o -: standard output is a terminal (redirect it to a file or a "
              "pipe)\n");
    // Nothing reached the terminal.
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    char c;
    // A single byte from the host would make this return 1. The descriptor is non-blocking, so
    // with nothing to read it returns an error or end of file instead of hanging.
    EXPECT_LE(::read(master, &c, 1), 0);
    ::close(master);
}

} // namespace
} // namespace hosttest
