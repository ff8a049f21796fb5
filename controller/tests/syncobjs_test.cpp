/*
 * Tests the shared-memory block, the mutex and the access grant against the platform layer, each
 * inside its own TempRoot. An object's rights are read back as the mode of its file under
 * /dev/shm: 0600 when made directly, 0666 once opened to everyone. Hiding advapi32.dll or its
 * export drives the failure paths. Child processes check sharing and ownership across processes,
 * and RaisedCode turns a raised EOSError into its code.
 */
#include "controller/msSyncObjs.h"

#include "platform/Errors.h"
#include "platform/Kernel.h"
#include "platform/MachineRoot.h"
#include "platform/Modules.h"
#include "platform/SysUtils.h"
#include "platform/tests/support/ChildProcess.h"
#include "platform/tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <sys/stat.h>

using namespace tw;
using tw::testing::ChildProcess;
using tw::testing::RunInChild;
using tw::testing::SignalPipe;
using tw::testing::TempRoot;

namespace {

// The mode of a named object, 0 when there is none.
mode_t ObjectMode(const std::string& name) {
    struct stat st {};
    std::string path = "/dev/shm" + SharedObjectName(name);
    // Only the permission bits count; a failed stat means the object is gone.
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// The platform error a call raises: its code, and whether its message is the platform's text.
DWORD RaisedCode(const std::function<void()>& call) {
    try {
        call();
    } catch (const EOSError& error) {
        // Every raised error must also carry the platform's text for its code.
        EXPECT_EQ(error.Message(), SysErrorText(error.ErrorCode));
        return error.ErrorCode;
    }
    // No exception gives ERROR_SUCCESS, so cases that must succeed expect that code.
    return ERROR_SUCCESS;
}

// Hides a part of "advapi32.dll" while it lives.
class HiddenAdvapi {
public:
    explicit HiddenAdvapi(std::string exportName) : export_(std::move(exportName)) { Hide(true); }
    ~HiddenAdvapi() { Hide(false); }

private:
    void Hide(bool hidden) {
        // An empty export name hides the whole module, so loading it fails; otherwise only the
        // lookup of that export fails. The destructor shows it again for the next case.
        if (export_.empty())
            SetBuiltinModuleHidden("advapi32.dll", hidden);
        else
            SetBuiltinExportHidden("advapi32.dll", export_, hidden);
    }
    std::string export_;
};

// A waitable object whose handle is no mutex: its waits fail.
class TNotAMutex : public TmsSyncObject {
public:
    // A zero wait time makes WaitFor return at once; the base destructor closes the handle it is
    // given.
    explicit TNotAMutex(HANDLE handle) : TmsSyncObject(0) { FHandle = handle; }
    void Release() override {}
};

} // namespace

TEST(TSharedMemory, NewBlocksAreOpenToEveryoneExistingOnesKeepTheirRights) {
    TempRoot root;
    TSharedMemory block("RUDARA", 4);
    ASSERT_NE(block.Data(), nullptr);
    EXPECT_EQ(block.Size(), 4u);
    EXPECT_EQ(ObjectMode("RUDARA"), 0666u);

    // Made by another party without opening it up: the block opens and stays as it was.
    HANDLE other = CreateFileMapping("RUDARALOG", 255);
    ASSERT_NE(other, nullptr);
    {
        // The name exists, so no grant is made and the mode stays 0600.
        TSharedMemory log("RUDARALOG", 255);
        EXPECT_EQ(ObjectMode("RUDARALOG"), 0600u);
        // Both see one block.
        static_cast<char*>(MapViewOfFile(other, 0))[254] = 'z';
        EXPECT_EQ(static_cast<char*>(log.Data())[254], 'z');
    }
    // The destructor only unmaps and closes its own handle; the object lives until the last
    // handle, closed on the next line, goes.
    EXPECT_NE(ObjectMode("RUDARALOG"), 0u); // freeing the object kept the other's block
    CloseHandle(other);
    EXPECT_EQ(ObjectMode("RUDARALOG"), 0u);
}

TEST(TSharedMemory, ParentAndChildSeeEachOthersWrites) {
    TempRoot root;
    TSharedMemory block("RUDARA", 4);
    std::memcpy(block.Data(), "\x78\x56\x34\x12", 4);
    SignalPipe written;
    ChildProcess child([&] {
        TSharedMemory mine("RUDARA", 4);
        if (std::memcmp(mine.Data(), "\x78\x56\x34\x12", 4) != 0)
            return 1;
        std::memcpy(mine.Data(), "\x01\x02\x03\x04", 4);
        written.Signal();
        return 0;
    });
    // The parent reads only after the child's signal, so the child has written by then; the child
    // returns 1 if it did not first see the parent's bytes.
    ASSERT_EQ(written.Await(), 'x');
    EXPECT_EQ(std::memcmp(block.Data(), "\x01\x02\x03\x04", 4), 0);
    EXPECT_EQ(child.Wait(), 0);
}

TEST(KernelObjectClasses, ConstructionFailsWithThePlatformError) {
    TempRoot root;
    HANDLE small = CreateFileMapping("Small", 10);
    HANDLE mutexName = CreateMutex("MutexName", false);
    ASSERT_NE(small, nullptr);
    ASSERT_NE(mutexName, nullptr);

    struct Case {
        const char* what;
        const char* hidden; // "": the whole module; nullptr: nothing hidden
        std::function<void()> construct;
        DWORD code;
        const char* leftBehind; // an object that must not exist afterwards, or nullptr
    };
    // New names fail in the grant after creation, and leftBehind checks that the failed
    // constructor closed what it made. Existing objects need no grant, so a hidden module does no
    // harm. A size of 255 for a block of 10, a name of the other kind and an empty name all fail
    // in creation.
    const Case cases[] = {
        {"block, no advapi32.dll", "", [] { TSharedMemory("New", 4); }, ERROR_MOD_NOT_FOUND, "New"},
        {"block, no SetNamedSecurityInfoA", "SetNamedSecurityInfoA",
         [] { TSharedMemory("New", 4); }, ERROR_PROC_NOT_FOUND, "New"},
        {"mutex, no advapi32.dll", "", [] { TmsMutex("NewLock"); }, ERROR_MOD_NOT_FOUND, "NewLock"},
        {"mutex, no SetNamedSecurityInfoA", "SetNamedSecurityInfoA",
         [] { TmsMutex("NewLock", 10); }, ERROR_PROC_NOT_FOUND, "NewLock"},
        {"existing block, no advapi32.dll: no rights to change", "",
         [] { TSharedMemory("Small", 10); }, ERROR_SUCCESS, nullptr},
        {"existing mutex, no advapi32.dll: no rights to change", "", [] { TmsMutex("MutexName"); },
         ERROR_SUCCESS, nullptr},
        {"block too large for the existing one", nullptr, [] { TSharedMemory("Small", 255); },
         ERROR_INVALID_PARAMETER, nullptr},
        {"block named like a mutex", nullptr, [] { TSharedMemory("MutexName", 4); },
         ERROR_INVALID_HANDLE, nullptr},
        {"mutex named like a block", nullptr, [] { TmsMutex("Small"); }, ERROR_INVALID_HANDLE,
         nullptr},
        {"block without a name", nullptr, [] { TSharedMemory("", 4); }, ERROR_INVALID_PARAMETER,
         nullptr},
    };
    for (const Case& c : cases) {
        {
            // The module is shown again when this block ends, before the leftover check and the
            // next case.
            std::optional<HiddenAdvapi> hide;
            if (c.hidden != nullptr)
                hide.emplace(c.hidden);
            EXPECT_EQ(RaisedCode(c.construct), c.code) << c.what;
        }
        if (c.leftBehind != nullptr) {
            EXPECT_EQ(ObjectMode(c.leftBehind), 0u) << c.what;
        }
    }
    // The refusals left the existing objects alone.
    EXPECT_EQ(ObjectMode("Small"), 0600u);
    EXPECT_EQ(ObjectMode("MutexName"), 0600u);
    CloseHandle(small);
    CloseHandle(mutexName);
}

TEST(GrantEveryoneAccess, ARefusalIsThePlatformErrorOfItsResult) {
    TempRoot root;
    EXPECT_EQ(RaisedCode([] { GrantEveryoneAccess("NoSuchObject"); }), ERROR_FILE_NOT_FOUND);
    HANDLE block = CreateFileMapping("Block", 4);
    ASSERT_EQ(ObjectMode("Block"), 0600u);
    EXPECT_EQ(RaisedCode([] { GrantEveryoneAccess("Block"); }), ERROR_SUCCESS);
    EXPECT_EQ(ObjectMode("Block"), 0666u);
    CloseHandle(block);
}

TEST(TmsMutex, WaitTimesAndResults) {
    TempRoot root;
    // The first object creates the mutex and opens it to everyone; the second opens the same one
    // with waits of 30 milliseconds.
    TmsMutex unlimited("raVAVUvorodad");
    EXPECT_EQ(unlimited.WaitTime(), INFINITE);
    EXPECT_EQ(ObjectMode("raVAVUvorodad"), 0666u);
    TmsMutex brief("raVAVUvorodad", 30);
    EXPECT_EQ(brief.WaitTime(), 30u);

    // Re-entrant for its owner, through either object.
    EXPECT_EQ(unlimited.WaitFor(), wrSignaled);
    EXPECT_EQ(brief.WaitFor(), wrSignaled);
    brief.Release();
    // Two waits by one thread need two releases; a third release raises.
    unlimited.Release();
    EXPECT_EQ(RaisedCode([&] { unlimited.Release(); }), ERROR_NOT_OWNER);

    HANDLE block = CreateFileMapping("Block", 4);
    // The mapping handle is no mutex, so the wait fails; the destructor closes the handle.
    TNotAMutex notAMutex(block);
    EXPECT_EQ(notAMutex.WaitFor(), wrError);
}

TEST(TmsMutex, ReleaseByANonOwnerRaisesThePlatformError) {
    TempRoot root;
    TmsMutex mutex("Lock");
    try {
        mutex.Release();
        FAIL() << "released a mutex it did not own";
    } catch (const EOSError& error) {
        EXPECT_EQ(error.ErrorCode, ERROR_NOT_OWNER);
        EXPECT_EQ(error.Message(),
                  "System Error.  Code: 288.\r\nAttempt to release mutex not owned by caller");
    }
}

TEST(TmsMutex, AcrossProcesses) {
    TempRoot root;
    // A wait of 30 milliseconds turns a held mutex into wrTimeout instead of a hang.
    TmsMutex mutex("Lock", 30);
    SignalPipe held, release;
    ChildProcess holder([&] {
        TmsMutex mine("Lock");
        if (mine.WaitFor() != wrSignaled)
            return 1;
        held.Signal();
        // Any other signal ends the child while it still owns the mutex.
        if (release.Await() == 'r') {
            mine.Release();
            return 0;
        }
        ::_exit(3); // ends holding it
    });
    ASSERT_EQ(held.Await(), 'x');
    EXPECT_EQ(mutex.WaitFor(), wrTimeout);
    release.Signal('r');
    EXPECT_EQ(holder.Wait(), 0);
    EXPECT_EQ(mutex.WaitFor(), wrSignaled);
    mutex.Release();

    // This child takes the mutex and exits without releasing it.
    ChildProcess dying([&] {
        TmsMutex mine("Lock");
        if (mine.WaitFor() != wrSignaled)
            return 1;
        held.Signal();
        release.Await();
        ::_exit(3);
    });
    ASSERT_EQ(held.Await(), 'x');
    release.Signal('d');
    EXPECT_EQ(dying.Wait(), 3);
    // The owner ended while holding it, so the wait reports abandonment and the waiter now owns
    // it; one release frees it, and a second raises.
    EXPECT_EQ(mutex.WaitFor(), wrAbandoned);
    mutex.Release(); // the waiter owned it
    EXPECT_EQ(RaisedCode([&] { mutex.Release(); }), ERROR_NOT_OWNER);
}
