// The exception boundary of every export and every COM method off the real-time path: nothing
// the C++ library throws (an allocation that failed, above all) may unwind into a caller that
// only knows HRESULTs.
#pragma once

#include <new>

#include "qxapo/platform.h"

namespace qxapo::com {

// fn's result; E_OUTOFMEMORY when it threw std::bad_alloc, E_UNEXPECTED for anything else.
template <class Fn> HRESULT Guarded(Fn&& fn) noexcept {
    try {
        return fn();
    } catch (const std::bad_alloc&) {
        QX_TRACE(com, "out of memory; E_OUTOFMEMORY returned");
        return E_OUTOFMEMORY;
    } catch (...) {
        QX_TRACE(com, "unexpected exception; E_UNEXPECTED returned");
        return E_UNEXPECTED;
    }
}

} // namespace qxapo::com
