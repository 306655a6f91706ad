#include "qxapo/shared/block_tables.h"

#include "qxapo/shared/full_range.h"

namespace qxapo::shared {
namespace {

#define QX_BLOCK(n)                                                                                \
    { n, QXW("Block" #n "TimeEnabled"), QXW("Block" #n) }

constexpr BlockEntry kGfxEntries[] = {
    QX_BLOCK(0),  QX_BLOCK(1),  QX_BLOCK(23), QX_BLOCK(24), QX_BLOCK(25),
    QX_BLOCK(27), QX_BLOCK(29), QX_BLOCK(32), QX_BLOCK(33), QX_BLOCK(34),
    QX_BLOCK(35), QX_BLOCK(36), QX_BLOCK(37), QX_BLOCK(38), QX_BLOCK(39),
};

constexpr BlockEntry kLfxEntries[] = {
    QX_BLOCK(0),  QX_BLOCK(2),  QX_BLOCK(3),  QX_BLOCK(4),  QX_BLOCK(5),  QX_BLOCK(6),
    QX_BLOCK(7),  QX_BLOCK(8),  QX_BLOCK(9),  QX_BLOCK(10), QX_BLOCK(11), QX_BLOCK(12),
    QX_BLOCK(13), QX_BLOCK(14), QX_BLOCK(15), QX_BLOCK(16), QX_BLOCK(17), QX_BLOCK(18),
    QX_BLOCK(19), QX_BLOCK(20), QX_BLOCK(21), QX_BLOCK(22), QX_BLOCK(26), QX_BLOCK(28),
    QX_BLOCK(30), QX_BLOCK(31), QX_BLOCK(40),
};

#undef QX_BLOCK

// The blocks whose data is sent even while they are switched off: the engine keeps applying them
// whatever the switch says. Block 0 carries the speaker mode, LFX block 31 the full-range flags.
constexpr UINT32 kGfxAlwaysRead[] = {0, 24};
constexpr UINT32 kLfxAlwaysRead[] = {0, 2, 9, 14, 19, 26, 30, 31};

static_assert(sizeof(kLfxEntries) / sizeof(kLfxEntries[0]) == kMaxBlockEntries);
static_assert(sizeof(kGfxEntries) / sizeof(kGfxEntries[0]) <= kMaxBlockEntries);

void ReplaceGfx(UINT32 id, BlockMessage& message, const ReplacementInputs& inputs) {
    if (id == 0)
        message.data[0] = inputs.speakerMode;
}

void ReplaceLfx(UINT32 id, BlockMessage& message, const ReplacementInputs& inputs) {
    if (id == 0) {
        message.data[0] = inputs.speakerMode;
    } else if (id == 31) {
        FullRangeFlags flags = ReadFullRangeFlags(inputs.endpointStore);
        message.data[0] = flags.front;
        message.data[1] = flags.centre;
    }
}

constexpr BlockTable kGfxTable = {kGfxEntries, sizeof(kGfxEntries) / sizeof(kGfxEntries[0]),
                                  kGfxAlwaysRead,
                                  sizeof(kGfxAlwaysRead) / sizeof(kGfxAlwaysRead[0]), ReplaceGfx};
constexpr BlockTable kLfxTable = {kLfxEntries, sizeof(kLfxEntries) / sizeof(kLfxEntries[0]),
                                  kLfxAlwaysRead,
                                  sizeof(kLfxAlwaysRead) / sizeof(kLfxAlwaysRead[0]), ReplaceLfx};

} // namespace

bool BlockTable::IsAlwaysRead(UINT32 id) const {
    for (UINT32 i = 0; i < alwaysReadCount; ++i) {
        if (alwaysRead[i] == id)
            return true;
    }
    return false;
}

const BlockTable& GfxBlockTable() {
    return kGfxTable;
}

const BlockTable& LfxBlockTable() {
    return kLfxTable;
}

} // namespace qxapo::shared
