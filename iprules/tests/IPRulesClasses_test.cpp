/*
 * Tests the rule file and the rule list against records built by hand from the layout. They cover
 * byte-for-byte round trips, records the code does not interpret, files cut inside a record, the
 * bytes of new rules, saves that fail part way, assignment and index errors. Each file test writes
 * into its own TempDir.
 */
#include "iprules/IPRulesClasses.h"
#include "platform/SysUtils.h"
#include "platform/tests/support/TestSupport.h"
#include "users/tests/FileSizeLimit.h"

#include <gtest/gtest.h>

using namespace tw;
using tw::testing::ReadFileBytes;
using tw::testing::TempDir;
using tw::testing::WriteFileBytes;

namespace {

// A hand-built 55-byte rule: 20 reserved bytes, the kind at 20, Low at 21, High at 38.
std::string Rule(std::uint8_t kind, const std::string& low, const std::string& high,
                 char reserved = '\0') {
    // Starts as 55 zero bytes, so the slack after each text stays zero unless a test writes it.
    std::string rule(55, '\0');
    rule.replace(0, 20, std::string(20, reserved));
    rule[20] = static_cast<char>(kind);
    // Each text is a single length byte followed by up to 16 text bytes: Low's length is at 21 and
    // High's at 38.
    rule[21] = static_cast<char>(low.size());
    rule.replace(22, low.size(), low);
    rule[38] = static_cast<char>(high.size());
    rule.replace(39, high.size(), high);
    return rule;
}

// The raw 55 bytes of a rule, for comparing with what Rule builds.
std::string Bytes(const TIPRule& rule) {
    return std::string(reinterpret_cast<const char*>(&rule), sizeof rule);
}

} // namespace

TEST(RulesFile, LoadsTwoRulesAndSavesTheSameBytes) {
    TempDir dir;
    const std::string path = dir / "iprules.rec";
    const std::string fixture = Rule(0, "10.0.0.1", "10.0.0.9") + Rule(1, "192.168.*.*", "");
    // Two records of 55 bytes each.
    ASSERT_EQ(fixture.size(), 110u);
    WriteFileBytes(path, fixture);

    TRulesList rules;
    rules.LoadFromFile(path);
    ASSERT_EQ(rules.Count(), 2);
    EXPECT_EQ(rules.GetRule(0)->Kind, rkRange);
    EXPECT_EQ(rules.GetRule(0)->Low.Get(), "10.0.0.1");
    EXPECT_EQ(rules.GetRule(0)->High.Get(), "10.0.0.9");
    EXPECT_EQ(RuleDisplayText(*rules.GetRule(0)), "10.0.0.1 - 10.0.0.9");
    EXPECT_EQ(RuleDisplayText(*rules.GetRule(1)), "192.168.*.*");

    rules.SaveToFile(dir / "saved.rec");
    // The save must write the fixture back unchanged, including the Kind, the texts and the zero
    // slack.
    EXPECT_EQ(ReadFileBytes(dir / "saved.rec"), fixture);
}

TEST(RulesFile, CarriesUnknownKindsReservedBytesAndSlackUnchanged) {
    TempDir dir;
    const std::string path = dir / "iprules.rec";
    // Kind 2 is neither a range nor a mask, and reserved bytes of 0x7F must come back too.
    std::string odd = Rule(2, "1.2.3.4", "5.6.7.8", '\x7F');
    odd[30] = 'S'; // slack after Low's text
    std::string damaged = Rule(0, "", "", '\x01');
    // Lengths of 200 and 17 point past the 16-byte fields; the display below shows only the 16
    // bytes each field holds.
    damaged[21] = static_cast<char>(200); // length bytes beyond the field
    damaged[38] = static_cast<char>(17);
    std::fill(damaged.begin() + 22, damaged.begin() + 38, 'L');
    std::fill(damaged.begin() + 39, damaged.end(), 'H');
    WriteFileBytes(path, odd + damaged);

    TRulesList rules;
    rules.LoadFromFile(path);
    ASSERT_EQ(rules.Count(), 2);
    EXPECT_EQ(rules.GetRule(0)->Kind, 2);
    // An unknown kind displays as "".
    EXPECT_EQ(RuleDisplayText(*rules.GetRule(0)), "");
    EXPECT_EQ(RuleDisplayText(*rules.GetRule(1)),
              std::string(16, 'L') + " - " + std::string(16, 'H'));
    rules.SaveToFile(path);
    // The save writes the bad lengths and the fill bytes back exactly as they were read.
    EXPECT_EQ(ReadFileBytes(path), odd + damaged);
}

TEST(RulesFile, SizeNotAMultipleOfTheRecordKeepsTheWholeRecords) {
    TempDir dir;
    const std::string path = dir / "iprules.rec";
    struct Case {
        std::string bytes;
        int rules;
        bool error;
    };
    const std::string one = Rule(1, "*.*.*.*", "");
    // The sizes are 0, 54, 130 and 165. A 54-byte file yields no rule; 130 bytes yield two rules
    // plus an error for the 20 bytes left over.
    const Case cases[] = {
        {"", 0, false},
        {one.substr(0, 54), 0, true},
        {one + one + one.substr(0, 20), 2, true},
        {one + one + one, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.size());
        WriteFileBytes(path, c.bytes);
        TRulesList rules;
        // Adding a rule first shows that a load replaces the list even when the load raises.
        rules.Add(NewMaskRule("1.1.1.1"));
        if (c.error) {
            try {
                rules.LoadFromFile(path);
                ADD_FAILURE() << "no error";
            } catch (const EInOutError& e) {
                // The error comes after the whole records are already in the list, which is
                // checked below.
                EXPECT_EQ(e.Message(), "Read beyond end of file");
            }
        } else {
            rules.LoadFromFile(path);
        }
        ASSERT_EQ(rules.Count(), c.rules);
        for (int i = 0; i < c.rules; ++i)
            EXPECT_EQ(Bytes(*rules.GetRule(i)), one);
    }
    TRulesList rules;
    rules.Add(NewMaskRule("1.1.1.1"));
    // An absent file clears the list instead of raising.
    rules.LoadFromFile(dir / "absent.rec");
    EXPECT_EQ(rules.Count(), 0);
}

TEST(RulesFile, NewRulesHaveTheRecordLayout) {
    EXPECT_EQ(Bytes(*NewMaskRule("192.168.*.*")), Rule(1, "192.168.*.*", ""));
    // New rules have every other byte zero, so their records equal the zero-filled records Rule
    // builds.
    EXPECT_EQ(Bytes(*NewRangeRule("10.0.0.1", "10.0.0.2")), Rule(0, "10.0.0.1", "10.0.0.2"));
    // Texts that passed the checks with blanks or leading zeros are cut to 16 characters.
    EXPECT_EQ(Bytes(*NewRangeRule("  10.0.0.1       ", "010.000.000.0001")),
              Rule(0, "  10.0.0.1      ", "010.000.000.0001"));
}

// Two saves fail, one without write permission and one under too small a file size limit. Both
// must raise EInOutError and leave the old one-rule file as it was.
TEST(RulesFile, SaveReplacesTheFileWholeOrNotAtAll) {
    TempDir dir;
    const std::string path = dir / "iprules.rec";
    const std::string before = Rule(1, "*.*.*.*", "");
    WriteFileBytes(path, before);
    TRulesList rules;
    for (int i = 0; i < 3; ++i)
        rules.Add(NewRangeRule("10.0.0.1", "10.0.0.2"));

    EXPECT_EQ(tw::testing::RunAsNobody([&] {
                  try {
                      rules.SaveToFile(path);
                  } catch (const EInOutError& e) {
                      // Returns 0 only when the message carries the expected code, 2 for another
                      // EInOutError, and 1 when the save succeeds.
                      return e.Message().find("Code: 5.") != std::string::npos ? 0 : 2;
                  }
                  return 1;
              }),
              0);
    EXPECT_EQ(tw::testing::RunInChild([&] {
                  tw::testing::LimitFileSize(100); // the new file needs 165 bytes
                  try {
                      rules.SaveToFile(path);
                  } catch (const EInOutError&) {
                      return 0;
                  }
                  return 1;
              }),
              0);
    // Both children failed, so the file still holds the 55 bytes written first.
    EXPECT_EQ(ReadFileBytes(path), before);

    TRulesList empty;
    // An empty list writes an empty file rather than leaving the old one in place.
    empty.SaveToFile(path);
    EXPECT_TRUE(tw::testing::ReadFileBytes(path).empty());
}

TEST(TRulesList, AssignCopiesOnlyFromARulesList) {
    TRulesList source;
    source.Add(NewRangeRule("10.0.0.1", "10.0.0.9"));
    source.Add(NewMaskRule("10.*.*.*"));
    // A reserved byte set by hand shows that Assign copies the whole record, not only the texts.
    source.GetRule(1)->Reserved[3] = 9;

    TRulesList copy;
    copy.Add(NewMaskRule("1.1.1.1"));
    // The rule added to the copy first is replaced, not kept.
    copy.Assign(&source);
    ASSERT_EQ(copy.Count(), 2);
    EXPECT_EQ(Bytes(*copy.GetRule(0)), Bytes(*source.GetRule(0)));
    EXPECT_EQ(Bytes(*copy.GetRule(1)), Bytes(*source.GetRule(1)));
    source.Delete(0); // the copy owns records of its own
    source.GetRule(0)->Low.Set("changed");
    EXPECT_EQ(copy.Count(), 2);
    EXPECT_EQ(copy.GetRule(1)->Low.Get(), "10.*.*.*");

    copy.Assign(&copy);
    EXPECT_EQ(copy.Count(), 2);

    struct Other : TPersistent {
        std::string ClassName() const override { return "TOther"; }
    } other;
    struct Case {
        const TPersistent* source;
        const char* message;
    };
    // The source's class name goes into the message, and "nil" is used for a null source.
    const Case refused[] = {
        {&other, "Cannot assign a TOther to a TRulesList"},
        {nullptr, "Cannot assign a nil to a TRulesList"},
    };
    for (const Case& c : refused) {
        try {
            copy.Assign(c.source);
            ADD_FAILURE() << "no error";
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
        // A refused assignment leaves the list's two rules in place.
        EXPECT_EQ(copy.Count(), 2);
    }
}

TEST(TRulesList, DeleteAndIndexErrors) {
    TRulesList rules;
    for (const char* mask : {"1.*.*.*", "2.*.*.*", "3.*.*.*"})
        rules.Add(NewMaskRule(mask));
    // Deleting the middle rule moves the last one to index 1.
    rules.Delete(1);
    ASSERT_EQ(rules.Count(), 2);
    EXPECT_EQ(rules.GetRule(1)->Low.Get(), "3.*.*.*");
    // Index 2 is now one past the end.
    EXPECT_THROW(rules.Delete(2), EListError);
    EXPECT_THROW(rules.Delete(-1), EListError);
    EXPECT_THROW(rules.GetRule(2), EListError);
    rules.Clear();
    EXPECT_EQ(rules.Count(), 0);
}
