/*
 * Wraps libsndfile handles in two classes that turn its failures into qxtool::Error. InputFile
 * learns layout, rate, promised length and signs of truncation when it opens, and read() then
 * counts frames against that promise. OutputFile settles container, sample type and size limit in
 * its constructor, writes floats into a temporary, and gives it its name only in commit(); without
 * that, discard() drops it. Speaker masks and libsndfile's channel maps are translated both ways
 * through the one table kPositions, whose ascending bit order both directions depend on.
 */
#include "audio_files.h"

#include <sndfile.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "qxplat/mmreg.h"
#include "qxtools/tool_error.h"
#include "qxtools/units.h"

namespace qxhost {

using qxtool::Error;

namespace {

// Speaker mask bits in their order, with libsndfile's name for each.
constexpr std::pair<std::uint32_t, int> kPositions[] = {
    {SPEAKER_FRONT_LEFT, SF_CHANNEL_MAP_LEFT},
    {SPEAKER_FRONT_RIGHT, SF_CHANNEL_MAP_RIGHT},
    {SPEAKER_FRONT_CENTER, SF_CHANNEL_MAP_CENTER},
    {SPEAKER_LOW_FREQUENCY, SF_CHANNEL_MAP_LFE},
    {SPEAKER_BACK_LEFT, SF_CHANNEL_MAP_REAR_LEFT},
    {SPEAKER_BACK_RIGHT, SF_CHANNEL_MAP_REAR_RIGHT},
    {SPEAKER_FRONT_LEFT_OF_CENTER, SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER},
    {SPEAKER_FRONT_RIGHT_OF_CENTER, SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER},
    {SPEAKER_BACK_CENTER, SF_CHANNEL_MAP_REAR_CENTER},
    {SPEAKER_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_LEFT},
    {SPEAKER_SIDE_RIGHT, SF_CHANNEL_MAP_SIDE_RIGHT},
    {SPEAKER_TOP_CENTER, SF_CHANNEL_MAP_TOP_CENTER},
    {SPEAKER_TOP_FRONT_LEFT, SF_CHANNEL_MAP_TOP_FRONT_LEFT},
    {SPEAKER_TOP_FRONT_CENTER, SF_CHANNEL_MAP_TOP_FRONT_CENTER},
    {SPEAKER_TOP_FRONT_RIGHT, SF_CHANNEL_MAP_TOP_FRONT_RIGHT},
    {SPEAKER_TOP_BACK_LEFT, SF_CHANNEL_MAP_TOP_REAR_LEFT},
    {SPEAKER_TOP_BACK_CENTER, SF_CHANNEL_MAP_TOP_REAR_CENTER},
    {SPEAKER_TOP_BACK_RIGHT, SF_CHANNEL_MAP_TOP_REAR_RIGHT},
};

// The mask of libsndfile's map, when it names positions a mask has, each once, in the mask's
// order (the only order a mask can say).
std::uint32_t mask_of_map(const std::vector<int>& map) {
    // A result of 0 says that no mask describes this map; the caller then treats the positions as
    // unnamed.
    std::uint32_t mask = 0, last = 0;
    for (int position : map) {
        // Mono counts only as the sole channel. Beside others it is not in the table, and the
        // whole map gives 0.
        if (position == SF_CHANNEL_MAP_MONO && map.size() == 1)
            return SPEAKER_FRONT_CENTER;
        // libsndfile has two names each for left, right and centre; they are folded into the one
        // the table holds.
        if (position == SF_CHANNEL_MAP_FRONT_LEFT)
            position = SF_CHANNEL_MAP_LEFT;
        else if (position == SF_CHANNEL_MAP_FRONT_RIGHT)
            position = SF_CHANNEL_MAP_RIGHT;
        else if (position == SF_CHANNEL_MAP_FRONT_CENTER)
            position = SF_CHANNEL_MAP_CENTER;
        std::uint32_t bit = 0;
        for (const auto& [b, p] : kPositions)
            if (p == position)
                bit = b;
        // Comparing with the last bit catches duplicates and wrong order at once. Left, right,
        // LFE, centre has the bits 1, 2, 8, 4: at the 4, which is not above 8, the map is given
        // up. A bit of 0 is a position the table lacks.
        if (bit == 0 || bit <= last)
            return 0;
        mask |= bit;
        last = bit;
    }
    return mask;
}

} // namespace

// Takes the lowest positions first and ignores set bits beyond the channel count: six positions
// for 2 channels give left and right if those are the lowest. Too few positions, as with a mask of
// 0, give an empty map instead of a partial one.
std::vector<int> sndfile_channel_map(std::uint32_t mask, unsigned channels) {
    std::vector<int> map;
    for (const auto& [bit, position] : kPositions)
        if ((mask & bit) && map.size() < channels)
            map.push_back(position);
    if (map.size() != channels)
        return {};
    return map;
}

InputFile::InputFile(const std::string& path)
    : path_(path == "-" ? std::string("standard input") : path) {
    SF_INFO info{};
    if (path == "-") {
        // SF_FALSE leaves descriptor 0 open when the handle is closed.
        file_ = sf_open_fd(0, SFM_READ, &info, SF_FALSE);
    } else {
        // Asked first so that a missing or forbidden file is reported with the system's own
        // reason, not as an unreadable format.
        if (::access(path.c_str(), R_OK) != 0)
            throw Error(path, std::strerror(errno));
        file_ = sf_open(path.c_str(), SFM_READ, &info);
    }
    if (!file_)
        throw Error(path_, std::string("unreadable audio format (") + sf_strerror(nullptr) + ")");
    channels_ = static_cast<unsigned>(info.channels);
    rate_ = info.samplerate;
    // A length that is zero or negative is kept as 0, which also turns off the truncation check in
    // read().
    frames_ = info.frames > 0 ? static_cast<std::uint64_t>(info.frames) : 0;
    std::vector<int> map(channels_);
    if (channels_ > 0 && sf_command(file_, SFC_GET_CHANNEL_MAP_INFO, map.data(),
                                    static_cast<int>(map.size() * sizeof(int))) == SF_TRUE)
        mask_ = mask_of_map(map);
    if (rate_ < kMinInputRate || rate_ > kMaxInputRate) {
        // A constructor that throws never gets its destructor run, so the handle has to be closed
        // here.
        sf_close(file_);
        file_ = nullptr;
        throw Error(path_, "a rate of " + std::to_string(info.samplerate) +
                               " Hz is out of range (1 kHz to 768 kHz): a damaged header?");
    }
    // libsndfile reads a chunk that runs past the end of the file up to the end, and notes
    // "data : <header's size> (should be <what is there>)" in its log.
    char log[8192] = {};
    sf_command(file_, SFC_GET_LOG_INFO, log, sizeof log);
    for (const char* line = log; *line;) {
        const char* end = std::strchr(line, '\n');
        std::string l(line, end ? static_cast<std::size_t>(end - line) : std::strlen(line));
        unsigned long long said = 0, is = 0;
        // The skipped name does not count towards sscanf's result, so 2 means that both numbers
        // were found: "data : 1000 (should be 600)" gives said 1000 and is 600. Only a promise
        // larger than the content is truncation.
        if ((l.rfind("data", 0) == 0 || l.rfind("SSND", 0) == 0) &&
            std::sscanf(l.c_str(), "%*s : %llu (should be %llu)", &said, &is) == 2 && said > is)
            damage_ = "truncated: its header promises " + std::to_string(said) +
                      " bytes of audio, it holds " + std::to_string(is);
        if (!end)
            break;
        line = end + 1;
    }
    // Integer samples read as floats in [-1, 1).
    sf_command(file_, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
}

InputFile::~InputFile() {
    if (file_)
        sf_close(file_);
}

// Damage may come to light only here, so damage() is conclusive once the file has been read to its
// end. With 48000 frames promised and reads of 8192, five full reads make 40960; if the sixth
// returns 2000, the total of 42960 falls short and is noted. A finding from the header's log is
// kept, not overwritten.
std::size_t InputFile::read(float* out, std::size_t frames) {
    sf_count_t n = sf_readf_float(file_, out, static_cast<sf_count_t>(frames));
    if (n < 0)
        throw Error(path_, sf_strerror(file_));
    read_ += static_cast<std::uint64_t>(n);
    if (n < static_cast<sf_count_t>(frames) && read_ < frames_ && damage_.empty())
        damage_ = "truncated: its header promises " + std::to_string(frames_) +
                  " frames, it holds " + std::to_string(read_);
    return static_cast<std::size_t>(n);
}

namespace {
// A dot before the last slash belongs to a folder: "take.v2/out" has no extension. The result is
// in lower case, so "OUT.WAV" gives "wav". tolower() needs the unsigned char, as negative values
// are undefined for it.
std::string extension(const std::string& path) {
    auto slash = path.rfind('/');
    auto dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    std::string e = path.substr(dot + 1);
    std::transform(e.begin(), e.end(), e.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return e;
}
} // namespace

// Each container brings a default sample type, which a given sample_format replaces. The pair is
// not checked here: FLAC with f32 comes back as asked, and OutputFile's sf_format_check() refuses
// it.
int output_format(const std::string& path, const std::string& sample_format) {
    std::string e = extension(path);
    int container = 0, subtype = 0;
    if (e == "wav")
        container = SF_FORMAT_WAV, subtype = SF_FORMAT_FLOAT;
    else if (e == "aif" || e == "aiff")
        container = SF_FORMAT_AIFF, subtype = SF_FORMAT_FLOAT;
    else if (e == "flac")
        container = SF_FORMAT_FLAC, subtype = SF_FORMAT_PCM_24;
    else if (e == "ogg" || e == "oga")
        container = SF_FORMAT_OGG, subtype = SF_FORMAT_VORBIS;
    else
        throw Error(path, "unknown output format (use .wav, .flac, .ogg or .aiff)",
                    qxtool::kExitUsage);
    if (!sample_format.empty()) {
        if (sample_format == "f32")
            subtype = SF_FORMAT_FLOAT;
        else if (sample_format == "s16")
            subtype = SF_FORMAT_PCM_16;
        else if (sample_format == "s24")
            subtype = SF_FORMAT_PCM_24;
        else if (sample_format == "s32")
            subtype = SF_FORMAT_PCM_32;
        else
            throw Error("sample format " + sample_format, "unknown (use f32, s16, s24 or s32)",
                        qxtool::kExitUsage);
    }
    return container | subtype;
}

int wav_container(unsigned channels, std::uint32_t mask, std::uint64_t data_bytes) {
    // The RIFF size counts the header too; a few hundred bytes are kept for it.
    constexpr std::uint64_t kMostDataBytes = 0xFFFFFFFFull - 1024;
    // Tested first, since size outranks layout. Stereo f32 at 48 kHz takes 384000 bytes a second
    // and so crosses over after about 3 hours and 6 minutes.
    if (data_bytes > kMostDataBytes)
        return SF_FORMAT_RF64;
    bool usual =
        (channels == 1 && (mask == 0 || mask == SPEAKER_FRONT_CENTER)) ||
        (channels == 2 && (mask == 0 || mask == (SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT)));
    return usual ? SF_FORMAT_WAV : SF_FORMAT_WAVEX;
}

std::size_t sample_bytes(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_16:
        return 2;
    case SF_FORMAT_PCM_24:
        return 3;
    // Covers f32 and s32. Vorbis lands here too, but its figure is nominal: compressed outputs
    // have neither a byte limit nor a disk check.
    default:
        return 4;
    }
}

namespace {

// Decimal gigabytes to one place: 4294967296 bytes become 42.95, rounded to 43, and so "4.3 GB".
std::string gigabytes(std::uint64_t bytes) {
    return qxtool::format_number(std::round(static_cast<double>(bytes) / 1e8) / 10) + " GB";
}

// The folder a path's file goes in.
std::string folder_of(const std::string& path) {
    // "out.wav" gives ".", "/a/out.wav" gives "/a". A slash at the very start needs its own case,
    // as the text before it is empty.
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

// Every refusal comes before libsndfile opens the temporary. The settings after the opening shape
// the header and so must stay ahead of the first write().
OutputFile::OutputFile(const std::string& path, const OutputShape& shape,
                       const std::string& sample_format)
    : path_(path), out_(path), channels_(shape.channels) {
    const unsigned channels = shape.channels, rate = shape.rate;
    SF_INFO info{};
    info.channels = static_cast<int>(channels);
    info.samplerate = static_cast<int>(rate);
    info.format = output_format(path, sample_format);
    frame_bytes_ = sample_bytes(info.format) * channels;
    int container = info.format & SF_FORMAT_TYPEMASK;
    // Decided before container can turn into RF64 or WAVEX below, which are uncompressed too.
    bool uncompressed = container == SF_FORMAT_WAV || container == SF_FORMAT_AIFF;
    // 0 when the length is not known; the checks made up front then pass, and the limit in write()
    // has to catch an overrun.
    std::uint64_t data_bytes = shape.frames * frame_bytes_;
    if (container == SF_FORMAT_WAV) {
        // Without a known length, RF64 that becomes a plain WAV when it stays small enough.
        container = shape.frames ? wav_container(channels, shape.mask, data_bytes) : SF_FORMAT_RF64;
        info.format = container | (info.format & SF_FORMAT_SUBMASK);
        if (container != SF_FORMAT_RF64)
            limit_bytes_ = 0xFFFFFFFFull - 1024;
    } else if (container == SF_FORMAT_AIFF) {
        // AIFF has no larger form to switch to, so a known length that doesn't fit is refused here
        // and an unknown one is stopped in write().
        limit_bytes_ = 0xFFFFFFFFull - 1024;
        if (data_bytes > limit_bytes_)
            throw Error(path,
                        "AIFF holds at most 4 GiB and this output is " + gigabytes(data_bytes) +
                            " (use .wav, which becomes RF64, or .flac)",
                        qxtool::kExitUsage);
    }
    if (!sf_format_check(&info))
        throw Error(path,
                    "this format can't hold " + std::to_string(channels) + " channels at " +
                        std::to_string(rate) + " Hz with that sample format",
                    qxtool::kExitUsage);
    // FLAC and Ogg are left out because their final size can't be told beforehand. If statvfs()
    // fails the check is skipped, and any trouble with the folder shows when the file is opened or
    // written.
    if (uncompressed && data_bytes > 0) {
        struct statvfs fs {};
        std::string folder = folder_of(path);
        if (::statvfs(folder.c_str(), &fs) == 0) {
            std::uint64_t room = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
            if (data_bytes > room)
                throw Error(path, "the output needs " + gigabytes(data_bytes) + " and " + folder +
                                      " has " + gigabytes(room) + " free");
        }
    }
    // An unnamed temporary where there is one: a killed render leaves nothing of it.
    int fd = out_.unnamed();
    // SF_FALSE keeps the descriptor open past sf_close(): it belongs to out_, which still has to
    // name the file in commit().
    file_ = fd >= 0 ? sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE)
                    : sf_open(out_.temporary().c_str(), SFM_WRITE, &info);
    if (!file_) {
        // Taken before sf_strerror() is called, which might change errno. Without a system error
        // libsndfile's text is used.
        int e = errno;
        std::string why = sf_strerror(nullptr);
        throw Error(path, e ? std::strerror(e) : why);
    }
    // Floats beyond full scale are clipped, not wrapped, in integer formats.
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // The peak chunk carries the time of writing: without it the same audio gives the same bytes.
    sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    // The channels' speaker positions, which readers take the layout from.
    std::vector<int> map = sndfile_channel_map(shape.mask, channels);
    if (!map.empty())
        sf_command(file_, SFC_SET_CHANNEL_MAP_INFO, map.data(),
                   static_cast<int>(map.size() * sizeof(int)));
    if (container == SF_FORMAT_RF64)
        sf_command(file_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
}

OutputFile::~OutputFile() {
    discard();
}

// May run twice: a failed write() calls it and the destructor calls it again, when file_ is
// already null. The handle is closed before the temporary goes, since closing still writes to it.
void OutputFile::discard() {
    if (file_) {
        sf_close(file_);
        file_ = nullptr;
    }
    out_.discard();
}

// Bytes are counted before they are written, so the header's limit is never passed in the file.
// After any throw from here the handle is gone, and the object can only be destroyed.
void OutputFile::write(const float* frames, std::size_t count) {
    written_bytes_ += count * frame_bytes_;
    if (limit_bytes_ && written_bytes_ > limit_bytes_) {
        discard();
        throw Error(path_, "more audio than the format's 4 GiB sizes can count");
    }
    // Successful calls do not reset errno, so an old value would otherwise be reported as the
    // reason for a short write.
    errno = 0;
    sf_count_t n = sf_writef_float(file_, frames, static_cast<sf_count_t>(count));
    if (n != static_cast<sf_count_t>(count)) {
        int e = errno;
        // Read while the handle is still open, as discard() closes it.
        std::string why = e ? std::strerror(e) : sf_strerror(file_);
        discard();
        throw Error(path_, "can't write (" + why + ")");
    }
}

// Needs an open handle, so it is called once and not after a failed write(). sf_close() completes
// the header and can itself fail, hence the name is given only after it. file_ is cleared before
// the result is looked at, or the destructor would close the handle again.
void OutputFile::commit() {
    sf_write_sync(file_);
    int r = sf_close(file_);
    file_ = nullptr;
    if (r != 0) {
        out_.discard();
        throw Error(path_, "can't finish the file");
    }
    out_.commit();
}

} // namespace qxhost
