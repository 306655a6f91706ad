// Every registry function can be made to fail by function, key path and value name, and each
// tells the real-time checker that it may block.
#include "fixture.h"
#include "qxplat/checks.h"

namespace regtest {
namespace {

using Faults = RegistryTest;

TEST_F(Faults, EachFunctionFailsOnDemandAndChangesNothing) {
    Key k = create(HKEY_LOCAL_MACHINE, u"Software\\Velmora\\0\\sub");
    Key device = open(HKEY_LOCAL_MACHINE, u"Software\\Velmora\\0", KEY_ALL_ACCESS);
    ASSERT_EQ(set(device.get(), u"ParamTime", REG_DWORD, dword_bytes(7)), ERROR_SUCCESS);
    HKEY h = device.get();
    EachFunction each(h);
    for (const auto& c : each.cases) {
        SCOPED_TRACE(c.function);
        {
            // Another key's path doesn't match.
            qx::faults::Scoped other(
                {c.function, qx::faults::When::Always, 1, u"Software\\Other", 0});
            qx::faults::Scoped by_path({c.function, qx::faults::When::Always, 1,
                                        u"hkey_local_machine\\software\\velmora\\0",
                                        ERROR_CANTREAD});
            EXPECT_EQ(c.call(), ERROR_CANTREAD);
            EXPECT_EQ(by_path.fired(), 1u);
            EXPECT_EQ(other.fired(), 0u);
        }
        {
            qx::faults::Scoped natural({c.function, qx::faults::When::Always, 1, u"", 0});
            EXPECT_EQ(c.call(), ERROR_ACCESS_DENIED);
        }
    }
    // Nothing that failed changed anything.
    DWORD type = 0;
    std::vector<BYTE> v;
    ASSERT_EQ(get(h, u"ParamTime", &type, &v), ERROR_SUCCESS);
    EXPECT_EQ(v, dword_bytes(7));
    open(h, u"sub");
    HKEY r = nullptr;
    EXPECT_EQ(RegOpenKeyExW(h, u"new", 0, KEY_READ, &r), ERROR_FILE_NOT_FOUND);
}

TEST_F(Faults, MatchByValueNameAndByCount) {
    Key k = create(HKEY_LOCAL_MACHINE, u"Software\\Velmora\\0");
    ASSERT_EQ(set(k.get(), u"ParamTime", REG_DWORD, dword_bytes(1)), ERROR_SUCCESS);
    ASSERT_EQ(set(k.get(), u"Block0", REG_BINARY, {1}), ERROR_SUCCESS);
    qx::faults::Scoped by_name(
        {"RegGetValueW", qx::faults::When::Nth, 2, u"ParamTime", ERROR_FILE_NOT_FOUND});
    DWORD v = 0, size = 4;
    auto read = [&](const char16_t* name) {
        size = 4;
        return RegGetValueW(k.get(), nullptr, name, RRF_RT_ANY, nullptr, &v, &size);
    };
    EXPECT_EQ(read(u"ParamTime"), ERROR_SUCCESS);
    EXPECT_EQ(read(u"Block0"), ERROR_SUCCESS);
    EXPECT_EQ(read(u"ParamTime"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(read(u"ParamTime"), ERROR_SUCCESS);
}

TEST_F(Faults, RegistryCallsAreNotedOnRealTimeThreads) {
    Key k = create(HKEY_CURRENT_USER, u"Software\\Rt");
    {
        qx::rt::ScopedRealtime rt;
        DWORD size = 0;
        RegQueryValueExW(k.get(), u"x", nullptr, nullptr, nullptr, &size);
    }
    auto record = qx::rt::take();
    ASSERT_FALSE(record.empty());
    EXPECT_EQ(record[0].what, "RegQueryValueExW");
}

} // namespace
} // namespace regtest
