// The endpoint's parameter store as it was before each change the panel made, newest last, so
// that undo can put it back. Taken inside the change's own registry transaction, so a snapshot is
// exactly what that change started from.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qxtool::panel {

class UndoSnapshots {
  public:
    static constexpr std::size_t kDepth = 64; // changes kept per endpoint

    // Every block of the device as a preset (presets.h), to be kept once the change commits.
    static std::string take(std::int32_t device);
    void push(const std::string& endpoint, std::string snapshot);
    // The newest snapshot of the endpoint; nothing when no change is left to undo.
    std::optional<std::string> newest(const std::string& endpoint) const;
    void pop(const std::string& endpoint);

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<std::string>> by_endpoint_;
};

} // namespace qxtool::panel
