// Where the endpoint's output ends up: a file, an ALSA device, or nowhere.
#pragma once

#include <memory>
#include <string>

#include "audio_files.h"

namespace qxhost {

class Writer {
  public:
    virtual ~Writer() = default;
    virtual void write(const float* frames, std::size_t count) = 0; // throws qxtool::Error
    // Everything was written: a file gets its name, a device plays out what it holds.
    virtual void finish() = 0;
    virtual std::string describe() const = 0;
};

// "null", "wav:FILE" (any format by the file's name), "alsa:DEVICE"; a plain path is a file.
std::unique_ptr<Writer> make_writer(const std::string& sink, const OutputShape& shape,
                                    const std::string& sample_format);

} // namespace qxhost
