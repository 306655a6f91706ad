// Loading, creating, releasing and unloading the module a thousand times in one process, as a
// service that starts and stops endpoints does: nothing grows, and DllCanUnloadNow tells the
// truth at every step.
#include <dirent.h>
#include <malloc.h>

#include <cstddef>
#include <cstdio>

#include "conformance_fixture.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtimes' count of heap bytes handed out and not yet freed (quarantine aside).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#define QXT_SANITIZER_HEAP 1
#endif

namespace qxtest::conformance {
namespace {

// What the process holds: heap bytes in use, open file descriptors and threads.
struct Holdings {
    std::size_t heap = 0;
    int fds = 0;
    int threads = 0;
};

int CountEntries(const char* dir) {
    int n = 0;
    if (DIR* d = opendir(dir)) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                ++n;
        closedir(d);
    }
    return n;
}

Holdings Measure() {
    Holdings h;
#ifdef QXT_SANITIZER_HEAP
    h.heap = __sanitizer_get_current_allocated_bytes();
#else
    h.heap = mallinfo2().uordblks;
#endif
    h.fds = CountEntries("/proc/self/fd") - 1; // the one opendir holds
    h.threads = CountEntries("/proc/self/task");
    return h;
}

constexpr int kWarmUp = 50;
constexpr int kCycles = 1000;
// Heap growth allowed over the measured cycles: far below one leaked object per cycle with
// glibc's allocator. Under a sanitizer the C library's list of exit handlers keeps growing by
// about 130 bytes per load of a module with static destructors (its blocks are not reused
// there; the sanitizer's heap profile names __new_exitfn), so those builds allow 160 bytes a
// cycle and leave the byte-exact check to the default preset; LeakSanitizer still checks for
// leaks at exit.
#ifdef QXT_SANITIZER_HEAP
constexpr std::size_t kHeapTolerance = 16 * 1024 + 160 * (kCycles - kWarmUp);
#else
constexpr std::size_t kHeapTolerance = 16 * 1024;
#endif

TEST(ModuleCycles, LoadCreateReleaseUnloadAThousandTimes) {
    Holdings start;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        if (cycle == kWarmUp)
            start = Measure();
        HMODULE module = LoadLibraryW(QXW("QXAPODll.dll"));
        ASSERT_NE(module, nullptr) << "cycle " << cycle << ", error " << GetLastError();
        auto getClassObject = Export<PFN_DllGetClassObject>(module, "DllGetClassObject");
        auto canUnloadNow = Export<PFN_DllCanUnloadNow>(module, "DllCanUnloadNow");
        ASSERT_TRUE(getClassObject && canUnloadNow);
        ASSERT_EQ(canUnloadNow(), S_OK) << "freshly loaded, cycle " << cycle;

        for (const ClassCase& c : kClasses) {
            Ref<IClassFactory> factory;
            ASSERT_EQ(getClassObject(*c.clsid, QX_IIDOF(IClassFactory), factory.put_void()), S_OK);
            ASSERT_EQ(canUnloadNow(), S_FALSE) << c.name << " class object held";
            Ref<IAudioProcessingObject> plain;
            ASSERT_EQ(factory->CreateInstance(nullptr, QX_IIDOF(IAudioProcessingObject),
                                              plain.put_void()),
                      S_OK);
            factory.reset();
            ASSERT_EQ(canUnloadNow(), S_FALSE) << c.name << " instance alive";
            APO_REG_PROPERTIES* props = nullptr;
            ASSERT_EQ(plain->GetRegistrationProperties(&props), S_OK);
            CoTaskMemFree(props);
            plain.reset();
            ASSERT_EQ(canUnloadNow(), S_OK) << c.name << " everything released";

            ASSERT_EQ(factory.get(), nullptr);
            ASSERT_EQ(getClassObject(*c.clsid, QX_IIDOF(IClassFactory), factory.put_void()), S_OK);
            ASSERT_EQ(factory->LockServer(TRUE), S_OK);
            factory.reset();
            ASSERT_EQ(canUnloadNow(), S_FALSE) << c.name << " server locked";
            ASSERT_EQ(getClassObject(*c.clsid, QX_IIDOF(IClassFactory), factory.put_void()), S_OK);
            ASSERT_EQ(factory->LockServer(FALSE), S_OK);
            factory.reset();
            ASSERT_EQ(canUnloadNow(), S_OK) << c.name << " server unlocked";
        }
        ASSERT_TRUE(FreeLibrary(module));
        ASSERT_EQ(GetModuleHandleW(QXW("QXAPODll.dll")), nullptr)
            << "the module stayed loaded after cycle " << cycle;
    }
    const Holdings end = Measure();
    EXPECT_LE(end.heap, start.heap + kHeapTolerance)
        << "heap grew from " << start.heap << " to " << end.heap << " bytes over "
        << kCycles - kWarmUp << " cycles";
    EXPECT_LE(end.fds, start.fds) << "file descriptors";
    EXPECT_LE(end.threads, start.threads) << "threads";
    std::printf("heap %zu -> %zu bytes, fds %d -> %d, threads %d -> %d over %d cycles\n",
                start.heap, end.heap, start.fds, end.fds, start.threads, end.threads,
                kCycles - kWarmUp);
}

} // namespace
} // namespace qxtest::conformance
