// Memory for thrown exceptions in the Windows DLLs, in place of the C++ runtime's own. The
// runtime's allocator keeps an emergency pool guarded by a lock whose semaphore is created when
// the DLL is loaded and never closed, so every load and unload of a DLL left a handle (and the
// pool) behind. These are the C++ ABI's allocation entry points; throw, catch and rethrow in the
// runtime use them as they used its own. Without the pool, an exception that cannot be given
// memory ends the process, as the ABI prescribes once the pool is used up.
#include <cstddef>
#include <cstring>
#include <exception>

#include <malloc.h>

namespace {

// Room for the runtime's header in front of each exception object: more than it uses, and a
// multiple of the largest alignment, so that the object behind it is aligned for any type.
constexpr std::size_t kHeaderRoom = 256;
constexpr std::size_t kAlignment = 16;
// A dependent exception (for std::rethrow_exception) is a header alone.
constexpr std::size_t kDependentRoom = 256;

void* Zeroed(std::size_t bytes, std::size_t zeroed) {
    void* block = _aligned_malloc(bytes, kAlignment);
    if (!block)
        std::terminate();
    std::memset(block, 0, zeroed);
    return block;
}

} // namespace

extern "C" {

void* __cxa_allocate_exception(std::size_t thrownSize) noexcept {
    return static_cast<char*>(Zeroed(kHeaderRoom + thrownSize, kHeaderRoom)) + kHeaderRoom;
}

void __cxa_free_exception(void* object) noexcept {
    _aligned_free(static_cast<char*>(object) - kHeaderRoom);
}

void* __cxa_allocate_dependent_exception() noexcept {
    return Zeroed(kDependentRoom, kDependentRoom);
}

void __cxa_free_dependent_exception(void* exception) noexcept {
    _aligned_free(exception);
}

} // extern "C"
