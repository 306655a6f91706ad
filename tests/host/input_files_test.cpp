// What the host takes from and writes to files, checked before a render: outputs that are an
// input or each other by any spelling or link, the picture's format, inputs whose header can't
// be true (an absurd rate, a file cut short), names with control characters, standard input.
#include <filesystem>

#include <nlohmann/json.hpp>

#include "host_fixture.h"

namespace hosttest {
namespace {

// A 16-bit stereo WAV header for `frames` frames at `rate`, followed by `bytes` bytes of audio.
std::string wav(std::uint32_t rate, std::uint32_t frames, std::size_t bytes) {
    // The bytes are copied in the machine's own order, which matches RIFF's little-endian fields
    // on a little-endian machine.
    auto u32 = [](std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [](std::uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
    // A frame is two channels of two bytes. The size comes from `frames` and not from `bytes`, so
    // a header can promise more than the file holds: 48000 frames announce 192000 bytes even when
    // 19200 follow.
    std::uint32_t data = frames * 4;
    // The 36 added to the data size counts the header after the RIFF size field. The byte rate is
    // 32 bits wide and wraps for a huge rate: 2000000000 * 4 is stored as 3705032704. Audio bytes
    // of 1 make each sample 257, so the sound isn't silence.
    return "RIFF" + u32(36 + data) + "WAVEfmt " + u32(16) + u16(1) + u16(2) + u32(rate) +
           u32(rate * 4) + u16(4) + u16(16) + "data" + u32(data) + std::string(bytes, '\x01');
}

// One command line that the tool must refuse. The name becomes the end of the test's name, so it
// must be unique and made of letters, digits and underscores. In these cases status 2 goes with
// arguments that can't be used as given, and 1 with an input that can't be opened or accepted.
struct Files {
    const char* name;
    std::vector<std::string> args; // "@" stands for the test's scratch directory
    int status;
    const char* err; // a part of the error line
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of Files; it
// makes gtest show a case by its name.
void PrintTo(const Files& c, std::ostream* os) {
    *os << c.name;
}

class InputsAndOutputs : public HostTest, public testing::WithParamInterface<Files> {};

// Builds the inputs, runs one refused command, then checks the status, the error line and the
// directory's contents. The last two checks show that the refusal came before anything was
// written.
TEST_P(InputsAndOutputs, AreCheckedBeforeTheRender) {
    const Files& c = GetParam();
    endpoint();
    namespace fs = std::filesystem;
    // Files from an earlier run would fail the check for leftovers at the end, and
    // create_symlink() throws if link.wav exists. The names of run_tool()'s capture files are
    // exempt here and in that last check.
    for (const auto& f : files_in(dir_))
        if (f.rfind("qxapo-host.run", 0) != 0)
            fs::remove(dir_ + "/" + f);
    // Each stream is a temporary that closes at the end of its statement, so the bytes are on disk
    // before the tool starts.
    std::ofstream(dir_ + "/in.wav", std::ios::binary) << wav(48000, 4800, 4800 * 4);
    // 1000 frames of 4 bytes match the 4000 bytes that follow, so the rate is the only thing wrong
    // with this file and the next.
    std::ofstream(dir_ + "/rate1.wav", std::ios::binary) << wav(1, 1000, 4000);
    std::ofstream(dir_ + "/rate2g.wav", std::ios::binary) << wav(2000000000, 1000, 4000);
    fs::create_symlink(dir_ + "/in.wav", dir_ + "/link.wav");
    std::vector<std::string> args;
    for (auto a : c.args) {
        // Replaces every "@", also inside an argument such as wav:@/link.wav. Each pass searches
        // from the start again, so dir_ itself must not contain "@", or the loop would not end.
        for (std::size_t at; (at = a.find('@')) != std::string::npos;)
            a.replace(at, 1, dir_);
        args.push_back(a);
    }
    std::string err = c.err;
    for (std::size_t at; (at = err.find('@')) != std::string::npos;)
        err.replace(at, 1, dir_);
    Outcome r = run_tool("qxapo-host", args, dir_);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(err), std::string::npos) << r.err;
    // The first newline must be the last character. Empty text would also pass, since both sides
    // become npos, but the search above has already ruled that out.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    EXPECT_EQ(r.err.find('\x1B'), std::string::npos) << "a raw control character";
    // wav() gives the same bytes for the same arguments, so the expected content is built again
    // instead of being kept from before the run.
    EXPECT_EQ(slurp(dir_ + "/in.wav"), wav(48000, 4800, 4800 * 4)) << "the input was replaced";
    for (const auto& f : files_in(dir_))
        EXPECT_TRUE(f == "in.wav" || f == "rate1.wav" || f == "rate2g.wav" || f == "link.wav" ||
                    f.rfind("qxapo-host.run", 0) == 0)
            << "left behind: " << f;
}

// The cases on one file named twice cover equal paths, a path with extra "/" and "./" parts, and a
// symbolic link, so comparing the text of the names can't satisfy them. For a sink the message
// leaves out the wav: prefix. The function at the end makes the case's name the suffix, which lets
// a filter pick out a single case.
INSTANTIATE_TEST_SUITE_P(
    Host, InputsAndOutputs,
    testing::Values(Files{"output_is_the_input",
                          {"-q", "render", "@/in.wav", "-o", "@/in.wav"},
                          2,
                          "-o @/in.wav: is the same file as input @/in.wav"},
                    Files{"output_is_the_input_spelled_otherwise",
                          {"-q", "render", "@/in.wav", "-o", "@//./in.wav"},
                          2,
                          "is the same file as input"},
                    Files{"output_is_a_link_to_the_input",
                          {"-q", "render", "@/in.wav", "-o", "@/link.wav"},
                          2,
                          "is the same file as input"},
                    Files{"report_is_the_output",
                          {"-q", "render", "sine:1k", "-o", "@/o.wav", "--report", "@/./o.wav"},
                          2,
                          "--report @/./o.wav: is the same file as -o @/o.wav"},
                    Files{"plot_is_the_report",
                          {"-q", "render", "sine:1k", "-o", "@/o.wav", "--report", "@/r.png",
                           "--plot", "@/r.png"},
                          2,
                          "--plot @/r.png: is the same file as --report @/r.png"},
                    Files{"play_sink_is_the_input",
                          {"-q", "play", "@/in.wav", "--sink", "wav:@/link.wav"},
                          2,
                          "--sink @/link.wav: is the same file as input"},
                    Files{"plot_of_an_unknown_format",
                          {"-q", "render", "sine:1k", "-o", "@/o.wav", "--plot", "@/x.jpg"},
                          2,
                          "--plot @/x.jpg: the picture is .png, .svg or .pdf"},
                    Files{"a_rate_of_1_hz",
                          {"-q", "render", "@/rate1.wav", "-o", "@/o.wav"},
                          1,
                          "rate1.wav: a rate of 1 Hz is out of range (1 kHz to 768 kHz)"},
                    Files{"a_rate_of_2_ghz",
                          {"-q", "render", "@/rate2g.wav", "-o", "@/o.wav"},
                          1,
                          "a rate of 2000000000 Hz is out of range"},
                    Files{"a_name_with_control_characters",
                          {"-q", "render", "@/\x1B[2Jmissing\x07.wav", "-o", "@/o.wav"},
                          1,
                          "\\x1B[2Jmissing\\x07.wav: No such file or directory"},
                    Files{"standard_input_twice",
                          {"-q", "render", "-", "--scenario", "-", "-o", "@/o.wav"},
                          2,
                          "standard input can be read once"}),
    [](const testing::TestParamInfo<Files>& info) { return std::string(info.param.name); });

// A file cut short renders what it holds with a warning; with --strict it fails, and nothing is
// written.
TEST_F(HostTest, ATruncatedInputWarnsOrWithStrictFails) {
    endpoint();
    std::string cut = dir_ + "/cut.wav", out = dir_ + "/o.wav";
    std::ofstream(cut, std::ios::binary) << wav(48000, 48000, 4800 * 4); // 0.1 s of 1 s
    // An o.wav from an earlier run must not pass for this run's output.
    std::filesystem::remove(out);
    Outcome r = run_tool("qxapo-host", {"-q", "render", cut, "-o", out}, dir_);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("qxapo-host: warning: " + cut + ": truncated"), std::string::npos)
        << r.err;
    // 19200 bytes at 4 bytes a frame are 4800 frames: the output has the length of the audio
    // present, not the 48000 frames the header announces.
    EXPECT_EQ(read_audio(out).frames(), 4800u);
    // The first run's output has to go, or the last check would find it and blame the strict run.
    std::filesystem::remove(out);
    r = run_tool("qxapo-host", {"-q", "render", cut, "-o", out, "--strict"}, dir_);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(cut + ": truncated"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    EXPECT_FALSE(std::ifstream(out).good());
}

// The picture in the format its name asks for.
TEST_F(HostTest, ThePictureIsPngSvgOrPdfByItsName) {
    endpoint();
    // The upper-case SVG shows that the extension's case doesn't matter. The second string is how
    // a file of that format begins, so the check looks at content and not at the name.
    for (auto [ext, magic] : std::vector<std::pair<std::string, std::string>>{
             {"png", "\x89PNG"}, {"SVG", "<?xml"}, {"pdf", "%PDF"}}) {
        std::string plot = dir_ + "/p." + ext;
        Outcome r = run_tool(
            "qxapo-host",
            {"-q", "render", "sine:1k", "--duration", "0.5", "-o", dir_ + "/o.wav", "--plot", plot},
            dir_);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(slurp(plot).substr(0, magic.size()), magic) << ext;
    }
}

// "-" reads an input from standard input, and writes the report to standard output.
TEST_F(HostTest, AnInputFromStandardInput) {
    endpoint();
    std::string in = dir_ + "/in.wav";
    std::ofstream(in, std::ios::binary) << wav(48000, 4800, 4800 * 4);
    // The wrapper's redirection replaces the /dev/null that run_tool() sets up. The final "bash"
    // becomes $0, so "$@" starts at the tool's path, and exec puts the tool in the shell's place,
    // so the status is its own. The path stands in single quotes and so must not contain one.
    Outcome r =
        run_tool("qxapo-host", {"-q", "render", "-", "-o", dir_ + "/o.wav", "--report", "-"}, dir_,
                 {"/bin/bash", "-c", "exec \"$@\" < '" + in + "'", "bash"});
    ASSERT_EQ(r.status, 0) << r.err;
    // parse() throws on anything besides one JSON value, so this also shows that the report is all
    // that went to standard output.
    auto report = nlohmann::json::parse(r.out);
    EXPECT_EQ(report["inputs"][0]["name"], "standard input");
    EXPECT_EQ(report["inputs"][0]["frames"], 4800);
}

} // namespace
} // namespace hosttest
