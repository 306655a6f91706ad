// The module file as the loader reads it: a DLL of the checks' own word size whose export directory
// names it QXAPODll.dll and exports the four server functions undecorated, needing nothing beside
// the system's DLLs, with its real-time code and its registration records in sections of their own.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "tests/module/module_fixture.h"
#include "pe_image.h"

namespace qxtest {
namespace {

constexpr std::uint32_t kRecordSize = sizeof(APO_REG_PROPERTIES);

class ModuleFile : public LoadedModule {
  protected:
    void SetUp() override {
        LoadedModule::SetUp();
        ASSERT_NO_THROW(image_ = std::make_unique<PeImage>(PeImage::Read(ModulePath())));
    }
    const PeImage& image() const { return *image_; }

    // The bytes of a section of the loaded module.
    const BYTE* Loaded(const PeSection& section) const {
        return reinterpret_cast<const BYTE*>(module_) + section.virtualAddress;
    }

  private:
    std::unique_ptr<PeImage> image_;
};

// The audio service loads only a module of its own word size: PE32 for i386 from the 32-bit
// build, PE32+ for x86-64 from the 64-bit one, as the checks loading it are.
TEST_F(ModuleFile, IsADllOfTheProcessWordSize) {
    const bool wide = sizeof(void*) == 8;
    EXPECT_EQ(image().Machine(), wide ? IMAGE_FILE_MACHINE_AMD64 : IMAGE_FILE_MACHINE_I386);
    EXPECT_EQ(image().Magic(),
              wide ? IMAGE_NT_OPTIONAL_HDR64_MAGIC : IMAGE_NT_OPTIONAL_HDR32_MAGIC);
    EXPECT_TRUE(image().Characteristics() & IMAGE_FILE_DLL);
}

TEST_F(ModuleFile, ExportDirectoryNamesTheModuleAndItsServerFunctions) {
    EXPECT_EQ(image().ExportDirectoryName(), "QXAPODll.dll");
    const std::set<std::string> names(image().ExportNames().begin(), image().ExportNames().end());
    // Plain names only: no stdcall decoration, no leading underscore, no entry point.
    const std::set<std::string> expected = {"DllCanUnloadNow", "DllGetClassObject",
                                            "DllRegisterServer", "DllUnregisterServer"};
    EXPECT_EQ(names, expected);
    EXPECT_EQ(image().ExportNames().size(), expected.size());
}

TEST_F(ModuleFile, LoaderFindsExportsByPlainNameOnly) {
    for (const char* name :
         {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer", "DllUnregisterServer"}) {
        EXPECT_NE(GetProcAddress(module_, name), nullptr) << name;
    }
    for (const char* name : {"DllGetClassObject@12", "_DllGetClassObject@12", "DllCanUnloadNow@0",
                             "DllMain", "DllMain@12"}) {
        EXPECT_EQ(GetProcAddress(module_, name), nullptr) << name;
    }
}

// The C and C++ runtimes of the compiler are linked in: every DLL the module imports is one the
// system itself provides.
TEST_F(ModuleFile, ImportsOnlySystemDlls) {
    wchar_t system[MAX_PATH];
    const UINT n = GetSystemDirectoryW(system, MAX_PATH);
    ASSERT_GT(n, 0u);
    ASSERT_FALSE(image().ImportedDlls().empty());
    for (const std::string& dll : image().ImportedDlls()) {
        std::string lower = dll;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        EXPECT_NE(lower.rfind("lib", 0), 0u) << dll << " is a compiler runtime";
        const std::wstring path =
            std::wstring(system, n) + L"\\" + std::wstring(dll.begin(), dll.end());
        EXPECT_NE(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES)
            << dll << " is not in the system directory";
    }
}

TEST_F(ModuleFile, RealTimeCodeSection) {
    const PeSection* code = image().Section("RT_CODE");
    ASSERT_NE(code, nullptr);
    EXPECT_TRUE(code->Has(IMAGE_SCN_CNT_CODE | IMAGE_SCN_MEM_EXECUTE | IMAGE_SCN_MEM_READ));
    EXPECT_FALSE(code->Has(IMAGE_SCN_MEM_WRITE));
    EXPECT_GT(code->virtualSize, 0u);

    // As the loader mapped it.
    MEMORY_BASIC_INFORMATION info{};
    ASSERT_NE(VirtualQuery(Loaded(*code), &info, sizeof(info)), 0u);
    EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_EXECUTE_READ));
}

TEST_F(ModuleFile, RegistrationRecordsSection) {
    const PeSection* data = image().Section("RT_DATA");
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->Has(IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_READ));
    EXPECT_FALSE(data->Has(IMAGE_SCN_MEM_WRITE));
    EXPECT_FALSE(data->Has(IMAGE_SCN_MEM_EXECUTE));

    MEMORY_BASIC_INFORMATION info{};
    ASSERT_NE(VirtualQuery(Loaded(*data), &info, sizeof(info)), 0u);
    EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_READONLY));

    // The two records and nothing else; the compiler may round the section up to the records'
    // alignment with zeros.
    ASSERT_GE(data->virtualSize, 2 * kRecordSize);
    EXPECT_LT(data->virtualSize, 2 * kRecordSize + 32);
    const std::vector<std::uint8_t> contents = image().Contents(*data);
    EXPECT_TRUE(std::all_of(contents.begin() + 2 * kRecordSize, contents.end(),
                            [](std::uint8_t b) { return b == 0; }));
    // The file holds what the loaded module holds.
    EXPECT_EQ(std::memcmp(contents.data(), Loaded(*data), 2 * kRecordSize), 0);

    // The GFX record first, each byte for byte what its class hands out.
    for (std::size_t i = 0; i < std::size(kClasses); ++i) {
        SCOPED_TRACE(kClasses[i].name);
        Ref<IAudioProcessingObject> apo = Create<IAudioProcessingObject>(*kClasses[i].clsid);
        ASSERT_TRUE(apo);
        APO_REG_PROPERTIES* props = nullptr;
        ASSERT_EQ(apo->GetRegistrationProperties(&props), S_OK);
        EXPECT_EQ(std::memcmp(contents.data() + i * kRecordSize, props, kRecordSize), 0);
        CoTaskMemFree(props);
    }
}

} // namespace
} // namespace qxtest
