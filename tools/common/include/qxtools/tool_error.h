// What the tools report when a command cannot be carried out: one line that names the thing and
// the reason, and an exit status scripts can rely on.
#pragma once

#include <stdexcept>
#include <string>

namespace qxtool {

// Exit statuses shared by qxapo-host and qxapo-ctl.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;        // the command could not be carried out
inline constexpr int kExitUsage = 2;         // the command line itself is wrong
inline constexpr int kExitBroken = 3;        // doctor: the installation needs mending
inline constexpr int kExitInterrupted = 130; // stopped by SIGINT or SIGTERM

class Error : public std::runtime_error {
  public:
    Error(const std::string& thing, const std::string& reason, int status = kExitFailed)
        : std::runtime_error(thing.empty() ? reason : thing + ": " + reason), reason_(reason),
          status_(status) {}
    int status() const { return status_; }
    // The reason alone, for a tool that names the thing in its own words.
    const std::string& reason() const { return reason_; }

  private:
    std::string reason_;
    int status_;
};

// A Win32 error code in words, for the errors the registry gives; the registry's own failures
// (corrupt, locked, unwritable) name the registry first and the code after its meaning.
std::string win32_reason(long code);
// An HRESULT in words where we know it, else its hexadecimal form.
std::string hresult_reason(long hr);

} // namespace qxtool
