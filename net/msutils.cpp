/*
 * Base64 encoding and decoding over the alphabet below, with a decode table built from that same
 * alphabet at compile time. Encoding packs each three bytes into 24 bits and emits four 6-bit
 * indices, padding a last group of one or two bytes with "=". Decoding reads groups of four
 * characters, throws EInOutError on any character outside the table or on a short last group, and
 * then drops as many output bytes as there are trailing "=". Both functions process the thread's
 * pending messages once before they start.
 */
#include "net/msutils.h"

#include "platform/Messages.h"

#include <array>

namespace tw {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kFiller = 64; // what "=" maps to: it contributes zero bits
constexpr int kInvalid = -1;

// The table has 256 entries, so any unsigned char can index it; every byte that is neither in the
// alphabet nor "=" stays kInvalid.
constexpr std::array<int, 256> MakeDecodeTable() {
    std::array<int, 256> table{};
    for (int& entry : table)
        entry = kInvalid;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = i;
    table['='] = kFiller;
    return table;
}

constexpr std::array<int, 256> kDecode = MakeDecodeTable();

[[noreturn]] void InvalidCharacter() {
    throw EInOutError("Invalid Character");
}

} // namespace

std::string EncodeBase64(const std::string& bytes) {
    if (bytes.empty())
        return {};
    ProcessMessages();
    std::string out;
    // Rounds up to whole groups of four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t size = bytes.size();
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        std::uint32_t n = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    std::size_t rest = size - i;
    if (rest == 1) {
        // One leftover byte is shifted into 12 bits, which makes two characters: "M" (77) gives
        // 1232, then 1232 >> 6 = 19 ("T") and 1232 & 63 = 16 ("Q"), so the output is "TQ==".
        std::uint32_t n = in[i] << 4;
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
        out += "==";
    } else if (rest == 2) {
        // Two leftover bytes are shifted from 16 into 18 bits, which makes three characters.
        std::uint32_t n = ((in[i] << 8) | in[i + 1]) << 2;
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
        out += '=';
    }
    return out;
}

std::string DecodeBase64(const std::string& text) {
    if (text.empty() || text == ".")
        return {};
    ProcessMessages();
    std::string out;
    out.reserve(text.size() / 4 * 3);
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t size = text.size();
    for (std::size_t i = 0; i < size; i += 4) {
        if (i + 4 > size) {
            // The last group is incomplete: its characters are read, then the missing one
            // is not a character of the alphabet.
            for (std::size_t j = i; j < size; ++j)
                if (kDecode[in[j]] == kInvalid)
                    InvalidCharacter();
            InvalidCharacter();
        }
        std::uint32_t n = 0;
        for (std::size_t j = i; j < i + 4; ++j) {
            int value = kDecode[in[j]];
            if (value == kInvalid)
                InvalidCharacter();
            n = (n << 6) | static_cast<std::uint32_t>(value == kFiller ? 0 : value);
        }
        out += static_cast<char>((n >> 16) & 0xFF);
        out += static_cast<char>((n >> 8) & 0xFF);
        out += static_cast<char>(n & 0xFF);
    }
    std::size_t fill = 0;
    while (fill < size && text[size - 1 - fill] == '=')
        ++fill;
    // Each "=" counts for one zero byte to remove: "TQ==" decodes to three bytes, fill is 2, and
    // one byte remains. If fill reaches the output's length, the result is empty.
    out.resize(fill >= out.size() ? 0 : out.size() - fill);
    return out;
}

} // namespace tw
