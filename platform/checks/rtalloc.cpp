// Interposes the allocator of a test executable: an allocation or release on a thread marked
// real-time is recorded, and an allocation the calling thread's allocation fault picks fails
// (C code sees null). operator new and delete reach these through malloc and free; their own
// allocation faults are decided in new_faults.cpp.
#include <cerrno>
#include <cstddef>

#include "qxplat/checks.h"

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {

bool must_fail() {
    if (!qx::faults::allocation_must_fail())
        return false;
    errno = ENOMEM;
    return true;
}

} // namespace

extern "C" {

void* malloc(std::size_t n) {
    qx::rt::note("malloc");
    return must_fail() ? nullptr : __libc_malloc(n);
}
void* calloc(std::size_t n, std::size_t size) {
    qx::rt::note("calloc");
    return must_fail() ? nullptr : __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t n) {
    qx::rt::note("realloc");
    // A failed realloc leaves the block as it was.
    return must_fail() ? nullptr : __libc_realloc(p, n);
}
void free(void* p) {
    if (p)
        qx::rt::note("free");
    __libc_free(p);
}
void* memalign(std::size_t align, std::size_t n) {
    qx::rt::note("memalign");
    return must_fail() ? nullptr : __libc_memalign(align, n);
}
void* aligned_alloc(std::size_t align, std::size_t n) {
    qx::rt::note("aligned_alloc");
    return must_fail() ? nullptr : __libc_memalign(align, n);
}
int posix_memalign(void** out, std::size_t align, std::size_t n) {
    qx::rt::note("posix_memalign");
    void* p = must_fail() ? nullptr : __libc_memalign(align, n);
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}
}
