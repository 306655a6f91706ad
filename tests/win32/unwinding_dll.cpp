// A DLL built with the runtime of the Windows DLLs (qx_win32_dll_runtime), whose one export throws
// and catches inside itself. The module and its engine let nothing thrown reach their callers and
// throw only when an allocation fails, which no check can bring about under Wine; this DLL throws
// on request, so that the checks can load it thousands of times and see exceptions still unwind
// in it, from several threads at once.
#include <exception>
#include <stdexcept>
#include <string_view>

namespace {

// Counts the frames an exception unwound, one per destroyed guard.
struct Unwound {
    int* count;
    ~Unwound() { ++*count; }
};

[[gnu::noinline]] void Descend(int depth, int* unwound) {
    Unwound guard{unwound};
    if (depth == 0)
        throw std::runtime_error("bottom");
    Descend(depth - 1, unwound);
    // Not a tail call: the guard lives across the call.
    asm volatile("");
}

} // namespace

// Throws from depth frames down, catches, rethrows through std::exception_ptr and catches again.
// Returns the frames unwound the first time (depth + 1), or -1 when a catch did not see the
// exception thrown.
extern "C" __declspec(dllexport) int ThrowAndCatch(int depth) {
    int unwound = 0;
    std::exception_ptr caught;
    try {
        Descend(depth, &unwound);
    } catch (const std::runtime_error&) {
        caught = std::current_exception();
    }
    if (!caught)
        return -1;
    try {
        std::rethrow_exception(caught);
    } catch (const std::runtime_error& e) {
        if (e.what() != std::string_view("bottom"))
            return -1;
    }
    return unwound;
}
