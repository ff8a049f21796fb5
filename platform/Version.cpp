#include "platform/Version.h"

#include "platform/Errors.h"
#include "platform/SysUtils.h"
#include "platform/VersionBlock.h"

#include <cstring>
#include <string_view>
#include <vector>

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw {

namespace {

// The largest section taken for a version block: far beyond any real one.
constexpr std::uint64_t MaxSectionSize = 16 * 1024 * 1024;

// A descriptor closed on every way out.
struct FileDescriptor {
    int fd;
    ~FileDescriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};

// Reads exactly size bytes at offset; false when the file is shorter or the read fails.
bool ReadAt(int fd, std::uint64_t offset, void* out, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(out);
    while (size > 0) {
        ssize_t got = ::pread(fd, bytes, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        offset += static_cast<std::uint64_t>(got);
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// What the reader needs of a section header, from either ELF class.
struct Section {
    std::uint32_t name;
    std::uint32_t type;
    std::uint64_t offset;
    std::uint64_t size;
    std::uint32_t link;
};

template <typename Shdr> Section ToSection(const Shdr& header) {
    return Section{header.sh_name, header.sh_type, header.sh_offset, header.sh_size,
                   header.sh_link};
}

// Reads the section headers of an ELF file of the given class (Elf32_* or Elf64_* types).
template <typename Ehdr, typename Shdr>
DWORD ReadSections(int fd, std::uint64_t fileSize, std::vector<Section>& sections,
                   std::uint32_t& namesIndex) {
    Ehdr header;
    if (!ReadAt(fd, 0, &header, sizeof header))
        return ERROR_BAD_EXE_FORMAT;
    if (header.e_shoff == 0)
        return ERROR_RESOURCE_TYPE_NOT_FOUND; // no section table at all
    if (header.e_shentsize < sizeof(Shdr))
        return ERROR_BAD_EXE_FORMAT;
    auto readHeader = [&](std::uint64_t index, Section& out) {
        Shdr raw;
        if (!ReadAt(fd, header.e_shoff + index * header.e_shentsize, &raw, sizeof raw))
            return false;
        out = ToSection(raw);
        return true;
    };
    // Counts that do not fit the file header are kept in the first section header.
    std::uint64_t count = header.e_shnum;
    namesIndex = header.e_shstrndx;
    if (count == 0 || namesIndex == SHN_XINDEX) {
        Section first;
        if (!readHeader(0, first))
            return ERROR_BAD_EXE_FORMAT;
        if (count == 0)
            count = first.size;
        if (namesIndex == SHN_XINDEX)
            namesIndex = first.link;
    }
    if (header.e_shoff > fileSize || count > (fileSize - header.e_shoff) / header.e_shentsize)
        return ERROR_BAD_EXE_FORMAT;
    sections.resize(count);
    for (std::uint64_t i = 0; i < count; ++i)
        if (!readHeader(i, sections[i]))
            return ERROR_BAD_EXE_FORMAT;
    if (namesIndex >= count)
        return ERROR_BAD_EXE_FORMAT;
    return ERROR_SUCCESS;
}

// Reads a section's bytes; false when they lie outside the file or exceed the limit.
bool ReadSection(int fd, std::uint64_t fileSize, const Section& section, std::string& out) {
    if (section.type == SHT_NOBITS || section.offset > fileSize ||
        section.size > fileSize - section.offset || section.size > MaxSectionSize)
        return false;
    out.resize(section.size);
    return ReadAt(fd, section.offset, out.data(), out.size());
}

// The contents of the file's version section, or the error code of why there is none.
DWORD ReadVersionSection(const std::string& fileName, std::string& contents) {
    FileDescriptor file{::open(fileName.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0)
        return ErrnoToWinError(errno);
    struct stat status;
    if (::fstat(file.fd, &status) != 0)
        return ErrnoToWinError(errno);
    if (!S_ISREG(status.st_mode))
        return ERROR_BAD_EXE_FORMAT;
    const auto fileSize = static_cast<std::uint64_t>(status.st_size);

    unsigned char ident[EI_NIDENT];
    if (!ReadAt(file.fd, 0, ident, sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0 ||
        ident[EI_DATA] != ELFDATA2LSB)
        return ERROR_BAD_EXE_FORMAT;
    std::vector<Section> sections;
    std::uint32_t namesIndex = 0;
    DWORD error = ERROR_BAD_EXE_FORMAT;
    if (ident[EI_CLASS] == ELFCLASS64)
        error = ReadSections<Elf64_Ehdr, Elf64_Shdr>(file.fd, fileSize, sections, namesIndex);
    else if (ident[EI_CLASS] == ELFCLASS32)
        error = ReadSections<Elf32_Ehdr, Elf32_Shdr>(file.fd, fileSize, sections, namesIndex);
    if (error != ERROR_SUCCESS)
        return error;

    std::string names;
    if (!ReadSection(file.fd, fileSize, sections[namesIndex], names))
        return ERROR_BAD_EXE_FORMAT;
    const std::string_view wanted(verinfo::SectionName);
    for (const Section& section : sections) {
        if (section.name >= names.size())
            continue;
        const char* name = names.data() + section.name;
        const std::size_t room = names.size() - section.name;
        if (std::string_view(name, ::strnlen(name, room)) != wanted)
            continue;
        if (!ReadSection(file.fd, fileSize, section, contents))
            return ERROR_INVALID_DATA;
        return ERROR_SUCCESS;
    }
    return ERROR_RESOURCE_TYPE_NOT_FOUND;
}

// A view of a version block, checked against its own length.
struct ParsedString {
    std::string_view name;
    const char* value; // zero-terminated inside the block
    std::size_t length;
};
struct ParsedTable {
    std::string_view key;
    std::vector<ParsedString> strings;
};
struct ParsedBlock {
    std::size_t length = 0;
    const unsigned char* translations = nullptr;
    std::size_t translationCount = 0;
    std::vector<ParsedTable> tables;
};

class Cursor {
public:
    Cursor(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
    bool Has(std::size_t count) const { return ok_ && count <= size_ - at_; }
    std::uint32_t Number(std::size_t bytes) {
        if (!Has(bytes)) {
            ok_ = false;
            return 0;
        }
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < bytes; ++i)
            value |= static_cast<std::uint32_t>(data_[at_ + i]) << (8 * i);
        at_ += bytes;
        return value;
    }
    // Steps over count bytes; where they start, or null when there are not so many.
    const unsigned char* Skip(std::size_t count) {
        if (!Has(count)) {
            ok_ = false;
            return nullptr;
        }
        at_ += count;
        return data_ + at_ - count;
    }
    // count bytes, which must not hold a 0 byte and must be followed by one when terminated.
    const char* Text(std::size_t count, bool terminated) {
        if (!Has(count + (terminated ? 1 : 0))) {
            ok_ = false;
            return nullptr;
        }
        const char* text = reinterpret_cast<const char*>(data_ + at_);
        if (std::memchr(text, 0, count) != nullptr || (terminated && text[count] != 0)) {
            ok_ = false;
            return nullptr;
        }
        at_ += count + (terminated ? 1 : 0);
        return text;
    }
    bool Ok() const { return ok_; }

private:
    const unsigned char* data_;
    std::size_t size_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

// Parses a block that starts at data and has at most available bytes (its own length field
// is trusted up to that); false when it is not a well-formed block.
bool ParseBlock(const unsigned char* data, std::size_t available, ParsedBlock& block) {
    if (available < verinfo::HeaderSize ||
        std::memcmp(data, verinfo::Magic.data(), verinfo::Magic.size()) != 0)
        return false;
    Cursor header(data + 4, available - 4);
    block.length = header.Number(4);
    if (block.length < verinfo::HeaderSize || block.length > available)
        return false;
    Cursor cursor(data, block.length);
    cursor.Skip(8); // magic and length
    if (cursor.Number(2) != verinfo::LayoutVersion)
        return false;
    block.translationCount = cursor.Number(2);
    block.translations = cursor.Skip(4 * block.translationCount);
    const std::uint32_t tableCount = cursor.Number(2);
    for (std::uint32_t t = 0; t < tableCount && cursor.Ok(); ++t) {
        ParsedTable table;
        const char* key = cursor.Text(verinfo::KeySize, false);
        table.key = key != nullptr ? std::string_view(key, verinfo::KeySize) : std::string_view();
        const std::uint32_t stringCount = cursor.Number(2);
        for (std::uint32_t s = 0; s < stringCount && cursor.Ok(); ++s) {
            ParsedString string;
            std::size_t nameLength = cursor.Number(2);
            const char* name = cursor.Text(nameLength, true);
            string.length = cursor.Number(2);
            string.value = cursor.Text(string.length, true);
            if (name != nullptr)
                string.name = std::string_view(name, nameLength);
            table.strings.push_back(string);
        }
        block.tables.push_back(std::move(table));
    }
    return cursor.Ok();
}

// The block read from a file into a string, its size checked; the error code when not.
DWORD ReadBlock(const std::string& fileName, std::string& contents, ParsedBlock& block) {
    DWORD error = ReadVersionSection(fileName, contents);
    if (error != ERROR_SUCCESS)
        return error;
    if (!ParseBlock(reinterpret_cast<const unsigned char*>(contents.data()), contents.size(),
                    block))
        return ERROR_INVALID_DATA;
    return ERROR_SUCCESS;
}

// Splits "\A\B\C" into its parts; false when it does not start with a backslash.
bool SplitPath(const std::string& path, std::vector<std::string_view>& parts) {
    if (path.empty() || path[0] != '\\')
        return false;
    std::string_view rest(path);
    rest.remove_prefix(1);
    while (!rest.empty()) {
        std::size_t end = rest.find('\\');
        parts.push_back(rest.substr(0, end));
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return true;
}

bool Same(std::string_view a, std::string_view b) {
    return SameText(std::string(a), std::string(b));
}

} // namespace

DWORD GetFileVersionInfoSize(const std::string& fileName, DWORD* handle) {
    if (handle != nullptr)
        *handle = 0;
    std::string contents;
    ParsedBlock block;
    DWORD error = ReadBlock(fileName, contents, block);
    if (error != ERROR_SUCCESS) {
        FailWith(error);
        return 0;
    }
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(block.length);
}

BOOL GetFileVersionInfo(const std::string& fileName, DWORD, DWORD length, void* data) {
    std::string contents;
    ParsedBlock block;
    DWORD error = ReadBlock(fileName, contents, block);
    if (error != ERROR_SUCCESS)
        return FailWith(error);
    if (data == nullptr || length < block.length)
        return FailWith(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(data, contents.data(), block.length);
    return TRUE;
}

BOOL VerQueryValue(const void* data, const std::string& subBlock, void** buffer, UINT* length) {
    if (data == nullptr || buffer == nullptr)
        return FailWith(ERROR_INVALID_PARAMETER);
    const auto* bytes = static_cast<const unsigned char*>(data);
    ParsedBlock block;
    // The block carries its own length; the first bytes tell whether it is one at all.
    if (std::memcmp(bytes, verinfo::Magic.data(), verinfo::Magic.size()) != 0)
        return FailWith(ERROR_INVALID_DATA);
    std::uint32_t declared = 0;
    for (int i = 0; i < 4; ++i)
        declared |= static_cast<std::uint32_t>(bytes[4 + i]) << (8 * i);
    if (!ParseBlock(bytes, declared, block))
        return FailWith(ERROR_INVALID_DATA);

    std::vector<std::string_view> parts;
    if (!SplitPath(subBlock, parts))
        return FailWith(ERROR_RESOURCE_TYPE_NOT_FOUND);
    if (parts.size() == 2 && Same(parts[0], "VarFileInfo") && Same(parts[1], "Translation") &&
        block.translationCount > 0) {
        *buffer = const_cast<unsigned char*>(block.translations);
        if (length != nullptr)
            *length = static_cast<UINT>(4 * block.translationCount);
        return TRUE;
    }
    if (parts.size() == 3 && Same(parts[0], "StringFileInfo"))
        for (const ParsedTable& table : block.tables)
            if (Same(table.key, parts[1]))
                for (const ParsedString& string : table.strings)
                    if (Same(string.name, parts[2])) {
                        *buffer = const_cast<char*>(string.value);
                        if (length != nullptr)
                            *length = static_cast<UINT>(string.length + 1);
                        return TRUE;
                    }
    return FailWith(ERROR_RESOURCE_TYPE_NOT_FOUND);
}

} // namespace tw
