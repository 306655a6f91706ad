// The command lines of qxapo-host and qxapo-ctl: what they accept, their exit statuses and their
// one-line errors, and that a failed command leaves no output behind.
#include "host_fixture.h"
#include "qxtools/text_escape.h"

namespace hosttest {
namespace {

// Runs the command-line tools through run_tool and judges them by exit status, by what they print
// and by the files left in the scratch directory. Tables of Case feed two parameterized suites,
// Cli and Limits; both expand "@" in the arguments and hold a failure to a single error line, and
// Limits also starts the tool under prlimit. The other tests are sequences of commands in which a
// step relies on the endpoints and the default that earlier steps left, so their order matters.
// Several of them also look the endpoints up directly, so that a tool's own words are not the only
// evidence.
struct Case {
    const char* name;
    const char* tool;
    std::vector<std::string> args; // "@" stands for the test's scratch directory
    int status;
    const char* err;          // a part of the one error line ("" for none expected)
    const char* prlimit = ""; // a resource limit to run the tool under
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// A failing case is then shown as a command line, with "@" unexpanded, instead of as raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
    if (*c.prlimit)
        *os << "prlimit " << c.prlimit << " ";
    *os << c.tool;
    for (const auto& a : c.args)
        *os << " " << a;
}

class Cli : public HostTest, public testing::WithParamInterface<Case> {};

// Works on a copy of each argument, so the shared case table stays as it is. With dir "/tmp/t",
// "wav:@/o.wav" becomes "wav:/tmp/t/o.wav". The search starts over from the front after each
// replacement, so dir must not contain "@" itself or the loop would not end.
std::vector<std::string> expand(const std::vector<std::string>& args, const std::string& dir) {
    std::vector<std::string> out;
    for (auto a : args) {
        for (std::size_t at; (at = a.find('@')) != std::string::npos;)
            a.replace(at, 1, dir);
        out.push_back(a);
    }
    return out;
}

TEST_P(Cli, ExitStatusAndError) {
    const Case& c = GetParam();
    // The cases count on this endpoint: c18 tries to add "Test speakers" and expects to hear that
    // it exists.
    endpoint();
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // tool starts. c07, c35 and c37 read it as audio, as JSON and as an equalizer file.
    std::ofstream(dir_ + "/notaudio.wav") << "this is text, not audio";
    Outcome r = run_tool(c.tool, expand(c.args, dir_), dir_);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status != 0) {
        // An empty c.err is found in any text, so c21 and c29 check only the status and the form
        // of the message.
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        // The first newline has to be the last character. An empty text would pass as well, since
        // npos equals size() - 1 when the size is 0; the prefix check that follows rules that out.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        // Calling rfind with position 0 tests for a prefix: it can match only at the very start.
        EXPECT_EQ(r.err.rfind(std::string(c.tool) + ": ", 0), 0u) << r.err;
    } else {
        EXPECT_EQ(r.err, "");
    }
    // Nothing that looks like an output is left after a failure.
    if (c.status != 0) {
        for (const auto& f : files_in(dir_)) {
            EXPECT_TRUE(f == "notaudio.wav" || f.rfind(std::string(c.tool) + ".run", 0) == 0)
                << "left behind: " << f;
        }
    }
}

// Two cases fix the size arithmetic at 48000 frames of two 4-byte samples, 384000 bytes a second:
// c38 asks for 1e9 seconds, which is 384000 GB, and c39 for 30000 seconds, which is 11.52 GB and
// is reported as 11.5. The first fails with status 1 because of the disk, the second with status 2
// because the chosen format can never hold it. c32 passes "XX" and expects "xx", so the message
// carries the name in lower case.
INSTANTIATE_TEST_SUITE_P(
    Host, Cli,
    testing::Values(
        Case{"c01", "qxapo-host", {"--help"}, 0, ""},
        Case{"c02", "qxapo-host", {"--version"}, 0, ""},
        Case{"c03", "qxapo-host", {}, 2, "subcommand"},
        Case{"c04", "qxapo-host", {"frobnicate"}, 2, "unknown command frobnicate"},
        Case{"c05", "qxapo-host", {"render", "sine:1k"}, 2, "--output"},
        Case{"c06",
             "qxapo-host",
             {"render", "@/missing.wav", "-o", "@/o.wav"},
             1,
             "missing.wav: No such file or directory"},
        Case{"c07",
             "qxapo-host",
             {"render", "@/notaudio.wav", "-o", "@/o.wav"},
             1,
             "notaudio.wav: unreadable audio format"},
        Case{"c08",
             "qxapo-host",
             {"render", "sine:1k", "-o", "@/o.xyz"},
             2,
             "unknown output format"},
        Case{"c09",
             "qxapo-host",
             {"render", "sine:1k", "-o", "@/no/such/dir/o.wav"},
             1,
             "o.wav: No such file or directory"},
        Case{"c10",
             "qxapo-host",
             {"render", "sine:1k", "-e", "Nowhere", "-o", "@/o.wav"},
             1,
             "endpoint Nowhere: not found"},
        Case{"c11",
             "qxapo-host",
             {"render", "sine:30k", "-o", "@/o.wav"},
             2,
             "at or above half the endpoint's rate"},
        Case{"c12",
             "qxapo-host",
             {"render", "sweep:20", "-o", "@/o.wav"},
             2,
             "expected sweep:F1-F2"},
        Case{"c13",
             "qxapo-host",
             {"render", "sine:1k", "--channels", "0", "-o", "@/o.wav"},
             2,
             "a stream takes 1 to 4096"},
        Case{"c14",
             "qxapo-host",
             {"render", "sine:1k", "--duration", "soon", "-o", "@/o.wav"},
             2,
             "--duration soon"},
        Case{"c15",
             "qxapo-host",
             {"render", "sine:1k", "--sample-format", "u8", "-o", "@/o.wav"},
             2,
             "sample format u8"},
        Case{"c16",
             "qxapo-host",
             {"render", "sine:1k", "--scenario", "@/none.json", "-o", "@/o.wav"},
             1,
             "none.json"},
        Case{"c17",
             "qxapo-host",
             {"play", "sine:1k", "--sink", "alsa:nosuchdevice", "--duration", "1"},
             1,
             "ALSA device nosuchdevice"},
        // Refused up front, not after hours of writing: more than the disk holds, more than
        // AIFF's sizes can count.
        Case{"c38",
             "qxapo-host",
             {"render", "sine:1k", "--duration", "1e9", "-o", "@/o.wav"},
             1,
             "o.wav: the output needs 384000 GB and "},
        Case{"c39",
             "qxapo-host",
             {"render", "sine:1k", "--duration", "30000", "-o", "@/o.aiff"},
             2,
             "AIFF holds at most 4 GiB and this output is 11.5 GB"},
        Case{"c18", "qxapo-host", {"endpoint", "add", "Test speakers"}, 1, "exists"},
        Case{"c19", "qxapo-host", {"endpoint", "add", "Other", "--layout", "9.2"}, 2, "layout 9.2"},
        Case{
            "c20", "qxapo-host", {"endpoint", "show", "Nowhere"}, 1, "endpoint Nowhere: not found"},
        Case{"c21", "qxapo-host", {"endpoint", "effects", "maybe"}, 2, ""},
        Case{"c22", "qxapo-host", {"endpoint", "attach", "--gfx", "nonsense"}, 2, "not a GUID"},
        Case{"c23", "qxapo-ctl", {"--help"}, 0, ""}, Case{"c24", "qxapo-ctl", {"--version"}, 0, ""},
        Case{"c25", "qxapo-ctl", {"block", "show", "41"}, 2, "41"},
        Case{"c26", "qxapo-ctl", {"block", "set", "3"}, 2, "nothing to write"},
        Case{"c27",
             "qxapo-ctl",
             {"block", "set", "3", "--words", "0x1FFFFFFFF"},
             2,
             "not a 32-bit number"},
        Case{"c28", "qxapo-ctl", {"block", "set", "3", "--floats", "one"}, 2, "float one"},
        Case{"c29", "qxapo-ctl", {"block", "set", "3", "--on", "--off"}, 2, ""},
        Case{"c30", "qxapo-ctl", {"-e", "Nowhere", "commit"}, 1, "endpoint Nowhere: not found"},
        Case{"c31", "qxapo-ctl", {"speaker-config", "9.2"}, 2, "layout 9.2"},
        Case{"c32",
             "qxapo-ctl",
             {"speaker-config", "5.1", "--full-range", "FL,XX"},
             2,
             "speaker xx"},
        Case{"c33", "qxapo-ctl", {"volume", "1.5"}, 2, "out of range"},
        Case{"c34", "qxapo-ctl", {"preset", "load", "@/none.json"}, 1, "none.json"},
        Case{"c35", "qxapo-ctl", {"preset", "load", "@/notaudio.wav"}, 1, "not JSON"},
        Case{"c36", "qxapo-ctl", {"eq", "import", "@/none.txt"}, 1, "none.txt"},
        Case{"c37",
             "qxapo-ctl",
             {"eq", "import", "@/notaudio.wav", "--check"},
             1,
             "notaudio.wav:1:"}),
    [](const testing::TestParamInfo<Case>& info) {
        // Index 6 is the first letter after "qxapo-": 'h' for the host, 'c' for ctl. The tool's
        // name can't be used whole, because GoogleTest allows no hyphen in a parameter's name;
        // names must also be unique within the suite.
        return std::string(info.param.tool[6] == 'h' ? "host_" : "ctl_") + info.param.name;
    });

// A file that cannot grow (the file size limit stands in for a full disk): a one-line error and
// nothing left behind.
TEST_F(HostTest, AWriteThatFailsLeavesNoOutput) {
    // Ten seconds at the 384000 bytes a second of case c38 come to 3.84 MB, far past the 200000
    // bytes allowed, so the limit is met in the middle of the render and not at its start.
    endpoint();
    std::string out = dir_ + "/big.wav";
    // --live: the limit is for the output, not for the registry file, which a private copy of
    // the endpoint writes to.
    Outcome r =
        run_tool("qxapo-host", {"-q", "render", "noise", "--duration", "10s", "--live", "-o", out},
                 dir_, {"/usr/bin/prlimit", "--fsize=200000"});
    // Growing a file past this limit also raises SIGXFSZ, which ends a process by default. Status
    // 1 together with the EFBIG text shows that the tool outlived the signal and reported the
    // failed write itself.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("big.wav: can't write (File too large)"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    // No input file is written in this test, so unlike in the Cli cases only names starting with
    // "qxapo-host.run" are accepted.
    for (const auto& f : files_in(dir_))
        EXPECT_EQ(f.rfind("qxapo-host.run", 0), 0u) << "left behind: " << f;
}

// Follows one endpoint from add to remove. Each verb's effect is read back through the device
// functions or a later command, so a step can't be moved without changing what the following ones
// expect.
TEST_F(HostTest, EndpointVerbsAddShowAttachDetachAndRemove) {
    Outcome r = run_tool(
        "qxapo-host",
        {"endpoint", "add", "Den", "--layout", "5.1", "--rate", "44100", "--device-number", "7"},
        dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    // Added as "Den" and looked up as "den": names match whatever their case.
    auto e = qxtool::resolve_endpoint("den");
    EXPECT_EQ(e.format.channels, 6);
    EXPECT_EQ(e.format.rate, 44100u);
    // The add command named no effects, so both of the module's classes are attached by default.
    EXPECT_EQ(e.gfx, qxhost::kGfxClsid);
    EXPECT_EQ(e.lfx, qxhost::kLfxClsid);
    r = run_tool("qxapo-host", {"--json", "endpoint", "show", "Den"}, dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"device_number\": 7"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"layout\": \"5.1\""), std::string::npos) << r.out;

    ASSERT_EQ(run_tool("qxapo-host", {"endpoint", "detach", "Den", "--lfx"}, dir_).status, 0);
    // Read again from the store, since e still holds the values from before the detach. Only the
    // LFX may be cleared; the GFX has to survive.
    qx::devices::get(e.guid, &e);
    EXPECT_EQ(e.gfx, qxhost::kGfxClsid);
    EXPECT_EQ(e.lfx, GUID_NULL);
    // A class other than the module's own is attached on purpose: it is what makes the list below
    // say "LFX(other)".
    ASSERT_EQ(
        run_tool("qxapo-host",
                 {"endpoint", "attach", "Den", "--lfx", qxtool::guid_text(testapo::CLSID_GainLfx)},
                 dir_)
            .status,
        0);
    qx::devices::get(e.guid, &e);
    EXPECT_EQ(e.lfx, testapo::CLSID_GainLfx);

    ASSERT_EQ(run_tool("qxapo-host", {"endpoint", "effects", "off", "Den"}, dir_).status, 0);
    r = run_tool("qxapo-host", {"endpoint", "list"}, dir_);
    // This one line gathers the earlier steps: layout, rate and device number from add, the
    // foreign LFX from attach, and the effects switched off just before.
    EXPECT_NE(r.out.find("Den  5.1 44100 Hz  GFX  LFX(other)  effects off  device 7"),
              std::string::npos)
        << r.out;

    ASSERT_EQ(run_tool("qxapo-host", {"endpoint", "remove", "Den"}, dir_).status, 0);
    // The guid is kept from before the removal, so this asks for the very endpoint that was
    // removed, not for another of the same name.
    EXPECT_EQ(qx::devices::get(e.guid, &e), E_NOTFOUND);
    EXPECT_EQ(run_tool("qxapo-ctl", {"-e", "Den", "commit"}, dir_).status, 1);
}

TEST_F(HostTest, SetupIsIdempotent) {
    Outcome first = run_tool("qxapo-host", {"setup"}, dir_);
    ASSERT_EQ(first.status, 0) << first.err;
    Outcome second = run_tool("qxapo-host", {"setup"}, dir_);
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.out.find("endpoint Speakers: exists"), std::string::npos) << second.out;
    // The message alone would not show a second endpoint of the same name, so the endpoints called
    // Speakers are counted; each match adds 1.
    int speakers = 0;
    for (const auto& e : qx::devices::list())
        speakers += e.name == u"Speakers";
    EXPECT_EQ(speakers, 1);
}

} // namespace
} // namespace hosttest

namespace hosttest {
namespace {

// Limits a process meets on a busy or a small machine: a thread that can't start, a file that
// can't grow. Each is one error line and status 1, never a signal, and nothing is left behind.
class Limits : public HostTest, public testing::WithParamInterface<Case> {};

// Takes the same Case as Cli but has no branch for success: each row in this suite has to describe
// a failure.
TEST_P(Limits, AreOneLineErrors) {
    const Case& c = GetParam();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Only the address-space cases are skipped; the file-size ones still run under a sanitizer.
    if (std::string(c.prlimit).rfind("--as", 0) == 0)
        GTEST_SKIP() << "a sanitizer reserves more address space than the limit allows";
#endif
    // Called before the tool is started, so the endpoint is set up without the limit, which is
    // given only to the tool's own command line.
    endpoint();
    Outcome r = run_tool(c.tool, expand(c.args, dir_), dir_, {"/usr/bin/prlimit", c.prlimit});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    // For qxapo-ctl, ".run." must stand at index 9, right after the tool's name. A name without it
    // gives npos and counts as left behind.
    for (const auto& f : files_in(dir_))
        EXPECT_EQ(f.find(".run."), std::string(c.tool).size()) << "left behind: " << f;
}

// The limits are in bytes. The first two cases allow 120000000 of address space, from which each
// new thread would need room for its stack. The registry case writes a value of 20000 characters
// against a file limit of 4096. The commit case gives no error text, so its status, the form of
// its message and the files left are what is checked.
INSTANTIATE_TEST_SUITE_P(
    Host, Limits,
    testing::Values(
        // The report's figures of each input are measured on threads of their own (loudness,
        // and the true peak of each group of channels), which the limit leaves no room for.
        Case{"play_without_threads",
             "qxapo-host",
             {"-q", "play", "sine:1k", "sine:2k", "--channels", "8", "--duration", "1s", "--sink",
              "wav:@/o.wav", "--report", "@/r.json"},
             1,
             "can't start a thread",
             "--as=120000000"},
        Case{"render_without_threads",
             "qxapo-host",
             {"-q", "render", "sine:1k", "sine:2k", "--channels", "8", "--duration", "1s", "-o",
              "@/o.wav", "--report", "@/r.json"},
             1,
             "can't start a thread",
             "--as=120000000"},
        Case{"ctl_commit_beyond_the_file_size", "qxapo-ctl", {"commit"}, 1, "", "--fsize=4096"},
        Case{"qxreg_add_beyond_the_file_size",
             "qxreg",
             {"add", "HKLM\\Software\\Big", "/v", "a", "/t", "REG_SZ", "/d",
              std::string(20000, 'a')},
             1,
             "Software\\Big",
             "--fsize=4096"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
} // namespace hosttest

namespace hosttest {
namespace {

// The tools' target without -e: the endpoint a user chose, never a guess among several, so that
// adding an endpoint moves nothing.
TEST_F(HostTest, TheDefaultEndpointIsChosenNeverGuessed) {
    // The endpoint is never chosen as a default here. The commit that follows succeeds only
    // because there is no other.
    endpoint("Desk");
    // One endpoint: it is meant.
    Outcome r = run_tool("qxapo-ctl", {"commit"}, dir_);
    EXPECT_EQ(r.status, 0) << r.err;

    endpoint("Den");
    // These commands cover writing settings, rendering, changing an endpoint and asking for the
    // default itself. All are refused, so none of them can settle the question for the next.
    for (auto [tool, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"qxapo-ctl", {"commit"}},
             {"qxapo-ctl", {"eq", "band", "0", "--gain", "3"}},
             {"qxapo-host", {"-q", "render", "sine:1k", "-o", dir_ + "/o.wav"}},
             {"qxapo-host", {"endpoint", "effects", "off"}},
             {"qxapo-host", {"endpoint", "default"}}}) {
        r = run_tool(tool, args, dir_);
        EXPECT_EQ(r.status, 1) << tool << " " << args[0] << ": " << r.err;
        // Desk was added first but Den is named first: the list goes by name, not by age. The
        // "(Attic, Desk)" further down shows the same.
        EXPECT_NE(r.err.find("no default is set and 2 are active (Den, Desk)"), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("qxapo-host endpoint default NAME"), std::string::npos) << r.err;
    }
    // The doctor's advice is looked for in its normal output, and its exit status is left
    // unchecked.
    r = run_tool("qxapo-ctl", {"doctor"}, dir_);
    EXPECT_NE(r.out.find("default endpoint"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("qxapo-host endpoint default NAME"), std::string::npos) << r.out;

    r = run_tool("qxapo-host", {"endpoint", "default", "den"}, dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    endpoint("Attic"); // a new endpoint changes nothing
    r = run_tool("qxapo-host", {"--json", "endpoint", "default"}, dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"name\": \"Den\""), std::string::npos) << r.out;
    r = run_tool("qxapo-host", {"endpoint", "list"}, dir_);
    // Finding the mark at the same place from the front and from the back proves that there is
    // only one.
    std::size_t mark = r.out.find("(default)");
    ASSERT_NE(mark, std::string::npos) << r.out;
    EXPECT_EQ(mark, r.out.rfind("(default)")) << "one default: " << r.out;
    // Cuts out the part of the line before the mark, to tie the mark to Den and not just to the
    // list. If the mark is on the first line there is no newline before it, and the cut starts at
    // 0.
    std::size_t line = r.out.rfind('\n', mark);
    EXPECT_NE(r.out.substr(line == std::string::npos ? 0 : line, mark).find("Den  stereo"),
              std::string::npos)
        << r.out;
    r = run_tool("qxapo-ctl", {"doctor"}, dir_);
    EXPECT_NE(r.out.find("default endpoint"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Den"), std::string::npos) << r.out;
    // The same command was refused in the loop above; with a default chosen it works without a
    // name and says which endpoint it changed.
    r = run_tool("qxapo-host", {"endpoint", "effects", "off"}, dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Den: effects off"), std::string::npos) << r.out;

    // Removing the default forgets it: the tools refuse again rather than pick one.
    ASSERT_EQ(run_tool("qxapo-host", {"endpoint", "remove", "Den"}, dir_).status, 0);
    // Attic matters here: with Desk alone left, the commit would succeed under the rule for a
    // single endpoint, and the forgotten default would not show.
    r = run_tool("qxapo-ctl", {"commit"}, dir_);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("(Attic, Desk)"), std::string::npos) << r.err;
}

// Covers both sides of the rule. Desk merely being the only endpoint does not count as a choice,
// so the first setup picks Speakers.
TEST_F(HostTest, SetupChoosesItsEndpointAsTheDefaultUnlessOneIsChosen) {
    endpoint("Desk");
    Outcome r = run_tool("qxapo-host", {"setup"}, dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("default endpoint: Speakers (chosen now)"), std::string::npos) << r.out;
    ASSERT_EQ(run_tool("qxapo-host", {"endpoint", "default", "Desk"}, dir_).status, 0);
    // Speakers still exists at this point, so setup could take the default back; the explicit
    // choice of Desk has to win.
    r = run_tool("qxapo-host", {"setup"}, dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("default endpoint: Desk"), std::string::npos) << r.out;
}

} // namespace
} // namespace hosttest
