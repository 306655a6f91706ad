// The APO entries: every value in its order, the limits of the texts, rebuilding and deleting.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "qxapo/framework/registration_properties.h"
#include "qxapo/module/apo_entry.h"
#include "qxplat/checks.h"
#include "registry_snapshot.h"

namespace qxtest {
namespace {

using qxapo::module::RegisterApoEntry;
using qxapo::module::UnregisterApoEntry;

// Builds APO_REG_PROPERTIES records in memory, passes them to RegisterApoEntry and
// UnregisterApoEntry, and compares the registry key that results with expected text. Record owns
// the bytes of one record with its variable list of interfaces, and Entry turns the key into text.
// The fixture deletes the key before each test but leaves its parent, so tests that care about the
// parent delete the AudioEngine tree themselves. Injected registry faults show the order of the
// writes and what stays after a failure.
const std::u16string kParent = u"AudioEngine\\AudioProcessingObjects";
const CLSID kClsid = qx::make_guid("0B5D2E71-2C3A-4E55-9E1F-63A0A0C0FFEE");
// Spells out kClsid as text. The expected entry and the fault filter repeat it too, so they all
// have to change together.
const std::u16string kEntry = kParent + u"\\{0B5D2E71-2C3A-4E55-9E1F-63A0A0C0FFEE}";
const IID kFirst = qx::make_guid("A79A69BA-63E3-474C-BB34-1C5E63A7AA63");
const IID kSecond = qx::make_guid("28C7525A-98F7-4888-A638-DF7D1C888CD5");

// A record with n interface identifiers stored inline.
class Record {
  public:
    // The structure already has room for one identifier, so n of them need n - 1 more: three add
    // 32 bytes. With none, the built-in slot simply stays zero.
    explicit Record(std::vector<IID> iids = {kFirst})
        : bytes_(sizeof(APO_REG_PROPERTIES) + (iids.empty() ? 0 : iids.size() - 1) * sizeof(IID)) {
        APO_REG_PROPERTIES& r = *Get();
        r.clsid = kClsid;
        r.Flags = static_cast<APO_FLAG>(13);
        Name(u"Test APO");
        // Eight bytes are the three characters and the terminating zero, the same size the
        // expected entry shows.
        std::memcpy(r.szCopyrightInfo, u"(c)", 8);
        r.u32MajorVersion = 2;
        r.u32MinorVersion = 3;
        r.u32MinInputConnections = 1;
        r.u32MaxInputConnections = 4;
        r.u32MinOutputConnections = 5;
        r.u32MaxOutputConnections = 6;
        // All bits set, to show that the value is stored unsigned as 4294967295.
        r.u32MaxInstances = 0xFFFFFFFF;
        r.u32NumAPOInterfaces = static_cast<UINT32>(iids.size());
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes. The target is computed from the offset because the list runs on past the one
        // element declared in the structure.
        if (!iids.empty())
            std::memcpy(bytes_.data() + offsetof(APO_REG_PROPERTIES, iidAPOInterfaceList),
                        iids.data(), iids.size() * sizeof(IID));
    }
    // The pointer leads into the vector, so it is valid as long as this object lives.
    APO_REG_PROPERTIES* Get() { return reinterpret_cast<APO_REG_PROPERTIES*>(bytes_.data()); }
    // Clears the member first, so a shorter name leaves nothing of a longer one behind. The copy
    // stops at 256 units; exactly 256 fill the member and leave no terminating zero, which one
    // test relies on.
    void Name(const std::u16string& name) {
        std::memset(Get()->szFriendlyName, 0, sizeof Get()->szFriendlyName);
        std::memcpy(Get()->szFriendlyName, name.data(),
                    std::min<std::size_t>(name.size(), 256) * 2);
    }

  private:
    std::vector<BYTE> bytes_; // zeroed
};

// Gives an empty string when the key does not exist, and a single "key" line when it exists
// without values.
std::string Entry() {
    return Joined(Snapshot(HKEY_CLASSES_ROOT, kEntry));
}

// Values appear sorted by name, not in the order they are written. The identifier text is 38
// characters with its braces, so (38 + 1) * 2 = 78 bytes.
const char kFullEntry[] =
    "key AudioEngine\\AudioProcessingObjects\\{0B5D2E71-2C3A-4E55-9E1F-63A0A0C0FFEE}\n"
    "val AudioEngine\\AudioProcessingObjects\\{0B5D2E71-2C3A-4E55-9E1F-63A0A0C0FFEE} | "
    "APOInterface0 = sz:{A79A69BA-63E3-474C-BB34-1C5E63A7AA63} (78 bytes)\n"
    "val AudioEngine\\AudioProcessingObjects\\{0B5D2E71-2C3A-4E55-9E1F-63A0A0C0FFEE} | "
    "Copyright = sz:(c) (8 bytes)\n"
    "val AudioEngine\\AudioProcessingObjects\\{0B5D2E71-2C3A-4E55-9E1F-63A0A0C0FFEE} | "
    "Flags = dword:13\n"
    "val AudioEngine\\AudioProcessingObjects\\{0B5D2E71-2C3A-4E55-9E1F-63A0A0C0FFEE} | "
    "FriendlyName = sz:Test APO (18 bytes)\n"
    "val AudioEngine\\AudioProcessingObjects\\{0B5D2E71-2C3A-4E55-9E1F-63A0A0C0FFEE} | "
    "MajorVersion = dword:2\n"
    "val AudioEngine\\AudioProcessingObjects\\{0B5D2E71-2C3A-4E55-9E1F-63A0A0C0FFEE} | "
    "MaxInputConnections = dword:4\n"
    "val AudioEngine\\AudioProcessingObjects\\{0B5D2E71-2C3A-4E55-9E1F-63A0A0C0FFEE} | "
    "MaxInstances = dword:4294967295\n"
    "val AudioEngine\\AudioProcessingObjects\\{0B5D2E71-2C3A-4E55-9E1F-63A0A0C0FFEE} | "
    "MaxOutputConnections = dword:6\n"
    "val AudioEngine\\AudioProcessingObjects\\{0B5D2E71-2C3A-4E55-9E1F-63A0A0C0FFEE} | "
    "MinInputConnections = dword:1\n"
    "val AudioEngine\\AudioProcessingObjects\\{0B5D2E71-2C3A-4E55-9E1F-63A0A0C0FFEE} | "
    "MinOutputConnections = dword:5\n"
    "val AudioEngine\\AudioProcessingObjects\\{0B5D2E71-2C3A-4E55-9E1F-63A0A0C0FFEE} | "
    "MinorVersion = dword:3\n"
    "val AudioEngine\\AudioProcessingObjects\\{0B5D2E71-2C3A-4E55-9E1F-63A0A0C0FFEE} | "
    "NumAPOInterfaces = dword:1\n";

class ApoEntry : public ::testing::Test {
  protected:
    void SetUp() override { RegDeleteTreeW(HKEY_CLASSES_ROOT, kEntry.c_str()); }
};

TEST_F(ApoEntry, HoldsEveryValueOfTheRecord) {
    Record r;
    ASSERT_EQ(RegisterApoEntry(r.Get()), S_OK);
    EXPECT_EQ(Entry(), kFullEntry);
}

TEST_F(ApoEntry, ValuesAreWrittenInTheirOrderAndEarlierOnesStay) {
    const char* order[] = {"FriendlyName",
                           "Copyright",
                           "MajorVersion",
                           "MinorVersion",
                           "Flags",
                           "MinInputConnections",
                           "MaxInputConnections",
                           "MinOutputConnections",
                           "MaxOutputConnections",
                           "MaxInstances",
                           "NumAPOInterfaces",
                           "APOInterface0"};
    for (unsigned n = 1; n <= 12; ++n) {
        SCOPED_TRACE(order[n - 1]);
        // Removes what the previous round left, so the names found below come from this round's
        // call.
        RegDeleteTreeW(HKEY_CLASSES_ROOT, kEntry.c_str());
        Record r;
        // Made anew in each round and limited to keys with this identifier.
        qx::faults::Scoped fault({"RegSetValueExW", qx::faults::When::Nth, n,
                                  u"{0B5D2E71-2C3A-4E55-9E1F-63A0A0C0FFEE}", ERROR_CANTWRITE});
        EXPECT_EQ(RegisterApoEntry(r.Get()), HRESULT_FROM_WIN32(ERROR_CANTWRITE));
        std::string names;
        for (const auto& line : Snapshot(HKEY_CLASSES_ROOT, kEntry)) {
            if (line.rfind("val ", 0) == 0)
                names +=
                    line.substr(line.find(" | ") + 3, line.find(" = ") - line.find(" | ") - 3) +
                    ",";
        }
        // A set sorts the names the way the snapshot does, so the two strings can be compared
        // directly.
        std::set<std::string> expected;
        for (unsigned i = 0; i + 1 < n; ++i)
            expected.insert(order[i]);
        std::string want;
        for (const auto& e : expected)
            want += e + ",";
        EXPECT_EQ(names, want);
    }
}

TEST_F(ApoEntry, FriendlyNameOf255IsWrittenAnd256IsRefused) {
    Record r;
    r.Name(std::u16string(255, u'n'));
    ASSERT_EQ(RegisterApoEntry(r.Get()), S_OK);
    DWORD size = 0;
    EXPECT_EQ(RegGetValueW(HKEY_CLASSES_ROOT, kEntry.c_str(), u"FriendlyName", RRF_RT_REG_SZ,
                           nullptr, nullptr, &size),
              ERROR_SUCCESS);
    // 255 characters and the terminating zero are 256 units, or 512 bytes.
    EXPECT_EQ(size, 512u);

    // The same record is used again, so the entry from the first call exists and its 255-character
    // name has to disappear.
    r.Name(std::u16string(256, u'n')); // no terminating zero within the member
    EXPECT_EQ(RegisterApoEntry(r.Get()), E_INVALIDARG);
    // The entry was rebuilt and holds nothing: the friendly name is the first value.
    EXPECT_EQ(Entry(), "key AudioEngine\\AudioProcessingObjects\\"
                       "{0B5D2E71-2C3A-4E55-9E1F-63A0A0C0FFEE}\n");
}

TEST_F(ApoEntry, EmptyFriendlyNameIsTwoBytes) {
    Record r;
    r.Name(u"");
    ASSERT_EQ(RegisterApoEntry(r.Get()), S_OK);
    DWORD type = 0;
    DWORD size = 0;
    EXPECT_EQ(RegGetValueW(HKEY_CLASSES_ROOT, kEntry.c_str(), u"FriendlyName", RRF_RT_ANY, &type,
                           nullptr, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    // An empty text is still stored with its terminating zero, one unit of two bytes.
    EXPECT_EQ(size, 2u);
}

TEST_F(ApoEntry, TwoInterfacesInListOrderAndNoneWithZero) {
    // Interface values are numbered by position in the list, so index 0 is kSecond here.
    Record two({kSecond, kFirst});
    ASSERT_EQ(RegisterApoEntry(two.Get()), S_OK);
    const std::string entry = Entry();
    EXPECT_NE(entry.find("APOInterface0 = sz:{28C7525A-98F7-4888-A638-DF7D1C888CD5}"),
              std::string::npos);
    EXPECT_NE(entry.find("APOInterface1 = sz:{A79A69BA-63E3-474C-BB34-1C5E63A7AA63}"),
              std::string::npos);

    // The empty list is written out because the default argument would supply one interface.
    Record none(std::vector<IID>{});
    ASSERT_EQ(RegisterApoEntry(none.Get()), S_OK);
    EXPECT_EQ(Entry().find("APOInterface0"), std::string::npos);
    EXPECT_NE(Entry().find("NumAPOInterfaces = dword:0"), std::string::npos);
}

TEST_F(ApoEntry, ReRegistrationRebuildsAnEntryWithoutSubkeys) {
    Record r;
    ASSERT_EQ(RegisterApoEntry(r.Get()), S_OK);
    // A value that registration never writes shows whether the key was deleted and made anew or
    // just written over.
    ASSERT_EQ(PutText(HKEY_CLASSES_ROOT, kEntry, u"Extra", u"x"), ERROR_SUCCESS);
    ASSERT_EQ(RegisterApoEntry(r.Get()), S_OK);
    EXPECT_EQ(Entry(), kFullEntry);
}

TEST_F(ApoEntry, ReRegistrationKeepsWhatAnEntryWithASubkeyHolds) {
    Record two({kFirst, kSecond});
    ASSERT_EQ(RegisterApoEntry(two.Get()), S_OK);
    ASSERT_EQ(PutText(HKEY_CLASSES_ROOT, kEntry, u"Extra", u"x"), ERROR_SUCCESS);
    // The subkey is what changes the outcome compared with the test above: the key is kept and its
    // values are overwritten in place.
    ASSERT_EQ(PutKey(HKEY_CLASSES_ROOT, kEntry + u"\\Sub"), ERROR_SUCCESS);
    Record one;
    one.Name(u"Renamed");
    ASSERT_EQ(RegisterApoEntry(one.Get()), S_OK);
    const std::string entry = Entry();
    EXPECT_NE(entry.find("Extra = sz:x"), std::string::npos);
    EXPECT_NE(entry.find("\\Sub\n"), std::string::npos);
    // The second interface of the old record survives although the count is now 1, so the count
    // and not the presence of a value tells how many are current.
    EXPECT_NE(entry.find("APOInterface1 = sz:{28C7525A"), std::string::npos);
    EXPECT_NE(entry.find("FriendlyName = sz:Renamed"), std::string::npos);
    EXPECT_NE(entry.find("NumAPOInterfaces = dword:1"), std::string::npos);
}

TEST_F(ApoEntry, NullRecordTouchesNothing) {
    // SetUp removes just the entry. The whole tree has to go here so that even a parent created by
    // mistake would be seen.
    RegDeleteTreeW(HKEY_CLASSES_ROOT, u"AudioEngine");
    EXPECT_EQ(RegisterApoEntry(nullptr), E_POINTER);
    EXPECT_TRUE(Snapshot(HKEY_CLASSES_ROOT, u"AudioEngine").empty());
}

TEST_F(ApoEntry, AParentThatCannotBeCreatedFailsWithItsError) {
    RegDeleteTreeW(HKEY_CLASSES_ROOT, u"AudioEngine");
    Record r;
    qx::faults::Scoped fault({"RegCreateKeyExW", qx::faults::When::Always, 1,
                              u"AudioProcessingObjects", ERROR_ACCESS_DENIED});
    // E_ACCESSDENIED is the HRESULT form of ERROR_ACCESS_DENIED, so the registry's error is passed
    // on and not replaced by a general one.
    EXPECT_EQ(RegisterApoEntry(r.Get()), E_ACCESSDENIED);
    EXPECT_TRUE(Snapshot(HKEY_CLASSES_ROOT, kParent).empty());
}

TEST_F(ApoEntry, UnregisteringKeepsTheParentAndReportsWhatIsAbsent) {
    Record r;
    ASSERT_EQ(RegisterApoEntry(r.Get()), S_OK);
    EXPECT_EQ(UnregisterApoEntry(kClsid), S_OK);
    EXPECT_EQ(Entry(), "");
    // A second removal is reported as an error, not treated as success, and the parent is still
    // there afterwards.
    EXPECT_EQ(UnregisterApoEntry(kClsid), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(Joined(Snapshot(HKEY_CLASSES_ROOT, kParent)),
              "key AudioEngine\\AudioProcessingObjects\n");
    // With the parent gone as well, the result is the same error as for a missing entry.
    RegDeleteTreeW(HKEY_CLASSES_ROOT, u"AudioEngine");
    EXPECT_EQ(UnregisterApoEntry(kClsid), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

} // namespace
} // namespace qxtest
