/*
 * Tests TServerRegistry inside a TempRoot that holds the machine registry as a hive file. Each
 * test builds stores on the fixed key path and checks both the getter results and the raw stored
 * data, through Stored or through hive text written by WriteSetup. A table of Accessor rows, one
 * per value, drives the default and round-trip tests, so a new accessor needs a row there. Child
 * processes check that the mutex is shared across processes and released after failures, and that
 * an account without write rights gets defaults and exceptions.
 */
#include "controller/msSyncObjs.h"
#include "platform/Files.h"
#include "platform/MachineRoot.h"
#include "platform/tests/support/ChildProcess.h"
#include "platform/tests/support/TestSupport.h"
#include "settings/FTPServerRegistry.h"
#include "settings/tests/SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <sys/stat.h>
#include <thread>

using namespace tw;
using namespace std::string_literals;
using tw::testing::ChildProcess;
using tw::testing::MessageOf;
using tw::testing::ReadFileBytes;
using tw::testing::RunAsNobody;
using tw::testing::RunInChild;
using tw::testing::SignalPipe;
using tw::testing::Stored;
using tw::testing::TempRoot;
using tw::testing::WriteFileBytes;

namespace {

// The leading backslash exercises the stripping in the TmsRegIniFile constructor.
const char* const kKeyPath = "\\Software\\Tarnwick\\FTP Server";
// The start of a hive-file section header. WriteSetup completes it with "Setup]".
const char* const kSection = "[HKEY_LOCAL_MACHINE\\Software\\Tarnwick\\FTP Server\\";

using Reg = TServerRegistry;

// One value of the store: where it lives, what its getter gives on an empty registry, and a
// sample for its setter with the text that must be stored for it and what reads back. The
// member pointers pin every accessor's exact types.
struct Accessor {
    const char* section;
    const char* name;
    // Left empty for values with no getter, such as Auto Start and Last IP.
    std::function<std::string(Reg&)> get; // empty: write only
    std::string def;
    // Left empty for values with no setter, such as Program Path.
    std::function<void(Reg&)> set; // empty: read only
    std::string stored;
    std::string readBack;
};

Accessor Text(const char* section, const char* name, std::string (Reg::*get)(),
              void (Reg::*set)(const std::string&)) {
    // The sample holds a quote, a backslash and a non-ASCII letter, to check that text passes to
    // the registry and back byte for byte. It also includes the value name, so each sample is
    // distinct.
    const std::string sample = "sample \"" + std::string(name) + "\" \\ ü";
    return {section,
            name,
            get ? std::function<std::string(Reg&)>([get](Reg& r) { return (r.*get)(); }) : nullptr,
            "",
            set ? std::function<void(Reg&)>([set, sample](Reg& r) { (r.*set)(sample); }) : nullptr,
            sample,
            sample};
}

Accessor Int(const char* section, const char* name, std::int32_t (Reg::*get)(),
             void (Reg::*set)(std::int32_t), std::int32_t def) {
    // -123456 is negative and has more than 16 bits, so a setter or getter that narrowed the value
    // would fail the comparison.
    return {section,
            name,
            [get](Reg& r) { return std::to_string((r.*get)()); },
            std::to_string(def),
            [set](Reg& r) { (r.*set)(-123456); },
            "-123456",
            "-123456"};
}

// Ports: the getter gives the low 16 bits as unsigned, the setter takes a signed 16-bit value.
Accessor Port(const char* section, const char* name, std::uint16_t (Reg::*get)(),
              void (Reg::*set)(std::int16_t), std::uint16_t def) {
    // -2 is stored as signed text but read back as the unsigned low 16 bits: 65536 − 2 = 65534.
    return {section,
            name,
            [get](Reg& r) { return std::to_string((r.*get)()); },
            std::to_string(def),
            [set](Reg& r) { (r.*set)(-2); },
            "-2",
            "65534"};
}

Accessor Flag(const char* section, const char* name, bool (Reg::*get)(), void (Reg::*set)(bool),
              bool def) {
    // The setter writes the opposite of the default, so a getter that ignored the stored value and
    // returned its default would fail.
    return {section,
            name,
            get ? std::function<std::string(Reg&)>(
                      [get](Reg& r) { return (r.*get)() ? "true"s : "false"s; })
                : nullptr,
            def ? "true" : "false",
            [set, def](Reg& r) { (r.*set)(!def); },
            def ? "0" : "1",
            def ? "false" : "true"};
}

// Section, name and default in each row must match the .cpp exactly. The three s in "Guesssing" is
// deliberate.
const std::vector<Accessor>& Accessors() {
    static const std::vector<Accessor> all = {
        Text("Setup", "Program Path", &Reg::GetProgramPath, nullptr),
        Port("Setup", "FTP Port", &Reg::GetFTPPort, &Reg::SetFTPPort, 21),
        Int("Setup", "System Type", &Reg::GetSystemType, &Reg::SetSystemType, 1),
        Int("Setup", "Idle Timeout", &Reg::GetIdleTimeout, &Reg::SetIdleTimeout, 10),
        Int("Setup", "Maximum Connections", &Reg::GetMaximumConnections,
            &Reg::SetMaximumConnections, 10),
        Flag("Setup", "Hide Passwords", &Reg::GetHidePasswords, &Reg::SetHidePasswords, false),
        Flag("Setup", "Log FTP Commands", &Reg::GetLogFTPCommands, &Reg::SetLogFTPCommands, false),
        Flag("Setup", "Log to File", &Reg::GetLogToFile, &Reg::SetLogToFile, false),
        Int("Setup", "Receive Buffer Size", &Reg::GetReceiveBufferSize, &Reg::SetReceiveBufferSize,
            14),
        Int("Setup", "Send Buffer Size", &Reg::GetSendBufferSize, &Reg::SetSendBufferSize, 14),
        Flag("Setup", "Allow DOS Commands", &Reg::GetAllowDOSCommands, &Reg::SetAllowDOSCommands,
             false),
        Flag("Setup", "Passive Only", &Reg::GetPassiveOnly, &Reg::SetPassiveOnly, false),
        Flag("Setup", "Password Guesssing Protection", &Reg::GetPasswordGuessingProtection,
             &Reg::SetPasswordGuessingProtection, true),
        Flag("Setup", "Use Port Ranges", &Reg::GetUsePortRanges, &Reg::SetUsePortRanges, false),
        Port("Setup", "Port Lo", &Reg::GetPortLo, &Reg::SetPortLo, 0),
        Port("Setup", "Port Hi", &Reg::GetPortHi, &Reg::SetPortHi, 0),
        Text("Setup", "Router Address", &Reg::GetRouterAddress, &Reg::SetRouterAddress),
        Flag("Setup", "Blocking Server Sockets", &Reg::GetBlockingServerSockets,
             &Reg::SetBlockingServerSockets, true),
        Flag("Setup", "Enable Windows Login", &Reg::GetEnableWindowsLogin,
             &Reg::SetEnableWindowsLogin, false),
        Text("Setup", "Windows UserName", &Reg::GetWindowsUserName, &Reg::SetWindowsUserName),
        Text("Setup", "Windows Domain", &Reg::GetWindowsDomain, &Reg::SetWindowsDomain),
        Int("Setup", "IP Rules", &Reg::GetIPRules, &Reg::SetIPRules, 1),
        Int("Setup", "IP Rules to Users", &Reg::GetIPRulesToUsers, &Reg::SetIPRulesToUsers, 1),
        Flag("Setup", "Auto Start", nullptr, &Reg::SetAutoStart, false),
        Flag("TZO", "Enabled", &Reg::GetTZOEnabled, &Reg::SetTZOEnabled, false),
        Text("TZO", "Domain Name", &Reg::GetTZODomainName, &Reg::SetTZODomainName),
        Text("TZO", "Email Address", &Reg::GetTZOEmailAddress, &Reg::SetTZOEmailAddress),
        Text("TZO", "Key", &Reg::GetTZOKey, &Reg::SetTZOKey),
        Int("TZO", "Connection Type", &Reg::GetTZOConnectionType, &Reg::SetTZOConnectionType, 0),
        Int("TZO", "Update Frequency", &Reg::GetTZOUpdateFrequency, &Reg::SetTZOUpdateFrequency,
            20),
        Text("TZO", "Last IP", nullptr, &Reg::SetTZOLastIP),
        Text("TZO", "Last Error", &Reg::GetTZOLastError, &Reg::SetTZOLastError),
    };
    return all;
}

// Replaces the whole hive file with a REGEDIT4 text holding only the Setup section, so every value
// written earlier is gone. An open store sees the new text on its next getter because it caches
// nothing. ASSERT_TRUE here returns from WriteSetup only.
void WriteSetup(const std::string& lines) {
    ASSERT_TRUE(ForceDirectories(MachineRootPath("registry")));
    WriteFileBytes(HiveFileName(HKEY_LOCAL_MACHINE),
                   "REGEDIT4\n\n"s + kSection + "Setup]\n" + lines);
}

// Whether another process can take the registry lock within the time.
bool OtherProcessCanLock(DWORD milliseconds) {
    // The child builds the mutex with the given timeout and releases it only if it acquired it.
    // The parent learns the outcome from the child's exit value.
    return RunInChild([milliseconds] {
               TmsMutex lock(kRegistryLockName, milliseconds);
               int result = lock.WaitFor();
               if (result == wrSignaled)
                   lock.Release();
               return result;
           }) == wrSignaled;
}

} // namespace

TEST(TServerRegistry, AnEmptyRegistryGivesEveryDefaultAndStaysEmpty) {
    TempRoot root;
    TServerRegistry registry(kKeyPath);
    for (const Accessor& a : Accessors())
        if (a.get) {
            EXPECT_EQ(a.get(registry), a.def) << a.name;
        }
    EXPECT_TRUE(registry.GetGreeting().empty());
    EXPECT_TRUE(registry.GetIPHomes().empty());
    EXPECT_EQ(registry.GetWindowsPassword(), "");
    // Reads never create a section, so the hive file still has no Setup key after every getter
    // ran.
    EXPECT_EQ(ReadFileBytes(HiveFileName(HKEY_LOCAL_MACHINE)).find("Setup"), std::string::npos);
}

TEST(TServerRegistry, EverySetterStoresRegistryTextThatItsGetterReadsBack) {
    TempRoot root;
    TServerRegistry registry(kKeyPath);
    for (const Accessor& a : Accessors()) {
        if (!a.set)
            continue;
        a.set(registry);
        // Stored gives the registry type and the raw bytes including the terminator written by
        // WriteString.
        EXPECT_EQ(Stored(a.section, a.name), std::make_pair(REG_SZ, a.stored + '\0')) << a.name;
        if (a.get) {
            EXPECT_EQ(a.get(registry), a.readBack) << a.name;
        }
    }
    // A second store on the same key sees what the first wrote.
    TServerRegistry other(kKeyPath);
    // 65534 is the Port sample -2 for FTP Port, seen by a second store on the same key.
    EXPECT_EQ(other.GetFTPPort(), 65534);
    EXPECT_EQ(other.GetTZOKey(), "sample \"Key\" \\ ü");
}

TEST(TServerRegistry, StoredTextsReadAsTheirNumbersOrDefaults) {
    TempRoot root;
    WriteSetup("\"FTP Port\"=\"70000\"\n"
               "\"Port Lo\"=\"-1\"\n"
               "\"Port Hi\"=\"$FFFF\"\n"
               "\"System Type\"=\"DOS\"\n"
               "\"Idle Timeout\"=\" 25\"\n"
               "\"Maximum Connections\"=\"0x20\"\n"
               "\"Hide Passwords\"=\"2\"\n"
               "\"Blocking Server Sockets\"=\"no\"\n"
               "\"Log to File\"=\"no\"\n"
               "\"Passive Only\"=\"0\"\n"
               "\"Password Guesssing Protection\"=\"0\"\n"
               "\"Receive Buffer Size\"=\"\"\n"
               "\"Program Path\"=\"/opt/tarnwick/\"\n");
    TServerRegistry registry(kKeyPath);
    // The other expectations trace through TryStrToInt: "DOS" and "" fail and give the defaults 1
    // and 14, " 25" gives 25, and "0x20" gives 32. For "no", the default decides: true for
    // Blocking Server Sockets and false for Log to File.
    EXPECT_EQ(registry.GetFTPPort(), 4464); // 70000 less 65536
    EXPECT_EQ(registry.GetPortLo(), 65535);
    EXPECT_EQ(registry.GetPortHi(), 65535);
    EXPECT_EQ(registry.GetSystemType(), 1);
    EXPECT_EQ(registry.GetIdleTimeout(), 25);
    EXPECT_EQ(registry.GetMaximumConnections(), 32);
    EXPECT_TRUE(registry.GetHidePasswords());
    EXPECT_TRUE(registry.GetBlockingServerSockets()); // not a number: its default
    EXPECT_FALSE(registry.GetLogToFile());
    EXPECT_FALSE(registry.GetPassiveOnly());
    EXPECT_FALSE(registry.GetPasswordGuessingProtection());
    EXPECT_EQ(registry.GetReceiveBufferSize(), 14);
    EXPECT_EQ(registry.GetProgramPath(), "/opt/tarnwick/");

    // Replacing the hive file under the open store changes what the next getter sees.
    WriteSetup("\"FTP Port\"=\"twenty-one\"\n");
    EXPECT_EQ(registry.GetFTPPort(), 21);
    registry.SetFTPPort(2121);
    EXPECT_EQ(Stored("Setup", "FTP Port").second, "2121\0"s);
    registry.SetLogToFile(true);
    EXPECT_EQ(Stored("Setup", "Log to File").second, "1\0"s);
}

TEST(TServerRegistry, ListsAreStoredAsCommaText) {
    TempRoot root;
    TServerRegistry registry(kKeyPath);
    // Items with blanks, commas or quotes are quoted, with the quotes doubled. An empty list
    // stores "", but a list holding one empty item stores "\"\"".
    struct Case {
        TStrings lines;
        std::string stored;
    } cases[] = {
        {{"Welcome", "to our server"}, "Welcome,\"to our server\""},
        {{""}, "\"\""},
        {{}, ""},
        {{"say \"hi\"", "x,y"}, "\"say \"\"hi\"\"\",\"x,y\""},
        {{"a", "", "b"}, "a,,b"},
        {{"10.0.0.1", "192.168.1.1"}, "10.0.0.1,192.168.1.1"},
    };
    for (const Case& c : cases) {
        registry.SetGreeting(c.lines);
        EXPECT_EQ(Stored("Setup", "Greeting").second, c.stored + '\0');
        EXPECT_EQ(registry.GetGreeting(), c.lines) << c.stored;
        registry.SetIPHomes(c.lines);
        EXPECT_EQ(Stored("Setup", "IP Homes").second, c.stored + '\0');
        EXPECT_EQ(registry.GetIPHomes(), c.lines) << c.stored;
    }

    // Blanks separate items like commas do and are trimmed around them, and a trailing comma adds
    // an empty item.
    struct Read {
        const char* stored; // as the hive file holds it
        TStrings lines;
    } reads[] = {
        {"a b", {"a", "b"}},
        {"a,,b", {"a", "", "b"}},
        {"a,", {"a", ""}},
        {"  a ,  b  ", {"a", "b"}},
        {R"(\"one two\",three)", {"one two", "three"}}, // escaped for the hive file
    };
    for (const Read& r : reads) {
        WriteSetup("\"Greeting\"=\""s + r.stored + "\"\n\"IP Homes\"=\"" + r.stored + "\"\n");
        EXPECT_EQ(registry.GetGreeting(), r.lines) << r.stored;
        EXPECT_EQ(registry.GetIPHomes(), r.lines) << r.stored;
    }
}

TEST(TServerRegistry, TheListGettersGiveTheStoresOwnListsReplacedByTheNextCall) {
    TempRoot root;
    TServerRegistry registry(kKeyPath);
    // Both getters return members of the store, so the references stay valid for its lifetime and
    // follow every later list call.
    TStrings& homes = registry.GetIPHomes();
    TStrings& greeting = registry.GetGreeting();
    EXPECT_NE(&homes, &greeting);
    registry.SetIPHomes({"10.0.0.1", "10.0.0.2"});
    EXPECT_EQ(homes, (TStrings{"10.0.0.1", "10.0.0.2"}));
    WriteSetup("\"IP Homes\"=\"10.0.0.3\"\n");
    EXPECT_EQ(&registry.GetIPHomes(), &homes);
    EXPECT_EQ(homes, TStrings{"10.0.0.3"});
    EXPECT_TRUE(greeting.empty());
    // Setting a list from the store's own list keeps it.
    registry.SetIPHomes(registry.GetIPHomes());
    EXPECT_EQ(Stored("Setup", "IP Homes").second, "10.0.0.3\0"s);
    EXPECT_EQ(homes, TStrings{"10.0.0.3"});
}

TEST(TServerRegistry, TheWindowsPasswordIsStoredEncoded) {
    TempRoot root;
    TServerRegistry registry(kKeyPath);
    registry.SetWindowsPassword("secret");
    // "secret" masked with the built-in key, in Base64.
    EXPECT_EQ(Stored("Setup", "Windows Password").second, "NClbADw8\0"s);
    EXPECT_EQ(registry.GetWindowsPassword(), "secret");
    WriteSetup("\"Windows Password\"=\"N4+lBSisJvVMSK==\"\n");
    EXPECT_EQ(registry.GetWindowsPassword(), "päss word");
    registry.SetWindowsPassword("");
    EXPECT_EQ(Stored("Setup", "Windows Password").second, "\0"s);
    EXPECT_EQ(registry.GetWindowsPassword(), "");
}

TEST(TServerRegistry, TheLockIsFreeAfterEveryAccessFailuresIncluded) {
    TempRoot root;
    TServerRegistry registry(kKeyPath);
    registry.SetFTPPort(2121);
    EXPECT_TRUE(OtherProcessCanLock(10000));
    EXPECT_EQ(registry.GetFTPPort(), 2121);
    EXPECT_TRUE(OtherProcessCanLock(10000));

    // A DWORD value makes ReadString raise its type error, and text DecodeString rejects makes it
    // raise. After each failure the child must still be able to take the lock.
    WriteSetup("\"FTP Port\"=dword:00000015\n"
               "\"Windows Password\"=\"not*base64\"\n");
    EXPECT_EQ(MessageOf([&] { registry.GetFTPPort(); }), "Invalid data type for 'FTP Port'");
    EXPECT_TRUE(OtherProcessCanLock(10000));
    EXPECT_EQ(MessageOf([&] { registry.GetWindowsPassword(); }), "Invalid Character");
    EXPECT_TRUE(OtherProcessCanLock(10000));

    // While the store holds the lock, another process can't have it.
    registry.Lock();
    // A short 100 ms wait is enough here, since the lock is held the whole time.
    EXPECT_FALSE(OtherProcessCanLock(100));
    registry.Unlock();
    EXPECT_TRUE(OtherProcessCanLock(10000));
}

TEST(TServerRegistry, AnAccessWaitsWhileAnotherProcessHoldsTheLock) {
    TempRoot root;
    WriteSetup("\"FTP Port\"=\"2121\"\n");
    SignalPipe locked, release;
    // The other process changes the value while it holds the lock, then lets go.
    ChildProcess holder([&] {
        TmsMutex lock(kRegistryLockName);
        lock.WaitFor();
        locked.Signal();
        release.Await(30000);
        TmsRegIniFile(kKeyPath, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS)
            .WriteString("Setup", "FTP Port", "3000");
        lock.Release();
        return 0;
    });
    // Until the holder signals, it may not own the mutex yet, and the reader below could win the
    // race.
    ASSERT_EQ(locked.Await(), 'x');
    // Construction takes no lock.
    TServerRegistry registry(kKeyPath);
    std::atomic<bool> done{false};
    std::uint16_t port = 0;
    std::thread reader([&] {
        port = registry.GetFTPPort();
        done = true;
    });
    // A getter that did not wait for the lock would be done long before this.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(done);
    release.Signal();
    reader.join();
    // It read only once the lock was free, so it saw the other process's change.
    EXPECT_EQ(port, 3000);
    // The holder's exit value 0 also confirms that its own write succeeded.
    EXPECT_EQ(holder.Wait(), 0);
}

TEST(TServerRegistry, WithoutWriteAccessGettersGiveDefaultsAndSettersFail) {
    TempRoot root;
    {
        TServerRegistry writer(kKeyPath);
        writer.SetFTPPort(2121);
        writer.SetTZOKey("k");
    }
    // The lock exists while this process holds it, open to every account.
    TmsMutex lock(kRegistryLockName);
    // 0755 lets the nobody account read the root but not write into it.
    ASSERT_EQ(::chmod(root.Path().c_str(), 0755), 0);
    int status = RunAsNobody([] {
        TServerRegistry registry(kKeyPath);
        int failures = 0;
        for (const Accessor& a : Accessors()) {
            // Even the stored 2121 reads as the default 21, because ReadString opens sections with
            // KEY_ALL_ACCESS, which this account cannot get.
            if (a.get && a.get(registry) != a.def)
                ++failures;
            // Each setter fails at its first step, creating its own section, so the expected
            // message names that section.
            if (a.set &&
                MessageOf([&] { a.set(registry); }) != "Failed to create key "s + a.section)
                ++failures;
        }
        if (MessageOf([&] { registry.SetGreeting({"x"}); }) != "Failed to create key Setup")
            ++failures;
        // The failed setter let go of the lock.
        if (!OtherProcessCanLock(10000))
            ++failures;
        return failures;
    });
    EXPECT_EQ(status, 0);
}

TEST(TServerRegistry, OnARootNobodyMayWriteAndNoProcessUsedYetGettersGiveDefaults) {
    TempRoot root;
    {
        TmsRegIniFile writer(kKeyPath, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS);
        writer.WriteString("Setup", "FTP Port", "2121");
    }
    ASSERT_EQ(::chmod(root.Path().c_str(), 0755), 0);
    // No kernel object of the root exists yet, and nobody may make anything inside it.
    int status = RunAsNobody([] {
        int result = 0;
        // MessageOf gives "<no error>" when its body throws nothing. Exit values 1, 2 and 3 tell
        // which check failed: a wrong getter result, an unexpected setter message, or an exception
        // from construction.
        std::string message = MessageOf([&] {
            TServerRegistry registry(kKeyPath);
            if (registry.GetFTPPort() != 21)
                result = 1;
            if (MessageOf([&] { registry.SetFTPPort(1); }) != "Failed to create key Setup")
                result = 2;
        });
        return message == "<no error>" ? result : 3;
    });
    EXPECT_EQ(status, 0);
}
