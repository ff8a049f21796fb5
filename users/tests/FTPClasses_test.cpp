/*
 * Tests the account record, the locked account list and the users file. The checks cover byte
 * layout, loading of formats 3 and 4, size checks, password decoding, saving and its atomic
 * replacement, lookup by name and IP home, duplicates, threads, and message handlers that change
 * the list mid-operation. Records are built by hand at written-out offsets, so the tests check the
 * layout independently of the structure definitions. Cases that need other rights or limits run in
 * a child process, as an unprivileged user or under a file-size limit, and report through the exit
 * status.
 */
#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/Messages.h"
#include "platform/tests/support/TestSupport.h"
#include "users/FTPClasses.h"
#include "users/tests/FileSizeLimit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <thread>

using namespace tw;
using tw::testing::ReadFileBytes;
using tw::testing::TempDir;
using tw::testing::WriteFileBytes;

namespace {

// Offsets of the account record, written out here rather than taken from the code.
constexpr std::size_t kName = 1, kPassword = 257, kHome = 513, kIPHome = 769;
// Quota spans the four bytes 1036 to 1039, little-endian; Suspended follows at 1040.
constexpr std::size_t kRead = 1025, kWrite = 1026, kList = 1027, kZip = 1029, kDelete = 1034,
                      kRights = 1035, kQuota = 1036, kSuspended = 1040;

void PutShortString(std::string& record, std::size_t offset, const std::string& text) {
    // The text is not cut: every caller passes a text that fits the 255 bytes of the field.
    record[offset] = static_cast<char>(text.size());
    record.replace(offset + 1, text.size(), text);
}

// A hand-built record of size bytes: format byte, the four short strings (the password
// already encoded), then single bytes at their offsets.
std::string Record(std::uint8_t format, const std::string& name, const std::string& password,
                   const std::string& home, const std::string& ipHome,
                   std::initializer_list<std::pair<std::size_t, std::uint8_t>> bytes = {},
                   std::size_t size = 1050) {
    std::string record(size, '\0');
    record[0] = static_cast<char>(format);
    PutShortString(record, kName, name);
    PutShortString(record, kPassword, password);
    PutShortString(record, kHome, home);
    PutShortString(record, kIPHome, ipHome);
    for (auto [offset, value] : bytes)
        record[offset] = static_cast<char>(value);
    return record;
}

// "pw" and "secret" encoded with the built-in key, worked out by hand.
const std::string kPwEncoded = "Nzs=";
const std::string kSecretEncoded = "NClbADw8";

std::unique_ptr<TUser> NewUser(const std::string& name, const std::string& ipHome,
                               const std::string& password = "") {
    // The account starts from the zeroed format-4 record, so only the three texts differ from
    // zero.
    auto user = std::make_unique<TUser>();
    user->Data.UserName.Set(name);
    user->Data.IPHome.Set(ipHome);
    user->Data.Password.Set(password);
    return user;
}

} // namespace

TEST(TUser, NewAccountIsZeroWithFormatFour) {
    TUser user;
    EXPECT_FALSE(user.CurrentlyConnected);
    // The raw bytes are checked; the packed record has no padding, so all 1,049 bytes after the
    // version must be 0.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&user.Data);
    EXPECT_EQ(bytes[0], 4);
    for (std::size_t i = 1; i < sizeof user.Data; ++i)
        ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

TEST(UsersFile, LoadsTwoCurrentRecordsAndSavesThemBack) {
    TempDir dir;
    const std::string path = dir / "users.dat";
    // Quota bytes 0x02 then 0x01 read little-endian as 0x0102, 258 megabytes; bob's four 0xFF
    // bytes read as -1.
    std::string alice = Record(4, "alice", kPwEncoded, "/srv/alice/", "",
                               {{kRead, 1},
                                {kWrite, 1},
                                {kList, 1},
                                {kRights, 7},
                                {kQuota, 0x02},
                                {kQuota + 1, 0x01},
                                {kSuspended, 1}});
    std::string bob = Record(4, "Bob", "", "/srv/bob/", "10.0.0.1",
                             {{kDelete, 1},
                              {kZip, 1},
                              {kQuota, 0xFF},
                              {kQuota + 1, 0xFF},
                              {kQuota + 2, 0xFF},
                              {kQuota + 3, 0xFF}});
    // Bytes beyond the texts' lengths and in the reserved tail are not significant on load.
    std::string aliceWithSlack = alice;
    // Stray bytes go after the five characters of alice, deep in the home field and in the
    // reserved tail. The save must zero them, so the saved file equals alice + bob, not the file
    // that was loaded.
    aliceWithSlack[kName + 1 + 5] = 'X';
    aliceWithSlack[kHome + 200] = 'Y';
    aliceWithSlack[1045] = 'Z';
    WriteFileBytes(path, aliceWithSlack + bob);

    TUserList list;
    list.LoadFromFile(path);
    ASSERT_EQ(list.Count(), 2);
    const TUserRecord& a = list.GetUser(0)->Data;
    EXPECT_EQ(a.UserName.Get(), "alice");
    EXPECT_EQ(a.Password.Get(), "pw");
    EXPECT_EQ(a.HomeDirectory.Get(), "/srv/alice/");
    EXPECT_EQ(a.IPHome.Get(), "");
    EXPECT_EQ(a.Read, 1);
    EXPECT_EQ(a.Write, 1);
    EXPECT_EQ(a.Delete, 0); // format 4: Delete is its own flag
    EXPECT_EQ(a.Rights, 7);
    EXPECT_EQ(std::int32_t{a.Quota}, 258); // packed: read by value
    EXPECT_EQ(a.Suspended, 1);
    const TUserRecord& b = list.GetUser(1)->Data;
    EXPECT_EQ(b.UserName.Get(), "Bob");
    EXPECT_EQ(b.Password.Get(), ""); // an empty password is stored as an empty text
    EXPECT_EQ(b.IPHome.Get(), "10.0.0.1");
    EXPECT_EQ(b.Delete, 1);
    EXPECT_EQ(b.Zip, 1);
    EXPECT_EQ(std::int32_t{b.Quota}, -1);
    EXPECT_FALSE(list.GetUser(1)->CurrentlyConnected);
    EXPECT_FALSE(list.IsConnected("bob", "10.0.0.1"));
    EXPECT_THROW(list.GetUser(2), EListError);
    EXPECT_THROW(list.GetUser(-1), EListError);

    list.SaveToFile(dir / "saved.dat");
    // Byte-for-byte equality shows that the save encodes passwords back to the same text and
    // zeroes every slack byte.
    EXPECT_EQ(ReadFileBytes(dir / "saved.dat"), alice + bob);
}

TEST(UsersFile, FormatThreeRecordTakesDeleteFromWrite) {
    TempDir dir;
    const std::string path = dir / "users.dat";
    // In format 3, Delete follows Write and a stored Delete byte is ignored, as ro shows. Format 4
    // keeps Delete as stored, as cur shows.
    WriteFileBytes(path, Record(3, "old", kSecretEncoded, "/h/", "", {{kWrite, 1}}) +
                             Record(3, "ro", "", "/h/", "", {{kDelete, 1}}) +
                             Record(4, "cur", "", "/h/", "", {{kWrite, 1}}));
    TUserList list;
    list.LoadFromFile(path);
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.GetUser(0)->Data.Delete, 1);
    EXPECT_EQ(list.GetUser(0)->Data.Password.Get(), "secret");
    EXPECT_EQ(list.GetUser(1)->Data.Delete, 0);
    EXPECT_EQ(list.GetUser(2)->Data.Delete, 0);

    // The save rewrites every record as format 4, with old's Delete now set in its own byte.
    list.SaveToFile(path);
    EXPECT_EQ(ReadFileBytes(path),
              Record(4, "old", kSecretEncoded, "/h/", "", {{kWrite, 1}, {kDelete, 1}}) +
                  Record(4, "ro", "", "/h/", "") + Record(4, "cur", "", "/h/", "", {{kWrite, 1}}));
}

TEST(UsersFile, SizeDecidesWhatLoads) {
    struct Case {
        std::string bytes;
        int accounts; // -1: the incompatibility error
    };
    const std::string one = Record(4, "a", "", "", "");
    // Sizes 0 and 2,100 are multiples of 1,050; sizes 1,049, 1,051 and 2,099 are not.
    const Case cases[] = {
        {"", 0},
        {one + Record(4, "b", "", "", ""), 2},
        {one.substr(0, 1049), -1},
        {one + "\x04", -1},
        {one + one.substr(0, 1049), -1},
    };
    TempDir dir;
    const std::string path = dir / "users.dat";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.size());
        WriteFileBytes(path, c.bytes);
        TUserList list;
        // The stale account shows that a load replaces the list and that a size error leaves the
        // list empty.
        list.Add(NewUser("stale", ""));
        if (c.accounts < 0) {
            try {
                list.LoadFromFile(path);
                ADD_FAILURE() << "no error";
            } catch (const EUsersFileSizeError& e) {
                EXPECT_EQ(e.Message(), "Existing file, containing user information\r"
                                       "is not compatible with current version.");
            }
            EXPECT_EQ(list.Count(), 0);
        } else {
            list.LoadFromFile(path);
            EXPECT_EQ(list.Count(), c.accounts);
        }
    }
    TUserList list;
    list.Add(NewUser("stale", ""));
    // A missing file also empties the list rather than keeping the stale account.
    list.LoadFromFile(dir / "absent.dat");
    EXPECT_EQ(list.Count(), 0);
}

TEST(UsersFile, InvalidPasswordTextEndsTheLoadKeepingEarlierAccounts) {
    TempDir dir;
    const std::string path = dir / "users.dat";
    for (const std::string& bad :
         {std::string("Nz*="), std::string("Nzs=N"), std::string("Nz\0=", 4)}) {
        SCOPED_TRACE(bad);
        WriteFileBytes(path, Record(4, "first", kPwEncoded, "", "") +
                                 Record(4, "second", bad, "", "") + Record(4, "third", "", "", ""));
        TUserList list;
        try {
            list.LoadFromFile(path);
            ADD_FAILURE() << "no error";
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.Message(), "Invalid Character");
        }
        // The load stops at the second record: first is kept, and third is never reached.
        ASSERT_EQ(list.Count(), 1);
        EXPECT_EQ(list.GetUser(0)->Data.UserName.Get(), "first");
    }
}

TEST(UsersFile, UnreadableFileRaisesTheInputOutputError) {
    TempDir dir;
    const std::string path = dir / "users.dat";
    // The directory becomes nobody's, but the file, created afterwards with mode 0600, stays the
    // test user's. nobody can reach the file but cannot open it, and the error text must contain
    // Code: 5.
    tw::testing::GiveToNobody(dir.Path()); // nobody reaches the directory, not the file
    WriteFileBytes(path, Record(4, "a", "", "", ""));
    ::chmod(path.c_str(), 0600);
    int status = tw::testing::RunAsNobody([&] {
        TUserList list;
        try {
            list.LoadFromFile(path);
        } catch (const EInOutError& e) {
            return e.Message().find("Code: 5.") != std::string::npos ? 0 : 2;
        }
        return 1;
    });
    EXPECT_EQ(status, 0);
}

TEST(UsersFile, SaveWritesEmptyFileAndRoundTripsPasswords) {
    TempDir dir;
    const std::string path = dir / "users.dat";
    WriteFileBytes(path, Record(4, "gone", "", "", ""));
    // An empty list still replaces the file; the result is an empty file, not a deleted one.
    TUserList list;
    list.SaveToFile(path);
    EXPECT_TRUE(FileExists(path));
    EXPECT_EQ(ReadFileBytes(path), "");

    std::string binary;
    // Bytes 1 to 189 make the longest clear password allowed and cover most byte values.
    for (int c = 1; c < 190; ++c)
        binary += static_cast<char>(c);
    ASSERT_EQ(binary.size(), 189u);
    list.Add(NewUser("longest", "", binary));
    list.Add(NewUser("empty", ""));
    list.SaveToFile(path);
    std::string bytes = ReadFileBytes(path);
    // Two records make 2,100 bytes, and the encoded 189-byte password still fits the 255-character
    // field.
    ASSERT_EQ(bytes.size(), 2100u);
    EXPECT_EQ(static_cast<unsigned char>(bytes[kPassword]), 252); // 189 bytes encode to 252
    // An empty password is stored as an empty text, with length byte 0.
    EXPECT_EQ(bytes[1050 + kPassword], 0);

    TUserList loaded;
    loaded.LoadFromFile(path);
    ASSERT_EQ(loaded.Count(), 2);
    EXPECT_EQ(loaded.GetUser(0)->Data.Password.Get(), binary);
    EXPECT_EQ(loaded.GetUser(1)->Data.Password.Get(), "");
}

// A save that fails for any reason leaves the old file whole and no temporary file behind.
TEST(UsersFile, FailedSaveKeepsTheOldFile) {
    enum class Where { Here, AsNobody, UnderFileSizeLimit };
    struct Case {
        const char* what;
        Where where;
        std::string longPassword; // of the second account, "long" at 10.0.0.1
        std::vector<std::string> messageParts;
    };
    // 190 characters is one over the limit, so the save refuses before writing, naming name:IP
    // home and 189. The other two cases get as far as the file system and fail there.
    const Case cases[] = {
        {"password too long", Where::Here, std::string(190, 'p'), {"long:10.0.0.1", "189"}},
        {"no write access", Where::AsNobody, "pw", {"Code: 5."}},
        {"disk full", Where::UnderFileSizeLimit, "pw", {"System Error.  Code: "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir / "users.dat";
        const std::string before = Record(4, "kept", "", "", "");
        WriteFileBytes(path, before);
        auto save = [&] {
            if (c.where == Where::UnderFileSizeLimit)
                tw::testing::LimitFileSize(2000); // the new file needs 2,100 bytes
            TUserList list;
            list.Add(NewUser("fine", "", "pw"));
            list.Add(NewUser("long", "10.0.0.1", c.longPassword));
            try {
                list.SaveToFile(path);
            } catch (const Exception& e) {
                for (const std::string& part : c.messageParts)
                    if (e.Message().find(part) == std::string::npos)
                        return 2;
                // The type tells a refusal before writing apart from a file-system failure.
                bool rightType = c.where == Where::Here
                                     ? dynamic_cast<const EUserPasswordTooLong*>(&e) != nullptr
                                     : dynamic_cast<const EInOutError*>(&e) != nullptr;
                return rightType ? 0 : 3;
            }
            return 1;
        };
        // The case of an unprivileged user and the case of the limit run in a child process, so
        // neither the rights nor the limit outlive the case.
        int status = c.where == Where::Here       ? save()
                     : c.where == Where::AsNobody ? tw::testing::RunAsNobody(save)
                                                  : tw::testing::RunInChild(save);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(ReadFileBytes(path), before);
        // Only users.dat is left in the directory, so no temporary file survived the failure.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                                std::filesystem::directory_iterator()),
                  1);
    }
}

TEST(TUserList, FindPrefersTheAccountOfTheIPHome) {
    struct Account {
        const char* name;
        const char* ipHome;
    };
    struct Case {
        std::vector<Account> accounts;
        const char* name;
        const char* ipHome;
        int expected;
    };
    // An IP-home match wins wherever it stands, an account with no IP home is the fallback, and a
    // different IP home never matches. A search with an empty IP home matches only accounts
    // without one.
    const Case cases[] = {
        {{{"Bob", ""}}, "bob", "10.0.0.1", 0},
        {{{"Bob", ""}, {"BOB", "10.0.0.1"}}, "bob", "10.0.0.1", 1},
        {{{"BOB", "10.0.0.1"}, {"Bob", ""}}, "bob", "10.0.0.1", 0},
        {{{"bob", "10.0.0.2"}, {"alice", ""}}, "bob", "10.0.0.1", -1},
        {{{"alice", ""}, {"bob", "10.0.0.1"}}, "bob", "", -1},
        {{{"alice", ""}, {"bob", ""}, {"bob", "10.0.0.2"}}, "BOB", "", 1},
        {{}, "bob", "", -1},
        // Only a-z fold: accented letters and other bytes compare exactly.
        {{{"\xC3\xA9mile", ""}}, "\xC3\x89MILE", "", -1},
        {{{"a_b", ""}}, "A_B", "", 0},
        {{{"a[b", ""}}, "a{b", "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ":" + c.ipHome);
        TUserList list;
        for (const Account& a : c.accounts)
            list.Add(NewUser(a.name, a.ipHome));
        EXPECT_EQ(list.Find(c.name, c.ipHome), c.expected);
        // No account is marked connected here, so IsConnected is false even where Find succeeds.
        EXPECT_FALSE(list.IsConnected(c.name, c.ipHome));
    }
}

TEST(TUserList, AddRefusesDuplicatesOfNameAndIPHome) {
    TUserList list;
    EXPECT_EQ(list.Add(NewUser("bob", "")), 0);
    EXPECT_EQ(list.Add(NewUser("bob", "10.0.0.1")), 1);
    struct Case {
        const char* name;
        const char* ipHome;
        const char* message;
    };
    // The message shows the refused account's own name and IP home, so an empty IP home leaves the
    // colon bare.
    const Case refused[] = {
        {"BOB", "", "User BOB: already exists"},
        {"Bob", "10.0.0.1", "User Bob:10.0.0.1 already exists"},
    };
    for (const Case& c : refused) {
        auto user = NewUser(c.name, c.ipHome);
        try {
            list.Add(std::move(user));
            ADD_FAILURE() << "no error for " << c.name;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
        // Add takes an rvalue reference and moves from it only on success, so user still holds the
        // account after the throw.
        ASSERT_NE(user, nullptr); // refused: still the caller's
        EXPECT_EQ(user->Data.UserName.Get(), c.name);
    }
    EXPECT_EQ(list.Count(), 2);

    // Only index 1 is marked connected; lookups that fall back to index 0 still report false.
    list.GetUser(1)->CurrentlyConnected = true;
    EXPECT_TRUE(list.IsConnected("BOB", "10.0.0.1"));
    EXPECT_FALSE(list.IsConnected("bob", "10.0.0.9")); // falls back to the account without home
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Find("bob", ""), -1);
}

TEST(TUserList, SharedBetweenThreads) {
    TUserList list;
    auto addMany = [&](const std::string& prefix) {
        // Each thread adds 500 distinct names, so no Add is refused and the count must be exactly
        // 1,000. The Find between adds interleaves reads with the other thread's writes.
        for (int i = 0; i < 500; ++i) {
            list.Add(NewUser(prefix + std::to_string(i), ""));
            list.Find(prefix + "0", "");
        }
    };
    std::thread one(addMany, "a");
    std::thread two(addMany, "b");
    one.join();
    two.join();
    EXPECT_EQ(list.Count(), 1000);
    EXPECT_NE(list.Find("a499", ""), -1);
    EXPECT_NE(list.Find("b499", ""), -1);
}

// The password encoding lets the thread's pending messages run, and a handler may change the
// very list being loaded or saved (its lock is re-entrant). The load still gives the file's
// accounts, and the save writes the list as it stands, each account with its own password.
TEST(UsersFile, MessageHandlerChangingTheListDuringLoadAndSave) {
    TempDir dir;
    const std::string path = dir / "users.dat";
    TUserList list;
    std::function<void()> onMessage;
    // A window whose procedure runs onMessage for WM_USER. Each message posted below is delivered
    // only when the password encoding lets pending messages run.
    HWND window = AllocateHWnd([&](HWND, UINT message, WPARAM, LPARAM) -> LRESULT {
        if (message == WM_USER && onMessage)
            onMessage();
        return 0;
    });
    ASSERT_NE(window, 0u);
    // Destroys the window on every exit, including the return of a failed ASSERT.
    struct Destroy {
        HWND window;
        ~Destroy() { DeallocateHWnd(window); }
    } destroy{window};

    WriteFileBytes(path, Record(4, "ann", kPwEncoded, "", "") +
                             Record(4, "ben", kPwEncoded, "", "") +
                             Record(4, "cy", kSecretEncoded, "", ""));
    // The handler empties the list mid-load and adds intruder, yet the load ends with the file's
    // three accounts and not intruder.
    onMessage = [&] {
        list.Clear();
        list.Add(NewUser("intruder", ""));
    };
    ASSERT_TRUE(PostMessage(window, WM_USER, 0, 0));
    list.LoadFromFile(path);
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.GetUser(0)->Data.UserName.Get(), "ann");
    EXPECT_EQ(list.GetUser(2)->Data.Password.Get(), "secret");

    for (const char* name : {"dan", "eve"})
        list.Add(NewUser(name, "", "pw"));
    // Mid-save, the handler replaces dan and eve with x, y and z. The file must hold the list as
    // it stands afterwards, each record with its own encoded password.
    onMessage = [&] {
        list.Clear();
        for (const char* name : {"x", "y", "z"})
            list.Add(NewUser(name, "", "secret"));
    };
    ASSERT_TRUE(PostMessage(window, WM_USER, 0, 0));
    list.SaveToFile(path);
    EXPECT_EQ(ReadFileBytes(path), Record(4, "x", kSecretEncoded, "", "") +
                                       Record(4, "y", kSecretEncoded, "", "") +
                                       Record(4, "z", kSecretEncoded, "", ""));
}
