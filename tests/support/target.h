// What tells the two builds of the module tests apart: the same sources run on Linux against
// the platform layer and, built as Windows programs, under Wine. This is the only place tests
// look at _WIN32; a test that needs what only one target has says so in place with the
// QXTEST_* switches below.
#pragma once

#include <string>

#include "qxapo/platform.h"

#ifdef _WIN32
// The system's own functions: nothing can be made to fail on request, and no checker watches
// the real-time thread.
#define QXTEST_FAULTS 0
#define QXTEST_REALTIME_CHECKER 0
// The task allocator answers IMalloc::GetSize for the blocks it handed out.
#define QXTEST_TASK_BLOCK_SIZE 1
#else
#include "qxplat/checks.h"
// The platform's fault injection (qx::faults) and real-time checker (qx::rt).
#define QXTEST_FAULTS 1
#define QXTEST_REALTIME_CHECKER 1
#define QXTEST_TASK_BLOCK_SIZE 0
#endif

namespace qxtest {

// Text in the platform's wide characters (wchar_t on Windows, char16_t in the platform layer).
using WString = std::basic_string<WCHAR>;

} // namespace qxtest
