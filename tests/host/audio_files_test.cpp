// The WAV container an output gets from its channels and its size, and the channel map that
// goes with it: what readers take the layout and the length from.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "audio_files.h"
#include "qxplat/mmreg.h"

namespace {

// The choice of container is checked as a plain table of channels, mask and byte count. A
// six-channel file is then written through OutputFile and read back twice, by libsndfile itself
// and by InputFile. The direct libsndfile reading keeps a mistake shared by the project's writer
// and reader from passing unnoticed.
constexpr std::uint32_t kStereo = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
constexpr std::uint32_t kFiveOne =
    kStereo | SPEAKER_FRONT_CENTER | SPEAKER_LOW_FREQUENCY | SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT;
// The ull matters: 4 << 30 is 2^32, one more than 32 bits can hold.
constexpr std::uint64_t kFourGiB = 4ull << 30;

TEST(WavContainer, PlainForTheUsualPairExtensibleForLayoutsRf64PastFourGiB) {
    struct Case {
        unsigned channels;
        std::uint32_t mask;
        std::uint64_t bytes;
        int container;
    };
    // The switch to RF64 comes a little before 4 GiB: 4096 bytes below is still plain WAV, 512
    // below is not. The 11200-second case is 11200 * 48000 * 2 * 4 = 4300800000 bytes, just past
    // 4294967296.
    const Case cases[] = {
        {1, SPEAKER_FRONT_CENTER, 1000, SF_FORMAT_WAV},
        {2, kStereo, 1000, SF_FORMAT_WAV},
        {2, 0, kFourGiB - 4096, SF_FORMAT_WAV},
        {2, SPEAKER_FRONT_LEFT | SPEAKER_FRONT_CENTER, 1000, SF_FORMAT_WAVEX},
        {6, kFiveOne, 1000, SF_FORMAT_WAVEX},
        {8, 0, 1000, SF_FORMAT_WAVEX},
        // The 32-bit sizes wrapped here: a file of hours read as seconds.
        {2, kStereo, kFourGiB - 512, SF_FORMAT_RF64},
        {2, kStereo, 11200ull * 48000 * 2 * 4, SF_FORMAT_RF64},
        {6, kFiveOne, kFourGiB * 3, SF_FORMAT_RF64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.bytes));
        EXPECT_EQ(qxhost::wav_container(c.channels, c.mask, c.bytes), c.container);
    }
}

TEST(WavContainer, AFileWrittenWithAMaskReadsBackItsLayout) {
    std::string path = "/tmp/qxhost-audio-files-" + std::to_string(::getpid()) + ".wav";
    {
        qxhost::OutputFile out(path, qxhost::OutputShape{6, 48000, kFiveOne, 480}, "");
        std::vector<float> frames(480 * 6, 0.25f);
        out.write(frames.data(), 480);
        // The file is committed and the writer destroyed at the end of this block, before anything
        // opens the path for reading.
        out.commit();
    }
    // libsndfile wants the format field zero when it opens a file for reading, hence the braces.
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAVEX);
    EXPECT_EQ(info.frames, 480);
    std::vector<int> map(6);
    ASSERT_EQ(sf_command(f, SFC_GET_CHANNEL_MAP_INFO, map.data(), 6 * sizeof(int)), SF_TRUE);
    EXPECT_EQ(map, qxhost::sndfile_channel_map(kFiveOne, 6));
    sf_close(f);
    qxhost::InputFile in(path);
    EXPECT_EQ(in.speaker_mask(), kFiveOne);
    std::remove(path.c_str());
}

} // namespace
