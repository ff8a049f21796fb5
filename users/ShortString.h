// The short string of the record files: a length byte followed by that many single-byte
// characters, in a field of fixed size. The account records and the rule records use it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace tw {

// A cut of text to at most max bytes that never splits a UTF-8 character.
inline std::size_t CharacterSafeLength(const std::string& text, std::size_t max) {
    if (text.size() <= max)
        return text.size();
    std::size_t n = max;
    // Step back over continuation bytes to the lead byte of the character that would be cut.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return n;
}

// A short string of at most N characters: N + 1 bytes on disk.
template <std::size_t N> struct TShortString {
    static_assert(N >= 1 && N <= 255);
    std::uint8_t Length;
    char Chars[N];

    // The text; a length byte above N (only in a damaged file) reads as N.
    std::string Get() const { return std::string(Chars, std::min<std::size_t>(Length, N)); }
    // Stores text cut to N bytes at a character boundary; the rest of the field is zeroed.
    void Set(const std::string& text) {
        std::size_t n = CharacterSafeLength(text, N);
        Length = static_cast<std::uint8_t>(n);
        std::memcpy(Chars, text.data(), n);
        std::memset(Chars + n, 0, N - n);
    }
    // Zeroes the bytes beyond the text's length.
    void ZeroSlack() {
        std::size_t n = std::min<std::size_t>(Length, N);
        std::memset(Chars + n, 0, N - n);
    }
};

} // namespace tw
