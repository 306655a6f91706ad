/*
 * Keeps a stack of changes per endpoint, all under one mutex: push adds at the back, newest copies
 * the back out, and pop drops it as a separate step.
 */
#include "serve/undo_snapshots.h"

namespace qxtool::panel {

void UndoSnapshots::push(const std::string& endpoint, UndoStep step) {
    std::lock_guard lock(mutex_);
    auto& list = by_endpoint_[endpoint];
    list.push_back(std::move(step));
    // The 65th change pushes out the oldest, which is at the front.
    if (list.size() > kDepth)
        list.erase(list.begin());
}

std::optional<UndoStep> UndoSnapshots::newest(const std::string& endpoint) const {
    std::lock_guard lock(mutex_);
    auto it = by_endpoint_.find(endpoint);
    if (it == by_endpoint_.end() || it->second.empty())
        return std::nullopt;
    return it->second.back();
}

void UndoSnapshots::pop(const std::string& endpoint) {
    std::lock_guard lock(mutex_);
    auto it = by_endpoint_.find(endpoint);
    if (it != by_endpoint_.end() && !it->second.empty())
        it->second.pop_back();
}

} // namespace qxtool::panel
