// The exception boundary of the platform's COM methods and exported functions: their callers
// may be C, or a module built apart from this library, so nothing thrown inside may unwind into
// them. Running out of memory becomes the platform's code for it; anything else is a fault of
// ours and gets the code for an unexpected failure.
#pragma once

#include <new>

#include "qxplat/platform_api.h"

namespace qx::boundary {

struct Codes {
    LONG out_of_memory;
    LONG unexpected;
};
inline constexpr Codes kHresult{E_OUTOFMEMORY, E_UNEXPECTED};
inline constexpr Codes kWin32{ERROR_OUTOFMEMORY, ERROR_INTERNAL_ERROR};

template <class Body> LONG guarded(const Codes& codes, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return codes.out_of_memory;
    } catch (...) {
        return codes.unexpected;
    }
}

// For a COM method: E_OUTOFMEMORY, or E_UNEXPECTED.
template <class Body> HRESULT hresult(Body&& body) noexcept {
    return guarded(kHresult, static_cast<Body&&>(body));
}

// For a function that returns a Win32 error: ERROR_OUTOFMEMORY, or ERROR_INTERNAL_ERROR.
template <class Body> LONG win32(Body&& body) noexcept {
    return guarded(kWin32, static_cast<Body&&>(body));
}

} // namespace qx::boundary
