// "-o -": the render goes into an unnamed temporary file as any render does, and the whole WAV
// is copied to standard output only once the render has succeeded, so a failed render writes
// nothing there (a WAV header can't be finished on a pipe anyway: its sizes come last).
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "writers.h"

namespace qxhost {

class StdoutOutput {
  public:
    // Refuses a terminal as standard output; opens the temporary. Throws qxtool::Error.
    StdoutOutput();
    ~StdoutOutput();
    StdoutOutput(const StdoutOutput&) = delete;
    StdoutOutput& operator=(const StdoutOutput&) = delete;

    // Where the render writes (the writer below); this object keeps it open.
    int descriptor() const { return fd_; }
    // The finished file, from its start, to out. Throws qxtool::Error when it can't.
    void copy_to(std::ostream& out) const;

  private:
    int fd_ = -1;
};

// A WAV (the sample format as for files) written to a descriptor the caller keeps open.
std::unique_ptr<Writer> make_descriptor_writer(int fd, const OutputShape& shape,
                                               const std::string& sample_format);

} // namespace qxhost
