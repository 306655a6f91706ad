#include "serve/undo_snapshots.h"

#include "presets.h"

namespace qxtool::panel {

std::string UndoSnapshots::take(std::int32_t device) {
    return preset_from_store(device).dump();
}

void UndoSnapshots::push(const std::string& endpoint, std::string snapshot) {
    std::lock_guard lock(mutex_);
    auto& list = by_endpoint_[endpoint];
    list.push_back(std::move(snapshot));
    if (list.size() > kDepth)
        list.erase(list.begin());
}

std::optional<std::string> UndoSnapshots::newest(const std::string& endpoint) const {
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
