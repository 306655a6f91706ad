#include "handles.h"

#include <mutex>
#include <vector>

#include "qxplat/strings.h"

namespace qx::registry::detail {
namespace {

struct Slot {
    KeyHandle handle;
    Cursor cursors[2];
    std::uint32_t generation = 0;
    bool used = false;
};

struct Table {
    std::mutex mutex;
    std::vector<Slot> slots;
    std::vector<std::size_t> free;
};

Table& table() {
    static Table* t = new Table; // never destroyed: handles may be closed during unload
    return *t;
}

// A handle is (generation << 32) | ((slot + 1) << 4): a closed handle's value stays invalid
// after its slot is reused, and no value meets the predefined keys (high half zero).
constexpr std::uintptr_t encode(std::size_t slot, std::uint32_t generation) {
    return (static_cast<std::uintptr_t>(generation) << 32) |
           (static_cast<std::uintptr_t>(slot + 1) << 4);
}

bool predefined(HKEY key, KeyHandle* out) {
    auto v = reinterpret_cast<std::uintptr_t>(key);
    switch (v) {
    case 0x80000000u:
        *out = {kClassesId,
                u"HKEY_LOCAL_MACHINE\\SOFTWARE\\CLASSES",
                u"HKEY_CLASSES_ROOT",
                KEY_ALL_ACCESS,
                false,
                true,
                2};
        return true;
    case 0x80000001u:
        *out = {kUserId, u"HKEY_CURRENT_USER", u"HKEY_CURRENT_USER", KEY_ALL_ACCESS, false, true};
        return true;
    case 0x80000002u:
        *out = {kMachineId, u"HKEY_LOCAL_MACHINE", u"HKEY_LOCAL_MACHINE", KEY_ALL_ACCESS, false,
                true};
        return true;
    default:
        return false;
    }
}

// The slot of an open handle's value, or null for a closed or made-up one.
Slot* find_slot(Table& t, HKEY key) {
    auto v = reinterpret_cast<std::uintptr_t>(key);
    if ((v & 0xF) != 0 || (v & 0xFFFFFFFFu) == 0)
        return nullptr;
    std::size_t slot = ((v & 0xFFFFFFFFu) >> 4) - 1;
    auto generation = static_cast<std::uint32_t>(v >> 32);
    if (slot >= t.slots.size() || !t.slots[slot].used || t.slots[slot].generation != generation)
        return nullptr;
    return &t.slots[slot];
}

} // namespace

static_assert(sizeof(std::uintptr_t) >= 8, "handle values need 64 bits");

LSTATUS resolve(HKEY key, KeyHandle* out) {
    if (predefined(key, out))
        return ERROR_SUCCESS;
    auto& t = table();
    std::lock_guard lock(t.mutex);
    Slot* s = find_slot(t, key);
    if (!s)
        return ERROR_INVALID_HANDLE;
    *out = s->handle;
    return ERROR_SUCCESS;
}

HKEY add_handle(KeyHandle h) {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    std::size_t slot;
    if (!t.free.empty()) {
        slot = t.free.back();
        t.free.pop_back();
    } else {
        slot = t.slots.size();
        t.slots.emplace_back();
    }
    auto& s = t.slots[slot];
    s.handle = std::move(h);
    s.cursors[0] = s.cursors[1] = {};
    s.used = true;
    if (++s.generation == 0)
        s.generation = 1;
    return reinterpret_cast<HKEY>(encode(slot, s.generation));
}

LSTATUS close_handle(HKEY key) {
    KeyHandle dummy;
    if (predefined(key, &dummy))
        return ERROR_SUCCESS;
    auto& t = table();
    std::lock_guard lock(t.mutex);
    Slot* s = find_slot(t, key);
    if (!s)
        return ERROR_INVALID_HANDLE;
    s->used = false;
    s->handle = {};
    t.free.push_back(static_cast<std::size_t>(s - t.slots.data()));
    return ERROR_SUCCESS;
}

Cursor get_cursor(HKEY key, Walk walk) {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    Slot* s = find_slot(t, key);
    return s ? s->cursors[static_cast<int>(walk)] : Cursor{};
}

void set_cursor(HKEY key, Walk walk, Cursor c) {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    if (Slot* s = find_slot(t, key))
        s->cursors[static_cast<int>(walk)] = std::move(c);
}

void drop_all_handles() {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    t.free.clear();
    for (std::size_t i = 0; i < t.slots.size(); ++i) {
        t.slots[i].used = false;
        t.slots[i].handle = {};
        t.free.push_back(i);
    }
}

REGSAM normalize_access(REGSAM sam) {
    constexpr REGSAM kGenericRead = 0x80000000u, kGenericWrite = 0x40000000u,
                     kGenericExecute = 0x20000000u, kGenericAll = 0x10000000u;
    REGSAM out = sam & (KEY_ALL_ACCESS | 0x000F0000u);
    if (sam & (kGenericRead | kGenericExecute))
        out |= KEY_READ;
    if (sam & kGenericWrite)
        out |= KEY_WRITE;
    if (sam & (kGenericAll | MAXIMUM_ALLOWED))
        out |= KEY_ALL_ACCESS;
    return out;
}

std::u16string fold(std::u16string_view s) {
    return qx::upper(s);
}

std::u16string join(std::u16string_view parent, std::u16string_view child) {
    std::u16string out;
    out.reserve(parent.size() + 1 + child.size());
    out.append(parent);
    if (!child.empty()) {
        out.push_back(u'\\');
        out.append(child);
    }
    return out;
}

} // namespace qx::registry::detail
