// Damaged type libraries: every cut and every broken offset is an error, never a read outside
// the bytes (the sanitizer presets make sure of that).
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "qxplat/oleauto.h"
#include "qxplat/strings.h"
#include "../../platform/oleaut/typelib_data.h"

namespace qxtest {
namespace {

using qx::oleaut::LibraryData;
using qx::oleaut::parse_type_lib;

// Reads raw bytes without skipping white space. A file that cannot be opened gives an empty
// vector, which the size check in ReadsTheIntactLibrary reports.
std::vector<BYTE> Library() {
    std::ifstream f(QX_TYPELIB_PATH, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(f), {});
}

HRESULT Parse(const std::vector<BYTE>& bytes) {
    LibraryData data;
    return parse_type_lib(bytes.data(), bytes.size(), data);
}

// Copies four bytes in the machine's own order, so the offset need not be aligned. Nothing checks
// the range: the caller must leave four bytes after it.
void Put(std::vector<BYTE>& bytes, std::size_t at, std::int32_t v) {
    std::memcpy(bytes.data() + at, &v, 4);
}
std::int32_t Get(const std::vector<BYTE>& bytes, std::size_t at) {
    std::int32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

// The segment directory follows the header (0x54 bytes) and one offset per type description.
std::size_t Segment(const std::vector<BYTE>& bytes, int index) {
    // With 24 types, entry 0 lies at 0x54 + 96 = 0xB4 and entry 9 at 0xB4 + 144 = 0x144. An entry
    // starts with the segment's file offset, followed by its length. The type count comes from the
    // bytes themselves, so a damaged count moves the result.
    return 0x54 + 4 * static_cast<std::size_t>(Get(bytes, 0x20)) +
           16 * static_cast<std::size_t>(index);
}

TEST(TypeLibReader, ReadsTheIntactLibrary) {
    const auto bytes = Library();
    ASSERT_GT(bytes.size(), 1000u);
    LibraryData data;
    ASSERT_EQ(parse_type_lib(bytes.data(), bytes.size(), data), S_OK);
    EXPECT_EQ(data.types.size(), 24u);
}

TEST(TypeLibReader, NotATypeLibrary) {
    // Input that is too short or starts differently is not a type library at all, which is a
    // different error from a library that starts properly and then breaks.
    EXPECT_EQ(Parse({}), TYPE_E_CANTLOADLIBRARY);
    EXPECT_EQ(Parse({'M', 'S', 'F'}), TYPE_E_CANTLOADLIBRARY);
    EXPECT_EQ(Parse({'S', 'L', 'T', 'G', 0, 0, 0, 0}), TYPE_E_CANTLOADLIBRARY);
    LibraryData data;
    EXPECT_EQ(parse_type_lib(nullptr, 0, data), TYPE_E_CANTLOADLIBRARY);
}

TEST(TypeLibReader, EveryCutIsAnError) {
    const auto bytes = Library();
    // Starts at 4, as shorter input is covered above. Every length below 600 is tried, which takes
    // in the header, the type offsets and the directory entries used here (entry 9 ends at 0x154,
    // or 340). After that, steps of 7 save time and, being odd, still reach every alignment.
    for (std::size_t n = 4; n < bytes.size(); n += (n < 600 ? 1 : 7)) {
        const std::vector<BYTE> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        const HRESULT hr = Parse(cut);
        EXPECT_TRUE(hr == TYPE_E_INVDATAREAD || hr == TYPE_E_CANTLOADLIBRARY)
            << "cut at " << n << ": " << std::hex << hr;
    }
}

// The function edits a copy of the intact library in place. Its lambdas capture nothing, which is
// what lets them convert to a plain function pointer.
struct Damage {
    const char* name;
    void (*apply)(std::vector<BYTE>&);
    HRESULT result;
};

// The value 0x7FFFFFF0 is positive, so a test for negative offsets lets it through, and adding 16
// or more overflows a signed 32-bit sum.
const Damage kDamage[] = {
    {"OtherFormatVersion", [](auto& b) { Put(b, 0x04, 0x00020002); }, TYPE_E_UNSUPFORMAT},
    {"NegativeTypeCount", [](auto& b) { Put(b, 0x20, -1); }, TYPE_E_INVDATAREAD},
    {"HugeTypeCount", [](auto& b) { Put(b, 0x20, 0x10000000); }, TYPE_E_INVDATAREAD},
    {"UnknownSystem", [](auto& b) { Put(b, 0x14, (Get(b, 0x14) & ~0xF) | 7); }, TYPE_E_INVDATAREAD},
    {"SegmentPastTheEnd",
     [](auto& b) { Put(b, Segment(b, 7), static_cast<std::int32_t>(b.size())); },
     TYPE_E_INVDATAREAD},
    {"SegmentTooLong", [](auto& b) { Put(b, Segment(b, 0) + 4, 0x7FFFFFFF); }, TYPE_E_INVDATAREAD},
    {"NegativeSegment", [](auto& b) { Put(b, Segment(b, 9), -5); }, TYPE_E_INVDATAREAD},
    {"LibraryNameOutside", [](auto& b) { Put(b, 0x38, 0x7FFFFFF0); }, TYPE_E_INVDATAREAD},
    {"LibraryGuidOutside", [](auto& b) { Put(b, 0x08, 0x7FFFFFF0); }, TYPE_E_INVDATAREAD},
    {"TypeInfoOffsetOutside", [](auto& b) { Put(b, 0x54, 0x7FFFFFF0); }, TYPE_E_INVDATAREAD},
    {"TypeKindOutOfRange",
     [](auto& b) {
         // Segment 0 holds the type records. The low four bits of a record's first number are its
         // kind, and 15 lies above every TYPEKIND value.
         const std::size_t ti = static_cast<std::size_t>(Get(b, Segment(b, 0)));
         Put(b, ti, (Get(b, ti) & ~0xF) | 0xF);
     },
     TYPE_E_INVDATAREAD},
    {"MemberBlockOutside",
     [](auto& b) {
         // Records are 0x64 bytes long, so the second follows at that distance. The new offset is
         // still inside the file but leaves only two bytes, so checking the start alone would not
         // catch it.
         const std::size_t ti = static_cast<std::size_t>(Get(b, Segment(b, 0))) + 0x64; // type 1
         Put(b, ti + 4, static_cast<std::int32_t>(b.size() - 2));
     },
     TYPE_E_INVDATAREAD},
    {"MemberCountTooLarge",
     [](auto& b) {
         const std::size_t ti = static_cast<std::size_t>(Get(b, Segment(b, 0))) + 0x64;
         Put(b, ti + 0x18, 0x0000FFFF);
     },
     TYPE_E_INVDATAREAD},
    {"ImplementedInterfacesBeyondTheChain",
     [](auto& b) {
         const std::size_t ti = static_cast<std::size_t>(Get(b, Segment(b, 0))); // the coclass
         std::int16_t many = 0x7FFF;
         // The count is 16 bits wide. Put would overwrite the two bytes after it as well.
         std::memcpy(b.data() + ti + 0x4C, &many, 2);
     },
     TYPE_E_INVDATAREAD},
    {"TypeDescriptionLoop",
     [](auto& b) {
         // Every pointer entry of the type-description segment points at itself.
         const std::size_t seg = static_cast<std::size_t>(Get(b, Segment(b, 9)));
         // Entries are eight bytes: the type in the low 16 bits of the first number, its target in
         // the second. Writing an entry's own offset there makes a pointer to itself, which a
         // reader that follows it without a limit would never leave.
         const std::size_t len = static_cast<std::size_t>(Get(b, Segment(b, 9) + 4));
         for (std::size_t at = 0; at + 8 <= len; at += 8) {
             if ((Get(b, seg + at) & 0xFFFF) == VT_PTR)
                 Put(b, seg + at + 4, static_cast<std::int32_t>(at));
         }
     },
     TYPE_E_INVDATAREAD},
    {"ReferenceToNothing",
     [](auto& b) {
         const std::size_t seg = static_cast<std::size_t>(Get(b, Segment(b, 9)));
         const std::size_t len = static_cast<std::size_t>(Get(b, Segment(b, 9) + 4));
         for (std::size_t at = 0; at + 8 <= len; at += 8) {
             if ((Get(b, seg + at) & 0xFFFF) == VT_USERDEFINED)
                 Put(b, seg + at + 4, 0x3FFFFFF0);
         }
     },
     TYPE_E_INVDATAREAD},
    {"TypesSharingOneRecord",
     [](auto& b) {
         // Every type description names the record of the first enumeration, and the type-info
         // segment is cut to that one record: more types than the segment has records for.
         const std::size_t seg = static_cast<std::size_t>(Get(b, Segment(b, 0)));
         const std::size_t count = static_cast<std::size_t>(Get(b, 0x20));
         std::size_t record = 0;
         for (std::size_t i = 0; i < count; ++i) {
             const std::size_t at = static_cast<std::size_t>(Get(b, 0x54 + 4 * i));
             // Type offsets count from the start of segment 0, not from the start of the file.
             if ((Get(b, seg + at) & 0xF) == TKIND_ENUM) {
                 record = at;
                 break;
             }
         }
         for (std::size_t i = 0; i < count; ++i)
             Put(b, 0x54 + 4 * i, 0);
         // The segment now begins at the enumeration's record, so offset 0 names it for every
         // type. Each offset is valid by itself; only the total is wrong, as 24 types need 2400
         // bytes and 100 are left.
         Put(b, Segment(b, 0), static_cast<std::int32_t>(seg + record));
         Put(b, Segment(b, 0) + 4, 0x64);
     },
     TYPE_E_INVDATAREAD},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Damage.
void PrintTo(const Damage& d, std::ostream* os) {
    *os << d.name;
}

class Damaged : public ::testing::TestWithParam<Damage> {};

TEST_P(Damaged, IsRefused) {
    auto bytes = Library();
    GetParam().apply(bytes);
    EXPECT_EQ(Parse(bytes), GetParam().result);
}

// The names become part of the test names, so they must be unique and contain only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Libraries, Damaged, ::testing::ValuesIn(kDamage),
                         [](const ::testing::TestParamInfo<Damage>& i) { return i.param.name; });

TEST(TypeLibReader, LoadTypeLibReportsTheReadersError) {
    auto bytes = Library();
    // The first half keeps the proper beginning, so the expected error is the reader's own and not
    // the one for a file of another kind.
    bytes.resize(bytes.size() / 2);
    const std::string path = testing::TempDir() + "half.tlb";
    {
        // The inner block closes the stream, so that all bytes are written before the file is
        // loaded.
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
    }
    ITypeLib* lib = nullptr;
    EXPECT_EQ(LoadTypeLibEx(qx::from_utf8(path).c_str(), REGKIND_NONE, &lib), TYPE_E_INVDATAREAD);
    EXPECT_EQ(lib, nullptr);
    std::remove(path.c_str());
}

ITypeLib* Load(const char* file) {
    // The result code is dropped and null stands for failure. The caller owns the reference
    // returned.
    ITypeLib* lib = nullptr;
    const std::string path = std::string(QX_TYPELIB_DATA) + "/" + file;
    LoadTypeLibEx(qx::from_utf8(path).c_str(), REGKIND_NONE, &lib);
    return lib;
}

// Small constants are stored inline, their type beside their value: the enum's values read
// back as the numbers they are.
TEST(TypeLibReader, ReadsInlineConstants) {
    ITypeLib* lib = Load("inline_constants.tlb");
    ASSERT_NE(lib, nullptr);
    ITypeInfo* info = nullptr;
    ASSERT_EQ(lib->GetTypeInfo(0, &info), S_OK);
    for (UINT i = 0; i < 2; ++i) {
        VARDESC* v = nullptr;
        ASSERT_EQ(info->GetVarDesc(i, &v), S_OK);
        EXPECT_EQ(v->varkind, VAR_CONST);
        EXPECT_EQ(v->lpvarValue->vt, VT_I4);
        // The two constants are 1 and 2, so index 0 reads back as 1.
        EXPECT_EQ(v->lpvarValue->lVal, static_cast<LONG>(i + 1));
        info->ReleaseVarDesc(v);
    }
    info->Release();
    lib->Release();
}

// A crafted library whose inline constants claim object types (their number would become an
// interface pointer, released when the description is): refused as a library of a format not
// read, not loaded.
TEST(TypeLibReader, AnInlineConstantOfAnObjectTypeIsRefused) {
    std::ifstream f(std::string(QX_TYPELIB_DATA) + "/object_typed_constants.tlb", std::ios::binary);
    const std::vector<BYTE> bytes(std::istreambuf_iterator<char>(f), {});
    // A missing data file would otherwise look like a refusal with the wrong error.
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(Parse(bytes), TYPE_E_UNSUPFORMAT);
    EXPECT_EQ(Load("object_typed_constants.tlb"), nullptr);
}

} // namespace
} // namespace qxtest
