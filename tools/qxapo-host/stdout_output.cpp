/*
 * Encodes a render as WAV into a nameless temporary file, then sends the finished bytes to a
 * stream. StdoutOutput owns the descriptor; the writer that make_descriptor_writer builds on it
 * encodes through libsndfile and only borrows it. The order matters: open the temporary, write the
 * frames, call the writer's finish(), then copy_to(), because the header gets its final sizes when
 * libsndfile closes its handle. Failures to open, write, finish or copy are thrown as
 * qxtool::Error.
 */
#include "stdout_output.h"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <vector>

#include "audio_files.h"
#include "qxtools/tool_error.h"

namespace qxhost {

using qxtool::Error;

namespace {

const char* const kWhat = "-o -";

// An empty TMPDIR counts as unset, so the folder is never an empty string.
std::string temporary_folder() {
    const char* t = std::getenv("TMPDIR");
    return t && *t ? t : "/tmp";
}

// The destructor closes the libsndfile handle if finish() was not reached, which still uses the
// descriptor, so the descriptor must outlive this object.
class DescriptorWriter final : public Writer {
  public:
    DescriptorWriter(int fd, const OutputShape& shape, const std::string& sample_format) {
        SF_INFO info{};
        info.channels = static_cast<int>(shape.channels);
        info.samplerate = static_cast<int>(shape.rate);
        info.format = output_format("standard output.wav", sample_format);
        // The container as for a .wav file: extensible past stereo, RF64 past 4 GiB (or when the
        // length is not known, becoming a plain WAV if it stays small).
        const std::uint64_t data_bytes = shape.frames * shape.channels * sample_bytes(info.format);
        // Zero frames stands for an unknown length, so the size can't decide the container then.
        // For 48000 stereo frames of 4-byte samples, data_bytes is 48000 * 2 * 4 = 384000.
        const int container =
            shape.frames ? wav_container(shape.channels, shape.mask, data_bytes) : SF_FORMAT_RF64;
        info.format = container | (info.format & SF_FORMAT_SUBMASK);
        if (!sf_format_check(&info))
            throw Error(kWhat,
                        "WAV can't hold " + std::to_string(shape.channels) + " channels at " +
                            std::to_string(shape.rate) + " Hz with that sample format",
                        qxtool::kExitUsage);
        file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
        if (!file_)
            throw Error(kWhat, std::string("can't write the temporary file (") +
                                   sf_strerror(nullptr) + ")");
        // As for files: clipped, not wrapped, no time of writing in the bytes, and the channels'
        // speaker positions.
        sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
        std::vector<int> map = sndfile_channel_map(shape.mask, shape.channels);
        if (!map.empty())
            sf_command(file_, SFC_SET_CHANNEL_MAP_INFO, map.data(),
                       static_cast<int>(map.size() * sizeof(int)));
        if (container == SF_FORMAT_RF64)
            sf_command(file_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    }
    ~DescriptorWriter() override {
        if (file_)
            sf_close(file_);
    }
    void write(const float* frames, std::size_t count) override {
        // Cleared so that a nonzero value after a short write dates from this call; if it stays 0,
        // libsndfile's own text is reported instead.
        errno = 0;
        if (sf_writef_float(file_, frames, static_cast<sf_count_t>(count)) !=
            static_cast<sf_count_t>(count)) {
            int e = errno;
            throw Error(kWhat, std::string("can't write the temporary file (") +
                                   (e ? std::strerror(e) : sf_strerror(file_)) + ")");
        }
    }
    void finish() override {
        sf_write_sync(file_);
        int r = sf_close(file_);
        // Cleared before the throw, so that the destructor doesn't close the handle a second time.
        file_ = nullptr;
        if (r != 0)
            throw Error(kWhat, "can't finish the temporary file");
    }
    std::string describe() const override { return "-"; }

  private:
    SNDFILE* file_ = nullptr;
};

} // namespace

StdoutOutput::StdoutOutput() {
    if (::isatty(STDOUT_FILENO))
        throw Error(kWhat, "standard output is a terminal (redirect it to a file or a pipe)",
                    qxtool::kExitUsage);
    const std::string folder = temporary_folder();
    // Unnamed from the start where the file system can; else named for an instant only.
    fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    // Any failure of the first open leads here. mkostemp fills in the X's in place, so it needs a
    // writable, null-terminated copy of the name; once unlinked, the file lives only as long as
    // its descriptor.
    if (fd_ < 0) {
        std::string name = folder + "/qxapo-host-XXXXXX";
        std::vector<char> path(name.begin(), name.end());
        path.push_back('\0');
        fd_ = ::mkostemp(path.data(), O_CLOEXEC);
        if (fd_ >= 0)
            ::unlink(path.data());
    }
    if (fd_ < 0)
        throw Error(kWhat, "can't create a temporary file in " + folder + " (" +
                               std::strerror(errno) + ")");
}

StdoutOutput::~StdoutOutput() {
    if (fd_ >= 0)
        ::close(fd_);
}

// Rewinds first, because writing moved the offset of this same descriptor.
void StdoutOutput::copy_to(std::ostream& out) const {
    if (::lseek(fd_, 0, SEEK_SET) != 0)
        throw Error(kWhat,
                    std::string("can't read the temporary file (") + std::strerror(errno) + ")");
    std::vector<char> buffer(1 << 20);
    for (;;) {
        ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw Error(kWhat, std::string("can't read the temporary file (") +
                                   std::strerror(errno) + ")");
        if (n == 0)
            break;
        out.write(buffer.data(), n);
        if (!out)
            break;
    }
    // Flushed before the check, so that a failure held back by the stream's buffer is caught here,
    // as is one that ended the loop.
    out.flush();
    if (!out)
        throw Error("standard output", "can't write the audio");
}

std::unique_ptr<Writer> make_descriptor_writer(int fd, const OutputShape& shape,
                                               const std::string& sample_format) {
    return std::make_unique<DescriptorWriter>(fd, shape, sample_format);
}

} // namespace qxhost
