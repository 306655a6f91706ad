#include "writers.h"

#include "alsa_writer.h"
#include "audio_files.h"
#include "qxtools/tool_error.h"

namespace qxhost {

using qxtool::Error;

namespace {

class NullWriter final : public Writer {
  public:
    void write(const float*, std::size_t) override {}
    void finish() override {}
    std::string describe() const override { return "null"; }
};

class FileWriter final : public Writer {
  public:
    FileWriter(const std::string& path, const OutputShape& shape, const std::string& fmt)
        : file_(path, shape, fmt) {}
    void write(const float* frames, std::size_t count) override { file_.write(frames, count); }
    void finish() override { file_.commit(); }
    std::string describe() const override { return file_.path(); }

  private:
    OutputFile file_;
};

} // namespace

std::unique_ptr<Writer> make_writer(const std::string& sink, const OutputShape& shape,
                                    const std::string& sample_format) {
    if (sink == "null")
        return std::make_unique<NullWriter>();
    if (sink.rfind("alsa:", 0) == 0) {
        if (sink.size() == 5)
            throw Error("sink " + sink, "no ALSA device named (e.g. alsa:default)",
                        qxtool::kExitUsage);
        return make_alsa_writer(sink.substr(5), shape.channels, shape.rate);
    }
    std::string path = sink.rfind("wav:", 0) == 0 ? sink.substr(4) : sink;
    if (path.empty())
        throw Error("sink " + sink, "no file named", qxtool::kExitUsage);
    return std::make_unique<FileWriter>(path, shape, sample_format);
}

} // namespace qxhost
