// Audio files through libsndfile: reading any format it knows in chunks of float frames, and
// writing under a temporary name that becomes the file only when everything was written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qxtools/atomic_file.h"

typedef struct sf_private_tag SNDFILE;

namespace qxhost {

class InputFile {
  public:
    explicit InputFile(const std::string& path); // throws qxtool::Error
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    unsigned channels() const { return channels_; }
    double rate() const { return rate_; }
    std::uint64_t frames() const { return frames_; }
    // The speaker positions the file names for its channels (SPEAKER_FRONT_LEFT ...), in
    // channel order; 0 when it names none, or none a speaker mask can say.
    std::uint32_t speaker_mask() const { return mask_; }
    // Reads up to frames interleaved float frames; fewer at the end of the file.
    std::size_t read(float* out, std::size_t frames);
    // What is wrong with the file though it reads: its header promises more audio than it
    // holds (cut short by a copy or a download). Empty when nothing is known to be wrong.
    const std::string& damage() const { return damage_; }

  private:
    std::string path_;
    SNDFILE* file_ = nullptr;
    unsigned channels_ = 0;
    double rate_ = 0;
    std::uint64_t frames_ = 0;
    std::uint32_t mask_ = 0;
    std::uint64_t read_ = 0;
    std::string damage_;
};

// The speaker mask's positions as libsndfile's channel map (SF_CHANNEL_MAP_...), one per
// channel; empty when the mask does not name every channel.
std::vector<int> sndfile_channel_map(std::uint32_t mask, unsigned channels);

// The lowest and highest sample rates an input file may have: anything else is a damaged header
// (a 1 Hz header would turn a 4 KB file into hundreds of megabytes of resampled audio).
inline constexpr double kMinInputRate = 1000, kMaxInputRate = 768000;

// The container and sample format of an output, from its file name and an optional sample
// format ("f32", "s16", "s24", "s32"; default: f32 for WAV/AIFF, s24 for FLAC, Vorbis for Ogg).
int output_format(const std::string& path, const std::string& sample_format);
// Bytes of one sample of an output format (output_format's result).
std::size_t sample_bytes(int format);

// The WAV container for a file of that many channels and bytes of samples: plain WAV for mono
// and stereo in their usual positions, the extensible format with its channel mask otherwise,
// RF64 when the sizes do not fit the 32-bit fields of a WAV header (its total, about 4 GiB).
int wav_container(unsigned channels, std::uint32_t mask, std::uint64_t data_bytes);

// What an output will hold: its channels' speaker positions (0: the default of the count) and
// its length in frames (0: not known).
struct OutputShape {
    unsigned channels = 2, rate = 48000;
    std::uint32_t mask = 0;
    std::uint64_t frames = 0;
};

class OutputFile {
  public:
    // Refuses up front what can't be written whole: a length the format's sizes can't hold or
    // the disk has no room for.
    OutputFile(const std::string& path, const OutputShape& shape,
               const std::string& sample_format); // throws qxtool::Error
    ~OutputFile();                                // without commit(): the temporary goes
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(const float* frames, std::size_t count); // throws qxtool::Error
    // Closes the file and gives it its name.
    void commit();
    const std::string& path() const { return path_; }

  private:
    void discard();
    std::string path_;
    qxtool::AtomicFile out_;
    SNDFILE* file_ = nullptr;
    unsigned channels_;
    // The most sample bytes the container's header can count (0: no limit), and how many so far.
    std::uint64_t limit_bytes_ = 0, written_bytes_ = 0, frame_bytes_ = 0;
};

} // namespace qxhost
