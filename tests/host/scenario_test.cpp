// Scenarios are data: read within limits (a regular file under a size cap, lines under a cap, a
// wait for standard input that a signal ends), their qxapo-ctl words limited to the parameters of
// the endpoint being rendered, and their times checked against the render before anything runs.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "host_fixture.h"

namespace hosttest {
namespace {

// One row of the refusal table. `err` is a fragment searched for in standard error, so a row can
// leave out the parts of the message that vary, such as the directory of the scenario.
struct Refused {
    const char* name;
    std::string scenario; // the file's text; "@fifo", "@zero", "@big", "@longline": made here
    const char* err;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Refused. It makes a failure show the case's name in place of a dump of the struct.
void PrintTo(const Refused& c, std::ostream* os) {
    *os << c.name;
}

// HostTest is already a test fixture, so only the parameter interface is added; TestWithParam
// would bring in a second testing::Test base.
class Scenario : public HostTest, public testing::WithParamInterface<Refused> {};

TEST_P(Scenario, IsRefusedBeforeTheRender) {
    const Refused& c = GetParam();
    endpoint();
    std::string path = dir_ + "/scenario.json", out = dir_ + "/out.wav";
    // mkfifo fails if the name already exists, and a leftover out.wav would defeat the check below
    // that no output was made.
    std::filesystem::remove(path);
    std::filesystem::remove(out);
    if (c.scenario == "@zero") {
        // Nothing is created here: the device itself is the scenario, and reading it would never
        // reach an end.
        path = "/dev/zero";
    } else if (c.scenario == "@fifo") {
        // No writer ever opens this FIFO, so a host that simply opened it for reading would block
        // instead of reporting an error.
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else if (c.scenario == "@big") {
        std::ofstream(path) << "{}";
        // One byte over the cap: 16 * 1048576 + 1 = 16777217. The temporary stream above is closed
        // at the end of its statement, so the file already exists when it is resized.
        std::filesystem::resize_file(path, (16u << 20) + 1); // sparse: no time to write
    } else if (c.scenario == "@longline") {
        // The x's alone come to 1048586 bytes on one line, over 1 MiB, while the file stays far
        // below 16 MiB, so the line cap is what refuses it.
        std::ofstream(path) << "{\"events\": [], \"x\": \"" << std::string((1u << 20) + 10, 'x')
                            << "\"}\n";
    } else {
        std::ofstream(path) << c.scenario;
    }
    // The one-second duration is the render end that the "after_the_end" row counts on.
    Outcome r = run_tool(
        "qxapo-host",
        {"-q", "render", "sine:1k", "--duration", "1s", "-o", out, "--scenario", path}, dir_);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    // The first newline must also be the last character. Empty output would pass this too, as npos
    // equals 0 - 1 in size_t, so the search above is what catches a silent failure.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    EXPECT_FALSE(std::ifstream(out).good());
    EXPECT_FALSE(std::ifstream(dir_ + "/other.db").good()) << "the scenario reached a registry";
    EXPECT_FALSE(std::ifstream(dir_ + "/saved.json").good()) << "the scenario wrote a file";
    // Names the file in dir_ and not `path`, which is /dev/zero in one of the cases.
    std::filesystem::remove(dir_ + "/scenario.json");
}

std::string ctl(const std::string& words, const std::string& at = "0.5s") {
    return R"({"events": [
  {"at": ")" +
           at + R"(", "ctl": [)" + words + "]}]}";
}

// Each name becomes part of a test name, so it must be unique and use only letters, digits and
// underscores. The time rows fix how the message prints a value: "2e14s" has to come back written
// out as 200000000000000 s.
INSTANTIATE_TEST_SUITE_P(
    Host, Scenario,
    testing::Values(
        Refused{"another_registry", ctl(R"("--registry", "@/other.db", "commit")"),
                "may only change parameters"},
        Refused{"another_registry_after_the_verb", ctl(R"("commit", "--registry=other.db")"),
                "may not use --registry"},
        Refused{"another_endpoint", ctl(R"("commit", "-eOther")"), "may not use -e"},
        Refused{"another_endpoint_long", ctl(R"("eq", "band", "0", "--endpoint", "Other")"),
                "may not use --endpoint"},
        Refused{"preset_save", ctl(R"("preset", "save", "saved.json")"),
                "\"ctl\" may only change parameters"},
        Refused{"device_map", ctl(R"("device", "map", "x", "3")"), "not \"device\""},
        Refused{"a_file_read", ctl(R"("block", "set", "3", "--file", "/dev/zero")"),
                "may not use --file"},
        Refused{"eq_import", ctl(R"("eq", "import", "/dev/zero")"), "not \"eq\""},
        Refused{"far_beyond_any_render", ctl(R"("commit")", "2e14s"),
                "line 2: events[0] \"at\" 200000000000000 s is beyond any render"},
        Refused{"beyond_any_render", ctl(R"("commit")", "1e12"), "line 2: events[0] \"at\""},
        Refused{"after_the_end", ctl(R"("commit")", "5s"),
                "line 2: events[0] at 5 s is after the render's end (1 s)"},
        Refused{"not_a_time", ctl(R"("commit")", "soon"), "line 2: events[0] \"at\" is not a time"},
        Refused{"a_device", "@zero", "/dev/zero: not a regular file"},
        Refused{"a_fifo", "@fifo", "scenario.json: not a regular file"},
        Refused{"too_large", "@big", "larger than 16 MiB"},
        Refused{"a_line_too_long", "@longline", "line 1 is longer than 1 MiB"}),
    [](const testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

TEST_F(HostTest, ErrorsNameTheLineOfTheEvent) {
    endpoint();
    std::ofstream(dir_ + "/s.json") << "{\"events\": [\n  {\"at\": \"0.1s\", \"volume\": 0.5},\n\n"
                                       "  {\"at\": \"0.2s\",\n   \"volume\": 7}]}";
    Outcome r = run_tool("qxapo-host",
                         {"-q", "render", "sine:1k", "--duration", "1s", "-o", dir_ + "/o.wav",
                          "--scenario", dir_ + "/s.json"},
                         dir_);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("s.json: line 4: events[1] \"volume\" is not a number from 0 to 1"),
              std::string::npos)
        << r.err;
}

// A scenario from standard input that never comes: SIGTERM ends the wait at once, as it ends a
// render.
TEST_F(HostTest, ASignalEndsTheWaitForAScenario) {
    endpoint();
    int in[2];
    // With close-on-exec the host does not inherit the write end by accident. The test keeps that
    // end open until the host has been reaped, so no end of file can finish the wait in place of
    // the signal.
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    pid_t pid = spawn_host({"-q", "render", "sine:1k", "-o", dir_ + "/o.wav", "--scenario", "-"},
                           dir_, in[0]);
    ::close(in[0]);
    // Gives the host time to start and reach its wait; a SIGTERM that came before it handled the
    // signal would kill it outright.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(in[1]);
    // Holds only if the host caught SIGTERM and exited by itself; death by the signal's default
    // action fails here.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    // The code is 130 for SIGTERM as well, not the 143 (128 + 15) a shell would report for a
    // process killed by it.
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_NE(slurp(dir_ + "/err.txt").find("standard input: interrupted"), std::string::npos)
        << slurp(dir_ + "/err.txt");
}

} // namespace
} // namespace hosttest
