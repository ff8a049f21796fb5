/*
 * Tests a registry that keeps the keys and values of HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER in
 * REGEDIT4-style text hive files under the machine root. All checks go through the Reg* calls:
 * parsing hand-written files, the text written back, value queries, key handles and their rights,
 * sharing between processes, and file permissions. Each test first makes its own TempRoot, so
 * every hive starts absent and TARNWICK_ROOT points at a fresh directory only while that test
 * runs. Small helpers wrap the two-step query (size, then bytes) and the create-then-set sequence,
 * so the tests can be driven by tables of cases.
 */
#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/MachineRoot.h"
#include "platform/Registry.h"
#include "platform/tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tw;
using tw::testing::GiveToNobody;
using tw::testing::ReadFileBytes;
using tw::testing::RunAsNobody;
using tw::testing::RunInChild;
using tw::testing::TempRoot;
using tw::testing::WriteFileBytes;

namespace {

using namespace std::string_literals;

// Makes the registry directory first, because a fresh TempRoot has none. It then replaces the
// root's hive file byte for byte, so a test can feed the parser raw text with CRLF endings and
// broken lines. A failed ASSERT here only returns from this helper, not from the test.
void WriteHive(HKEY root, const std::string& text) {
    ASSERT_TRUE(ForceDirectories(MachineRootPath("registry")));
    WriteFileBytes(HiveFileName(root), text);
}

// Closes a key when the test is done with it.
struct Key {
    // nullptr means there is nothing to close. A test that closes a handle itself sets h back to
    // nullptr, so the destructor does not close it a second time.
    HKEY h = nullptr;
    ~Key() {
        if (h != nullptr)
            RegCloseKey(h);
    }
};

// Type and bytes of a value, or the status of the failed query.
struct Read {
    // Anything but ERROR_SUCCESS means type and data were never filled in.
    LONG status;
    DWORD type = REG_NONE;
    std::string data;
};

// The first call passes no buffer and only learns the size. The second call fills a buffer of that
// size. The final resize keeps only as many bytes as the second call reports. For example, a
// stored "hello\0" gives size 6, and data ends up as those six bytes, zero included.
Read Query(HKEY key, const std::string& name) {
    DWORD size = 0;
    DWORD type = REG_NONE;
    LONG status = RegQueryValueEx(key, name, &type, nullptr, &size);
    if (status != ERROR_SUCCESS)
        return {status, REG_NONE, {}};
    std::string data(size, '\0');
    status = RegQueryValueEx(key, name, &type, reinterpret_cast<BYTE*>(data.data()), &size);
    data.resize(size);
    return {status, type, data};
}

// Opens the subkey read-only for a single query; the Key closes it on return. A failed open is
// reported in status just like a failed query, with no type and no data.
Read QueryPath(HKEY root, const std::string& path, const std::string& name) {
    Key key;
    LONG status = RegOpenKeyEx(root, path, KEY_READ, &key.h);
    return status == ERROR_SUCCESS ? Query(key.h, name) : Read{status, REG_NONE, {}};
}

// Passes the string's bytes and length exactly as given. A string value's terminating zero must
// therefore be part of data, which is why the tests write "...\0"s.
LONG Set(HKEY key, const std::string& name, DWORD type, const std::string& data) {
    return RegSetValueEx(key, name, type, reinterpret_cast<const BYTE*>(data.data()),
                         static_cast<DWORD>(data.size()));
}

// Create opens the key if it exists and makes it, ancestors included, if not. The status of the
// create is returned unchanged when it fails.
LONG SetPath(HKEY root, const std::string& path, const std::string& name, DWORD type,
             const std::string& data) {
    Key key;
    LONG status = RegCreateKeyEx(root, path, KEY_ALL_ACCESS, &key.h, nullptr);
    return status == ERROR_SUCCESS ? Set(key.h, name, type, data) : status;
}

// A hive with every kind of value, escapes, continuation lines and mixed case, as a user
// or an installer would write it by hand.
const char* const kEveryKind = R"(REGEDIT4

[HKEY_LOCAL_MACHINE\Software\Tarnwick\FTP Server\Setup]
"Program Path"="/opt/tarnwick/"
"Quoted"="say \"hi\" to C:\\dir\\"
"Empty"=""
"Port"=dword:0000002a
"Small"=dword:7
"Expand"=hex(2):25,48,4f,4d,45,25,00
"Blob"=hex:de,ad,\
  be,ef
"NoBytes"=hex:
"Multi"=hex(7):61,00,62,00,00
@="the default"

[Software\Tarnwick\Other]
"Ümlaut name"="wert ä"
)";

} // namespace

// All of kEveryKind's values must come back with the right type and bytes through the API. String
// types come back with a terminating zero that the file never shows.
TEST(RegistryHive, ReadsEveryKindOfValueOfAHandWrittenFile) {
    TempRoot root;
    WriteHive(HKEY_LOCAL_MACHINE, kEveryKind);
    // The path is written in a case other than the file's section header, so the lookup must fold
    // ASCII case. The second section has no root prefix, and the test expects it to belong to the
    // hive it sits in.
    const std::string setup = "software\\TARNWICK\\ftp server\\setup";
    // Among the expectations: dword:7 is padded to four little-endian bytes, 07 00 00 00. The two
    // lines of "Blob" are joined into four bytes. "NoBytes" is a zero-length binary value. The
    // value written as @ is read back under the empty name.
    struct Case {
        std::string path, name;
        DWORD type;
        std::string data;
    } cases[] = {
        {setup, "Program Path", REG_SZ, "/opt/tarnwick/\0"s},
        {setup, "program PATH", REG_SZ, "/opt/tarnwick/\0"s},
        {setup, "Quoted", REG_SZ, "say \"hi\" to C:\\dir\\\0"s},
        {setup, "Empty", REG_SZ, "\0"s},
        {setup, "Port", REG_DWORD, "\x2a\0\0\0"s},
        {setup, "Small", REG_DWORD, "\x07\0\0\0"s},
        {setup, "Expand", REG_EXPAND_SZ, "%HOME%\0"s},
        {setup, "Blob", REG_BINARY, "\xde\xad\xbe\xef"},
        {setup, "NoBytes", REG_BINARY, ""},
        {setup, "Multi", REG_MULTI_SZ, "a\0b\0\0"s},
        {setup, "", REG_SZ, "the default\0"s},
        {"Software\\Tarnwick\\Other", "ÜMLAUT NAME", REG_SZ, "wert ä\0"s},
    };
    // ASSERT on the status stops the test at the first missing value, since its type and data
    // would mean nothing.
    for (const Case& c : cases) {
        Read read = QueryPath(HKEY_LOCAL_MACHINE, c.path, c.name);
        ASSERT_EQ(read.status, ERROR_SUCCESS) << c.name;
        EXPECT_EQ(read.type, c.type) << c.name;
        EXPECT_EQ(read.data, c.data) << c.name;
    }
    // Only ASCII letters fold.
    EXPECT_EQ(QueryPath(HKEY_LOCAL_MACHINE, "Software\\Tarnwick\\Other", "ümlaut name").status,
              ERROR_FILE_NOT_FOUND);
    // Keys without a section of their own exist as the ancestors of one that has.
    Key parent;
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE", KEY_READ, &parent.h), ERROR_SUCCESS);
    EXPECT_EQ(QueryPath(parent.h, "tarnwick\\Other", "Ümlaut name").status, ERROR_SUCCESS);
    // The other root's hive is a file of its own.
    EXPECT_EQ(QueryPath(HKEY_CURRENT_USER, "Software", "x").status, ERROR_FILE_NOT_FOUND);
}

// The input has no REGEDIT4 header and uses CRLF endings. It has one bad line of each kind: an
// unknown escape, an unclosed quote, text after the value, no '=', a nine-digit dword, a non-hex
// byte, a non-hex type, the "=-" form, and bare words. It also has a section with an empty
// component, a section of another root, and an unclosed bracket. Values under a skipped section
// are skipped with it. A later "[software\a]" in lower case reopens Software\A.
TEST(RegistryHive, SkipsBrokenLinesWithAWarningAndAWriteKeepsEveryGoodValue) {
    TempRoot root;
    WriteHive(HKEY_LOCAL_MACHINE, "garbage before the header\r\n"
                                  "[Software\\A]\r\n"
                                  "\"Good1\"=\"one\"\r\n"
                                  "\"Bad escape\"=\"a\\nb\"\r\n"
                                  "\"Open\"=\"no end\r\n"
                                  "\"Trailing\"=\"x\" y\r\n"
                                  "\"NoEquals\" \"x\"\r\n"
                                  "\"Dword\"=dword:123456789\r\n"
                                  "\"Hex\"=hex:1,zz\r\n"
                                  "\"Type\"=hex(q):00\r\n"
                                  "\"Gone\"=-\r\n"
                                  "just words\r\n"
                                  "; a comment is no problem\r\n"
                                  "\"Good2\"=dword:00000001\r\n"
                                  "[Software\\\\Empty component]\r\n"
                                  "\"Lost1\"=\"in a skipped section\"\r\n"
                                  "[HKEY_CURRENT_USER\\Software]\r\n"
                                  "\"Lost2\"=\"belongs to another root\"\r\n"
                                  "[Software\\Unclosed\r\n"
                                  "[software\\a]\r\n"
                                  "\"Good3\"=hex:00\r\n");
    ::testing::internal::CaptureStderr();
    // The first read parses the file, and the warnings for the broken lines go to stderr.
    EXPECT_EQ(QueryPath(HKEY_LOCAL_MACHINE, "Software\\A", "Good1").data, "one\0"s);
    const std::string warnings = ::testing::internal::GetCapturedStderr();
    for (int line : {1, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 16, 17, 18, 19})
        EXPECT_NE(warnings.find("skipped line " + std::to_string(line) + " "), std::string::npos)
            << "line " << line << " in:\n"
            << warnings;
    // These lines must not warn: the section and good values, the comment, the reopened section,
    // and Good3.
    for (int line : {2, 3, 13, 14, 20, 21})
        EXPECT_EQ(warnings.find("skipped line " + std::to_string(line) + " "), std::string::npos)
            << "line " << line;

    // The same broken file is not reported again at the next read.
    ::testing::internal::CaptureStderr();
    // Good2 comes after eleven broken lines, so finding it shows that parsing resumes after each
    // skip.
    EXPECT_EQ(QueryPath(HKEY_LOCAL_MACHINE, "Software\\A", "Good2").type, REG_DWORD);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    ::testing::internal::CaptureStderr();
    // Whatever the write itself prints is captured and dropped; only the reads after it must be
    // silent.
    ASSERT_EQ(SetPath(HKEY_LOCAL_MACHINE, "Software\\B", "New", REG_SZ, "n\0"s), ERROR_SUCCESS);
    ::testing::internal::GetCapturedStderr();
    // The rewritten file parses without a warning and still holds every good value.
    ::testing::internal::CaptureStderr();
    // Good3 comes from the lower-case reopening of the section, so it must land in the same key as
    // Good1 and Good2.
    for (const char* name : {"Good1", "Good2", "Good3"})
        EXPECT_EQ(QueryPath(HKEY_LOCAL_MACHINE, "Software\\A", name).status, ERROR_SUCCESS) << name;
    EXPECT_EQ(QueryPath(HKEY_LOCAL_MACHINE, "Software\\B", "New").data, "n\0"s);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // Lost1 and Lost2 came from skipped sections, so the rewritten file no longer holds them.
    const std::string text = ReadFileBytes(HiveFileName(HKEY_LOCAL_MACHINE));
    EXPECT_EQ(text.find("Lost"), std::string::npos);
    // The rewrite starts with the REGEDIT4 header and uses LF endings, though the input had no
    // header and used CRLF.
    EXPECT_EQ(text.rfind("REGEDIT4\n", 0), 0u);
}

// Each trailing backslash announces a hex continuation that never comes. The next line (a section
// header, a value, a comment or a default value) must still be read as a line of its own. The cut
// value keeps the bytes written before the backslash.
TEST(RegistryHive, AHexLineLeftOpenDoesNotSwallowTheLineAfterIt) {
    TempRoot root;
    // Hand edits that removed the line a trailing backslash announced.
    WriteHive(HKEY_LOCAL_MACHINE, "REGEDIT4\n"
                                  "[Software\\A]\n"
                                  "\"Cut\"=hex:01,\\\n"
                                  "[Software\\B]\n"
                                  "\"InB\"=\"b\"\n"
                                  "\"Cut2\"=hex:02,\\\n"
                                  "\"AlsoInB\"=dword:00000003\n"
                                  "\"Cut3\"=hex:04,\\\n"
                                  "; a comment\n"
                                  "\"Cut4\"=hex:05,\\\n"
                                  "@=\"default of B\"\n");
    // "InB" must be in Software\B and not in A, which shows the header after "Cut" was not taken
    // as part of its hex data.
    struct Case {
        const char* path;
        const char* name;
        LONG status;
        std::string data;
    } cases[] = {
        {"Software\\A", "Cut", ERROR_SUCCESS, "\x01"},
        {"Software\\B", "InB", ERROR_SUCCESS, "b\0"s},
        {"Software\\A", "InB", ERROR_FILE_NOT_FOUND, ""},
        {"Software\\B", "Cut2", ERROR_SUCCESS, "\x02"},
        {"Software\\B", "AlsoInB", ERROR_SUCCESS, "\x03\0\0\0"s},
        {"Software\\B", "Cut3", ERROR_SUCCESS, "\x04"},
        {"Software\\B", "Cut4", ERROR_SUCCESS, "\x05"},
        {"Software\\B", "", ERROR_SUCCESS, "default of B\0"s},
    };
    for (const Case& c : cases) {
        Read read = QueryPath(HKEY_LOCAL_MACHINE, c.path, c.name);
        EXPECT_EQ(read.status, c.status) << c.path << " " << c.name;
        EXPECT_EQ(read.data, c.data) << c.path << " " << c.name;
    }
}

// Strings are written as quoted text with escapes when they are valid UTF-8, have exactly one
// terminating zero at the end, and contain no line break. Every other value is written as hex with
// its type. For example, "a\nb\0" becomes hex(1):61,0a,62,00. A two-byte REG_DWORD becomes
// hex(4):01,02, and type 0x1234 becomes hex(1234).
TEST(RegistryHive, WritesPlainTextReadablyAndEveryOtherValueByteForByte) {
    TempRoot root;
    Key key;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\Tarnwick\\FTP Server\\Setup",
                             KEY_ALL_ACCESS, &key.h, nullptr),
              ERROR_SUCCESS);
    struct Case {
        std::string name;
        DWORD type;
        std::string data;
        // Checked as a whole line: the search wraps it in newlines.
        std::string line; // as it must appear in the file; empty: not checked
    } cases[] = {
        {"Program Path", REG_SZ, "/opt/tw/\0"s, "\"Program Path\"=\"/opt/tw/\""},
        {"Esc \"q\" \\", REG_SZ, "C:\\x \"q\"\0"s, R"("Esc \"q\" \\"="C:\\x \"q\"")"},
        {"", REG_SZ, "default\0"s, "@=\"default\""},
        {"Dword", REG_DWORD, "\x2a\0\0\0"s, "\"Dword\"=dword:0000002a"},
        {"Binary", REG_BINARY, "\x01\xff"s, "\"Binary\"=hex:01,ff"},
        {"Expand", REG_EXPAND_SZ, "%A%\0"s, "\"Expand\"=hex(2):25,41,25,00"},
        {"Two lines", REG_SZ, "a\nb\0"s, "\"Two lines\"=hex(1):61,0a,62,00"},
        {"Unterminated", REG_SZ, "abc", "\"Unterminated\"=hex(1):61,62,63"},
        {"Inner zero", REG_SZ, "a\0b\0"s, ""},
        {"Not UTF-8", REG_SZ, "\xff\xfe\0"s, ""},
        {"No data", REG_SZ, "", "\"No data\"=hex(1):"},
        {"Short dword", REG_DWORD, "\x01\x02"s, "\"Short dword\"=hex(4):01,02"},
        {"Odd type", 0x1234, "x", "\"Odd type\"=hex(1234):78"},
        {"Long", REG_BINARY, std::string(100, '\x5a'), ""},
        {"UTF-8", REG_SZ, "grüße\0"s, "\"UTF-8\"=\"grüße\""},
    };
    // All values go on one key, so a single section ends up holding every format.
    for (const Case& c : cases)
        ASSERT_EQ(Set(key.h, c.name, c.type, c.data), ERROR_SUCCESS) << c.name;
    const std::string text = ReadFileBytes(HiveFileName(HKEY_LOCAL_MACHINE));
    // The header was reached by a relative path through one handle, but it is written with the
    // full root name at the start of a line.
    EXPECT_NE(text.find("\n[HKEY_LOCAL_MACHINE\\Software\\Tarnwick\\FTP Server\\Setup]\n"),
              std::string::npos);
    // Parents come before their children.
    EXPECT_LT(text.find("[HKEY_LOCAL_MACHINE\\Software]"),
              text.find("[HKEY_LOCAL_MACHINE\\Software\\Tarnwick]"));
    // Even the cases whose line is not checked must round-trip byte for byte through the file.
    for (const Case& c : cases) {
        if (!c.line.empty()) {
            EXPECT_NE(text.find("\n" + c.line + "\n"), std::string::npos) << c.line;
        }
        Read read = Query(key.h, c.name);
        EXPECT_EQ(read.type, c.type) << c.name;
        EXPECT_EQ(read.data, c.data) << c.name;
    }
    // Long hex data is wrapped over lines ending in a backslash.
    EXPECT_NE(text.find(",\\\n  5a"), std::string::npos);
}

TEST(RegistryValues, QuerySizesBuffersAndMissingValues) {
    TempRoot root;
    Key key;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Q", KEY_ALL_ACCESS, &key.h, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(Set(key.h, "Text", REG_SZ, "hello\0"s), ERROR_SUCCESS);

    DWORD type = 0;
    DWORD size = 0;
    // The name matches in any ASCII case. The size reported is the stored length, zero included.
    EXPECT_EQ(RegQueryValueEx(key.h, "TEXT", &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, 6u); // with its terminating zero
    // Out-parameters may all be null, which turns the call into a test of whether the value
    // exists.
    EXPECT_EQ(RegQueryValueEx(key.h, "Text", nullptr, nullptr, nullptr), ERROR_SUCCESS);

    BYTE buffer[8] = {};
    // A buffer one byte short fails with ERROR_MORE_DATA and still reports the 6 bytes needed.
    size = 5;
    EXPECT_EQ(RegQueryValueEx(key.h, "Text", &type, buffer, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 6u);
    size = 6;
    EXPECT_EQ(RegQueryValueEx(key.h, "Text", &type, buffer, &size), ERROR_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), size), "hello\0"s);
    // A buffer without a size pointer is refused.
    EXPECT_EQ(RegQueryValueEx(key.h, "Text", &type, buffer, nullptr), ERROR_INVALID_PARAMETER);

    EXPECT_EQ(RegQueryValueEx(key.h, "Missing", &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValue(key.h, "Missing"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValue(key.h, "text"), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueEx(key.h, "Text", &type, nullptr, &size), ERROR_FILE_NOT_FOUND);

    // Setting a value again replaces it, type and all.
    ASSERT_EQ(Set(key.h, "V", REG_SZ, "a\0"s), ERROR_SUCCESS);
    // "v" and "V" name the same value, so this replaces the string with a dword.
    ASSERT_EQ(Set(key.h, "v", REG_DWORD, "\1\0\0\0"s), ERROR_SUCCESS);
    EXPECT_EQ(Query(key.h, "V").type, REG_DWORD);
    EXPECT_EQ(RegSetValueEx(key.h, "a\nb", REG_SZ, nullptr, 0), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegSetValueEx(key.h, "x", REG_SZ, nullptr, 4), ERROR_INVALID_PARAMETER);
}

TEST(RegistryKeys, CreateOpenCloseAndRights) {
    TempRoot root;
    // The registry directory does not exist until the first create makes it, together with the
    // hive file.
    EXPECT_FALSE(DirectoryExists(MachineRootPath("registry")));
    Key key;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\Tarnwick\\FTP Server", KEY_ALL_ACCESS,
                             &key.h, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    EXPECT_TRUE(FileExists(HiveFileName(HKEY_LOCAL_MACHINE)));

    Key again;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\tarnwick\\ftp server", KEY_READ,
                             &again.h, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);

    // Sections are relative to an open key; the ancestors were created too.
    Key section, parent, self;
    EXPECT_EQ(RegCreateKeyEx(key.h, "Setup", KEY_ALL_ACCESS, &section.h, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Tarnwick", KEY_READ, &parent.h),
              ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyEx(key.h, "", KEY_READ, &self.h), ERROR_SUCCESS);

    // 1 is not a handle the registry handed out, so it must be refused like nullptr.
    HKEY none = reinterpret_cast<HKEY>(1);
    struct OpenCase {
        HKEY parent;
        std::string subKey;
        LONG status;
    } opens[] = {
        {key.h, "Missing", ERROR_FILE_NOT_FOUND},
        {HKEY_LOCAL_MACHINE, "Software\\Tarnwick\\FTP", ERROR_FILE_NOT_FOUND}, // no prefix match
        {key.h, "\\Setup", ERROR_INVALID_PARAMETER},
        {key.h, "Setup\\", ERROR_INVALID_PARAMETER},
        {key.h, "a\\\\b", ERROR_INVALID_PARAMETER},
        {key.h, "line\nbreak", ERROR_INVALID_PARAMETER},
        {none, "Setup", ERROR_INVALID_HANDLE},
        {nullptr, "Setup", ERROR_INVALID_HANDLE},
    };
    // A failed open leaves the handle null. Create gives the same error for malformed paths and
    // bad handles. Where open only found nothing, create succeeds and makes the key;
    // "Software\Tarnwick\FTP" becomes a new key rather than matching "FTP Server".
    for (const OpenCase& c : opens) {
        Key k;
        EXPECT_EQ(RegOpenKeyEx(c.parent, c.subKey, KEY_READ, &k.h), c.status) << c.subKey;
        EXPECT_EQ(k.h, nullptr);
        EXPECT_EQ(RegCreateKeyEx(c.parent, c.subKey, KEY_READ, &k.h, nullptr),
                  c.status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : c.status)
            << c.subKey;
    }

    // A handle does only what its rights allow.
    Key readOnly, writeOnly;
    // Rights are kept per handle: two handles to one key differ in what they may do.
    ASSERT_EQ(RegOpenKeyEx(key.h, "Setup", KEY_READ, &readOnly.h), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyEx(key.h, "Setup", KEY_SET_VALUE, &writeOnly.h), ERROR_SUCCESS);
    EXPECT_EQ(Set(readOnly.h, "x", REG_SZ, "1\0"s), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValue(readOnly.h, "x"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Set(writeOnly.h, "x", REG_SZ, "1\0"s), ERROR_SUCCESS);
    EXPECT_EQ(Query(writeOnly.h, "x").status, ERROR_ACCESS_DENIED);
    Key child;
    // Creating a subkey needs write rights on the parent handle.
    EXPECT_EQ(RegCreateKeyEx(readOnly.h, "Child", KEY_READ, &child.h, nullptr),
              ERROR_ACCESS_DENIED);

    // Closing a root key is accepted.
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(self.h), ERROR_SUCCESS);
    // A second close of the same handle fails.
    EXPECT_EQ(RegCloseKey(self.h), ERROR_INVALID_HANDLE);
    // Cleared so that the Key destructor does not close it once more.
    self.h = nullptr;
    EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);
}

TEST(RegistryKeys, HiveFilesLiveUnderTheRootAndTheCurrentUsersIsPerUser) {
    TempRoot root;
    // The machine hive sits directly under the root. The current user's file name carries the
    // effective uid, so each user gets a hive of their own.
    EXPECT_EQ(HiveFileName(HKEY_LOCAL_MACHINE), root.Path() + "/registry/HKEY_LOCAL_MACHINE.reg");
    EXPECT_EQ(HiveFileName(HKEY_CURRENT_USER),
              root.Path() + "/registry/HKEY_CURRENT_USER." + std::to_string(::geteuid()) + ".reg");
    ASSERT_EQ(SetPath(HKEY_CURRENT_USER, "Software\\Run", "Mine", REG_SZ, "x\0"s), ERROR_SUCCESS);
    EXPECT_EQ(QueryPath(HKEY_LOCAL_MACHINE, "Software\\Run", "Mine").status, ERROR_FILE_NOT_FOUND);
    // A write to HKEY_CURRENT_USER does not create the machine hive at all.
    EXPECT_FALSE(FileExists(HiveFileName(HKEY_LOCAL_MACHINE)));
}

// The handle was opened before the child's write, and its next query returns the new value, so a
// handle does not keep a snapshot of the hive.
TEST(RegistryProcesses, AHandleSeesWhatAnotherProcessWroteSinceItWasOpened) {
    TempRoot root;
    Key key;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\S", KEY_ALL_ACCESS, &key.h, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(Set(key.h, "V", REG_SZ, "old\0"s), ERROR_SUCCESS);
    EXPECT_EQ(Query(key.h, "V").data, "old\0"s);
    // The child's exit code is SetPath's status, which the test expects to be 0.
    ASSERT_EQ(RunInChild(
                  [] { return SetPath(HKEY_LOCAL_MACHINE, "Software\\S", "V", REG_SZ, "new\0"s); }),
              0);
    EXPECT_EQ(Query(key.h, "V").data, "new\0"s);
}

// Two processes each add 150 values of their own to one key at the same time. Any value that is
// missing afterwards was lost between them.
TEST(RegistryProcesses, TwoWritersOfOneHiveLoseNothing) {
    TempRoot root;
    constexpr int kWrites = 150;
    // Exit codes: 1 means the key could not be created, 2 means a set failed, 0 means all writes
    // succeeded.
    auto writer = [](const std::string& prefix) {
        return [prefix] {
            Key key;
            if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\Shared", KEY_ALL_ACCESS, &key.h,
                               nullptr) != ERROR_SUCCESS)
                return 1;
            for (int i = 0; i < kWrites; ++i)
                if (Set(key.h, prefix + std::to_string(i), REG_SZ, std::to_string(i) + '\0') !=
                    ERROR_SUCCESS)
                    return 2;
            return 0;
        };
    };
    // -1 stays if a thread never stored its child's status.
    int statusA = -1;
    int statusB = -1;
    // Both children run at once: each is forked from a thread of its own.
    std::thread a([&] { statusA = RunInChild(writer("A")); });
    std::thread b([&] { statusB = RunInChild(writer("B")); });
    a.join();
    b.join();
    // Each value's data is its own index, so a value holding another writer's data would also
    // fail.
    ASSERT_EQ(statusA, 0);
    ASSERT_EQ(statusB, 0);
    Key key;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Shared", KEY_READ, &key.h),
              ERROR_SUCCESS);
    for (const char* prefix : {"A", "B"})
        for (int i = 0; i < kWrites; ++i)
            EXPECT_EQ(Query(key.h, prefix + std::to_string(i)).data, std::to_string(i) + '\0')
                << prefix << i;
}

TEST(RegistryAccess, WithoutWriteAccessWriteOpensAreDeniedAndReadsWork) {
    TempRoot root;
    ASSERT_EQ(SetPath(HKEY_LOCAL_MACHINE, "Software\\T", "V", REG_SZ, "v\0"s), ERROR_SUCCESS);
    const std::string before = ReadFileBytes(HiveFileName(HKEY_LOCAL_MACHINE));
    // The root and the hive belong to root, so the user nobody may only read them.
    ASSERT_EQ(::chmod(root.Path().c_str(), 0755), 0);
    // Return codes: 1 means the read open failed, 2 means wrong data, and 10 plus the count means
    // some checks failed, so a failure shows which step broke.
    int status = RunAsNobody([] {
        Key read;
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\T", KEY_READ, &read.h) != ERROR_SUCCESS)
            return 1;
        if (Query(read.h, "V").data != "v\0"s)
            return 2;
        struct Case {
            REGSAM access;
            const char* path;
        } cases[] = {{KEY_ALL_ACCESS, "Software\\T"},
                     {KEY_WRITE, "Software\\T"},
                     {KEY_SET_VALUE, "Software"},
                     {KEY_READ, "Software\\New"}};
        int failures = 0;
        for (const Case& c : cases) {
            Key k;
            // Asking for write access on an existing key, or creating a missing key, must be
            // denied and must leave the handle null, whatever rights were asked for.
            if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, c.path, c.access, &k.h, nullptr) !=
                    ERROR_ACCESS_DENIED ||
                k.h != nullptr)
                ++failures;
            // Only a read-only open of an existing key may succeed; any rights that include
            // writing are denied.
            if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\T", c.access, &k.h) !=
                static_cast<LONG>(c.access == KEY_READ ? ERROR_SUCCESS : ERROR_ACCESS_DENIED))
                ++failures;
        }
        // Root keys need no opening, but a change still can't be written.
        if (Set(HKEY_LOCAL_MACHINE, "V", REG_SZ, "x\0"s) != ERROR_ACCESS_DENIED)
            ++failures;
        // A fresh user hive can't be made either: the registry directory is not nobody's.
        Key user;
        if (RegCreateKeyEx(HKEY_CURRENT_USER, "Software", KEY_READ, &user.h, nullptr) !=
            ERROR_ACCESS_DENIED)
            ++failures;
        return failures == 0 ? 0 : 10 + failures;
    });
    EXPECT_EQ(status, 0);
    // Nothing nobody tried may have changed the machine hive by even one byte.
    EXPECT_EQ(ReadFileBytes(HiveFileName(HKEY_LOCAL_MACHINE)), before);
}

TEST(RegistryAccess, WithoutARegistryDirectoryNobodyCanCreateOnlyWhereTheRootIsTheirs) {
    TempRoot root;
    ASSERT_EQ(::chmod(root.Path().c_str(), 0755), 0);
    auto create = [] {
        Key key;
        return RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software", KEY_ALL_ACCESS, &key.h, nullptr);
    };
    // The child's exit code is the create's status. Without write access to the root, not even the
    // registry directory may be left behind.
    EXPECT_EQ(RunAsNobody(create), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(DirectoryExists(MachineRootPath("registry")));
    // Once the root belongs to nobody, the same create makes the directory and the hive.
    GiveToNobody(root.Path());
    EXPECT_EQ(RunAsNobody(create), ERROR_SUCCESS);
    EXPECT_TRUE(FileExists(HiveFileName(HKEY_LOCAL_MACHINE)));
}

TEST(RegistryAccess, AHiveNobodyMayNotReadIsDenied) {
    TempRoot root;
    ASSERT_EQ(SetPath(HKEY_LOCAL_MACHINE, "Software\\T", "V", REG_SZ, "v\0"s), ERROR_SUCCESS);
    ASSERT_EQ(::chmod(root.Path().c_str(), 0755), 0);
    // The hive becomes readable only by its owner, so even a read-only open by nobody must fail.
    ASSERT_EQ(::chmod(HiveFileName(HKEY_LOCAL_MACHINE).c_str(), 0600), 0);
    EXPECT_EQ(RunAsNobody([] {
                  Key key;
                  return RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\T", KEY_READ, &key.h);
              }),
              static_cast<int>(ERROR_ACCESS_DENIED));
}

// 7 key names times 8 value names give 56 values. They contain brackets, quotes, backslashes, '=',
// ';', '@', spaces and a tab, so the writer must encode them in a form the parser reads back
// unchanged and without warnings. "HKEY_OTHER" must stay a subkey and not be taken for a root.
TEST(RegistryHive, NamesThatLookLikeSyntaxSurviveTheFile) {
    TempRoot root;
    const std::string keys[] = {"a]b",        "[x",       " spaced ", "HKEY_OTHER",
                                "semi;colon", "quote\"d", "grüße"};
    const std::string names[] = {"@", "=", "a\"b\"", "back\\slash\\", " ", ";", "[s]", "\t"};
    for (const std::string& key : keys)
        for (const std::string& name : names)
            ASSERT_EQ(SetPath(HKEY_LOCAL_MACHINE, "Software\\" + key, name, REG_SZ,
                              key + "=" + name + '\0'),
                      ERROR_SUCCESS)
                << key << " " << name;
    ::testing::internal::CaptureStderr();
    for (const std::string& key : keys)
        for (const std::string& name : names)
            EXPECT_EQ(QueryPath(HKEY_LOCAL_MACHINE, "Software\\" + key, name).data,
                      key + "=" + name + '\0')
                << key << " " << name;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // The value named "@" is not the default value.
    EXPECT_EQ(QueryPath(HKEY_LOCAL_MACHINE, "Software\\a]b", "").status, ERROR_FILE_NOT_FOUND);
}
