/*
 * Exercises the version-information functions on ELF programs. GetFileVersionInfoSize and
 * GetFileVersionInfo copy a file's version block out of its ".verinfo" section, and VerQueryValue
 * looks up backslash paths inside that copy. The blocks come either from prebuilt helper programs
 * or from minimal ELF files that MakeElf builds in memory and the tests write to a temporary
 * directory. ReadBlock and Query wrap the two-step read (size first, then block) and the string
 * lookup, and they check the handle and length outputs on every call. Failure cases check both the
 * zero or false result and the code GetLastError reports.
 */
#include "platform/Errors.h"
#include "platform/Version.h"
#include "platform/tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <elf.h>
#include <sys/stat.h>

using namespace tw;
using tw::testing::TempDir;
using tw::testing::WriteFileBytes;

namespace {

// The helper programs sit in the directory fixed at build time by TW_VERSION_HELPER_DIR.
std::string Helper(const std::string& name) {
    return std::string(TW_VERSION_HELPER_DIR "/") + name;
}

// Reads a file's whole version block; empty when it has none.
std::vector<unsigned char> ReadBlock(const std::string& file) {
    // Preset to a nonzero value so the check below proves that GetFileVersionInfoSize writes zero
    // through the handle pointer.
    DWORD handle = 99;
    DWORD size = GetFileVersionInfoSize(file, &handle);
    EXPECT_EQ(handle, 0u);
    // A size of 0 means there is no readable block; the vector then stays empty and
    // GetFileVersionInfo is not called.
    std::vector<unsigned char> block(size);
    if (size > 0) {
        EXPECT_TRUE(GetFileVersionInfo(file, 0, size, block.data()));
    }
    return block;
}

// A string value of a block, or "<absent>".
std::string Query(const std::vector<unsigned char>& block, const std::string& path) {
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValue(block.data(), path, &value, &length))
        return "<absent>";
    const char* text = static_cast<const char*>(value);
    // The reported length counts the terminating null, so an empty value such as Comments reports
    // 1.
    EXPECT_EQ(length, std::strlen(text) + 1) << path;
    return text;
}

// A minimal little-endian ELF file of either class with the given named sections (after the
// null section and the section-name table), its section table at the end.
template <typename Ehdr, typename Shdr>
std::string MakeElf(unsigned char elfClass,
                    const std::vector<std::pair<std::string, std::string>>& sections) {
    // Name offsets start after a leading null byte, so offset 0 names the null section. With the
    // sections ".text" and ".verinfo", the table is "\0.text\0.verinfo\0.shstrtab\0" and the
    // offsets are 1, 7 and 16.
    std::string names(1, '\0');
    std::vector<std::size_t> nameAt;
    for (const auto& section : sections) {
        nameAt.push_back(names.size());
        names += section.first + '\0';
    }
    const std::size_t shstrtabName = names.size();
    names += std::string(".shstrtab") + '\0';

    // Space for the file header is reserved first. It is filled in only once the section data and
    // the offset of the section table are known.
    std::string file(sizeof(Ehdr), '\0');
    // Index 0 is the all-zero null section, which ELF requires ahead of the named ones.
    std::vector<Shdr> headers(1, Shdr{});
    auto addSection = [&](std::size_t name, const std::string& bytes) {
        Shdr header{};
        header.sh_name = static_cast<decltype(header.sh_name)>(name);
        header.sh_type = SHT_PROGBITS;
        // Each section's bytes are appended right where the previous section ended, with no
        // alignment padding.
        header.sh_offset = file.size();
        header.sh_size = bytes.size();
        file += bytes;
        headers.push_back(header);
    };
    for (std::size_t i = 0; i < sections.size(); ++i)
        addSection(nameAt[i], sections[i].second);
    // The name table goes last, so its index is always headers.size() - 1, which e_shstrndx relies
    // on.
    addSection(shstrtabName, names);
    headers.back().sh_type = SHT_STRTAB;

    Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = elfClass;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_EXEC;
    header.e_version = EV_CURRENT;
    header.e_ehsize = sizeof(Ehdr);
    // The section table starts right after the last section's data; the file has no program
    // headers.
    header.e_shoff = file.size();
    header.e_shentsize = sizeof(Shdr);
    header.e_shnum = static_cast<decltype(header.e_shnum)>(headers.size());
    header.e_shstrndx = static_cast<decltype(header.e_shstrndx)>(headers.size() - 1);
    // The finished header overwrites the zeroed placeholder at offset 0, and then the section
    // headers are appended in index order.
    std::memcpy(file.data(), &header, sizeof header);
    for (const Shdr& section : headers)
        file.append(reinterpret_cast<const char*>(&section), sizeof section);
    return file;
}

std::string Elf64(const std::vector<std::pair<std::string, std::string>>& sections) {
    return MakeElf<Elf64_Ehdr, Elf64_Shdr>(ELFCLASS64, sections);
}

// A block written out byte by byte: translation 0409/04E4 and ProductName "abc".
const std::string HandBuiltBlock("TWVI"
                                 "\x30\x00\x00\x00"
                                 "\x01\x00"
                                 "\x01\x00"
                                 "\x09\x04\xE4\x04"
                                 "\x01\x00"
                                 "040904E4"
                                 "\x01\x00"
                                 "\x0B\x00"
                                 "ProductName\0"
                                 "\x03\x00"
                                 "abc\0",
                                 48);

} // namespace

TEST(VersionInfo, BlocksOfTheHelperPrograms) {
    // With a block: the translation table and the string values under its key.
    auto block = ReadBlock(Helper("tw_version_with_block"));
    ASSERT_FALSE(block.empty());
    void* translation = nullptr;
    UINT length = 0;
    // The translation value is four bytes holding two WORDs. Their hexadecimal forms, 0407 and
    // 04B0, make up the key 040704B0 used in the string paths below.
    ASSERT_TRUE(VerQueryValue(block.data(), "\\VarFileInfo\\Translation", &translation, &length));
    ASSERT_EQ(length, 4u);
    WORD pair[2];
    std::memcpy(pair, translation, sizeof pair);
    EXPECT_EQ(pair[0], 0x0407);
    EXPECT_EQ(pair[1], 0x04B0);

    struct Case {
        const char* path;
        const char* value;
    };
    // Lookups ignore case and need a leading backslash, and they find only values. A path that
    // ends at a table, a name that is missing, or the key of another translation all give
    // "<absent>", while an empty value still comes back as "".
    for (const Case& c : {
             Case{"\\StringFileInfo\\040704B0\\ProductName", "Tarnwick FTP Server"},
             Case{"\\StringFileInfo\\040704B0\\FileVersion", "2.1.0.7"},
             Case{"\\StringFileInfo\\040704B0\\ProductVersion", "2.1"},
             Case{"\\StringFileInfo\\040704B0\\LegalCopyright",
                  "Copyright \"Tarnwick\" \\ 2026 \u2013 Gr\u00fc\u00dfe"},
             Case{"\\StringFileInfo\\040704B0\\CompanyName", "Tarnwick Software"},
             Case{"\\StringFileInfo\\040704B0\\FileDescription", "FTP service"},
             Case{"\\StringFileInfo\\040704B0\\Comments", ""},
             Case{"\\stringfileinfo\\040704b0\\PRODUCTNAME", "Tarnwick FTP Server"},
             Case{"\\StringFileInfo\\040704B0\\InternalName", "<absent>"},
             Case{"\\StringFileInfo\\040904E4\\ProductName", "<absent>"},
             Case{"\\StringFileInfo\\040704B0", "<absent>"},
             Case{"StringFileInfo\\040704B0\\ProductName", "<absent>"},
             Case{"\\", "<absent>"},
         })
        EXPECT_EQ(Query(block, c.path), c.value) << c.path;
    // A failed lookup leaves ERROR_RESOURCE_TYPE_NOT_FOUND, which Query itself does not check.
    EXPECT_FALSE(
        VerQueryValue(block.data(), "\\StringFileInfo\\040704B0\\Nothing", &translation, &length));
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);

    // Without a block: size 0 and no block to read.
    const std::string without = Helper("tw_version_without_block");
    // A null handle pointer is accepted.
    EXPECT_EQ(GetFileVersionInfoSize(without, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
    unsigned char buffer[16];
    // Even with a buffer to fill, reading a file that has no block fails with the same error as
    // the size query.
    EXPECT_FALSE(GetFileVersionInfo(without, 0, sizeof buffer, buffer));
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);

    // Without a translation: the strings are there, the translation table is not.
    block = ReadBlock(Helper("tw_version_untranslated"));
    ASSERT_FALSE(block.empty());
    // A block may hold strings but no translation table; the strings are then still found under
    // their own key.
    EXPECT_FALSE(VerQueryValue(block.data(), "\\VarFileInfo\\Translation", &translation, &length));
    EXPECT_EQ(Query(block, "\\StringFileInfo\\040904E4\\ProductName"), "Untranslated");
}

// The block read from the untranslated helper must equal these 120 bytes exactly, so any change in
// how blocks are written has to be mirrored here. The values follow one another in alphabetical
// order of their names.
TEST(VersionInfo, TheWrittenBlockHasTheDocumentedLayout) {
    const std::string expected("TWVI"
                               "\x78\x00\x00\x00"
                               "\x01\x00"
                               "\x00\x00"
                               "\x01\x00"
                               "040904E4"
                               "\x04\x00"
                               "\x0B\x00"
                               "FileVersion\0"
                               "\x03\x00"
                               "1.0\0"
                               "\x0E\x00"
                               "LegalCopyright\0"
                               "\x04\x00"
                               "none\0"
                               "\x0B\x00"
                               "ProductName\0"
                               "\x0C\x00"
                               "Untranslated\0"
                               "\x0E\x00"
                               "ProductVersion\0"
                               "\x03\x00"
                               "1.0\0",
                               120);
    auto block = ReadBlock(Helper("tw_version_untranslated"));
    EXPECT_EQ(std::string(block.begin(), block.end()), expected);
}

// The version section sits at a different index in each file and next to other sections. The
// reader must therefore find it by name rather than by position, in both the 32-bit and the 64-bit
// layout.
TEST(VersionInfo, HandBuiltFilesOfBothClasses) {
    TempDir dir;
    const std::string elf64 = dir / "elf64";
    const std::string elf32 = dir / "elf32";
    WriteFileBytes(elf64, Elf64({{".text", "code"}, {".verinfo", HandBuiltBlock}}));
    WriteFileBytes(elf32, MakeElf<Elf32_Ehdr, Elf32_Shdr>(
                              ELFCLASS32, {{".verinfo", HandBuiltBlock}, {".data", "x"}}));
    for (const std::string& file : {elf64, elf32}) {
        auto block = ReadBlock(file);
        // The block comes back exactly as stored, so its size equals the section's size.
        ASSERT_EQ(block.size(), HandBuiltBlock.size()) << file;
        EXPECT_EQ(Query(block, "\\StringFileInfo\\040904E4\\ProductName"), "abc");
        void* value = nullptr;
        UINT length = 0;
        EXPECT_TRUE(VerQueryValue(block.data(), "\\VarFileInfo\\Translation", &value, &length));
        EXPECT_EQ(length, 4u);
    }
    // A buffer one byte short is refused rather than filled with a cut block.
    std::vector<unsigned char> small(HandBuiltBlock.size() - 1);
    // With 47 bytes offered for a 48-byte block, the call fails and does not hand back a partial
    // block.
    EXPECT_FALSE(GetFileVersionInfo(elf64, 0, static_cast<DWORD>(small.size()), small.data()));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(VersionInfo, FilesWithoutAReadableBlock) {
    TempDir dir;
    // Takes the block by value, so each case changes its own copy at a single offset.
    auto corrupt = [](std::string block, std::size_t at, char byte) {
        block[at] = byte;
        return block;
    };
    std::string elf = Elf64({{".verinfo", HandBuiltBlock}});
    // Dropping the last 10 bytes cuts into the final section header, which lies at the end of the
    // file.
    std::string sectionTableCut = elf.substr(0, elf.size() - 10);
    std::string noSectionTable = elf;
    // Zeroing the eight-byte e_shoff leaves a valid header with no section table. That reads as a
    // file without a block, not as a malformed file.
    std::memset(noSectionTable.data() + offsetof(Elf64_Ehdr, e_shoff), 0, 8);
    std::string bigEndian = elf;
    // Only the byte-order field changes, and a big-endian file is refused outright.
    bigEndian[EI_DATA] = ELFDATA2MSB;

    struct Case {
        const char* name;
        std::string bytes;
        DWORD error;
    };
    // ERROR_BAD_EXE_FORMAT marks input that is not a readable little-endian ELF file.
    // ERROR_RESOURCE_TYPE_NOT_FOUND marks files with no section of the exact name;
    // "other-sections" shows that names longer or shorter than ".verinfo" do not match.
    // ERROR_INVALID_DATA marks a section whose contents do not parse as a block.
    const std::vector<Case> cases = {
        {"text", "just some text, not a program", ERROR_BAD_EXE_FORMAT},
        {"empty", "", ERROR_BAD_EXE_FORMAT},
        {"big-endian", bigEndian, ERROR_BAD_EXE_FORMAT},
        {"section-table-cut", sectionTableCut, ERROR_BAD_EXE_FORMAT},
        {"no-section-table", noSectionTable, ERROR_RESOURCE_TYPE_NOT_FOUND},
        {"other-sections", Elf64({{".verinfo2", HandBuiltBlock}, {".ver", "x"}}),
         ERROR_RESOURCE_TYPE_NOT_FOUND},
        {"bad-magic", Elf64({{".verinfo", corrupt(HandBuiltBlock, 0, 'X')}}), ERROR_INVALID_DATA},
        {"length-beyond-section", Elf64({{".verinfo", corrupt(HandBuiltBlock, 4, '\x31')}}),
         ERROR_INVALID_DATA},
        {"unknown-layout", Elf64({{".verinfo", corrupt(HandBuiltBlock, 8, '\x02')}}),
         ERROR_INVALID_DATA},
        {"name-not-terminated", Elf64({{".verinfo", corrupt(HandBuiltBlock, 41, 'x')}}),
         ERROR_INVALID_DATA},
        {"value-runs-out", Elf64({{".verinfo", corrupt(HandBuiltBlock, 42, '\x04')}}),
         ERROR_INVALID_DATA},
        {"too-many-tables", Elf64({{".verinfo", corrupt(HandBuiltBlock, 16, '\x02')}}),
         ERROR_INVALID_DATA},
        {"short-block", Elf64({{".verinfo", "TWVI"}}), ERROR_INVALID_DATA},
    };
    for (const Case& c : cases) {
        const std::string file = dir / c.name;
        WriteFileBytes(file, c.bytes);
        // Every case gives size 0; only the error code tells the cases apart.
        EXPECT_EQ(GetFileVersionInfoSize(file, nullptr), 0u) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
    }

    EXPECT_EQ(GetFileVersionInfoSize(dir / "missing", nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // A directory is not a program, so it reads as a bad format rather than as a missing file.
    EXPECT_EQ(GetFileVersionInfoSize(dir.Path(), nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);

    // A file the caller may not read.
    const std::string secret = dir / "secret";
    WriteFileBytes(secret, elf);
    // The file stays readable only by its owner, while the directory is opened so that another
    // user can reach the file but not read it. RunAsNobody's status is 0 only when that user gets
    // ERROR_ACCESS_DENIED.
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    int status = tw::testing::RunAsNobody([&] {
        return GetFileVersionInfoSize(secret, nullptr) == 0 && GetLastError() == ERROR_ACCESS_DENIED
                   ? 0
                   : 1;
    });
    EXPECT_EQ(status, 0);

    // Bytes that are not a block are not read as one.
    const char notABlock[16] = "XXXX";
    void* value = nullptr;
    // The length pointer may be null here. A buffer that does not start as a block is refused with
    // ERROR_INVALID_DATA instead of being walked.
    EXPECT_FALSE(VerQueryValue(notABlock, "\\VarFileInfo\\Translation", &value, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
}
