/*
 * Keeps the effects' parameters in the registry: values of the root key map endpoint ids to device
 * numbers, and each number has a subkey with its blocks, switches, meters and requests. The
 * helpers open and create keys through this thread's transaction when a Transaction is open, so
 * the public functions need not know of it. A missing key or value comes back as an empty result,
 * and other failures are thrown as Error. A change is written block by block, data before switch,
 * and then announced with commit, which raises the device's time value.
 */
#include "qxtools/param_store.h"

#include <cstring>
#include <set>
#include <stdexcept>

#include "qxtools/tool_error.h"
#include "qxapo/com/contract.h"

namespace qxtool::store {

namespace {

using qxapo::com::kParamStoreRoot;

using Key = qx::reg_key;

std::string root_text() {
    return "HKLM\\" + to_utf8(kParamStoreRoot);
}

// The transaction of this thread's calls, when one is open (Transaction).
thread_local HANDLE current_transaction = nullptr;

// Returns the bare status, so that a caller can tell a missing key from a failure. The view flag
// goes into both branches, or calls inside and outside a transaction could reach different keys.
LSTATUS open(const WText& path, REGSAM access, Key* k) {
    if (current_transaction)
        return RegOpenKeyTransactedW(HKEY_LOCAL_MACHINE, path.c_str(), 0,
                                     access | registry_view_flag(), k->put(), current_transaction,
                                     nullptr);
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, access | registry_view_flag(),
                         k->put());
}

// An existing key is opened with its contents kept, so this may be called again for the same path.
void create(const WText& path, Key* k) {
    LSTATUS e =
        current_transaction
            ? RegCreateKeyTransactedW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                                      KEY_ALL_ACCESS | registry_view_flag(), nullptr, k->put(),
                                      nullptr, current_transaction, nullptr)
            : RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS | registry_view_flag(), nullptr, k->put(), nullptr);
    if (e != ERROR_SUCCESS)
        throw Error("HKLM\\" + to_utf8(path), win32_reason(e));
}

// Opens an existing key: false when there is none; any other failure is an Error (a registry
// that can't be read is never taken for an empty one).
bool open_existing(const WText& path, REGSAM access, Key* k) {
    LSTATUS e = open(path, access, k);
    if (e == ERROR_FILE_NOT_FOUND)
        return false;
    if (e != ERROR_SUCCESS)
        throw Error("HKLM\\" + to_utf8(path), win32_reason(e));
    return true;
}

// A value's data: nothing when there is no such value; any other failure is an Error.
std::optional<std::vector<BYTE>> read_value(HKEY k, const WText& name, DWORD* type) {
    // Asks for the size first and then for the data. A value that grows in between makes the
    // second call fail with ERROR_MORE_DATA, and the loop starts over with the new size.
    for (;;) {
        DWORD size = 0;
        LSTATUS e = RegQueryValueExW(k, name.c_str(), nullptr, type, nullptr, &size);
        if (e == ERROR_FILE_NOT_FOUND)
            return std::nullopt;
        std::vector<BYTE> data(size);
        if (e == ERROR_SUCCESS)
            e = RegQueryValueExW(k, name.c_str(), nullptr, type, data.data(), &size);
        if (e == ERROR_MORE_DATA)
            continue; // it grew between the two calls
        if (e == ERROR_FILE_NOT_FOUND)
            return std::nullopt;
        if (e != ERROR_SUCCESS)
            throw Error(to_utf8(name), win32_reason(e));
        // The value may also have shrunk between the calls: size now holds the bytes really read.
        data.resize(size);
        return data;
    }
}

// A value of another type or length counts as missing, so callers that fill in missing values will
// overwrite it.
std::optional<DWORD> read_dword(HKEY k, const WText& name) {
    DWORD type = 0;
    auto v = read_value(k, name, &type);
    if (!v || type != REG_DWORD || v->size() != 4)
        return std::nullopt;
    DWORD d = 0;
    std::memcpy(&d, v->data(), 4);
    return d;
}

// The text in shown is the key's path and serves the error message only; the write goes to k.
void set_value(HKEY k, const WText& name, DWORD type, const void* data, DWORD size,
               const std::string& shown) {
    LSTATUS e = RegSetValueExW(k, name.c_str(), 0, type, static_cast<const BYTE*>(data), size);
    if (e != ERROR_SUCCESS)
        throw Error(shown + "\\" + to_utf8(name), win32_reason(e));
}

// The id is written in decimal after the prefix, without padding: block 7 ends in 7, block 12 in
// 12. Its switch has the same name plus a suffix.
WText block_name(int id) {
    return qxapo::com::kBlockValuePrefix + from_utf8(std::to_string(id));
}
WText switch_name(int id) {
    return block_name(id) + qxapo::com::kSwitchValueSuffix;
}

// For writers, which may be the first to touch a device. The key is created only when it is
// missing; it then has full access, whatever access was asked for.
void open_device(std::int32_t n, REGSAM access, Key* k) {
    WText path = from_utf8(device_key_path(n));
    LSTATUS e = open(path, access, k);
    if (e == ERROR_FILE_NOT_FOUND) {
        create(path, k);
        return;
    }
    if (e != ERROR_SUCCESS)
        throw Error("HKLM\\" + device_key_path(n), win32_reason(e));
}

} // namespace

// A thread has one slot for its transaction, so a second Transaction on it is refused. Calls made
// from other threads don't take part in this one.
Transaction::Transaction() {
    if (current_transaction)
        throw std::logic_error("a parameter store transaction is already open on this thread");
    if (!registry_transactions()) {
        handle_ = nullptr; // each call on its own: see registry_transactions
        return;
    }
    handle_ = CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE)
        throw Error(root_text(), "can't start a transaction: " +
                                     win32_reason(static_cast<long>(GetLastError())));
    // Set only once the handle is good. The destructor doesn't run when a constructor throws, so a
    // slot filled earlier would keep a bad handle.
    current_transaction = handle_;
}

// Undoes the changes unless commit was called, so leaving a scope by an exception drops them. With
// a null handle there is nothing to undo: each write took effect when it was made.
Transaction::~Transaction() {
    current_transaction = nullptr;
    if (!handle_)
        return;
    if (!done_)
        RollbackTransaction(handle_);
    CloseHandle(handle_);
}

void Transaction::commit() {
    // Marked done before the attempt, so the destructor won't roll back after a commit that
    // failed. The slot is emptied too: later calls on this thread work outside the transaction
    // even while this object lives.
    done_ = true;
    current_transaction = nullptr;
    if (handle_ && !CommitTransaction(handle_))
        throw Error(root_text(), "the changes were not made: " +
                                     win32_reason(static_cast<long>(GetLastError())));
}

std::string device_key_path(std::int32_t n) {
    return to_utf8(kParamStoreRoot) + "\\" + std::to_string(n);
}

std::optional<std::int32_t> device_number(const std::string& endpoint_id) {
    Key k;
    if (!open_existing(kParamStoreRoot, KEY_READ, &k))
        return std::nullopt;
    auto d = read_dword(k.get(), from_utf8(endpoint_id));
    if (!d)
        return std::nullopt;
    // The stored DWORD keeps the bits of a signed number: 0xFFFFFFFF reads as -1. map_device casts
    // the other way.
    return static_cast<std::int32_t>(*d);
}

std::vector<std::pair<std::string, std::int32_t>> device_map() {
    std::vector<std::pair<std::string, std::int32_t>> all;
    Key k;
    LSTATUS e = open(kParamStoreRoot, KEY_READ, &k);
    if (e == ERROR_FILE_NOT_FOUND)
        return all;
    if (e != ERROR_SUCCESS)
        throw Error(root_text(), win32_reason(e));
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        // The call overwrites both lengths, so they are set afresh for each index.
        DWORD cch = 256, type = 0, data = 0, size = sizeof data;
        e = RegEnumValueW(k.get(), i, name, &cch, nullptr, &type, reinterpret_cast<BYTE*>(&data),
                          &size);
        if (e == ERROR_NO_MORE_ITEMS)
            break;
        if (e == ERROR_MORE_DATA) // a long name or more than a number: no mapping
            continue;
        // Any other failure ends the walk: the next index would fail the same way, forever.
        if (e != ERROR_SUCCESS)
            throw Error(root_text(), win32_reason(e));
        // Shorter values and other types fit the buffer without an error, so type and size are
        // checked as well.
        if (type == REG_DWORD && size == 4)
            all.emplace_back(to_utf8(WText(name, cch)), static_cast<std::int32_t>(data));
    }
    return all;
}

// Stores the mapping, then makes the device key and its switches. Under a Transaction these steps
// take effect together; without one each stands as soon as it is made. An endpoint that is already
// mapped gets the new number.
void map_device(const std::string& endpoint_id, std::int32_t n) {
    Key root;
    create(kParamStoreRoot, &root);
    DWORD d = static_cast<DWORD>(n);
    set_value(root.get(), from_utf8(endpoint_id), REG_DWORD, &d, 4, root_text());
    Key dev;
    create(from_utf8(device_key_path(n)), &dev);
    ensure_switches(n);
}

// The lowest number from 0 up that no endpoint uses: with 0, 1 and 3 taken it gives 2. Nothing is
// reserved until map_device stores the number.
std::int32_t free_device_number() {
    std::set<std::int32_t> used;
    for (const auto& [id, n] : device_map())
        used.insert(n);
    std::int32_t n = 0;
    while (used.count(n))
        ++n;
    return n;
}

std::int32_t require_device(const std::string& endpoint_id) {
    auto n = device_number(endpoint_id);
    if (!n)
        throw Error("endpoint " + endpoint_id,
                    "has no device number (map one with: qxapo-ctl device map ENDPOINT N)");
    return *n;
}

// A missing device key gives a block with only its id set, the same as a device that has neither
// value. Data that isn't REG_BINARY is left out.
Block read_block(std::int32_t n, int id) {
    Block b;
    b.id = id;
    Key k;
    if (!open_existing(from_utf8(device_key_path(n)), KEY_READ, &k))
        return b;
    b.switch_value = read_dword(k.get(), switch_name(id));
    DWORD type = 0;
    auto data = read_value(k.get(), block_name(id), &type);
    if (data && type == REG_BINARY)
        b.data = std::move(data);
    return b;
}

// Both checks come before the key is opened, so a refused block doesn't create a device key. A
// member that is empty leaves the stored value as it was; removing data is up to put_block.
void write_block(std::int32_t n, const Block& block) {
    if (block.id < 0 || block.id >= kBlockCount)
        throw Error("block " + std::to_string(block.id), "out of range (0 to 40)", kExitUsage);
    if (block.data && block.data->size() > kMaxBlockBytes)
        throw Error("block " + std::to_string(block.id),
                    std::to_string(block.data->size()) + " bytes of data, at most 256 fit",
                    kExitUsage);
    Key k;
    open_device(n, KEY_ALL_ACCESS, &k);
    std::string shown = "HKLM\\" + device_key_path(n);
    if (block.data)
        set_value(k.get(), block_name(block.id), REG_BINARY, block.data->data(),
                  static_cast<DWORD>(block.data->size()), shown);
    if (block.switch_value)
        set_value(k.get(), switch_name(block.id), REG_DWORD, &*block.switch_value, 4, shown);
}

// Bit 0 says on or off and the 31 bits above it count changes, so the value differs even when the
// state stays the same. From 5 (count 2, on), turning off gives count 3 and the value 6; with no
// old value, turning on gives 3. The count wraps at its top: 0xFFFFFFFF turned off gives 0.
DWORD next_switch(std::optional<DWORD> old, bool on) {
    DWORD counter = old ? (*old >> 1) + 1 : 1;
    return (counter << 1) | (on ? 1u : 0u);
}

// Compares state and data but not the switch's count. A missing switch matches nothing, not even
// off, and no data is different from data of zero bytes.
bool block_is(const Block& stored, bool on, const std::optional<std::vector<BYTE>>& data) {
    return stored.switch_value && stored.enabled() == on && stored.data == data;
}

// Reads the stored block first, because the new switch value counts on from the old one.
void put_block(std::int32_t n, int id, bool on, const std::optional<std::vector<BYTE>>& data) {
    Block b = read_block(n, id);
    b.switch_value = next_switch(b.switch_value, on);
    if (data) {
        b.data = data;
        write_block(n, b);
        return;
    }
    // The data goes first: the effects read the switch as the sign of a change.
    b.data.reset();
    Key k;
    open_device(n, KEY_ALL_ACCESS, &k);
    // Data that is already gone is as good as deleted. The block written afterwards has no data,
    // so that write only touches the switch.
    LSTATUS e = RegDeleteValueW(k.get(), block_name(id).c_str());
    if (e != ERROR_SUCCESS && e != ERROR_FILE_NOT_FOUND)
        throw Error("HKLM\\" + device_key_path(n) + "\\" + to_utf8(block_name(id)),
                    win32_reason(e));
    write_block(n, b);
}

void clear_block(std::int32_t n, int id) {
    // The switch stays, off: the effects read every switch of their table in one call and take
    // nothing while one is missing.
    put_block(n, id, false, std::nullopt);
}

// Adds the missing switches as 0, which is off with a count of 0, and leaves the others alone. The
// first change to such a block then gives 2 (off) or 3 (on).
void ensure_switches(std::int32_t n) {
    Key k;
    open_device(n, KEY_ALL_ACCESS, &k);
    for (int id = 0; id < kBlockCount; ++id)
        if (!read_dword(k.get(), switch_name(id))) {
            DWORD off = 0;
            set_value(k.get(), switch_name(id), REG_DWORD, &off, 4, "HKLM\\" + device_key_path(n));
        }
}

std::optional<DWORD> param_time(std::int32_t n) {
    Key k;
    if (!open_existing(from_utf8(device_key_path(n)), KEY_READ, &k))
        return std::nullopt;
    return read_dword(k.get(), qxapo::com::kParamTimeValue);
}

// Called after the blocks are written, since the new time is what tells of them. The switches are
// completed first, because the effects take nothing while one is missing.
DWORD commit(std::int32_t n) {
    ensure_switches(n);
    Key k;
    open_device(n, KEY_ALL_ACCESS, &k);
    // A missing time counts as 0, so the first commit gives 1. 0xFFFFFFFF wraps to 0 and is moved
    // on to 1.
    DWORD t = read_dword(k.get(), qxapo::com::kParamTimeValue).value_or(0) + 1;
    if (t == 0) // 0 is what an effect has seen before any change
        t = 1;
    set_value(k.get(), qxapo::com::kParamTimeValue, REG_DWORD, &t, 4,
              "HKLM\\" + device_key_path(n));
    return t;
}

// Only a value of exactly kMeterBytes is taken, which is what lets the copy fill the whole array.
std::optional<std::array<BYTE, kMeterBytes>> meters(std::int32_t n) {
    Key k;
    if (!open_existing(from_utf8(device_key_path(n)), KEY_READ, &k))
        return std::nullopt;
    DWORD type = 0;
    auto v = read_value(k.get(), qxapo::com::kMeterDataValue, &type);
    if (!v || type != REG_BINARY || v->size() != kMeterBytes)
        return std::nullopt;
    std::array<BYTE, kMeterBytes> r{};
    std::memcpy(r.data(), v->data(), kMeterBytes);
    return r;
}

void request_speaker_config(std::int32_t n, DWORD channel_mask, DWORD physical_mask) {
    Key k;
    open_device(n, KEY_ALL_ACCESS, &k);
    // The channel mask comes first, then the physical mask, 8 bytes in all;
    // pending_speaker_request reads them back in this order.
    DWORD both[2] = {channel_mask, physical_mask};
    set_value(k.get(), qxapo::com::kNewSpeakerConfigValue, REG_BINARY, both, 8,
              "HKLM\\" + device_key_path(n));
}

void request_full_range(std::int32_t n, DWORD full_range_mask) {
    Key k;
    open_device(n, KEY_ALL_ACCESS, &k);
    set_value(k.get(), qxapo::com::kNewBassMgmtModeValue, REG_DWORD, &full_range_mask, 4,
              "HKLM\\" + device_key_path(n));
}

// The two requests are stored apart, so either may be pending without the other. A config that
// isn't 8 bytes of REG_BINARY counts as none.
PendingSpeakerRequest pending_speaker_request(std::int32_t n) {
    PendingSpeakerRequest r;
    Key k;
    if (!open_existing(from_utf8(device_key_path(n)), KEY_READ, &k))
        return r;
    DWORD type = 0;
    auto v = read_value(k.get(), qxapo::com::kNewSpeakerConfigValue, &type);
    if (v && type == REG_BINARY && v->size() == 8) {
        std::array<DWORD, 2> both{};
        std::memcpy(both.data(), v->data(), 8);
        r.config = both;
    }
    r.full_range = read_dword(k.get(), qxapo::com::kNewBassMgmtModeValue);
    return r;
}

// Lowest byte first on any machine: 0x3F800000 becomes 00 00 80 3F.
std::vector<BYTE> words_to_bytes(const std::vector<std::uint32_t>& words) {
    std::vector<BYTE> b(words.size() * 4);
    for (std::size_t i = 0; i < words.size(); ++i)
        for (int j = 0; j < 4; ++j)
            b[i * 4 + j] = static_cast<BYTE>(words[i] >> (8 * j));
    return b;
}

// Copies each float's bit pattern, with no rounding: 1.0f becomes the word 0x3F800000.
std::vector<BYTE> floats_to_bytes(const std::vector<float>& floats) {
    std::vector<std::uint32_t> w(floats.size());
    for (std::size_t i = 0; i < floats.size(); ++i)
        std::memcpy(&w[i], &floats[i], 4);
    return words_to_bytes(w);
}

// The reverse of words_to_bytes. One to three bytes left over at the end are dropped: 10 bytes
// give 2 words. The cast comes before the shift so that a high top byte isn't shifted into the
// sign of an int.
std::vector<std::uint32_t> bytes_to_words(const std::vector<BYTE>& bytes) {
    std::vector<std::uint32_t> w(bytes.size() / 4);
    for (std::size_t i = 0; i < w.size(); ++i)
        for (int j = 0; j < 4; ++j)
            w[i] |= static_cast<std::uint32_t>(bytes[i * 4 + j]) << (8 * j);
    return w;
}

} // namespace qxtool::store
