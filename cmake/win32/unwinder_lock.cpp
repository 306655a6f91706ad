// The unwinder's lock, given back when the DLL unloads. Each Windows DLL carries its own copy of
// the C++ runtime's unwinder. That copy guards its list of registered frame tables with a lock
// whose semaphore it creates the first time the lock is taken, which is when the DLL's startup
// registers the DLL's frame tables, and which nothing closes: one handle was left behind per load.
//
// The link (--wrap, cmake/Win32.cmake) routes the startup's registration and the unload's
// deregistration of those tables, and the unwinder's calls of CreateSemaphoreW, through here. The
// semaphore created while the DLL's own tables are being registered is the lock's; it is closed
// once those tables are deregistered. The deregistration is the last thing the DLL's runtime does
// at unload (its exit handler is the first one registered, by the first constructor), and with no
// frame table left registered, nothing in the DLL can be unwound any more. Should the lock still
// be taken afterwards, taking it without a rival never touches the semaphore.
//
// Registration and deregistration run on the loader's thread while the DLL is attached or
// detached, when no other thread runs the DLL's code: the two values below need no lock.
#include <windows.h>

namespace {

using CreateSemaphoreFn = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, LONG, LONG, LPCWSTR);

// The frame tables being registered, and afterwards those whose registration made the lock.
const void* registering = nullptr;
const void* lockOwner = nullptr;
HANDLE lockSemaphore = nullptr;

} // namespace

// The system's import, as the link keeps it under its wrapped name. The 32-bit names carry the
// leading underscore and, for the import pointer, the stdcall argument size.
extern const CreateSemaphoreFn realCreateSemaphoreW __asm__("___real__imp__CreateSemaphoreW@16");

extern "C" {

void __real___register_frame_info(const void* frames, void* object);
void* __real___deregister_frame_info(const void* frames);

void __wrap___register_frame_info(const void* frames, void* object) {
    registering = frames;
    __real___register_frame_info(frames, object);
    registering = nullptr;
}

void* __wrap___deregister_frame_info(const void* frames) {
    void* object = __real___deregister_frame_info(frames);
    if (lockSemaphore && frames == lockOwner) {
        CloseHandle(lockSemaphore);
        lockSemaphore = nullptr;
        lockOwner = nullptr;
    }
    return object;
}

} // extern "C"

namespace {

HANDLE WINAPI CreateSemaphoreNoted(LPSECURITY_ATTRIBUTES attributes, LONG initial, LONG maximum,
                                   LPCWSTR name) {
    const HANDLE made = realCreateSemaphoreW(attributes, initial, maximum, name);
    if (made && registering && !lockSemaphore) {
        lockSemaphore = made;
        lockOwner = registering;
    }
    return made;
}

} // namespace

// What the DLL's calls of CreateSemaphoreW go through in place of the system's import.
extern const CreateSemaphoreFn wrappedCreateSemaphoreW __asm__("___wrap__imp__CreateSemaphoreW@16");
const CreateSemaphoreFn wrappedCreateSemaphoreW = CreateSemaphoreNoted;
