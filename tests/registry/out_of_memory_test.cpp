// A registry function that runs out of memory, at whichever allocation, reports
// ERROR_OUTOFMEMORY and changes nothing; nothing thrown inside reaches the caller.
#include <string>

#include "fixture.h"
#include "qxplat/checks.h"

namespace regtest {
namespace {

using OutOfMemory = RegistryTest;

TEST_F(OutOfMemory, EachFunctionAtEachAllocation) {
    int index = 0;
    for (const char* function :
         {"RegCreateKeyExW", "RegOpenKeyExW", "RegDeleteKeyW", "RegDeleteTreeW", "RegSetValueExW",
          "RegDeleteValueW", "RegQueryValueExW", "RegGetValueW", "RegQueryMultipleValuesW",
          "RegEnumKeyExW", "RegEnumValueW", "RegQueryInfoKeyW"}) {
        SCOPED_TRACE(function);
        // A key of its own for each function, as the table expects it.
        std::u16string path = u"Software\\Velmora\\" + qx::from_utf8(std::to_string(index++));
        Key device = create(HKEY_LOCAL_MACHINE, path);
        create(device.get(), u"sub");
        ASSERT_EQ(set(device.get(), u"ParamTime", REG_DWORD, dword_bytes(7)), ERROR_SUCCESS);
        EachFunction each(device.get());
        std::function<LSTATUS()> call;
        for (const auto& c : each.cases)
            if (std::string(c.function) == function)
                call = c.call;
        ASSERT_TRUE(call);

        LSTATUS last = ERROR_SUCCESS;
        unsigned runs = qx::faults::fail_each_allocation(call, [&](LSTATUS e, unsigned n) {
            // A run that failed must have changed nothing: the next run would see the change
            // (a deleted key, a deleted value) and fail differently.
            if (e != ERROR_SUCCESS && e != ERROR_OUTOFMEMORY)
                ADD_FAILURE() << "allocation " << n << " failed: error " << e;
            last = e;
        });
        EXPECT_GT(runs, 0u);
        EXPECT_EQ(last, ERROR_SUCCESS) << "the run without a failure";
    }
    // And the registry still works.
    Key k = create(HKEY_LOCAL_MACHINE, u"Software\\Velmora\\after");
    EXPECT_EQ(set(k.get(), u"x", REG_DWORD, dword_bytes(1)), ERROR_SUCCESS);
}

// A write that fails for a reason of its own is rolled back, and the rollback can be what runs
// out of memory. The store must not be left inside that transaction: every later call would be
// refused.
TEST_F(OutOfMemory, ARollbackThatRunsOutOfMemoryLeavesTheStoreUsable) {
    Key device = create(HKEY_LOCAL_MACHINE, u"Software\\Velmora\\rollback");
    unsigned runs = qx::faults::fail_each_allocation(
        [&] { return RegDeleteKeyW(device.get(), u"missing"); },
        [&](LSTATUS e, unsigned n) {
            EXPECT_TRUE(e == ERROR_FILE_NOT_FOUND || e == ERROR_OUTOFMEMORY)
                << "allocation " << n << ": error " << e;
            EXPECT_EQ(set(device.get(), u"after", REG_DWORD, dword_bytes(n)), ERROR_SUCCESS)
                << "after allocation " << n << " failed";
        });
    EXPECT_GT(runs, 0u);
}

} // namespace
} // namespace regtest
