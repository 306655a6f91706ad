#include "pe_image.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <stdexcept>

namespace qxtest {

PeImage PeImage::Read(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot open the module file");
    LARGE_INTEGER size{};
    std::vector<std::uint8_t> bytes;
    bool ok = GetFileSizeEx(file, &size) && size.QuadPart < (1 << 30);
    if (ok) {
        bytes.resize(static_cast<std::size_t>(size.QuadPart));
        DWORD read = 0;
        ok = ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) &&
             read == bytes.size();
    }
    CloseHandle(file);
    if (!ok)
        throw std::runtime_error("cannot read the module file");
    return PeImage(std::move(bytes));
}

std::span<const std::uint8_t> PeImage::At(std::uint32_t offset, std::uint32_t size) const {
    if (offset > bytes_.size() || size > bytes_.size() - offset)
        throw std::runtime_error("PE structure beyond the end of the file");
    return {bytes_.data() + offset, size};
}

template <class T> T PeImage::Get(std::uint32_t offset) const {
    T value;
    std::memcpy(&value, At(offset, sizeof(T)).data(), sizeof(T));
    return value;
}

PeImage::PeImage(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {
    const auto dos = Get<IMAGE_DOS_HEADER>(0);
    if (dos.e_magic != IMAGE_DOS_SIGNATURE)
        throw std::runtime_error("no MZ header");
    const auto ntOffset = static_cast<std::uint32_t>(dos.e_lfanew);
    // The signature and the file header are the same in both formats; the optional header's
    // magic says which one follows, PE32 or PE32+, with its data directories at its own offset.
    if (Get<std::uint32_t>(ntOffset) != IMAGE_NT_SIGNATURE)
        throw std::runtime_error("no PE signature");
    const auto file = Get<IMAGE_FILE_HEADER>(ntOffset + 4);
    const std::uint32_t optional = ntOffset + 4 + sizeof(IMAGE_FILE_HEADER);
    magic_ = Get<std::uint16_t>(optional);
    DWORD directories = 0;
    std::uint32_t directoryTable = 0;
    if (magic_ == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
        directories = Get<IMAGE_OPTIONAL_HEADER32>(optional).NumberOfRvaAndSizes;
        directoryTable = optional + offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory);
    } else if (magic_ == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
        directories = Get<IMAGE_OPTIONAL_HEADER64>(optional).NumberOfRvaAndSizes;
        directoryTable = optional + offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory);
    } else {
        throw std::runtime_error("neither a PE32 nor a PE32+ image");
    }
    machine_ = file.Machine;
    characteristics_ = file.Characteristics;

    const std::uint32_t sectionTable = optional + file.SizeOfOptionalHeader;
    for (std::uint32_t i = 0; i < file.NumberOfSections; ++i) {
        const auto header =
            Get<IMAGE_SECTION_HEADER>(sectionTable + i * sizeof(IMAGE_SECTION_HEADER));
        PeSection section;
        const char* name = reinterpret_cast<const char*>(header.Name);
        section.name.assign(name, strnlen(name, IMAGE_SIZEOF_SHORT_NAME));
        section.virtualAddress = header.VirtualAddress;
        section.virtualSize = header.Misc.VirtualSize;
        section.rawOffset = header.PointerToRawData;
        section.rawSize = header.SizeOfRawData;
        section.characteristics = header.Characteristics;
        sections_.push_back(std::move(section));
    }

    const auto directory = [&](DWORD entry) {
        return entry < directories ? Get<IMAGE_DATA_DIRECTORY>(directoryTable +
                                                               entry * sizeof(IMAGE_DATA_DIRECTORY))
                                   : IMAGE_DATA_DIRECTORY{};
    };
    if (const auto exports = directory(IMAGE_DIRECTORY_ENTRY_EXPORT); exports.Size)
        ReadExports(exports.VirtualAddress);
    if (const auto imports = directory(IMAGE_DIRECTORY_ENTRY_IMPORT); imports.Size)
        ReadImports(imports.VirtualAddress);
}

const PeSection* PeImage::Section(std::string_view name) const {
    for (const PeSection& section : sections_)
        if (section.name == name)
            return &section;
    return nullptr;
}

std::vector<std::uint8_t> PeImage::Contents(const PeSection& section) const {
    std::vector<std::uint8_t> contents(section.virtualSize, 0);
    const std::uint32_t stored = std::min(section.virtualSize, section.rawSize);
    auto bytes = At(section.rawOffset, stored);
    std::memcpy(contents.data(), bytes.data(), stored);
    return contents;
}

std::uint32_t PeImage::FileOffset(std::uint32_t rva) const {
    for (const PeSection& section : sections_) {
        if (rva >= section.virtualAddress && rva - section.virtualAddress < section.rawSize)
            return section.rawOffset + (rva - section.virtualAddress);
    }
    throw std::runtime_error("address outside every section");
}

std::string PeImage::StringAt(std::uint32_t rva) const {
    std::string s;
    for (std::uint32_t at = FileOffset(rva);; ++at) {
        const char c = static_cast<char>(At(at, 1)[0]);
        if (!c)
            return s;
        s.push_back(c);
    }
}

void PeImage::ReadExports(std::uint32_t rva) {
    const auto dir = Get<IMAGE_EXPORT_DIRECTORY>(FileOffset(rva));
    exportName_ = StringAt(dir.Name);
    for (DWORD i = 0; i < dir.NumberOfNames; ++i)
        exportNames_.push_back(StringAt(Get<DWORD>(FileOffset(dir.AddressOfNames + i * 4))));
}

void PeImage::ReadImports(std::uint32_t rva) {
    for (std::uint32_t at = rva;; at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        const auto desc = Get<IMAGE_IMPORT_DESCRIPTOR>(FileOffset(at));
        if (!desc.Name)
            return;
        imports_.push_back(StringAt(desc.Name));
    }
}

} // namespace qxtest
