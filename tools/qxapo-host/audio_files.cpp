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

InputFile::InputFile(const std::string& path) : path_(path) {
    if (::access(path.c_str(), R_OK) != 0)
        throw Error(path, std::strerror(errno));
    SF_INFO info{};
    file_ = sf_open(path.c_str(), SFM_READ, &info);
    if (!file_)
        throw Error(path, std::string("unreadable audio format (") + sf_strerror(nullptr) + ")");
    channels_ = static_cast<unsigned>(info.channels);
    rate_ = info.samplerate;
    frames_ = info.frames > 0 ? static_cast<std::uint64_t>(info.frames) : 0;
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
    : path_(path), channels_(channels) {
    SF_INFO info{};
    info.channels = static_cast<int>(channels);
    info.samplerate = static_cast<int>(rate);
    info.format = output_format(path, sample_format);
    if (!sf_format_check(&info))
        throw Error(path,
                    "this format can't hold " + std::to_string(channels) + " channels at " +
                        std::to_string(rate) + " Hz with that sample format",
                    qxtool::kExitUsage);
    auto slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    temp_ = dir + "." + name + ".partial-" + std::to_string(::getpid());
    file_ = sf_open(temp_.c_str(), SFM_WRITE, &info);
    if (!file_) {
        int e = errno;
        std::string why = sf_strerror(nullptr);
        std::remove(temp_.c_str());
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
        std::remove(temp_.c_str());
    }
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
        std::remove(temp_.c_str());
        throw Error(path_, "can't finish the file");
    }
    if (std::rename(temp_.c_str(), path_.c_str()) != 0) {
        int e = errno;
        std::remove(temp_.c_str());
        throw Error(path_, std::strerror(e));
    }
}

} // namespace qxhost
