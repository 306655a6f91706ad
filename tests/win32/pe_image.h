// A reader of the PE file format, enough to check what the loader and the audio service see of
// the module: its sections, its export directory and the DLLs it imports.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qxtest {

struct PeSection {
    std::string name;
    std::uint32_t virtualAddress = 0;
    std::uint32_t virtualSize = 0;
    std::uint32_t rawOffset = 0;
    std::uint32_t rawSize = 0;
    std::uint32_t characteristics = 0;

    bool Has(std::uint32_t flags) const { return (characteristics & flags) == flags; }
};

class PeImage {
  public:
    // Reads and parses the file; throws std::runtime_error when it is not a well-formed PE file.
    static PeImage Read(const std::wstring& path);
    explicit PeImage(std::vector<std::uint8_t> bytes);

    std::uint16_t Machine() const { return machine_; }
    // The optional header's magic: IMAGE_NT_OPTIONAL_HDR32_MAGIC (PE32) or ..._HDR64_MAGIC (PE32+).
    std::uint16_t Magic() const { return magic_; }
    std::uint16_t Characteristics() const { return characteristics_; }
    const std::vector<PeSection>& Sections() const { return sections_; }
    // The section of that name, or null.
    const PeSection* Section(std::string_view name) const;
    // The bytes of a section as loaded: its virtual size, zero-filled beyond what the file holds.
    std::vector<std::uint8_t> Contents(const PeSection& section) const;

    // The name the export directory gives the module, and its exported names.
    const std::string& ExportDirectoryName() const { return exportName_; }
    const std::vector<std::string>& ExportNames() const { return exportNames_; }
    // The DLLs named by the import directory.
    const std::vector<std::string>& ImportedDlls() const { return imports_; }

  private:
    std::span<const std::uint8_t> At(std::uint32_t offset, std::uint32_t size) const;
    template <class T> T Get(std::uint32_t offset) const;
    std::uint32_t FileOffset(std::uint32_t rva) const;
    std::string StringAt(std::uint32_t rva) const;
    void ReadExports(std::uint32_t rva);
    void ReadImports(std::uint32_t rva);

    std::vector<std::uint8_t> bytes_;
    std::uint16_t machine_ = 0;
    std::uint16_t magic_ = 0;
    std::uint16_t characteristics_ = 0;
    std::vector<PeSection> sections_;
    std::string exportName_;
    std::vector<std::string> exportNames_;
    std::vector<std::string> imports_;
};

} // namespace qxtest
