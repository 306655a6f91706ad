#include "qxapo/shared/block_feed.h"

#include <cstring>

#include "qxapo/com/contract.h"
#include "qxapo/shared/parameter_store.h"

namespace qxapo::shared {
namespace {

// Holds the block lock from the first changed entry to the end of the run.
class LazyBlockLock {
  public:
    explicit LazyBlockLock(CRITICAL_SECTION* lock) : lock_(lock) {}
    ~LazyBlockLock() {
        if (held_)
            LeaveCriticalSection(lock_);
    }
    LazyBlockLock(const LazyBlockLock&) = delete;
    LazyBlockLock& operator=(const LazyBlockLock&) = delete;
    void Enter() {
        if (!held_ && lock_) {
            EnterCriticalSection(lock_);
            held_ = true;
        }
    }

  private:
    CRITICAL_SECTION* lock_;
    bool held_ = false;
};

// Reads every switch value of the table at once, each through its own query record: only a
// REG_DWORD of 4 bytes is a switch value, whatever sizes the others have.
bool ReadSwitches(HKEY key, const BlockTable& table, FeedState& state,
                  UINT32 (&switches)[kMaxBlockEntries]) {
    DWORD buffer[kMaxBlockEntries];
    DWORD size = table.count * sizeof(DWORD);
    if (RegQueryMultipleValuesW(key, state.query, table.count, reinterpret_cast<LPWSTR>(buffer),
                                &size) != ERROR_SUCCESS)
        return false;
    for (UINT32 i = 0; i < table.count; ++i) {
        const VALENTW& entry = state.query[i];
        if (entry.ve_type != REG_DWORD || entry.ve_valuelen != sizeof(DWORD) || !entry.ve_valueptr)
            return false;
        std::memcpy(&switches[i], reinterpret_cast<const void*>(entry.ve_valueptr), sizeof(DWORD));
    }
    return true;
}

// Reads a block's data value into the message: a REG_BINARY of at most 256 bytes.
bool ReadBlockData(HKEY key, const WCHAR* name, BlockMessage& message, UINT32* storedSize) {
    DWORD type = REG_NONE;
    DWORD size = sizeof(message.data);
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(message.data), &size) !=
        ERROR_SUCCESS)
        return false;
    if (type != REG_BINARY || size > sizeof(message.data))
        return false;
    *storedSize = size;
    return true;
}

} // namespace

void FillBlockQueryTable(const BlockTable& table, FeedState& state) {
    for (UINT32 i = 0; i < table.count && i < kMaxBlockEntries; ++i) {
        state.query[i] = {};
        // The registry only reads the name.
        state.query[i].ve_valuename = const_cast<LPWSTR>(table.entries[i].switchName);
    }
}

void StartBlockMessage(UINT32 id, bool enabled, BlockMessage& message) {
    message.messageType = kBlockMessageType;
    message.block = (id & kBlockIdMask) | (enabled ? kBlockEnabled : 0u);
    message.presentLow = 0;
    message.presentHigh = 0;
}

UINT32 CompleteBlockMessage(UINT32 storedSize, BlockMessage& message) {
    UINT32 words = storedSize / 4;
    if (words > 64)
        words = 64;
    message.presentLow = words >= 32 ? 0xFFFFFFFFu : (1u << words) - 1u;
    message.presentHigh = words >= 64 ? 0xFFFFFFFFu : (words > 32 ? (1u << (words - 32)) - 1u : 0u);
    return kBlockHeaderBytes + 4 * words;
}

QX_RT_CODE UINT32 FeedBlocks(const BlockTable& table, FeedState& state, const FeedTarget& target) {
    if (!target.stream || !target.endpointId)
        return kFeedIdle;
    // Declared before the block lock, so that the lock is left before the key is closed.
    qx::reg_key deviceKey;
    if (!OpenDeviceKey(target.endpointId, KEY_QUERY_VALUE, deviceKey.put()))
        return kFeedIdle;
    const HKEY key = deviceKey.get();

    DWORD paramTime = 0;
    if (!ReadDword(key, com::kParamTimeValue, &paramTime) || paramTime == state.cachedParamTime)
        return kFeedIdle;
    // Seen from now on, whatever happens below: a failing run is not retried until the stamp
    // changes again.
    state.cachedParamTime = paramTime;

    UINT32 switches[kMaxBlockEntries];
    if (!ReadSwitches(key, table, state, switches)) {
        QX_TRACE(feed,
                 "%s: ParamTime %u seen, but a block switch value is missing or not a "
                 "4-byte REG_DWORD; no block sent",
                 qx::trace::Text(target.endpointId).c_str(), static_cast<unsigned>(paramTime));
        return kFeedIdle;
    }

    LazyBlockLock blockLock(target.blockLock);
    BlockMessage message;
    for (UINT32 i = 0; i < table.count; ++i) {
        if (switches[i] == state.cachedSwitches[i])
            continue;
        blockLock.Enter();
        state.cachedSwitches[i] = switches[i];
        const BlockEntry& entry = table.entries[i];
        const bool enabled = (switches[i] & 1u) != 0;
        StartBlockMessage(entry.id, enabled, message);
        std::memset(message.data, 0, sizeof(message.data));
        UINT32 length = kBlockHeaderBytes;
        if (enabled || table.IsAlwaysRead(entry.id)) {
            UINT32 storedSize = 0;
            if (!ReadBlockData(key, entry.dataName, message, &storedSize)) {
                QX_TRACE(feed,
                         "%s: Block%u missing, not REG_BINARY or over 256 bytes; feed "
                         "stopped there",
                         qx::trace::Text(target.endpointId).c_str(),
                         static_cast<unsigned>(entry.id));
                return kFeedIdle;
            }
            if (table.replace)
                table.replace(entry.id, message, target.inputs);
            length = CompleteBlockMessage(storedSize, message);
        } else {
            length = CompleteBlockMessage(0, message);
        }
        SlotUse use(target.slot);
        if (use)
            target.stream->SetBlock(length, &message);
        else
            QX_TRACE(feed, "%s: engine gone; Block%u not sent",
                     qx::trace::Text(target.endpointId).c_str(), static_cast<unsigned>(entry.id));
    }
    return kFeedWalked;
}

} // namespace qxapo::shared
