// The parameter store every engine shares, as a control application writes it: under
// HKLM "Software\Velmora" one REG_DWORD device number per EndpointId, and below it one key per
// device number with "ParamTime", the blocks ("Block%d" data, "Block%dTimeEnabled" switch), the
// meters ("AuthorMeterData") and the one-shot speaker requests.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qxtools/platform_seam.h"

namespace qxtool::store {

inline constexpr int kBlockCount = 41; // block ids 0 to 40
inline constexpr std::size_t kMaxBlockBytes = 256;
inline constexpr std::size_t kMeterBytes = 80;

// A group of changes that other processes see all at once or not at all: while it lives, every
// call of this file on this thread goes through one registry transaction, and commit() makes
// all of it visible; without commit() (an error, the process killed) none of it happens. The
// registry's write lock is taken at its first call and held to its end, so a block read and
// written back in one loses no other tool's change; other writers wait meanwhile, so nothing
// that waits (input, a device) belongs inside one.
class Transaction {
  public:
    Transaction(); // throws Error
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    // Throws Error (nothing of it happened then).
    void commit();

  private:
    HANDLE handle_;
    bool done_ = false;
};

// The device number mapped to an endpoint id; nothing when there is none.
std::optional<std::int32_t> device_number(const std::string& endpoint_id);
// Every mapping under the root: endpoint id and device number.
std::vector<std::pair<std::string, std::int32_t>> device_map();
// Maps the endpoint id to n and creates the device key. Throws Error.
void map_device(const std::string& endpoint_id, std::int32_t n);
// The smallest device number no endpoint uses.
std::int32_t free_device_number();
// The device number of the endpoint id, or an Error that says how to map one.
std::int32_t require_device(const std::string& endpoint_id);

std::string device_key_path(std::int32_t n); // "Software\Velmora\<n>"

struct Block {
    int id = 0;
    std::optional<DWORD> switch_value;     // "Block<k>TimeEnabled"
    std::optional<std::vector<BYTE>> data; // "Block<k>"
    bool enabled() const { return switch_value && (*switch_value & 1u); }
};
Block read_block(std::int32_t n, int id);
// Writes the switch value and/or the data that are given, as they are; Error for data over 256
// bytes. The effects send a block again only when its switch value changes: a change of the
// tools goes through put_block.
void write_block(std::int32_t n, const Block& block);
// The switch value to write for a change: bit 0 on or off, and bits 1 to 31 a change counter one
// past the stored value's, so the value differs from the stored one and the block is sent again.
DWORD next_switch(std::optional<DWORD> old, bool on);
// Writes block `id` as the effects are to see it: bit 0 of its switch `on`, and `data` (none: the
// data is deleted), with the change counter advanced (next_switch). Error for data over 256 bytes.
void put_block(std::int32_t n, int id, bool on, const std::optional<std::vector<BYTE>>& data);
// Whether the stored block already is `on` with `data`: writing it again changes nothing.
bool block_is(const Block& stored, bool on, const std::optional<std::vector<BYTE>>& data);
// Deletes a block's data and turns its switch off, counting the change (put_block).
void clear_block(std::int32_t n, int id);
// Writes switch value 0 for every block that has none: the effects read all switches of their
// block table at once and take no change while one is missing. Mapping and committing do it.
void ensure_switches(std::int32_t n);

std::optional<DWORD> param_time(std::int32_t n);
// Writes a ParamTime the effects have not seen (the last one plus 1, never 0) and returns it.
DWORD commit(std::int32_t n);

std::optional<std::array<BYTE, kMeterBytes>> meters(std::int32_t n);

// The two one-shot requests a GFX applies at its next initialization.
void request_speaker_config(std::int32_t n, DWORD channel_mask, DWORD physical_mask);
void request_full_range(std::int32_t n, DWORD full_range_mask);
struct PendingSpeakerRequest {
    std::optional<std::array<DWORD, 2>> config;
    std::optional<DWORD> full_range;
};
PendingSpeakerRequest pending_speaker_request(std::int32_t n);

// Block data as 32-bit little-endian words and floats.
std::vector<BYTE> words_to_bytes(const std::vector<std::uint32_t>& words);
std::vector<BYTE> floats_to_bytes(const std::vector<float>& floats);
std::vector<std::uint32_t> bytes_to_words(const std::vector<BYTE>& bytes);

} // namespace qxtool::store
