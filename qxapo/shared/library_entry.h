// An entry point of a library loaded at run time, as the function type the caller expects.
#pragma once

#include "qxapo/platform.h"

namespace qxapo::shared {

// Null when the library has no entry of that name. The cast goes through a plain function
// pointer type so that no compiler warns about the change of signature.
template <class F> F LibraryEntry(HMODULE library, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
}

} // namespace qxapo::shared
