// The host's WAV reader and writer as the Windows build runs them: files by UTF-8 name, which
// the system takes in UTF-16 (a narrow name would go through the ANSI code page and lose every
// character outside it), written and read back in every sample format.
#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <string>
#include <vector>

#include "qxtools/tool_error.h"
#include "wav_codec.h"

namespace {

using qxhost::wav::Sample;

std::string Utf8(const std::wstring& s) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, s.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string r(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.c_str(), -1, r.data(), n, nullptr, nullptr);
    r.pop_back();
    return r;
}

// A folder of the test's own in the user's temporary folder, removed with what it holds.
class WavFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH + 1] = {};
        ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
        folder_ = std::wstring(temp) + L"qxhost-wav-" + std::to_wstring(GetCurrentProcessId());
        ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
    }
    void TearDown() override {
        for (const std::wstring& f : files_)
            DeleteFileW(f.c_str());
        RemoveDirectoryW(folder_.c_str());
    }
    std::wstring File(const std::wstring& name) {
        files_.push_back(folder_ + L"\\" + name);
        return files_.back();
    }

    std::wstring folder_;
    std::vector<std::wstring> files_;
};

// The largest error a format may leave: one step of its integers (a shorter integer keeps the top
// bits of the 32-bit rounding, as the Linux build's library writes it), none for float.
struct FormatCase {
    Sample sample;
    double tolerance;
};
const FormatCase kFormats[] = {{Sample::s16, 1.0 / 32768},
                               {Sample::s24, 1.0 / 8388608},
                               {Sample::s32, 1.0 / 16777216}, // a float's own precision near 1
                               {Sample::f32, 0.0}};

TEST_F(WavFiles, WritesAndReadsBackEveryFormatUnderAUnicodeName) {
    std::vector<float> frames;
    for (int i = 0; i < 2 * 480; ++i)
        frames.push_back(static_cast<float>(0.9 * std::sin(i * 0.01)));
    for (const FormatCase& c : kFormats) {
        SCOPED_TRACE(static_cast<int>(c.sample));
        const std::wstring path = File(L"r\u00e9gl\u00e9 \u97f3 " +
                                       std::to_wstring(static_cast<int>(c.sample)) + L".wav");
        qxhost::wav::Writer writer(Utf8(path), 2, 48000, c.sample);
        writer.write(frames.data(), 480);
        writer.finish();
        // The file is where its UTF-16 name says, not under a name mangled by a code page.
        ASSERT_NE(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);

        qxhost::wav::Reader reader(Utf8(path));
        EXPECT_EQ(reader.layout().channels, 2u);
        EXPECT_EQ(reader.layout().rate, 48000u);
        EXPECT_EQ(reader.layout().sample, c.sample);
        ASSERT_EQ(reader.layout().frames, 480u);
        std::vector<float> back(frames.size());
        ASSERT_EQ(reader.read(back.data(), 480), 480u);
        for (std::size_t i = 0; i < frames.size(); ++i)
            ASSERT_NEAR(back[i], frames[i], c.tolerance) << "sample " << i;
    }
}

TEST_F(WavFiles, AMissingFileIsNamedInTheError) {
    const std::string name = Utf8(folder_ + L"\\\u97f3 missing.wav");
    try {
        qxhost::wav::Reader reader(name);
        FAIL() << "a missing file opened";
    } catch (const qxtool::Error& e) {
        EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
    }
}

} // namespace
