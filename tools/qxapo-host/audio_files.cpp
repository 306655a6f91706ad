#include "audio_files.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "qxtools/tool_error.h"

namespace qxhost {

using qxtool::Error;

InputFile::InputFile(const std::string& path)
    : path_(path == "-" ? std::string("standard input") : path) {
    SF_INFO info{};
    if (path == "-") {
        file_ = sf_open_fd(0, SFM_READ, &info, SF_FALSE);
    } else {
        if (::access(path.c_str(), R_OK) != 0)
            throw Error(path, std::strerror(errno));
        file_ = sf_open(path.c_str(), SFM_READ, &info);
    }
    if (!file_)
        throw Error(path_, std::string("unreadable audio format (") + sf_strerror(nullptr) + ")");
    channels_ = static_cast<unsigned>(info.channels);
    rate_ = info.samplerate;
    frames_ = info.frames > 0 ? static_cast<std::uint64_t>(info.frames) : 0;
    if (rate_ < kMinInputRate || rate_ > kMaxInputRate) {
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

OutputFile::OutputFile(const std::string& path, unsigned channels, unsigned rate,
                       const std::string& sample_format)
    : path_(path), out_(path), channels_(channels) {
    SF_INFO info{};
    info.channels = static_cast<int>(channels);
    info.samplerate = static_cast<int>(rate);
    info.format = output_format(path, sample_format);
    if (!sf_format_check(&info))
        throw Error(path,
                    "this format can't hold " + std::to_string(channels) + " channels at " +
                        std::to_string(rate) + " Hz with that sample format",
                    qxtool::kExitUsage);
    // An unnamed temporary where there is one: a killed render leaves nothing of it.
    int fd = out_.unnamed();
    file_ = fd >= 0 ? sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE)
                    : sf_open(out_.temporary().c_str(), SFM_WRITE, &info);
    if (!file_) {
        int e = errno;
        std::string why = sf_strerror(nullptr);
        throw Error(path, e ? std::strerror(e) : why);
    }
    // Floats beyond full scale are clipped, not wrapped, in integer formats.
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // The peak chunk carries the time of writing: without it the same audio gives the same bytes.
    sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
}

OutputFile::~OutputFile() {
    discard();
}

void OutputFile::discard() {
    if (file_) {
        sf_close(file_);
        file_ = nullptr;
    }
    out_.discard();
}

void OutputFile::write(const float* frames, std::size_t count) {
    errno = 0;
    sf_count_t n = sf_writef_float(file_, frames, static_cast<sf_count_t>(count));
    if (n != static_cast<sf_count_t>(count)) {
        int e = errno;
        std::string why = e ? std::strerror(e) : sf_strerror(file_);
        discard();
        throw Error(path_, "can't write (" + why + ")");
    }
}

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
