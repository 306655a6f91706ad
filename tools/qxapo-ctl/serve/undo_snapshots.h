// The changes the panel made to each endpoint, newest last, so that undo can take them back.
// Each holds every block as the change found it and as it left it, both read inside the
// change's own registry transaction, so a step is exactly what that change wrote.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qxtools/param_store.h"

namespace qxtool::panel {

struct UndoStep {
    std::vector<store::Block> before, after; // every block, ids 0 to 40
};

class UndoSnapshots {
  public:
    static constexpr std::size_t kDepth = 64; // changes kept per endpoint

    void push(const std::string& endpoint, UndoStep step);
    // The newest change of the endpoint; nothing when no change is left to undo.
    std::optional<UndoStep> newest(const std::string& endpoint) const;
    void pop(const std::string& endpoint);

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<UndoStep>> by_endpoint_;
};

} // namespace qxtool::panel
