#include "controller/ServerEvents.h"

#include <gtest/gtest.h>

using namespace tw;

namespace {

TEventBlock Block(unsigned char length, const std::string& bytes) {
    TEventBlock block{};
    block[0] = length;
    for (std::size_t i = 0; i < bytes.size() && i + 1 < block.size(); ++i)
        block[i + 1] = static_cast<unsigned char>(bytes[i]);
    return block;
}

} // namespace

TEST(EventBlockText, LengthPrefixed) {
    EXPECT_EQ(EventBlockText(Block(0, "ignored")), "");
    EXPECT_EQ(EventBlockText(Block(3, "abcdef")), "abc");
    std::string full(254, 'x');
    full.back() = 'z';
    EXPECT_EQ(EventBlockText(Block(254, full)), full); // the last byte of the block
    // A length byte of 255 would read past the block: 254 characters at most.
    EXPECT_EQ(EventBlockText(Block(255, full)), full);
}

TEST(DecodeServerEvent, EveryCode) {
    struct Case {
        int code;
        TEventBlock block;
        TServerEventAction action;
        std::string text;
        TStrings items;
    } cases[] = {
        {0, Block(5, "hello"), TServerEventAction::LogLine, "hello", {}},
        {0, Block(0, ""), TServerEventAction::LogLine, "", {}},
        {1, Block(3, "abc"), TServerEventAction::ServerStarted, "", {}},
        {2, Block(0, ""), TServerEventAction::ServerStopped, "", {}},
        {3,
         Block(30, "127.0.0.1,7,\"12/12/2026 16:00\""),
         TServerEventAction::AddConnection,
         "127.0.0.1,7,\"12/12/2026 16:00\"",
         {"127.0.0.1", "7", "12/12/2026 16:00"}},
        // Fewer than three items still add a row; the list reader reports the missing item.
        {3,
         Block(11, "127.0.0.1,7"),
         TServerEventAction::AddConnection,
         "127.0.0.1,7",
         {"127.0.0.1", "7"}},
        // The end record is the whole text, not comma text.
        {4, Block(5, "7 a,b"), TServerEventAction::RemoveConnection, "7 a,b", {}},
        {5,
         Block(11, "7,anonymous"),
         TServerEventAction::SetUser,
         "7,anonymous",
         {"7", "anonymous"}},
        {5, Block(1, "7"), TServerEventAction::None, "7", {"7"}},
        {6,
         Block(10, "7,LIST -la"),
         TServerEventAction::SetLastCommand,
         "7,LIST -la",
         {"7", "LIST", "-la"}},
        {6,
         Block(12, "7,\"LIST -la\""),
         TServerEventAction::SetLastCommand,
         "7,\"LIST -la\"",
         {"7", "LIST -la"}},
        {6, Block(0, ""), TServerEventAction::None, "", {}},
        {7, Block(5, "hello"), TServerEventAction::None, "", {}},
        {-1, Block(5, "hello"), TServerEventAction::None, "", {}},
    };
    for (const Case& c : cases) {
        TServerEvent event = DecodeServerEvent(c.code, c.block);
        EXPECT_EQ(event.Action, c.action) << "code " << c.code;
        EXPECT_EQ(event.Text, c.text) << "code " << c.code;
        EXPECT_EQ(event.Items, c.items) << "code " << c.code;
    }
}

TEST(EventBlockName, BlocksOfTheCodes) {
    EXPECT_STREQ(EventBlockName(0), "RUDARALOG");
    EXPECT_EQ(EventBlockName(1), nullptr);
    EXPECT_EQ(EventBlockName(2), nullptr);
    EXPECT_STREQ(EventBlockName(3), "RUDARACONNSTART");
    EXPECT_STREQ(EventBlockName(4), "RUDARACONNEND");
    EXPECT_STREQ(EventBlockName(5), "RUDARAUSER");
    EXPECT_STREQ(EventBlockName(6), "RUDARALASTCOMMAND");
    EXPECT_EQ(EventBlockName(7), nullptr);
}

TEST(MakeEventBlock, CutsAt254WithoutSplittingACharacter) {
    EXPECT_EQ(EventBlockText(MakeEventBlock("log line")), "log line");
    std::string ascii(300, 'a');
    TEventBlock block = MakeEventBlock(ascii);
    EXPECT_EQ(block[0], 254);
    EXPECT_EQ(EventBlockText(block), ascii.substr(0, 254));
    // 253 ASCII bytes then a two-byte character: it does not fit whole, so it is left out.
    std::string text = std::string(253, 'b') + "\xC3\xA9";
    block = MakeEventBlock(text);
    EXPECT_EQ(block[0], 253);
    EXPECT_EQ(EventBlockText(block), std::string(253, 'b'));
    // The same for a character of three bytes that begins two bytes before the cut.
    block = MakeEventBlock(std::string(252, 'b') + "\xE2\x82\xAC");
    EXPECT_EQ(EventBlockText(block), std::string(252, 'b'));
    // Bytes that belong to no well-formed character are characters of their own.
    std::string stray(300, '\xB0');
    block = MakeEventBlock(stray);
    EXPECT_EQ(EventBlockText(block), stray.substr(0, 254));
    block = MakeEventBlock(std::string(250, 'c') + "\xE2" + std::string(49, '\xB0'));
    EXPECT_EQ(EventBlockText(block), std::string(250, 'c') + "\xE2" + std::string(3, '\xB0'));
}
