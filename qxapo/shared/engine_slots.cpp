#include "qxapo/shared/engine_slots.h"

#include <atomic>

namespace qxapo::shared {
namespace {

struct Slot {
    std::atomic<EffectsEngine*> engine{nullptr};
    std::atomic<UINT32> generation{0};
    std::atomic<LONG> uses{0};
    // Written only under the table lock; free exactly when empty.
    WCHAR guid[kEndpointGuidChars] = {};
};

// One static table, no heap. Claims, look-ups and releases take the table lock; uses never do.
struct Table {
    Slot slots[kClaimableSlots];
    CRITICAL_SECTION lock{};

    Table() { InitializeCriticalSection(&lock); }
    ~Table() { DeleteCriticalSection(&lock); }
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
};

Table table;

class TableLock {
  public:
    TableLock() { EnterCriticalSection(&table.lock); }
    ~TableLock() { LeaveCriticalSection(&table.lock); }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;
};

// Length in code units when s fits a slot's string, else kEndpointGuidChars.
UINT32 FittingLength(const WCHAR* s) {
    UINT32 n = 0;
    while (n < kEndpointGuidChars && s[n] != 0)
        ++n;
    return n;
}

bool SameString(const WCHAR* a, const WCHAR* b) {
    for (UINT32 i = 0; i < kEndpointGuidChars; ++i) {
        if (a[i] != b[i])
            return false;
        if (a[i] == 0)
            return true;
    }
    return false;
}

void WaitForUses(const Slot& slot) {
    // Uses are a call into the engine each; they end soon. Yield first, then sleep.
    for (unsigned spins = 0; slot.uses.load(std::memory_order_seq_cst) != 0; ++spins)
        Sleep(spins < 64 ? 0 : 1);
}

} // namespace

void ResetSlots() {
    TableLock guard;
    for (Slot& slot : table.slots) {
        slot.engine.store(nullptr, std::memory_order_seq_cst);
        slot.generation.fetch_add(1, std::memory_order_seq_cst);
        slot.guid[0] = 0;
    }
}

SlotHold ClaimSlot(const WCHAR* endpointGuid, EffectsEngine* engine) {
    if (!engine)
        return {};
    UINT32 length = endpointGuid ? FittingLength(endpointGuid) : 0;
    if (length > 0 && length < kEndpointGuidChars) {
        TableLock guard;
        for (UINT32 i = 0; i < kClaimableSlots; ++i) {
            Slot& slot = table.slots[i];
            if (slot.guid[0] != 0)
                continue;
            for (UINT32 c = 0; c <= length; ++c)
                slot.guid[c] = endpointGuid[c];
            UINT32 generation = slot.generation.fetch_add(1, std::memory_order_seq_cst) + 1;
            slot.engine.store(engine, std::memory_order_seq_cst);
            return {i, generation};
        }
    }
    if (length == 0 || length >= kEndpointGuidChars)
        QX_TRACE(slots, "ClaimSlot: endpoint GUID string empty or too long; engine destroyed");
    else
        QX_TRACE(slots, "ClaimSlot %s: all %u slots taken; engine destroyed",
                 qx::trace::Text(endpointGuid).c_str(), kClaimableSlots);
    // Kept by nothing, so nothing else would ever end it.
    engine->Destroy();
    return {};
}

SlotHold FindSlot(const WCHAR* endpointGuid) {
    // An empty string would match a free slot, and later that slot's next engine.
    if (!endpointGuid || endpointGuid[0] == 0)
        return {};
    TableLock guard;
    for (UINT32 i = 0; i < kClaimableSlots; ++i) {
        Slot& slot = table.slots[i];
        if (slot.guid[0] != 0 && SameString(slot.guid, endpointGuid))
            return {i, slot.generation.load(std::memory_order_seq_cst)};
    }
    return {};
}

bool HoldsEngine(SlotHold hold) {
    SlotUse use(hold);
    return static_cast<bool>(use);
}

void ReleaseSlot(SlotHold& hold, CRITICAL_SECTION* engineLock) {
    if (engineLock)
        EnterCriticalSection(engineLock);
    // Given up under the engine lock, under which the GFX's worker reads it for its meter read.
    const SlotHold held = hold;
    hold = {};
    EffectsEngine* engine = nullptr;
    Slot* slot = held.index < kClaimableSlots ? &table.slots[held.index] : nullptr;
    if (slot) {
        TableLock guard;
        if (slot->generation.load(std::memory_order_seq_cst) == held.generation) {
            engine = slot->engine.exchange(nullptr, std::memory_order_seq_cst);
            // From here every new use sees another generation and skips the engine.
            slot->generation.fetch_add(1, std::memory_order_seq_cst);
        }
    }
    if (engine) {
        // The string stays set, so no claim takes the slot before the engine is gone.
        WaitForUses(*slot);
        engine->Destroy();
        TableLock guard;
        slot->guid[0] = 0;
    }
    if (engineLock)
        LeaveCriticalSection(engineLock);
}

SlotUse::SlotUse(SlotHold hold) : entered_(kNoSlot) {
    if (hold.index >= kClaimableSlots)
        return;
    Slot& slot = table.slots[hold.index];
    // Counted in before the generation is compared: either the releaser sees this use and waits
    // for it, or this use sees the releaser's new generation. Both need the single total order.
    slot.uses.fetch_add(1, std::memory_order_seq_cst);
    entered_ = hold.index;
    if (slot.generation.load(std::memory_order_seq_cst) == hold.generation)
        engine_ = slot.engine.load(std::memory_order_seq_cst);
}

SlotUse::~SlotUse() {
    if (entered_ < kClaimableSlots)
        table.slots[entered_].uses.fetch_sub(1, std::memory_order_seq_cst);
}

} // namespace qxapo::shared
