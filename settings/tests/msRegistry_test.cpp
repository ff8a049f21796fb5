/*
 * Tests the settings layer in two parts. TryStrToInt is checked case by case against its parsing
 * rules. TmsRegIniFile is checked for opening and creating its key, storing every value as a
 * REG_SZ string, reading the string types while refusing the others, falling back to defaults, and
 * failing writes without write rights. Each TmsRegIniFile test runs under its own TempRoot.
 * Results are checked through the class and also through Stored or the hive file's text.
 */
#include "platform/Files.h"
#include "platform/MachineRoot.h"
#include "platform/tests/support/TestSupport.h"
#include "settings/msRegistry.h"
#include "settings/tests/SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tw;
using namespace std::string_literals;
using tw::testing::MessageOf;
using tw::testing::ReadFileBytes;
using tw::testing::RunAsNobody;
using tw::testing::Stored;
using tw::testing::TempRoot;
using tw::testing::WriteFileBytes;

namespace {

// The leading backslash makes the path start at the root key; the first test reaches the same key
// through the path without it.
const char* const kKeyPath = "\\Software\\Tarnwick\\FTP Server";

// Writes REGEDIT4 text as the HKEY_LOCAL_MACHINE hive file after creating the registry directory
// under the machine root. In a void helper, ASSERT_TRUE only returns from the helper, so the
// calling test keeps running after a failure.
void WriteMachineHive(const std::string& text) {
    ASSERT_TRUE(ForceDirectories(MachineRootPath("registry")));
    WriteFileBytes(HiveFileName(HKEY_LOCAL_MACHINE), text);
}

} // namespace

// Leading spaces are accepted but tabs and trailing spaces are not. A sign may come before a $, x,
// X or 0x hex prefix. Hex may use all 32 bits and wraps, so $80000000 gives the lowest int and
// 0XFFFFFFFF gives -1. Extra leading zeros are allowed, as in $00000000ff. Decimal text must fit
// the signed range.
TEST(TryStrToInt, AcceptsOnlyAWholeNumberThatFits) {
    struct Case {
        const char* text;
        bool ok;
        std::int32_t value;
    } cases[] = {
        {"21", true, 21},
        {"   21", true, 21},
        {"+7", true, 7},
        {"-1", true, -1},
        {"007", true, 7},
        {"0", true, 0},
        {"70000", true, 70000},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, -2147483647 - 1},
        {"$ff", true, 255},
        {"x1A", true, 26},
        {"X1a", true, 26},
        {"0x7FFFFFFF", true, 2147483647},
        {"0XFFFFFFFF", true, -1},
        {"$FFFFFFFF", true, -1},
        {"$80000000", true, -2147483647 - 1},
        {"-$1", true, -1},
        {"$00000000ff", true, 255},
        {" -x10", true, -16},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"99999999999999999999999", false, 0},
        {"$100000000", false, 0},
        {"", false, 0},
        {"   ", false, 0},
        {"12 ", false, 0},
        {"1a", false, 0},
        {"1.5", false, 0},
        {"\t5", false, 0},
        {"- 5", false, 0},
        {"-", false, 0},
        {"$", false, 0},
        {"x", false, 0},
        {"0x", false, 0},
        {"$g", false, 0},
        {"--1", false, 0},
        {"abc", false, 0},
    };
    for (const Case& c : cases) {
        // 12345 marks an unchanged value. The value is compared only on success, so whatever a
        // failed parse leaves in it goes unchecked.
        std::int32_t value = 12345;
        EXPECT_EQ(TryStrToInt(c.text, value), c.ok) << '"' << c.text << '"';
        if (c.ok) {
            EXPECT_EQ(value, c.value) << '"' << c.text << '"';
        }
    }
}

TEST(TmsRegIniFile, OpensAndCreatesTheKeyFromTheRoot) {
    TempRoot root;
    TmsRegIniFile file(kKeyPath, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS);
    ASSERT_NE(file.CurrentKey(), nullptr);
    EXPECT_EQ(file.FileName(), kKeyPath);
    EXPECT_EQ(file.RootKey(), HKEY_LOCAL_MACHINE);
    EXPECT_EQ(file.Access(), KEY_ALL_ACCESS);
    // The leading backslash starts at the root key; the hive keeps Windows-style paths.
    EXPECT_NE(ReadFileBytes(HiveFileName(HKEY_LOCAL_MACHINE))
                  .find("\n[HKEY_LOCAL_MACHINE\\Software\\Tarnwick\\FTP Server]\n"),
              std::string::npos);
    file.WriteString("Setup", "Router Address", "10.0.0.1");
    // Opening with the path that lacks the backslash, and with only reading rights, reaches the
    // same key. Section and value names match regardless of case.
    TmsRegIniFile same("Software\\Tarnwick\\FTP Server", HKEY_LOCAL_MACHINE, KEY_READ);
    EXPECT_EQ(same.ReadString("setup", "router address", "none"), "10.0.0.1");
}

// Integers and booleans are stored as decimal text, so -2147483648 keeps its sign and true becomes
// "1". The bytes Stored returns include the terminating zero, hence the \0 in each expectation; an
// empty string is a single zero byte.
TEST(TmsRegIniFile, StoresEverythingAsRegistryStrings) {
    TempRoot root;
    TmsRegIniFile file(kKeyPath, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS);
    file.WriteInteger("Setup", "FTP Port", 2121);
    file.WriteInteger("Setup", "Negative", -1);
    file.WriteInteger("Setup", "Lowest", -2147483647 - 1);
    file.WriteBool("Setup", "Log to File", true);
    file.WriteBool("Setup", "Passive Only", false);
    file.WriteString("TZO", "Key", "a \"key\" \\ here");
    file.WriteString("TZO", "Empty", "");
    struct Case {
        const char* section;
        const char* name;
        std::string data;
    } cases[] = {
        {"Setup", "FTP Port", "2121\0"s},
        {"Setup", "Negative", "-1\0"s},
        {"Setup", "Lowest", "-2147483648\0"s},
        {"Setup", "Log to File", "1\0"s},
        {"Setup", "Passive Only", "0\0"s},
        {"TZO", "Key", "a \"key\" \\ here\0"s},
        {"TZO", "Empty", "\0"s},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Stored(c.section, c.name), std::make_pair(REG_SZ, c.data)) << c.name;
    const std::string text = ReadFileBytes(HiveFileName(HKEY_LOCAL_MACHINE));
    // In the hive text the value is quoted and has no terminating zero.
    EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\Software\\Tarnwick\\FTP Server\\Setup]\n"
                        "\"FTP Port\"=\"2121\"\n"),
              std::string::npos)
        << text;
}

// REG_EXPAND_SZ data comes back unexpanded. A REG_SZ value is cut at its first zero byte, while
// unterminated or empty data is taken as it stands. A missing value, section or nested section
// gives the default.
TEST(TmsRegIniFile, ReadsStringKindsAndRefusesOtherTypes) {
    TempRoot root;
    WriteMachineHive("REGEDIT4\n\n"
                     "[HKEY_LOCAL_MACHINE\\Software\\Tarnwick\\FTP Server\\Setup]\n"
                     "\"Text\"=\"plain\"\n"
                     "\"Expand\"=hex(2):25,41,25,00\n"
                     "\"Inner zero\"=hex(1):61,00,62,00\n"
                     "\"Unterminated\"=hex(1):61,62\n"
                     "\"No data\"=hex(1):\n"
                     "\"FTP Port\"=dword:00000015\n"
                     "\"Blob\"=hex:31,32\n");
    TmsRegIniFile file(kKeyPath, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS);
    struct Case {
        const char* section;
        const char* name;
        std::string expected;
    } cases[] = {
        {"Setup", "Text", "plain"},
        {"SETUP", "text", "plain"},
        {"Setup", "Expand", "%A%"},
        {"Setup", "Inner zero", "a"},
        {"Setup", "Unterminated", "ab"},
        {"Setup", "No data", ""},
        {"Setup", "Missing", "<default>"},
        {"TZO", "Text", "<default>"},
        {"Setup\\Deeper", "Text", "<default>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(file.ReadString(c.section, c.name, "<default>"), c.expected) << c.name;
    // DWORD and binary values raise an error instead of being converted, whether read as a string,
    // an integer or a boolean.
    EXPECT_EQ(MessageOf([&] { file.ReadString("Setup", "FTP Port", ""); }),
              "Invalid data type for 'FTP Port'");
    EXPECT_EQ(MessageOf([&] { file.ReadInteger("Setup", "FTP Port", 21); }),
              "Invalid data type for 'FTP Port'");
    EXPECT_EQ(MessageOf([&] { file.ReadBool("Setup", "Blob", false); }),
              "Invalid data type for 'Blob'");
    // Reading never creates a section.
    HKEY section = nullptr;
    EXPECT_EQ(RegOpenKeyEx(file.CurrentKey(), "TZO", KEY_READ, &section), ERROR_FILE_NOT_FOUND);
}

// Integers are parsed from the stored string and fall back to 77 when parsing fails. Booleans are
// true for any nonzero integer and take their default when the text does not parse or the value is
// absent. So "abc" follows each default, while "0" reads as false in both columns.
TEST(TmsRegIniFile, IntegersAndBooleansFallBackToTheirDefaults) {
    TempRoot root;
    TmsRegIniFile file(kKeyPath, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS);
    struct Case {
        const char* text;         // nullptr: no value at all
        std::int32_t integer;     // read with default 77
        bool withTrue, withFalse; // read as booleans with a true and a false default
    } cases[] = {
        {"2121", 2121, true, true},      {"0", 0, false, false},     {"2", 2, true, true},
        {"-1", -1, true, true},          {"$10", 16, true, true},    {"abc", 77, true, false},
        {"", 77, true, false},           {"1 ", 77, true, false},    {"70000", 70000, true, true},
        {"4294967296", 77, true, false}, {nullptr, 77, true, false},
    };
    for (const Case& c : cases) {
        const std::string label = c.text == nullptr ? "<absent>" : c.text;
        // Every present case reuses the value V, and each write replaces the previous one.
        if (c.text != nullptr)
            file.WriteString("Setup", "V", c.text);
        EXPECT_EQ(file.ReadInteger("Setup", c.text ? "V" : "Absent", 77), c.integer) << label;
        EXPECT_EQ(file.ReadBool("Setup", c.text ? "V" : "Absent", true), c.withTrue) << label;
        EXPECT_EQ(file.ReadBool("Setup", c.text ? "V" : "Absent", false), c.withFalse) << label;
    }
}

// The reader opens the key with KEY_READ. Setting a value and creating a missing section both
// fail, each with its own message. The stored value stays as it was.
TEST(TmsRegIniFile, AKeyOpenedForReadingCannotTakeValues) {
    TempRoot root;
    {
        TmsRegIniFile writer(kKeyPath, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS);
        writer.WriteString("Setup", "Text", "kept");
    }
    TmsRegIniFile reader(kKeyPath, HKEY_LOCAL_MACHINE, KEY_READ);
    EXPECT_EQ(reader.ReadString("Setup", "Text", ""), "kept");
    EXPECT_EQ(MessageOf([&] { reader.WriteString("Setup", "Text", "new"); }),
              "Failed to set data for 'Text'");
    EXPECT_EQ(MessageOf([&] { reader.WriteInteger("New Section", "N", 1); }),
              "Failed to create key New Section");
    EXPECT_EQ(reader.ReadString("Setup", "Text", ""), "kept");
}

TEST(TmsRegIniFile, WithoutWriteAccessReadsGiveDefaultsAndWritesFail) {
    TempRoot root;
    {
        TmsRegIniFile writer(kKeyPath, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS);
        writer.WriteInteger("Setup", "FTP Port", 2121);
    }
    const std::string before = ReadFileBytes(HiveFileName(HKEY_LOCAL_MACHINE));
    // The root is made readable but not writable for other users. A process running as nobody can
    // then see the hive but cannot open the key with KEY_ALL_ACCESS.
    ASSERT_EQ(::chmod(root.Path().c_str(), 0755), 0);
    // The checks run as nobody and report through the returned status; each failing step returns
    // its own number, so a nonzero status names the step that failed.
    int status = RunAsNobody([] {
        TmsRegIniFile file(kKeyPath, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS);
        if (file.CurrentKey() != nullptr)
            return 1;
        // The key can't be opened with the rights asked for, so not even a stored value is
        // seen: the getter gives its default.
        if (file.ReadInteger("Setup", "FTP Port", 21) != 21)
            return 2;
        if (MessageOf([&] { file.WriteInteger("Setup", "FTP Port", 1); }) !=
            "Failed to create key Setup")
            return 3;
        if (MessageOf([&] { file.WriteString("TZO", "Key", "k"); }) != "Failed to create key TZO")
            return 4;
        return 0;
    });
    EXPECT_EQ(status, 0);
    // A byte-for-byte comparison shows that the failed writes left the hive unchanged.
    EXPECT_EQ(ReadFileBytes(HiveFileName(HKEY_LOCAL_MACHINE)), before);
}
