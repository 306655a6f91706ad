// The boundary of the engine's entry points. The module calls them across a binary interface
// that carries no exceptions, so nothing thrown inside one may leave it: an operation that cannot
// complete reports the interface's only failures instead, null for an engine or a stream and
// "nothing changed" for the others. An allocation failure (std::bad_alloc) and any other
// exception end the same way, since the interface has no error codes to tell them apart.
#pragma once

#include <utility>

namespace riruv {

// Runs body(); when it throws, runs failed() and returns what that returns.
template <class Body, class Failed> auto Guarded(Body&& body, Failed&& failed) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        return std::forward<Failed>(failed)();
    }
}

// For an operation without a result: when it throws, it changed nothing.
template <class Body> void Guarded(Body&& body) noexcept {
    Guarded(std::forward<Body>(body), [] {});
}

} // namespace riruv
