/*
 * Table tests of the address and mask checks, the exact message texts, the range outcomes, and the
 * byte order TIPRange stores and compares in. Each case runs under a SCOPED_TRACE of its text, so
 * the report names any row that fails.
 */
#include "iprules/IPAddrClasses.h"
#include "iprules/IPAddrUtils.h"

#include <gtest/gtest.h>

using namespace tw;

TEST(IPAddrUtils, AddressAndMaskChecks) {
    struct Case {
        std::string text;
        bool address;
        bool mask;
    };
    // Each row gives the expected result of both checks; the rows where the two columns differ are
    // the ones with "*" parts.
    const Case cases[] = {
        {"10.0.0.1", true, true},
        {"0.0.0.0", true, true},
        {"255.255.255.255", true, true},
        {"  10.0.0.1  ", true, true},
        {"\t10.0.0.1\r\n", true, true},
        {"010.000.0.1", true, true},                   // leading zeros are decimal digits
        {"10 0 0 1", true, true},                      // blanks separate parts too
        {"10,0,0,1", true, true},                      // so do commas
        {"\"10\".0.0.1", true, true},                  // a quoted part
        {std::string("10.0.0.1\0.9", 11), true, true}, // the text ends at a NUL
        {"10.0.0", false, false},
        {"10.0.0.1.", false, false}, // five parts, the last empty
        {"1.2.3.4.5", false, false},
        {"10..0.1", false, false},
        {"10.0.0.256", false, false},
        {"10.0.0.-1", false, false},
        {"10.0.0.+1", false, false},
        {"10.0.0.$A", false, false},
        {"10.0.0.99999999999", false, false},
        {"a.b.c.d", false, false},
        {"", false, false},
        {"192.168.*.*", false, true},
        {"*.*.*.*", false, true},
        {"192.168.1*.*", false, false},
        {"192.168.**.*", false, false},
        {"192.168.*.*.", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ValidAddress(c.text), c.address);
        EXPECT_EQ(ValidMask(c.text), c.mask);
    }
}

// The messages are compared whole, including the two blanks after each first sentence and the "\r"
// line breaks.
TEST(IPAddrUtils, MessagesHaveTwoBlanksAndCarriageReturns) {
    EXPECT_EQ(InvalidAddressMessage("low"),
              "The low IP address is invalid.  It must contain four dot-separated\r"
              "parts, and each part must be a number between 0 - 255.");
    EXPECT_EQ(std::string(kInvalidMaskMessage),
              "The mask is invalid.  It must contain four dot-separated\r"
              "parts, and each part must be either an * symbol, or a number\r"
              "between 0 - 255.");
    struct Case {
        const char* low;
        const char* high;
        TRangeCheck check;
        std::string message;
    };
    const Case cases[] = {
        {"10.0.0.1", "10.0.0.1", TRangeCheck::Valid, ""},
        {"127.0.0.1", "128.0.0.1", TRangeCheck::Valid, ""},
        {"10.0.0.255", "10.0.1.0", TRangeCheck::Valid, ""},
        {" 10.0.0.1 ", "10.0.0.2", TRangeCheck::Valid, ""},
        {"10.0.0.2", "10.0.0.1", TRangeCheck::OutOfOrder,
         "The range is invalid.  High IP address is lesser\rthan low IP address."},
        {"128.0.0.1", "127.0.0.1", TRangeCheck::OutOfOrder,
         "The range is invalid.  High IP address is lesser\rthan low IP address."},
        // The low text is checked first, then the high one.
        {"10.0.0", "10.0.0.256", TRangeCheck::InvalidLow,
         "The low IP address is invalid.  It must contain four dot-separated\r"
         "parts, and each part must be a number between 0 - 255."},
        {"10.0.0.1", "10.0.0.1.", TRangeCheck::InvalidHigh,
         "The high IP address is invalid.  It must contain four dot-separated\r"
         "parts, and each part must be a number between 0 - 255."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.low) + " - " + c.high);
        // The outcome and its message come from the same row, so each row ties a TRangeCheck to
        // its exact text.
        EXPECT_EQ(CheckRange(c.low, c.high), c.check);
        EXPECT_EQ(RangeCheckMessage(c.check), c.message);
    }
}

TEST(TIPRange, AddressesInNetworkOrderComparedInHostOrder) {
    // 10.0.0.1 in network byte order: the bytes 10, 0, 0, 1 in memory.
    const DWORD tenDotOne = 0x0100000A;
    // Trim drops the tab, CR, LF and \x01 before inet_addr reads the text.
    for (const char* text : {"10.0.0.1", " 10.0.0.1 ", "\t\r\n10.0.0.1\x01"}) {
        SCOPED_TRACE(text);
        TIPRange range(text, "255.255.255.255");
        EXPECT_EQ(range.LowAddress, tenDotOne);
        EXPECT_EQ(range.HighAddress, 0xFFFFFFFFu);
    }
    TIPRange range("127.0.0.1", "128.0.0.1");
    // These are the bytes 127,0,0,1 and 128,0,0,1 read as little-endian DWORDs.
    EXPECT_EQ(range.LowAddress, 0x0100007Fu);
    EXPECT_EQ(range.HighAddress, 0x01000080u);
    EXPECT_TRUE(range.IsValid());
    range.SetLow("128.0.0.2");
    // In host order the low address, 0x80000002, is now above the high one, 0x80000001.
    EXPECT_FALSE(range.IsValid());
    range.SetHigh("not an address"); // refused by inet_addr: all bits set, the top
    EXPECT_EQ(range.HighAddress, 0xFFFFFFFFu);
    // All bits set is the largest host-order value, so the range holds again; only the
    // ValidAddress check in CheckRange stops a text like this.
    EXPECT_TRUE(range.IsValid());
}
