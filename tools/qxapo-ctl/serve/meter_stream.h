// The meters as Server-Sent Events: the GFX's meter record read every kMeterInterval, decoded
// by the tools' one decoder (qxtools/meter_record.h), with the endpoint's ParamTime so that a
// page sees changes made elsewhere.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace qxtool::panel {

// How long a record may stay the same and still count as fresh (as meters --watch marks OLD).
inline constexpr std::chrono::seconds kFreshFor{1};

// One event's data line for a reading, and whether it is fresh: its sequence number moved within
// kFreshFor. Keeps what it needs to tell the next reading's freshness.
class MeterEvents {
  public:
    // "data: {...}\n\n"
    std::string next(std::int32_t device, std::chrono::steady_clock::time_point now);

  private:
    std::optional<std::uint32_t> last_sequence_;
    std::chrono::steady_clock::time_point moved_{};
    std::uint64_t count_ = 0;
};

} // namespace qxtool::panel
