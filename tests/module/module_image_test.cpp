// The built module file: its exports, and where its real-time code and constant records went.
#include <cxxabi.h>
#include <elf.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "elf_image.h"
#include "qxapo/com/contract.h"

namespace qxtest {
namespace {

// The module is built next to the test executables.
std::string ModulePath() {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "QXAPODll.dll")
        .string();
}

std::string Demangle(const std::string& name) {
    int status = 0;
    char* text = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    if (status != 0 || !text)
        return name;
    std::string result(text);
    std::free(text);
    return result;
}

class ModuleImage : public ::testing::Test {
  protected:
    void SetUp() override {
        image_ = ElfImage::Read(ModulePath());
        ASSERT_TRUE(image_.error().empty()) << image_.error();
    }
    const ElfSection& Section(const std::string& name) {
        auto index = image_.section_index(name);
        EXPECT_TRUE(index.has_value()) << "no section " << name;
        static const ElfSection none;
        return index ? image_.sections()[*index] : none;
    }
    ElfImage image_;
};

TEST_F(ModuleImage, ExportsExactlyTheEntryPoints) {
    std::set<std::string> exported;
    for (const ElfSymbol& sym : image_.dynamic_symbols()) {
        if (sym.section != SHN_UNDEF && (sym.binding == STB_GLOBAL || sym.binding == STB_WEAK) &&
            !sym.name.empty())
            exported.insert(sym.name);
    }
    EXPECT_EQ(exported, (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllMain",
                                               "DllRegisterServer", "DllUnregisterServer"}));
}

TEST_F(ModuleImage, RealTimeCodeHasItsOwnSection) {
    const ElfSection& code = Section("RT_CODE");
    EXPECT_EQ(code.type, static_cast<std::uint32_t>(SHT_PROGBITS));
    EXPECT_TRUE(code.flags & SHF_ALLOC);
    EXPECT_TRUE(code.flags & SHF_EXECINSTR);
    EXPECT_FALSE(code.flags & SHF_WRITE);
    ASSERT_FALSE(image_.symbols().empty()) << "the module's symbol table is needed";

    const std::size_t index = *image_.section_index("RT_CODE");
    const char* realtime[] = {
        "CAPOBase::CalcInputFrames(", "CAPOBase::CalcOutputFrames(",
        "CAPOBase::SamplesPerFrame(", "CAPOBase::BytesPerSampleContainer(",
        "CQXAPOGFX::APOProcess(",     "CQXAPOLFX::APOProcess(",
        "CQXAPOGFX::CQXAPOGFX(",      "CQXAPOLFX::CQXAPOLFX(",
        "qxapo::shared::FeedBlocks(", "qxapo::shared::WriteMeterData(",
    };
    for (const char* function : realtime) {
        SCOPED_TRACE(function);
        int found = 0;
        for (const ElfSymbol& sym : image_.symbols()) {
            if (sym.type != STT_FUNC || sym.section == SHN_UNDEF)
                continue;
            if (Demangle(sym.name).rfind(function, 0) != 0)
                continue;
            ++found;
            EXPECT_EQ(sym.section, index) << sym.name << " is outside RT_CODE";
        }
        EXPECT_GE(found, 1);
    }
}

TEST_F(ModuleImage, RecordsAreTheWholeReadOnlyDataSection) {
    const ElfSection& data = Section("RT_DATA");
    EXPECT_TRUE(data.flags & SHF_ALLOC);
    EXPECT_FALSE(data.flags & SHF_WRITE);
    EXPECT_FALSE(data.flags & SHF_EXECINSTR);
    ASSERT_EQ(data.size, 2 * sizeof(APO_REG_PROPERTIES));

    // The global effect's record first, each as the platform lays out APO_REG_PROPERTIES.
    std::vector<std::uint8_t> bytes = image_.contents(data);
    ASSERT_EQ(bytes.size(), data.size);
    APO_REG_PROPERTIES records[2];
    std::memcpy(records, bytes.data(), sizeof(records));
    EXPECT_EQ(records[0].clsid, CLSID_QXAPOGFX);
    EXPECT_EQ(records[0].iidAPOInterfaceList[0], QX_IIDOF(IQXAPOGFX));
    EXPECT_EQ(records[1].clsid, CLSID_QXAPOLFX);
    EXPECT_EQ(records[1].iidAPOInterfaceList[0], QX_IIDOF(IQXAPOLFX));
}

} // namespace
} // namespace qxtest
