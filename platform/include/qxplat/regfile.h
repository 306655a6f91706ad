// The registry's text form (.reg files), the choice of database file, and what tools need beyond
// the Reg* functions.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "qxplat/registry.h"

namespace qx::registry {

// Points this process at another database file from the next registry call on (an empty path:
// back to QX_REGISTRY or the default). Every open handle becomes invalid. For tools and tests.
void use_file(const std::string& path);
// The file this process uses (or will use on its next call).
std::string current_file();
// Why the registry file could not be opened on the last try, or that it is read-only; one line
// naming the file and the reason, empty when there is nothing to say.
std::string file_problem();
// How long a call waits for another process's write lock before it fails with ERROR_TIMEOUT
// (a minute unless changed). For tests.
void set_timeout(std::chrono::milliseconds t);
std::chrono::milliseconds timeout();
// The timeout as people read it: "60 s", "1.5 s".
std::string timeout_text();

// What a tool needs of the registry file: reading it, or changing it too.
enum class Use { Read, Write };
// Whether this process can use its registry file, for a tool to ask before anything else: the
// file is opened and read through (a quick integrity check), and for Write its write lock is
// taken and let go (waiting as long as a write would). ERROR_SUCCESS, or the code with `why`
// set to one line naming the file and the reason: not a registry file, of a newer layout,
// corrupt, read-only, locked by another process, a folder that can't be made.
LSTATUS check_file(Use use, std::string* why);
// One line naming the file and the reason for a code that is about the registry file itself
// (ERROR_CANTOPEN, ERROR_CANTREAD, ERROR_CANTWRITE, ERROR_REGISTRY_CORRUPT,
// ERROR_REGISTRY_IO_FAILED, ERROR_TIMEOUT); empty for any other code.
std::string file_error(LSTATUS code);

// Deletes every value of the key (KEY_SET_VALUE) in one transaction, subkeys untouched.
LSTATUS delete_all_values(HKEY key);

struct ImportError {
    unsigned line = 0;   // 1-based line of the file where the problem is (0: not tied to one)
    std::string message; // what is wrong, in UTF-8
    LSTATUS code = ERROR_SUCCESS;
};

// Applies a .reg file ("Windows Registry Editor Version 5.00" in UTF-16LE with a byte-order
// mark or UTF-8, or "REGEDIT4") in one transaction: all of it or, on any error, nothing.
LSTATUS import_reg(std::string_view file_bytes, ImportError* error);

// Writes the key `path` (a full path such as "HKEY_LOCAL_MACHINE\\Software\\Velmora"; short
// roots HKLM, HKCU, HKCR are accepted) with everything below it, as UTF-16LE with a byte-order
// mark, from one consistent snapshot.
LSTATUS export_reg(std::u16string_view path, std::string* file_bytes);

// Splits a full key path into its predefined root and the rest. False for an unknown root.
bool split_root(std::u16string_view path, HKEY* root, std::u16string_view* rest);

} // namespace qx::registry
