/*
 * Takes four readings of the current process and compares two sets of them. Each counter returns
 * whether it succeeded and passes its figure out by reference; MeasureHoldings gathers them and
 * sets complete only if all four did. GrowthBetween does not look at complete, so callers check it
 * themselves before trusting a comparison.
 */
#include "process_holdings.h"

#include <cstdint>
#include <vector>

// After the platform's headers, which they need.
#include <psapi.h>
#include <tlhelp32.h>

namespace qxtest {
namespace {

// SystemHandleInformation: one entry per open handle of every process, as documented for
// NtQuerySystemInformation. The process id is kept in 16 bits.
constexpr ULONG kSystemHandleInformation = 16;
constexpr LONG kStatusInfoLengthMismatch = static_cast<LONG>(0xC0000004);
// Field order and widths have to match what the system call writes, as the buffer is read through
// this type.
struct HandleEntry {
    USHORT processId;
    USHORT creatorBackTraceIndex;
    UCHAR objectType;
    UCHAR attributes;
    USHORT handle;
    PVOID object;
    ULONG grantedAccess;
};
// The one-element array stands for count entries that run on through the buffer.
struct HandleTable {
    ULONG count;
    HandleEntry entries[1];
};
using NtQuerySystemInformationFn = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);

bool CountHandles(std::size_t& count) {
    static const auto query = reinterpret_cast<NtQuerySystemInformationFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    if (!query)
        return false;
    std::vector<std::uint8_t> buffer(64 * 1024);
    for (;;) {
        ULONG needed = 0;
        const LONG status = query(kSystemHandleInformation, buffer.data(),
                                  static_cast<ULONG>(buffer.size()), &needed);
        // Tested before the general failure check, because this status is negative too. From 64
        // KiB, a needed of 200000 gives 204096 bytes; doubling still makes progress if needed
        // stays 0.
        if (status == kStatusInfoLengthMismatch) {
            // The table may grow between two calls: ask for more than it said.
            buffer.resize(std::max<std::size_t>(buffer.size() * 2, needed + 4096));
            continue;
        }
        if (status < 0)
            return false;
        break;
    }
    const auto* table = reinterpret_cast<const HandleTable*>(buffer.data());
    // Narrowed to the width of the entry's field, so both sides of the comparison are cut alike.
    const auto self = static_cast<USHORT>(GetCurrentProcessId());
    count = 0;
    for (ULONG i = 0; i < table->count; ++i)
        count += table->entries[i].processId == self;
    return true;
}

bool CountThreads(std::size_t& count) {
    // A thread snapshot covers the whole system whatever process id is passed, hence the owner
    // test below.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return false;
    THREADENTRY32 entry{};
    // Thread32First fails unless dwSize is set.
    entry.dwSize = sizeof(entry);
    count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        count += entry.th32OwnerProcessID == GetCurrentProcessId();
    CloseHandle(snapshot);
    // The calling thread is itself in the list, so zero means the walk failed.
    return count > 0;
}

// Allocates an index only to see its number and frees it at once, so measuring keeps none.
bool FirstFreeTls(DWORD& index) {
    index = TlsAlloc();
    if (index == TLS_OUT_OF_INDEXES)
        return false;
    TlsFree(index);
    return true;
}

bool PagefileUsage(std::size_t& bytes) {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters)))
        return false;
    bytes = counters.PagefileUsage;
    // Zero is treated as a counter that gave no answer.
    return bytes > 0;
}

} // namespace

Holdings MeasureHoldings() {
    Holdings h;
    // The snapshot is counted before the handle table is read, so its own handle is closed.
    const bool threads = CountThreads(h.threads);
    const bool handles = CountHandles(h.handles);
    const bool tls = FirstFreeTls(h.firstFreeTls);
    const bool pagefile = PagefileUsage(h.pagefile);
    // The results are combined only here, so one failing counter does not stop the others from
    // running.
    h.complete = threads && handles && tls && pagefile;
    return h;
}

// Allowances are added to the earlier figure rather than subtracted from the later one, which
// would wrap when a counter shrank. Growth equal to the allowance passes: from 1000000 pagefile
// bytes with 262144 allowed, 1262144 is accepted and 1262145 is noted.
std::string GrowthBetween(const Holdings& earlier, const Holdings& later, Allowance allowed) {
    std::string grew;
    auto note = [&grew](const char* what, std::size_t from, std::size_t to) {
        grew += std::string(grew.empty() ? "" : "; ") + what + " " + std::to_string(from) + " -> " +
                std::to_string(to);
    };
    if (later.handles > earlier.handles + allowed.handles)
        note("handles", earlier.handles, later.handles);
    // Threads have no allowance, so a single extra one is reported.
    if (later.threads > earlier.threads)
        note("threads", earlier.threads, later.threads);
    if (later.firstFreeTls > earlier.firstFreeTls + allowed.tlsIndices)
        note("first free TLS index", earlier.firstFreeTls, later.firstFreeTls);
    if (later.pagefile > earlier.pagefile + allowed.pagefileBytes)
        note("pagefile bytes", earlier.pagefile, later.pagefile);
    return grew;
}

} // namespace qxtest
