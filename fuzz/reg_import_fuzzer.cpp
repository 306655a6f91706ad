// Arbitrary bytes as a .reg file, applied to a registry of the fuzzer's own (QX_REGISTRY, set by
// scripts/ci-fuzz.sh). An import is all or nothing: a refused file must leave the registry as it
// was, which is checked on the key every seed file writes to.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "qxplat/regfile.h"
#include "qxplat/registry.h"

namespace {

// The key the seeds write under; its export before and after a refused import must agree.
constexpr char16_t kWatched[] = u"HKEY_LOCAL_MACHINE\\Software\\Fuzz";

std::string Snapshot() {
    std::string bytes;
    if (qx::registry::export_reg(kWatched, &bytes) != ERROR_SUCCESS)
        return "<none>";
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string before = Snapshot();
    qx::registry::ImportError error;
    const LSTATUS rc = qx::registry::import_reg(
        std::string_view(reinterpret_cast<const char*>(data), size), &error);
    if (rc != ERROR_SUCCESS && Snapshot() != before) {
        std::fprintf(stderr, "a refused import (line %u: %s) changed the registry\n", error.line,
                     error.message.c_str());
        std::abort();
    }
    // Start every input from the same state, so that findings replay alone.
    HKEY root = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_ALL_ACCESS, &root) == ERROR_SUCCESS) {
        RegDeleteTreeW(root, u"Fuzz");
        RegCloseKey(root);
    }
    return 0;
}
