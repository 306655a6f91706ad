// Audio files in the Windows build: WAV only, through the host's own codec (Debian has no Windows
// build of the Linux build's audio-file library). The file handle audio_files.h holds is, here,
// the codec's reader or writer.
#include "audio_files.h"

#include <algorithm>
#include <optional>

#include "qxtools/tool_error.h"
#include "wav_codec.h"

// Holds one of the two: InputFile fills reader, OutputFile fills writer. Both start empty, so that
// the handle exists before the codec opens the file, which may throw.
struct sf_private_tag {
    std::optional<qxhost::wav::Reader> reader;
    std::optional<qxhost::wav::Writer> writer;
};

namespace qxhost {

using qxtool::Error;

namespace {

// The dot counts only when it stands after the last slash of either kind: out.wav/take has no
// extension, while out\take.WAV gives WAV and passes as wav.
bool is_wav_name(const std::string& path) {
    auto dot = path.rfind('.');
    auto slash = path.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return false;
    std::string e = path.substr(dot + 1);
    // tolower is undefined for a negative char, so each byte goes through unsigned char first.
    std::transform(e.begin(), e.end(), e.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return e == "wav";
}

} // namespace

InputFile::InputFile(const std::string& path)
    : path_(path == "-" ? std::string("standard input") : path) {
    if (path == "-")
        throw Error(path_, "not in the Windows build: name a WAV file", qxtool::kExitUsage);
    // A constructor that throws never reaches its destructor, so every throw from here on must
    // delete the handle itself.
    file_ = new SNDFILE{};
    try {
        file_->reader.emplace(path);
    } catch (...) {
        delete file_;
        file_ = nullptr;
        throw;
    }
    const wav::Layout& l = file_->reader->layout();
    channels_ = l.channels;
    rate_ = l.rate;
    frames_ = l.frames;
    mask_ = l.channel_mask;
    // The same words as the Linux build's for a file cut short (a copy or a download).
    if (l.held_bytes < l.data_bytes)
        damage_ = "truncated: its header promises " + std::to_string(l.data_bytes) +
                  " bytes of audio, it holds " + std::to_string(l.held_bytes);
    // Checked on the header's rate, after the layout is copied. l refers into the reader, so it
    // must not be used once file_ is deleted.
    if (rate_ < kMinInputRate || rate_ > kMaxInputRate) {
        delete file_;
        file_ = nullptr;
        throw Error(path_, "a rate of " + std::to_string(static_cast<unsigned>(rate_)) +
                               " Hz is out of range (1 kHz to 768 kHz): a damaged header?");
    }
}

InputFile::~InputFile() {
    delete file_;
}

std::size_t InputFile::read(float* out, std::size_t frames) {
    std::size_t n = file_->reader->read(out, frames);
    read_ += n;
    return n;
}

// The int returned is a wav::Sample value; sample_bytes and the OutputFile constructor cast it
// back.
int output_format(const std::string& path, const std::string& sample_format) {
    if (!is_wav_name(path))
        throw Error(path, "the Windows build writes WAV files only (use .wav)", qxtool::kExitUsage);
    if (sample_format.empty())
        return static_cast<int>(wav::Sample::f32);
    try {
        return static_cast<int>(wav::sample_from_name(sample_format));
    } catch (const Error&) {
        throw Error("sample format " + sample_format, "unknown (use f32, s16, s24 or s32)",
                    qxtool::kExitUsage);
    }
}

std::size_t sample_bytes(int format) {
    return wav::bytes_of(static_cast<wav::Sample>(format));
}

OutputFile::OutputFile(const std::string& path, const OutputShape& shape,
                       const std::string& sample_format)
    : path_(path), out_(path), channels_(shape.channels) {
    const auto sample = static_cast<wav::Sample>(output_format(path, sample_format));
    frame_bytes_ = sample_bytes(static_cast<int>(sample)) * shape.channels;
    // A WAV file counts its sizes in 32 bits. The 1024 bytes held back leave room for the headers,
    // so audio may take 4,294,966,271 bytes.
    limit_bytes_ = 0xFFFFFFFFull - 1024;
    if (shape.frames * frame_bytes_ > limit_bytes_)
        throw Error(path, "a WAV file holds at most 4 GiB, and this output is more",
                    qxtool::kExitUsage);
    // The writer works on the temporary file; the path itself is named only in errors until
    // commit.
    file_ = new SNDFILE{};
    try {
        file_->writer.emplace(out_.temporary(), shape.channels, shape.rate, sample);
    } catch (const Error& e) {
        discard();
        throw Error(path, e.reason());
    }
}

OutputFile::~OutputFile() {
    discard();
}

// The writer goes first, so that its file is closed before the temporary is dropped. Deleting a
// null file_ does nothing, so this may run again from the destructor.
void OutputFile::discard() {
    delete file_;
    file_ = nullptr;
    out_.discard();
}

// The block is counted before it is written, so none goes past the limit. After a throw file_ is
// null: neither write nor commit may follow.
void OutputFile::write(const float* frames, std::size_t count) {
    written_bytes_ += count * frame_bytes_;
    if (written_bytes_ > limit_bytes_) {
        discard();
        throw Error(path_, "more audio than the format's 4 GiB sizes can count");
    }
    try {
        file_->writer->write(frames, count);
    } catch (const Error& e) {
        discard();
        throw Error(path_, "can't write (" + e.reason() + ")");
    }
}

void OutputFile::commit() {
    try {
        file_->writer->finish();
    } catch (const Error&) {
        discard();
        throw Error(path_, "can't finish the file");
    }
    // The writer is closed between finish and the commit, so the file is complete and no longer
    // held when out_ commits it.
    delete file_;
    file_ = nullptr;
    out_.commit();
}

} // namespace qxhost
