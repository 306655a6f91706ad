// The Windows build's own WAV reader and writer, held against the Linux build's audio-file
// library: what the library writes, ours reads to the same floats; what ours writes, the library
// reads as a file of that format with the samples it would have written itself; and files ours
// must refuse, refused with the file named and the reason.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "qxtools/tool_error.h"
#include "wav_codec.h"

namespace {

using qxhost::wav::Sample;

// Shared by the files the library writes, those ours writes and the headers made by hand, so one
// rate check fits them all.
constexpr unsigned kRate = 44100;
// Not a multiple of the 300-frame reads in ReadOurs, so the last read is a short one of 100
// frames.
constexpr std::size_t kFrames = 1000;

// Every extreme the conversions must get right, then a deterministic spread across the range.
std::vector<float> Signal(unsigned channels, bool outOfRange) {
    std::vector<float> s;
    // 1/32768 is one step of a 16-bit sample, 0.99999994 is the largest float below 1, and 1e-9 is
    // far less than one 24-bit step but about two 32-bit steps.
    const float edges[] = {0.0f,         -1.0f,         1.0f,        0.5f,         -0.5f,
                           1.0f / 32768, -1.0f / 32768, 0.99999994f, -0.99999994f, 1e-9f};
    for (float e : edges)
        s.push_back(e);
    // Only the writing test asks for these, to compare how the two writers clip.
    if (outOfRange) {
        s.push_back(1.5f);
        s.push_back(-1.5f);
    }
    // A fixed seed and unsigned arithmetic that wraps at 32 bits give the same samples on every
    // run and platform.
    std::uint32_t x = 12345;
    while (s.size() < kFrames * channels) {
        x = x * 1664525u + 1013904223u;
        // Maps the 32-bit range onto -1 to 1: x = 0 gives -1, and x = 2147483648 gives 0.
        s.push_back(static_cast<float>(x) / 2147483648.0f - 1.0f);
    }
    // The loop stops at exactly this size; the cut matters only if kFrames becomes so small that
    // the fixed values alone exceed it.
    s.resize(kFrames * channels);
    return s;
}

// Used both to ask the library for a format and to check which one it found in a file of ours.
int Subtype(Sample s) {
    switch (s) {
    case Sample::s16:
        return SF_FORMAT_PCM_16;
    case Sample::s24:
        return SF_FORMAT_PCM_24;
    case Sample::s32:
        return SF_FORMAT_PCM_32;
    case Sample::f32:
        return SF_FORMAT_FLOAT;
    }
    // Reached only by a value outside the enumerators; 0 is none of the library's subtypes.
    return 0;
}

// The process id keeps test processes that run at once apart. Within one process a name is used
// again by later cases, so the tests delete their files.
std::string TempPath(const std::string& name) {
    return ::testing::TempDir() + "qxwav-" + std::to_string(::getpid()) + "-" + name;
}

// The library writing a file as the host's Linux build does (clipping on).
void LibraryWrite(const std::string& path, int major, Sample s, unsigned channels,
                  const std::vector<float>& samples) {
    SF_INFO info{};
    info.channels = static_cast<int>(channels);
    info.samplerate = kRate;
    info.format = major | Subtype(s);
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    // A fatal assertion returns from this helper only, and the calling test goes on; it also
    // requires the helper to return void.
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    // Without clipping, a float beyond full scale can wrap round when converted to an integer, and
    // 1.5 would not end at the maximum.
    sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // Counts frames, not samples: `samples` must hold kFrames * channels values.
    ASSERT_EQ(sf_writef_float(f, samples.data(), kFrames), static_cast<sf_count_t>(kFrames));
    sf_close(f);
}

// Stays zeroed and empty when the file can't be opened, so a comparison with real samples then
// fails instead of reading bad memory.
struct LibraryRead {
    SF_INFO info{};
    std::vector<float> samples;
};
LibraryRead ReadWithLibrary(const std::string& path) {
    LibraryRead r;
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &r.info);
    // EXPECT and not ASSERT, as a function that returns a value can't use the fatal form; hence
    // the separate null check.
    EXPECT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
    if (!f)
        return r;
    // The vector is sized in samples, while the read below takes frames; a stereo file of 1000
    // frames needs 2000 floats.
    r.samples.resize(static_cast<std::size_t>(r.info.frames * r.info.channels));
    sf_readf_float(f, r.samples.data(), r.info.frames);
    sf_close(f);
    return r;
}

// Reads a whole file through our Reader and hands the layout back through the reference. An error
// thrown by the Reader passes on to the caller.
std::vector<float> ReadOurs(const std::string& path, qxhost::wav::Layout& layout) {
    qxhost::wav::Reader reader(path);
    layout = reader.layout();
    // Room for 300 frames of all channels. read() takes and returns frames, and 0 ends the loop,
    // so each count is multiplied by the channels before samples are copied.
    std::vector<float> all, chunk(300 * layout.channels);
    // In uneven chunks, so that a chunk boundary inside the data shows.
    while (std::size_t n = reader.read(chunk.data(), 300))
        all.insert(all.end(), chunk.begin(), chunk.begin() + n * layout.channels);
    return all;
}

// Bit patterns, so that a sign of zero or a last bit shows.
std::size_t Differences(const std::vector<float>& a, const std::vector<float>& b) {
    // Unequal sizes can't both be zero, so the larger one is a non-zero count and the caller's
    // check fails.
    if (a.size() != b.size())
        return std::max(a.size(), b.size());
    std::size_t n = 0;
    // memcmp tells 0.0 from -0.0, which == would call equal.
    for (std::size_t i = 0; i < a.size(); ++i)
        n += std::memcmp(&a[i], &b[i], sizeof(float)) != 0;
    return n;
}

struct FormatCase {
    Sample sample;
    unsigned channels;
};
// Indexes the names by the enumerator's value, so the array must keep the order of Sample. Six
// channels of s24 give "s24x6".
std::string CaseName(const ::testing::TestParamInfo<FormatCase>& info) {
    const char* names[] = {"s16", "s24", "s32", "f32"};
    return std::string(names[static_cast<int>(info.param.sample)]) + "x" +
           std::to_string(info.param.channels);
}
class WavFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(WavFormats, WhatTheLibraryWritesReadsToTheLibrarysFloats) {
    const FormatCase c = GetParam();
    // The same samples go through both header styles, the plain format chunk and the extensible
    // one, and must read alike.
    for (int major : {SF_FORMAT_WAV, SF_FORMAT_WAVEX}) {
        SCOPED_TRACE(major == SF_FORMAT_WAV ? "plain" : "extensible");
        const std::string path = TempPath("lib.wav");
        // No out-of-range values here: this test is about reading, and clipping is left to the
        // writing test.
        LibraryWrite(path, major, c.sample, c.channels, Signal(c.channels, false));
        const LibraryRead expected = ReadWithLibrary(path);
        qxhost::wav::Layout layout;
        const std::vector<float> ours = ReadOurs(path, layout);
        EXPECT_EQ(layout.channels, c.channels);
        EXPECT_EQ(layout.rate, kRate);
        EXPECT_EQ(layout.sample, c.sample);
        EXPECT_EQ(layout.frames, kFrames);
        // Compared with what the library reads back, not with the signal, since storing as
        // integers has already rounded it.
        EXPECT_EQ(Differences(ours, expected.samples), 0u);
        std::remove(path.c_str());
    }
}

TEST_P(WavFormats, WhatWeWriteTheLibraryReadsAsItsOwn) {
    const FormatCase c = GetParam();
    const std::vector<float> signal = Signal(c.channels, true);
    const std::string ours = TempPath("ours.wav"), theirs = TempPath("theirs.wav");
    {
        // The block destroys the writer before the library opens the file.
        qxhost::wav::Writer writer(ours, c.channels, kRate, c.sample);
        // In two pieces, so that the sizes set at the end must add up.
        writer.write(signal.data(), 400);
        // The pointer moves by samples and the count is in frames: in stereo the second piece
        // starts at float 800 and holds 600 frames.
        writer.write(signal.data() + 400 * c.channels, kFrames - 400);
        writer.finish();
    }
    // The same signal written by the library is the reference, so rounding and clipping are both
    // held to its results.
    LibraryWrite(theirs, SF_FORMAT_WAV, c.sample, c.channels, signal);
    const LibraryRead a = ReadWithLibrary(ours), b = ReadWithLibrary(theirs);
    EXPECT_EQ(a.info.channels, static_cast<int>(c.channels));
    EXPECT_EQ(a.info.samplerate, static_cast<int>(kRate));
    EXPECT_EQ(a.info.frames, static_cast<sf_count_t>(kFrames));
    // Masks out the container, so only the sample format is compared and either header style would
    // do.
    EXPECT_EQ(a.info.format & SF_FORMAT_SUBMASK, Subtype(c.sample));
    EXPECT_EQ(Differences(a.samples, b.samples), 0u) << "out-of-range samples clipped alike";
    std::remove(ours.c_str());
    std::remove(theirs.c_str());
}

// Six channels cover frames that aren't a power of two in size: 18 bytes for s24 and 24 for f32.
INSTANTIATE_TEST_SUITE_P(All, WavFormats,
                         ::testing::Values(FormatCase{Sample::s16, 1}, FormatCase{Sample::s16, 2},
                                           FormatCase{Sample::s24, 2}, FormatCase{Sample::s32, 2},
                                           FormatCase{Sample::f32, 1}, FormatCase{Sample::f32, 2},
                                           FormatCase{Sample::f32, 6}, FormatCase{Sample::s24, 6}),
                         CaseName);

// A header by hand: RIFF/WAVE, then the chunks given.
std::string Chunk(const char* tag, const std::string& body) {
    // Takes exactly four characters, so a short tag needs its trailing space, as in "fmt ".
    std::string c(tag, 4);
    const auto n = static_cast<std::uint32_t>(body.size());
    for (int i = 0; i < 4; ++i)
        c.push_back(static_cast<char>(n >> (8 * i)));
    c += body;
    // RIFF chunks start on even offsets. The pad byte isn't counted in the size: a body of "odd"
    // has size 3 but takes 4 bytes.
    if (body.size() & 1)
        c.push_back('\0');
    return c;
}
// Writes the low byte first and drops what doesn't fit: Le(0x8000, 2) gives the bytes 00 80.
std::string Le(std::uint32_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i)
        s.push_back(static_cast<char>(v >> (8 * i)));
    return s;
}
// The 16-byte body of a format chunk. For Format(1, 2, 16) the byte rate is 44100 * 2 * 16 / 8 =
// 176400 and the frame size 4 bytes. Nothing is checked, so the tests can also build headers with
// no channels or odd widths.
std::string Format(std::uint16_t tag, unsigned channels, unsigned bits) {
    return Le(tag, 2) + Le(channels, 2) + Le(kRate, 4) + Le(kRate * channels * bits / 8, 4) +
           Le(channels * bits / 8, 2) + Le(bits, 2);
}
// The size counts "WAVE" and the chunks but not the eight bytes before them, hence the 4.
std::string Riff(const std::string& chunks) {
    return "RIFF" + Le(static_cast<std::uint32_t>(4 + chunks.size()), 4) + "WAVE" + chunks;
}

TEST(WavReader, RefusesWhatItCannotReadNamingTheFileAndWhy) {
    const std::string pcm16 = Format(1, 2, 16);
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"empty", "", "not a WAV file"},
        {"big-endian RIFX", "RIFX" + Le(4, 4) + "WAVE", "not a WAV file"},
        {"compressed", Riff(Chunk("fmt ", Format(2, 2, 4)) + Chunk("data", "")), "compressed"},
        {"8-bit", Riff(Chunk("fmt ", Format(1, 1, 8)) + Chunk("data", "ab")), "8 bits"},
        {"64-bit float", Riff(Chunk("fmt ", Format(3, 1, 64)) + Chunk("data", "")), "64 bits"},
        {"data first", Riff(Chunk("data", "abcd") + Chunk("fmt ", pcm16)), "before its format"},
        {"no data", Riff(Chunk("fmt ", pcm16)), "no data chunk"},
        {"no channels", Riff(Chunk("fmt ", Format(1, 0, 16)) + Chunk("data", "")), "no channels"},
        {"short format", Riff(Chunk("fmt ", pcm16.substr(0, 10)) + Chunk("data", "")),
         "format chunk has 10 bytes"},
    };
    // Each file goes only as far as the constructor: a refusal must come there, before any sample
    // is asked for.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = TempPath("bad.wav");
        std::ofstream(path, std::ios::binary) << c.bytes;
        try {
            qxhost::wav::Reader reader(path);
            // Not fatal, so the file is still removed and the remaining cases still run.
            ADD_FAILURE() << "read";
        } catch (const qxtool::Error& e) {
            // rfind from position 0 tests for a prefix: the message has to begin with the path.
            EXPECT_EQ(std::string(e.what()).rfind(path + ": ", 0), 0u) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
        std::remove(path.c_str());
    }
}

TEST(WavReader, SkipsOtherChunksAndReadsOnlyWhatTheFileHolds) {
    // An odd-sized chunk (padded) before the format, and a data size a streaming writer left
    // larger than the file: three whole frames and half of one are there.
    std::string frames;
    // The left channel counts 0, 1000, 2000 and the right is always 0x8000, the lowest 16-bit
    // value, which reads as -1.
    for (int i = 0; i < 3; ++i)
        frames += Le(static_cast<std::uint32_t>(i * 1000), 2) + Le(0x8000, 2);
    // The data chunk is written out by hand because Chunk would give it its true size. It holds 14
    // bytes at 4 to a frame: three frames, and two bytes that must be dropped.
    const std::string file = Riff(Chunk("LIST", "odd") + Chunk("fmt ", Format(1, 2, 16)) + "data" +
                                  Le(0xFFFFFFFF, 4) + frames + Le(7, 2));
    const std::string path = TempPath("streamed.wav");
    std::ofstream(path, std::ios::binary) << file;
    qxhost::wav::Layout layout;
    const std::vector<float> samples = ReadOurs(path, layout);
    EXPECT_EQ(layout.frames, 3u);
    // Fatal, because the lines below index into the vector.
    ASSERT_EQ(samples.size(), 6u);
    // Samples are interleaved, so index 2 is the left channel of the second frame and index 3 its
    // right.
    EXPECT_EQ(samples[2], 1000.0f / 32768);
    EXPECT_EQ(samples[3], -1.0f);
    std::remove(path.c_str());
}

} // namespace
