// What the audio service does differently on its two targets, in one place: UTF-16 text as the
// platform's wide functions take it, what an endpoint is made of (the platform's device model on
// Linux, the MMDevice API and the endpoint's registry key on Windows), how real-time pacing
// sleeps, and the test facilities (the real-time checker and fault injection), which exist only
// on Linux and compile to nothing on Windows.
#pragma once

#include <time.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "qxplat/platform_api.h"

#ifdef _WIN32
#include <mmsystem.h>
#else
#include "qxplat/checks.h"
#endif

namespace qx::audio {

// The service names endpoints in UTF-16 on both targets; WCHAR is char16_t on Linux and a
// 16-bit wchar_t on Windows.
using WideText = std::basic_string<WCHAR>;
static_assert(sizeof(WCHAR) == sizeof(char16_t));

inline WideText wide(std::u16string_view s) {
    return WideText(s.begin(), s.end());
}
inline std::u16string utf16(const WCHAR* s) {
    std::u16string r;
    for (; s && *s; ++s)
        r.push_back(static_cast<char16_t>(*s));
    return r;
}

// Sleeps until `t` on CLOCK_MONOTONIC. The Windows C runtime's threads library takes no absolute
// monotonic sleep (clock_nanosleep fails there, which would spin the real-time thread), so on
// Windows the time left is slept.
inline void sleep_until_monotonic(const timespec& t) {
#ifdef _WIN32
    for (;;) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long long left = (static_cast<long long>(t.tv_sec) - now.tv_sec) * 1000000000LL +
                               (t.tv_nsec - now.tv_nsec);
        if (left <= 0)
            return;
        std::this_thread::sleep_for(std::chrono::nanoseconds(left));
    }
#else
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) != 0) {
    }
#endif
}

// While it lives, and `on`, the system's timer ticks every millisecond (Windows' default, 15.6 ms,
// is longer than a 10 ms period); Linux's sleeps are precise already.
class PacingResolution {
  public:
    explicit PacingResolution(bool on) : on_(on) {
#ifdef _WIN32
        if (on_)
            timeBeginPeriod(1);
#endif
    }
    ~PacingResolution() {
#ifdef _WIN32
        if (on_)
            timeEndPeriod(1);
#endif
    }
    PacingResolution(const PacingResolution&) = delete;
    PacingResolution& operator=(const PacingResolution&) = delete;

  private:
    [[maybe_unused]] bool on_; // read only on Windows
};

// What the service needs to know of an endpoint before it opens it.
struct EndpointModel {
    DWORD state = 0;       // one DEVICE_STATE_* value
    CLSID gfx = GUID_NULL; // post-mix effect; GUID_NULL: none
    CLSID lfx = GUID_NULL; // pre-mix effect; GUID_NULL: none
};
// E_NOTFOUND (or the platform's own code) when no render endpoint has this GUID.
HRESULT read_endpoint_model(REFGUID guid, EndpointModel* model);

} // namespace qx::audio

#ifdef _WIN32
// The checker and fault injection are Linux test facilities; on Windows their calls vanish.
namespace qx::rt {
inline void set_current_thread_realtime(bool) {}
inline void note(const char*) {}
} // namespace qx::rt
namespace qx::faults {
struct Outcome {
    bool fail = false;
    DWORD code = 0;
    explicit operator bool() const { return false; }
};
inline Outcome check(const char*) {
    return {};
}
} // namespace qx::faults
#endif
