// The byte layout of an executable's version block, the contents of its ELF section
// ".verinfo", and a compile-time builder for it (used by the sources that the CMake function
// tw_version_info generates). All numbers are little-endian.
//
//   offset  size  field
//   0       4     "TWVI"
//   4       4     length of the whole block in bytes, this header included
//   8       2     layout version, 1
//   10      2     T, the number of translations
//   12      4*T   translations: language (2 bytes), code page (2 bytes)
//   then    2     S, the number of string tables
//   then          S string tables, each:
//                   8 bytes  its key: language and code page as 8 upper-case hex digits
//                   2 bytes  E, the number of strings
//                   E strings, each: name length N (2 bytes), N bytes of name, a 0 byte,
//                                    value length V (2 bytes), V bytes of value, a 0 byte
//
// Names and values are UTF-8 without a 0 byte inside; the 0 after each lets a reader hand out
// a zero-terminated text that points into the block. Translations start at offset 12, so a
// block at a 4-byte boundary holds them aligned.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tw::verinfo {

inline constexpr char SectionName[] = ".verinfo";
inline constexpr std::string_view Magic = "TWVI";
inline constexpr std::uint16_t LayoutVersion = 1;
inline constexpr std::size_t HeaderSize = 12;
inline constexpr std::size_t KeySize = 8;

struct Translation {
    std::uint16_t language;
    std::uint16_t codePage;
};

struct StringValue {
    std::string_view name;
    std::string_view value;
};

// The size of the block that holds these translations and one string table of these strings.
constexpr std::size_t BlockSize(std::span<const Translation> translations,
                                std::span<const StringValue> strings) {
    std::size_t size = HeaderSize + 4 * translations.size() + 2 + KeySize + 2;
    for (const StringValue& s : strings)
        size += 2 + s.name.size() + 1 + 2 + s.value.size() + 1;
    return size;
}

// The block itself: the translations, and the strings in one table under the key of key.
// Size must be BlockSize(translations, strings).
template <std::size_t Size>
constexpr std::array<unsigned char, Size> BuildBlock(std::span<const Translation> translations,
                                                     Translation key,
                                                     std::span<const StringValue> strings) {
    std::array<unsigned char, Size> block{};
    std::size_t at = 0;
    auto put16 = [&](std::size_t value) {
        block[at++] = static_cast<unsigned char>(value & 0xFF);
        block[at++] = static_cast<unsigned char>((value >> 8) & 0xFF);
    };
    auto putText = [&](std::string_view text) {
        for (char c : text)
            block[at++] = static_cast<unsigned char>(c);
    };
    auto putHex = [&](std::uint16_t value) {
        constexpr std::string_view digits = "0123456789ABCDEF";
        for (int shift = 12; shift >= 0; shift -= 4)
            block[at++] = static_cast<unsigned char>(digits[(value >> shift) & 0xF]);
    };
    putText(Magic);
    put16(Size & 0xFFFF);
    put16(Size >> 16);
    put16(LayoutVersion);
    put16(translations.size());
    for (const Translation& t : translations) {
        put16(t.language);
        put16(t.codePage);
    }
    put16(1);
    putHex(key.language);
    putHex(key.codePage);
    put16(strings.size());
    for (const StringValue& s : strings) {
        put16(s.name.size());
        putText(s.name);
        block[at++] = 0;
        put16(s.value.size());
        putText(s.value);
        block[at++] = 0;
    }
    return block;
}

} // namespace tw::verinfo
