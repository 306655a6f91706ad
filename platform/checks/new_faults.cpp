// Replaces operator new and delete in a test executable: an allocation the calling thread's
// allocation fault picks throws std::bad_alloc (null from the nothrow forms); every other call
// goes on to the next definition after the executable's: the C++ library's, or the sanitizer's
// where its runtime is a shared library, so that its new/delete checks still hold. Each
// operator new counts once: the malloc beneath it, and the throw's own, are not counted again.
#include <dlfcn.h>

#include <cstddef>
#include <cstdlib>
#include <new>

#include "qxplat/checks.h"

namespace {

// Resolved on first use. Not finding one is a broken runtime, nothing a test can go on from.
template <typename Fn> Fn next(const char* symbol) {
    void* found = dlsym(RTLD_NEXT, symbol);
    if (!found)
        std::abort();
    return reinterpret_cast<Fn>(found);
}

template <typename Fn, typename... Args> void* allocate(Fn fn, Args... args) {
    if (qx::faults::allocation_must_fail()) {
        qx::faults::AllowAllocations allow; // the exception object is allocated before unwinding
        throw std::bad_alloc();
    }
    qx::faults::AllowAllocations allow;
    return fn(args...);
}

using New = void* (*)(std::size_t);
using NewAligned = void* (*)(std::size_t, std::align_val_t);
using Delete = void (*)(void*);
using DeleteSized = void (*)(void*, std::size_t);
using DeleteAligned = void (*)(void*, std::align_val_t);
using DeleteSizedAligned = void (*)(void*, std::size_t, std::align_val_t);

} // namespace

void* operator new(std::size_t n) {
    static const New fn = next<New>("_Znwm");
    return allocate(fn, n);
}
void* operator new[](std::size_t n) {
    static const New fn = next<New>("_Znam");
    return allocate(fn, n);
}
void* operator new(std::size_t n, std::align_val_t a) {
    static const NewAligned fn = next<NewAligned>("_ZnwmSt11align_val_t");
    return allocate(fn, n, a);
}
void* operator new[](std::size_t n, std::align_val_t a) {
    static const NewAligned fn = next<NewAligned>("_ZnamSt11align_val_t");
    return allocate(fn, n, a);
}

// The nothrow forms are the throwing ones with the exception caught, as the library defines them.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return ::operator new(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return ::operator new[](n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    try {
        return ::operator new(n, a);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    try {
        return ::operator new[](n, a);
    } catch (...) {
        return nullptr;
    }
}

// Every delete goes to the next definition too: memory from the next operator new goes back to
// the matching operator delete.
void operator delete(void* p) noexcept {
    static const Delete fn = next<Delete>("_ZdlPv");
    fn(p);
}
void operator delete[](void* p) noexcept {
    static const Delete fn = next<Delete>("_ZdaPv");
    fn(p);
}
void operator delete(void* p, std::size_t n) noexcept {
    static const DeleteSized fn = next<DeleteSized>("_ZdlPvm");
    fn(p, n);
}
void operator delete[](void* p, std::size_t n) noexcept {
    static const DeleteSized fn = next<DeleteSized>("_ZdaPvm");
    fn(p, n);
}
void operator delete(void* p, std::align_val_t a) noexcept {
    static const DeleteAligned fn = next<DeleteAligned>("_ZdlPvSt11align_val_t");
    fn(p, a);
}
void operator delete[](void* p, std::align_val_t a) noexcept {
    static const DeleteAligned fn = next<DeleteAligned>("_ZdaPvSt11align_val_t");
    fn(p, a);
}
void operator delete(void* p, std::size_t n, std::align_val_t a) noexcept {
    static const DeleteSizedAligned fn = next<DeleteSizedAligned>("_ZdlPvmSt11align_val_t");
    fn(p, n, a);
}
void operator delete[](void* p, std::size_t n, std::align_val_t a) noexcept {
    static const DeleteSizedAligned fn = next<DeleteSizedAligned>("_ZdaPvmSt11align_val_t");
    fn(p, n, a);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    ::operator delete(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    ::operator delete[](p);
}
void operator delete(void* p, std::align_val_t a, const std::nothrow_t&) noexcept {
    ::operator delete(p, a);
}
void operator delete[](void* p, std::align_val_t a, const std::nothrow_t&) noexcept {
    ::operator delete[](p, a);
}
