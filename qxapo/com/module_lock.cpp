#include "qxapo/com/module_lock.h"

namespace qxapo::com {
namespace {

// Zero-initialized before any constructor of the module runs.
LONG lockCount = 0;

} // namespace

void LockModule() {
    InterlockedIncrement(&lockCount);
}
void UnlockModule() {
    InterlockedDecrement(&lockCount);
}
LONG ModuleLockCount() {
    return InterlockedCompareExchange(&lockCount, 0, 0);
}

} // namespace qxapo::com
