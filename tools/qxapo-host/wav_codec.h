// WAV files read and written without a library, for a build of the host that lacks the Linux
// build's audio-file library (Debian has no Windows build of it). Integer PCM of 16, 24 and 32 bits
// and 32-bit float, plain or WAVE_FORMAT_EXTENSIBLE, to and from interleaved float frames scaled as
// the Linux build scales them (full scale 1.0; integers read as value / 2^(bits-1); written scaled
// to 32 bits, rounded and clipped, of which a shorter integer keeps the top bits).
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace qxhost::wav {

enum class Sample { s16, s24, s32, f32 };

unsigned bytes_of(Sample s);
// "s16", "s24", "s32", "f32"; throws qxtool::Error (usage) naming the word otherwise.
Sample sample_from_name(const std::string& name);

struct Layout {
    unsigned channels = 0;
    unsigned rate = 0;
    Sample sample = Sample::f32;
    std::uint32_t channel_mask = 0; // from an extensible header; 0 when the file gives none
    std::uint64_t data_offset = 0;  // where the first frame starts
    std::uint64_t frames = 0;       // whole frames in the data chunk, as far as the file holds them
    std::uint64_t data_bytes = 0;   // the data chunk's size as its header gives it
    std::uint64_t held_bytes = 0;   // of those, the bytes the file holds
};

// The layout of a RIFF/WAVE file of `size` bytes read from `in`. Throws qxtool::Error naming
// `name` and what is wrong (not a WAV file, a format it cannot read, no data chunk).
Layout read_layout(std::istream& in, std::uint64_t size, const std::string& name);

// Converts `count` samples between their bytes in the file and floats.
void decode(const unsigned char* bytes, Sample s, std::size_t count, float* out);
void encode(const float* in, Sample s, std::size_t count, unsigned char* bytes);

// The header of a file with `frames` frames: WAVE_FORMAT_PCM (16 bits) or WAVE_FORMAT_IEEE_FLOAT
// for one or two channels, WAVE_FORMAT_EXTENSIBLE (with the usual speaker mask for the channel
// count) for more channels or integers of more than 16 bits, as the format's documentation asks.
std::vector<unsigned char> header(unsigned channels, unsigned rate, Sample s, std::uint64_t frames);

// A WAV file read in chunks of float frames.
class Reader {
  public:
    explicit Reader(const std::string& path); // UTF-8; throws qxtool::Error
    const Layout& layout() const { return layout_; }
    // Up to `frames` frames into out; fewer at the end of the data.
    std::size_t read(float* out, std::size_t frames);

  private:
    std::string path_;
    std::ifstream in_;
    Layout layout_;
    std::uint64_t left_ = 0;
    std::vector<unsigned char> bytes_;
};

// A WAV file written from float frames; the header's sizes are set by finish().
class Writer {
  public:
    Writer(const std::string& path, unsigned channels, unsigned rate,
           Sample s); // throws qxtool::Error
    void write(const float* frames, std::size_t count);
    // Writes the final header and closes the file; throws qxtool::Error when anything failed.
    void finish();

  private:
    std::string path_;
    std::ofstream out_;
    unsigned channels_, rate_;
    Sample sample_;
    std::uint64_t frames_ = 0;
    std::vector<unsigned char> bytes_;
};

} // namespace qxhost::wav
