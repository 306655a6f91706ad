// What undoing one of the panel's changes writes: the blocks as they are now, with each value
// that change wrote (a block's switch, a word of its data) put back as the change found it, where
// the store still holds what the change wrote. A value another writer changed since (a terminal,
// another page) is theirs and is kept; a switch counts as written when its block was written
// since, as every verb writes the switch with the block.
#pragma once

#include <string>
#include <vector>

#include "serve/undo_snapshots.h"

namespace qxtool::panel {

struct UndoPlan {
    std::vector<store::Block> blocks; // every block, as undo leaves it
    bool puts_back = false;           // whether anything of the change is left to put back
    std::vector<std::string> kept;    // the values changed elsewhere since ("limiter ceiling")
};

// Whether the change wrote any value (a write of what was there already is none).
bool wrote_values(const UndoStep& step);

UndoPlan plan_undo(const UndoStep& step, const std::vector<store::Block>& now);

} // namespace qxtool::panel
