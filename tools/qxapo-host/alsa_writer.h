// The real-time sink of an ALSA device ("alsa:DEVICE"). Only the Linux build has one; the
// Windows build refuses the sink, and plays into --sink null or wav:FILE.
#pragma once

#include <memory>
#include <string>

#include "writers.h"

namespace qxhost {

// Throws qxtool::Error naming the device when it can't be opened for that format.
std::unique_ptr<Writer> make_alsa_writer(const std::string& device, unsigned channels,
                                         unsigned rate);

} // namespace qxhost
