// What a process holds, counted the ways Wine keeps track of it: its entries in the system
// handle table, its threads, the first TLS index still free, and its pagefile usage. Wine
// answers 0 for GetProcessHandleCount and for PrivateUsage, so a check built on those could
// never fail there.
#pragma once

#include <cstddef>
#include <string>

#include "qxapo/platform.h"

namespace qxtest {

struct Holdings {
    std::size_t handles = 0;  // entries of this process in the system handle table
    std::size_t threads = 0;  // threads of this process in a Toolhelp snapshot
    DWORD firstFreeTls = 0;   // what TlsAlloc hands out next
    std::size_t pagefile = 0; // PagefileUsage, bytes
    bool complete = false;    // every counter could be read
};

Holdings MeasureHoldings();

// What a check lets grow: pagefile bytes, and handles and TLS indices that a known cause keeps.
struct Allowance {
    std::size_t pagefileBytes = 0;
    std::size_t handles = 0;
    std::size_t tlsIndices = 0;
};

// Empty when later holds no more than earlier plus the allowance; otherwise one line naming each
// counter that grew beyond it, with both figures.
std::string GrowthBetween(const Holdings& earlier, const Holdings& later, Allowance allowed);

} // namespace qxtest
