/*
 * Table tests of the comma-text reader and writer. Each DecodeCase becomes one named test of
 * CommaTextToList. The encode cases check GetCommaText and that reading its text back gives the
 * lines again. The last test checks that SetCommaText replaces what a list held.
 */
#include "controller/CommaText.h"

#include <gtest/gtest.h>

using namespace tw;

namespace {

struct DecodeCase {
    const char* name;
    std::string text;
    TStrings items;
};

// Lets gtest print a failing parameter as its name rather than its fields.
void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

class CommaTextDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(CommaTextDecode, Items) {
    const DecodeCase& c = GetParam();
    EXPECT_EQ(CommaTextToList(c.text), c.items) << "text: " << c.text;
}

using namespace std::string_literals;

// The names become the test names, so each must be unique and made of letters, digits or
// underscores. The s-suffixed literals keep the NUL inside their strings. The text ends at that
// NUL, so a quote then a is an unterminated quoted item: it loses its last character and leaves
// one empty item. An unterminated quote drops a whole multi-byte character, but a stray byte
// counts alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommaTextDecode,
    ::testing::Values(
        DecodeCase{"Empty", "", {}}, DecodeCase{"OnlyBlanks", " \t\r\n ", {}},
        DecodeCase{"TwoQuotes", "\"\"", {""}}, DecodeCase{"Simple", "a,b,c", {"a", "b", "c"}},
        DecodeCase{"BlankSeparates", "a b", {"a", "b"}},
        DecodeCase{"DoubleComma", "a,,b", {"a", "", "b"}},
        DecodeCase{"TrailingComma", "a,", {"a", ""}}, DecodeCase{"LeadingComma", ",a", {"", "a"}},
        DecodeCase{"BlanksAroundItemsAndCommas", "  a  ,  b  ", {"a", "b"}},
        DecodeCase{"TrailingCommaThenBlank", "a, ", {"a"}},
        DecodeCase{"Quoted", "\"two words\",x", {"two words", "x"}},
        DecodeCase{"DoubledQuote", "\"say \"\"hi\"\"\"", {"say \"hi\""}},
        DecodeCase{"QuoteInsideUnquotedItem", "ab\"c", {"ab\"c"}},
        DecodeCase{"UnterminatedQuoteDropsLastCharacter", "\"abc", {"ab"}},
        DecodeCase{"UnterminatedQuoteWithDoubled", "\"a\"\"bc", {"a\"b"}},
        DecodeCase{"UnterminatedQuoteDropsWholeUtf8Character", "\"x\xC3\xA9", {"x"}},
        // A byte that is no part of a well-formed character is one of its own.
        DecodeCase{"UnterminatedQuoteDropsOnlyAStrayByte", "\"ab\xB0", {"ab"}},
        DecodeCase{
            "UnterminatedQuoteAfterStrayBytes", "\"a\xB0\xB0\xB0\xB0z", {"a\xB0\xB0\xB0\xB0"}},
        DecodeCase{"UnterminatedQuoteDropsAThreeByteCharacter", "\"a\xE2\x82\xAC", {"a"}},
        DecodeCase{"ItemAfterClosingQuote", "\"a\"b", {"a", "b"}},
        DecodeCase{"ControlCharactersSeparate",
                   "a\tb\x01"
                   "c",
                   {"a", "b", "c"}},
        DecodeCase{"Utf8Kept", "\xC3\xA9t\xC3\xA9,x", {"\xC3\xA9t\xC3\xA9", "x"}},
        DecodeCase{"NulEndsTheText", "a,b\0,c"s, {"a", "b"}},
        DecodeCase{"NulInsideQuotes", "\"a\0b\",c"s, {""}},
        DecodeCase{"CommandWithoutQuotes", "7,LIST -la", {"7", "LIST", "-la"}},
        DecodeCase{"CommandWithQuotes", "7,\"LIST -la\"", {"7", "LIST -la"}}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

} // namespace

// A single empty line is written as two quotes so that it reads back as one item, not none; two
// empty lines need only the comma.
TEST(CommaTextEncode, Rules) {
    struct Case {
        TStrings lines;
        std::string text;
    } cases[] = {
        {{}, ""},
        {{""}, "\"\""},
        {{"", ""}, ","},
        {{"a", ""}, "a,"},
        {{"Welcome", "to the server"}, "Welcome,\"to the server\""},
        {{"say \"hi\""}, "\"say \"\"hi\"\"\""},
        {{"a,b"}, "\"a,b\""},
        {{"tab\there"}, "\"tab\there\""},
        {{"\xC3\xA9t\xC3\xA9"}, "\xC3\xA9t\xC3\xA9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetCommaText(c.lines), c.text);
        EXPECT_EQ(CommaTextToList(c.text), c.lines) << c.text;
    }
}

TEST(CommaTextDecodeList, IsEmptiedFirst) {
    TStrings list{"old", "items"};
    // The old items are gone, not kept ahead of the new one.
    SetCommaText(list, "new");
    EXPECT_EQ(list, TStrings{"new"});
}
