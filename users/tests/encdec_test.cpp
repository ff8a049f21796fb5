/*
 * Checks the Base64 codec and the EncodeString/DecodeString pair built on it, which XOR-masks text
 * with a key before Base64 encoding. The key is the built-in 72-byte key when the key argument is
 * empty. Both decoders map "." and "" to an empty result and throw EInOutError on malformed text.
 */
#include "net/msutils.h"
#include "users/EncDec.h"

#include <gtest/gtest.h>

using namespace tw;

TEST(Base64, Encode) {
    struct Case {
        std::string bytes, text;
    } cases[] = {
        {"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {std::string("\0\xff\xfe", 3), "AP/+"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EncodeBase64(c.bytes), c.text);
        EXPECT_EQ(DecodeBase64(c.text), c.bytes) << c.text;
    }
    std::string longInput(1000, 'x');
    // Encoded output carries no line breaks, even for 1000 bytes that would give 1336 characters.
    EXPECT_EQ(EncodeBase64(longInput).find_first_of("\r\n"), std::string::npos);
}

TEST(Base64, DecodeEdges) {
    EXPECT_EQ(DecodeBase64("."), "");
    EXPECT_EQ(DecodeBase64(""), "");
    // Each rejected input has a stray CR/LF, a length that is not a multiple of four, a character
    // outside the alphabet, or a "." beside other characters.
    for (const char* bad : {"Zm9v\r\n", "Zm9", "Zm9vY", "Zm*v", "Zm 9", "..", ".Zm9"}) {
        try {
            DecodeBase64(bad);
            ADD_FAILURE() << "accepted " << bad;
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.Message(), "Invalid Character");
        }
    }
    // More fill characters than decoded bytes gives nothing rather than a bad length.
    EXPECT_EQ(DecodeBase64("===="), "");
}

TEST(EncodeString, MasksWithTheBuiltInKey) {
    const std::string key = kBuiltinEncodingKey;
    ASSERT_EQ(key.size(), 72u);
    // "A" XOR 'G' (0x41 ^ 0x47 = 0x06) is "Bg==" in Base64.
    EXPECT_EQ(EncodeString("A", ""), "Bg==");
    EXPECT_EQ(EncodeString("", ""), "");
    EXPECT_EQ(DecodeString("", ""), "");
    EXPECT_EQ(DecodeString(".", ""), "");

    // 80 bytes: the first 72 are masked, the last 8 appear as they are.
    std::string clear(80, 'Z');
    std::string masked = DecodeBase64(EncodeString(clear, ""));
    for (std::size_t i = 0; i < 80; ++i) {
        // Byte i is XORed with key byte i only while i < 72, so the key never wraps around.
        char expected = i < 72 ? static_cast<char>('Z' ^ key[i]) : 'Z';
        EXPECT_EQ(masked[i], expected) << i;
    }
    // A key of its own replaces the built-in one.
    EXPECT_EQ(DecodeBase64(EncodeString("ab", "\x01\x02")), "``");
}

TEST(EncodeString, RoundTripsEveryByteAndKnowsItsLength) {
    std::string all;
    for (int i = 0; i < 255; ++i)
        all += static_cast<char>(i + 1);
    // A zero byte inside the string must survive the round trip.
    all[10] = '\0';
    EXPECT_EQ(DecodeString(EncodeString(all, ""), ""), all);
    // These lengths sit on either side of the key length and of Base64 three-byte group
    // boundaries.
    for (std::size_t n : {1u, 72u, 73u, 189u, 190u, 255u}) {
        std::string clear(n, 'k');
        std::string encoded = EncodeString(clear, "");
        // Masking keeps the length, so the size is plain Base64: n = 190 gives 192 / 3 * 4 = 256.
        EXPECT_EQ(encoded.size(), (n + 2) / 3 * 4) << n;
        EXPECT_EQ(DecodeString(encoded, ""), clear);
    }
    EXPECT_EQ(EncodeString(std::string(189, 'k'), "").size(), 252u);
    EXPECT_EQ(EncodeString(std::string(190, 'k'), "").size(), 256u);
    EXPECT_THROW(DecodeString("*abc", ""), EInOutError);
    EXPECT_THROW(DecodeString("abcde", ""), EInOutError);
}
