/*
 * Reads and writes WAV files by hand, converting between their little-endian samples and
 * interleaved floats. Reader finds the format and data through read_layout, then hands out frames
 * through decode until the count it found is used up. Writer puts down a header for zero frames,
 * appends what encode produces, and has finish() overwrite that header with the real sizes. This
 * works because the header's length depends on the channels and sample format, not on the frame
 * count. Both keep a byte buffer that is reused from call to call.
 */
#include "wav_codec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "qxtools/tool_error.h"

namespace qxhost::wav {
namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;
// The sub-format GUIDs' last 14 bytes, shared by PCM and float; the first two are the tag.
constexpr unsigned char kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                              0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// The largest value a 32-bit size field can hold; header() clamps to it and Writer::write stays
// below it.
constexpr std::uint64_t kRiffLimit = 0xFFFFFFFFu;

std::uint16_t u16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
// The top byte is made unsigned before its shift, so that a value of 0x80 or more doesn't land in
// the sign bit of an int.
std::uint32_t u32(const unsigned char* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
// Keeps the low 16 bits of x and drops the rest; put32 relies on this order, low half first, for
// little-endian output.
void put16(std::vector<unsigned char>& v, std::uint32_t x) {
    v.push_back(static_cast<unsigned char>(x));
    v.push_back(static_cast<unsigned char>(x >> 8));
}
void put32(std::vector<unsigned char>& v, std::uint32_t x) {
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}
void put_tag(std::vector<unsigned char>& v, const char* tag) {
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<unsigned char>(tag[i]));
}

// The usual speakers for a channel count, for an extensible header.
std::uint32_t speaker_mask(unsigned channels) {
    switch (channels) {
    case 1:
        return 0x4;
    case 2:
        return 0x3;
    case 4:
        return 0x33;
    case 6:
        return 0x3F;
    case 8:
        return 0x63F;
    default:
        return 0;
    }
}

// Here bits is the number of valid bits and container the bits each sample occupies. 24 valid bits
// in 32 sit at the top of the container, so they read correctly as s32 with no case of their own.
Sample sample_of(std::uint16_t tag, unsigned bits, unsigned container, const std::string& name) {
    if (tag == kFormatFloat && container == 32 && bits == 32)
        return Sample::f32;
    if (tag == kFormatPcm && container == 16 && bits == 16)
        return Sample::s16;
    if (tag == kFormatPcm && container == 24 && bits == 24)
        return Sample::s24;
    if (tag == kFormatPcm && container == 32 && (bits == 32 || bits == 24))
        return Sample::s32;
    throw qxtool::Error(name, std::string(tag == kFormatFloat ? "float" : "integer") +
                                  " samples of " + std::to_string(bits) + " bits in " +
                                  std::to_string(container) +
                                  " are not read here (16, 24 or 32-bit integers, 32-bit float)");
}

// Going through u8string makes the path constructor take the bytes as UTF-8 on each platform,
// where a plain string on Windows would be read in the active code page.
std::filesystem::path native(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

} // namespace

unsigned bytes_of(Sample s) {
    switch (s) {
    case Sample::s16:
        return 2;
    case Sample::s24:
        return 3;
    case Sample::s32:
    case Sample::f32:
        return 4;
    }
    return 4;
}

Sample sample_from_name(const std::string& name) {
    if (name == "s16")
        return Sample::s16;
    if (name == "s24")
        return Sample::s24;
    if (name == "s32")
        return Sample::s32;
    if (name == "f32")
        return Sample::f32;
    throw qxtool::Error(name, "not a sample format (s16, s24, s32 or f32)", qxtool::kExitUsage);
}

// The stream must stand at the start of the file. From there `at` follows the stream's position,
// so chunk lengths can be checked against size before they are trusted to fit. The walk ends at
// the data chunk, so the format chunk has to come first and chunks after the data are not looked
// at.
Layout read_layout(std::istream& in, std::uint64_t size, const std::string& name) {
    unsigned char riff[12];
    if (size < sizeof(riff) || !in.read(reinterpret_cast<char*>(riff), sizeof(riff)) ||
        std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
        throw qxtool::Error(name, "not a WAV file (no RIFF/WAVE header)");
    Layout layout;
    bool haveFormat = false;
    std::uint64_t at = sizeof(riff);
    while (at + 8 <= size) {
        unsigned char chunk[8];
        if (!in.read(reinterpret_cast<char*>(chunk), sizeof(chunk)))
            break;
        const std::uint64_t length = u32(chunk + 4);
        at += 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // 16 bytes cover the fields read for a plain format, and 256 is the size of the buffer
            // below.
            if (length < 16 || length > 256 || at + length > size)
                throw qxtool::Error(name,
                                    "its format chunk has " + std::to_string(length) + " bytes");
            unsigned char f[256];
            if (!in.read(reinterpret_cast<char*>(f), static_cast<std::streamsize>(length)))
                break;
            std::uint16_t tag = u16(f);
            layout.channels = u16(f + 2);
            layout.rate = u32(f + 4);
            const unsigned blockAlign = u16(f + 12);
            const unsigned container = u16(f + 14);
            unsigned bits = container;
            // The extension holds the valid bits at byte 18, the speaker mask at 20 and the
            // sub-format GUID at 24. The GUID's first two bytes replace the tag, so the checks
            // that follow treat both kinds of header alike.
            if (tag == kFormatExtensible) {
                if (length < 40)
                    throw qxtool::Error(name, "its extensible format chunk has " +
                                                  std::to_string(length) + " bytes, not 40");
                bits = u16(f + 18);
                layout.channel_mask = u32(f + 20);
                if (std::memcmp(f + 26, kSubFormatTail, sizeof(kSubFormatTail)) != 0)
                    throw qxtool::Error(name, "its extensible sub-format is not PCM or float");
                tag = u16(f + 24);
            }
            if (tag != kFormatPcm && tag != kFormatFloat)
                throw qxtool::Error(name, "format tag " + std::to_string(tag) +
                                              " (compressed) is not read here");
            if (layout.channels == 0 || layout.rate == 0)
                throw qxtool::Error(name, "its format gives no channels or no rate");
            layout.sample = sample_of(tag, bits, container, name);
            // A frame must be packed without gaps, because decode steps by the sample size alone:
            // 6 channels of s24 need an alignment of 18.
            if (blockAlign != layout.channels * bytes_of(layout.sample))
                throw qxtool::Error(name, "its block alignment " + std::to_string(blockAlign) +
                                              " does not match " + std::to_string(layout.channels) +
                                              " channels");
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat)
                throw qxtool::Error(name, "its data comes before its format");
            layout.data_offset = at;
            // A writer that never came back to set the size leaves more than the file holds.
            const std::uint64_t held = std::min<std::uint64_t>(length, size - at);
            // Rounds down, dropping a partial last frame. With a stated length of 0xFFFFFFFF but
            // 1002 bytes left in the file, stereo s16 gives 1002 / 4 = 250 frames. The divisor
            // can't be 0, since the format was checked before haveFormat was set.
            layout.frames = held / (std::uint64_t{layout.channels} * bytes_of(layout.sample));
            layout.data_bytes = length;
            layout.held_bytes = held;
            return layout;
        } else {
            in.seekg(static_cast<std::streamoff>(length), std::ios::cur);
        }
        // Chunks are padded to an even length.
        at += length + (length & 1);
        // The padding byte is not part of the stated length: a chunk of 5 bytes moves `at` by 6,
        // and the stream has to take the same extra step.
        if (length & 1)
            in.seekg(1, std::ios::cur);
        if (!in)
            break;
    }
    // Also reached when a read comes up short or the file ends between chunks.
    throw qxtool::Error(name, haveFormat ? "no data chunk" : "no format chunk");
}

// Here count is in samples, not frames, so callers multiply by the channels first.
void decode(const unsigned char* b, Sample s, std::size_t count, float* out) {
    switch (s) {
    case Sample::s16:
        for (std::size_t i = 0; i < count; ++i, b += 2)
            out[i] = static_cast<float>(static_cast<std::int16_t>(u16(b))) / 32768.0f;
        break;
    case Sample::s24:
        for (std::size_t i = 0; i < count; ++i, b += 3) {
            // Into the top of 32 bits, so that the sign comes along.
            const auto v = static_cast<std::int32_t>(static_cast<std::uint32_t>(b[0]) << 8 |
                                                     static_cast<std::uint32_t>(b[1]) << 16 |
                                                     static_cast<std::uint32_t>(b[2]) << 24);
            // The extra 8 bits cancel out in the divisor: 0x400000 becomes 0x40000000, and divided
            // by 2^31 that is 0.5. A double holds any 32-bit integer exactly, so only the cast to
            // float can round.
            out[i] = static_cast<float>(static_cast<double>(v) / 2147483648.0);
        }
        break;
    case Sample::s32:
        for (std::size_t i = 0; i < count; ++i, b += 4)
            out[i] = static_cast<float>(static_cast<double>(static_cast<std::int32_t>(u32(b))) /
                                        2147483648.0);
        break;
    case Sample::f32:
        for (std::size_t i = 0; i < count; ++i, b += 4) {
            // Assembled as an integer and copied bit for bit, so NaN and values beyond 1.0 pass
            // through unchanged.
            const std::uint32_t bits = u32(b);
            std::memcpy(&out[i], &bits, sizeof(bits));
        }
        break;
    }
}

void encode(const float* in, Sample s, std::size_t count, unsigned char* b) {
    // Floats are neither clipped nor cleared of NaN, unlike the integer formats below.
    if (s == Sample::f32) {
        std::memcpy(b, in, count * 4);
        return;
    }
    // As the Linux build writes them: scaled to 32 bits (as they are read, so that what was read
    // is written back unchanged), rounded to nearest and clipped, +1.0 to the largest value; a
    // shorter integer keeps the top bits. NaN becomes 0.
    const unsigned bytes = bytes_of(s);
    // 16 for s16, 8 for s24 and 0 for s32. For example, 0.5 as s16 scales to 0x40000000, shifts
    // down to 0x4000 and is stored as the bytes 00 40.
    const unsigned drop = 32 - 8 * bytes;
    for (std::size_t i = 0; i < count; ++i, b += bytes) {
        double v = std::nearbyint(static_cast<double>(in[i]) * 2147483648.0);
        // Only NaN differs from itself. It has to go before the clamp, which would let it through
        // to an integer cast that is undefined for it.
        if (!(v == v))
            v = 0;
        const auto full = static_cast<std::int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
        // The shift keeps the sign and rounds towards minus infinity, so a tiny negative sample
        // becomes -1 in s16, not 0.
        const auto kept = static_cast<std::uint32_t>(full >> drop);
        for (unsigned k = 0; k < bytes; ++k)
            b[k] = static_cast<unsigned char>(kept >> (8 * k));
    }
}

// The chunk sizes computed first must agree with the bytes pushed afterwards. Excluding the data,
// the result is 44 bytes for plain PCM, 58 for plain float, 68 for extensible integers and 80 for
// extensible float.
std::vector<unsigned char> header(unsigned channels, unsigned rate, Sample s,
                                  std::uint64_t frames) {
    const bool isFloat = s == Sample::f32;
    const bool extensible = channels > 2 || s == Sample::s24 || s == Sample::s32;
    const unsigned bytes = bytes_of(s);
    const std::uint64_t data = frames * channels * bytes;
    const std::uint32_t formatLength = extensible ? 40 : isFloat ? 18 : 16;
    const bool fact = isFloat;
    // Counts what follows the first 8 bytes of the file, including the pad byte that the data
    // chunk's own size leaves out. 100 stereo s16 frames are 400 bytes of data, so this is 4 + 8 +
    // 16 + 8 + 400 = 436.
    const std::uint64_t riff = 4 + 8 + formatLength + (fact ? 12 : 0) + 8 + data + (data & 1);
    std::vector<unsigned char> h;
    put_tag(h, "RIFF");
    put32(h, static_cast<std::uint32_t>(std::min(riff, kRiffLimit)));
    put_tag(h, "WAVE");
    put_tag(h, "fmt ");
    put32(h, formatLength);
    put16(h, extensible ? kFormatExtensible : isFloat ? kFormatFloat : kFormatPcm);
    put16(h, channels);
    put32(h, rate);
    put32(h, rate * channels * bytes);
    put16(h, channels * bytes);
    put16(h, bytes * 8);
    if (extensible) {
        // The bytes of extension that follow: 2 for the valid bits, 4 for the mask and 16 for the
        // GUID.
        put16(h, 22);
        put16(h, bytes * 8);
        put32(h, speaker_mask(channels));
        put16(h, isFloat ? kFormatFloat : kFormatPcm);
        for (unsigned char b : kSubFormatTail)
            h.push_back(b);
    } else if (isFloat) {
        // An empty extension; its size field is what makes this format chunk 18 bytes instead of
        // 16.
        put16(h, 0);
    }
    if (fact) {
        put_tag(h, "fact");
        put32(h, 4);
        put32(h, static_cast<std::uint32_t>(std::min(frames, kRiffLimit)));
    }
    put_tag(h, "data");
    put32(h, static_cast<std::uint32_t>(std::min(data, kRiffLimit)));
    return h;
}

// The size is taken before opening because read_layout needs it to tell how much of the data the
// file really holds.
Reader::Reader(const std::string& path) : path_(path) {
    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(native(path), ec);
    if (ec)
        throw qxtool::Error(path, ec.message());
    in_.open(native(path), std::ios::binary);
    if (!in_)
        throw qxtool::Error(path, "cannot be opened");
    layout_ = read_layout(in_, size, path);
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(layout_.data_offset));
    left_ = layout_.frames;
}

// Needs room in out for the returned frames times the channels, and returns 0 once the data is
// used up. The count was limited to what the file held when opened, so a short read is an error,
// not the end.
std::size_t Reader::read(float* out, std::size_t frames) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(frames, left_));
    const std::size_t samples = n * layout_.channels;
    bytes_.resize(samples * bytes_of(layout_.sample));
    if (n && !in_.read(reinterpret_cast<char*>(bytes_.data()),
                       static_cast<std::streamsize>(bytes_.size())))
        throw qxtool::Error(path_, "read failed");
    decode(bytes_.data(), layout_.sample, samples, out);
    left_ -= n;
    return n;
}

Writer::Writer(const std::string& path, unsigned channels, unsigned rate, Sample s)
    : path_(path), channels_(channels), rate_(rate), sample_(s) {
    if (channels == 0 || channels > 0xFFFF || rate == 0)
        throw qxtool::Error(path, "no channels or no rate to write");
    out_.open(native(path), std::ios::binary | std::ios::trunc);
    if (!out_)
        throw qxtool::Error(path, "cannot be created");
    // Reserves the header's space with sizes of zero, which remain if finish() is never called. A
    // failure here stays set in the stream and shows up at the check in write() or finish().
    const std::vector<unsigned char> h = header(channels, rate, s, 0);
    out_.write(reinterpret_cast<const char*>(h.data()), static_cast<std::streamsize>(h.size()));
}

void Writer::write(const float* frames, std::size_t count) {
    // The 128 bytes leave room for the header and a pad byte, so that the RIFF size fits as well.
    // For stereo s16 the limit is 4294967167 / 4 = 1073741791 frames; a block that would pass it
    // is refused before any of it is written.
    const std::uint64_t limit = (kRiffLimit - 128) / (std::uint64_t{channels_} * bytes_of(sample_));
    if (frames_ + count > limit)
        throw qxtool::Error(path_, "more than a WAV file can hold (4 GiB)");
    bytes_.resize(count * channels_ * bytes_of(sample_));
    encode(frames, sample_, count * channels_, bytes_.data());
    out_.write(reinterpret_cast<const char*>(bytes_.data()),
               static_cast<std::streamsize>(bytes_.size()));
    frames_ += count;
    if (!out_)
        throw qxtool::Error(path_, "write failed");
}

void Writer::finish() {
    const std::uint64_t data = frames_ * channels_ * bytes_of(sample_);
    // Must come before the seek, while the position is still at the end of the data. Three mono
    // s24 frames, 9 bytes, need it.
    if (data & 1)
        out_.put('\0');
    const std::vector<unsigned char> h = header(channels_, rate_, sample_, frames_);
    out_.seekp(0);
    out_.write(reinterpret_cast<const char*>(h.data()), static_cast<std::streamsize>(h.size()));
    // Closing flushes the last buffered bytes, so the stream is checked only afterwards.
    out_.close();
    if (!out_)
        throw qxtool::Error(path_, "write failed");
}

} // namespace qxhost::wav
