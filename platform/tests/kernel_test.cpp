/*
 * Exercises named shared-memory blocks and mutexes made through CreateFileMapping and CreateMutex
 * inside a per-test TempRoot, across threads, forked children and another account. The helpers at
 * the top wrap handles and views in unique_ptr, so CloseHandle and UnmapViewOfFile run at scope
 * exit. They also look for each object's backing file under /dev/shm by its SharedObjectName to
 * check that it exists and what its permission bits are. The tests check create-or-open reporting
 * through GetLastError, lifetime tied to the last living holder, cleanup after crashed holders and
 * isolation between roots. They also cover opt-in wider permissions and recursive, thread-owned
 * mutexes that become abandoned when their owner ends.
 */
#include "platform/Errors.h"
#include "platform/Kernel.h"
#include "platform/MachineRoot.h"
#include "platform/Security.h"
#include "platform/tests/support/ChildProcess.h"
#include "platform/tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace tw;
using tw::testing::ChildProcess;
using tw::testing::RunInChild;
using tw::testing::SignalPipe;
using tw::testing::TempRoot;

namespace {

// Deleter that makes a Handle call CloseHandle once, when it is reset or leaves scope. unique_ptr
// skips the deleter for a null pointer, so a failed create is never closed.
struct HandleCloser {
    void operator()(KernelObject* handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<KernelObject, HandleCloser>;

// Does the same for mapped views: unmapping happens when the View goes away, apart from the handle
// the view came from.
struct ViewUnmapper {
    void operator()(void* view) const { UnmapViewOfFile(view); }
};
using View = std::unique_ptr<char, ViewUnmapper>;

// Size 0 maps the whole block: the tests read all 255 bytes of a 255-byte block through this
// helper.
View MapAll(HANDLE mapping) {
    return View(static_cast<char*>(MapViewOfFile(mapping, 0)));
}

// The same SharedObjectName is passed to shm_open further down, so prefixing /dev/shm gives the
// object's backing file.
std::string ObjectPath(const std::string& name) {
    return "/dev/shm" + SharedObjectName(name);
}

bool ObjectExists(const std::string& name) {
    struct stat st {};
    return ::stat(ObjectPath(name).c_str(), &st) == 0;
}

// Returns only the permission bits, or 0 when the object is absent, so a mode check also fails if
// the object is gone.
mode_t ObjectMode(const std::string& name) {
    struct stat st {};
    return ::stat(ObjectPath(name).c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

} // namespace

// --- Shared memory ---------------------------------------------------------------------

TEST(SharedMemory, CreateThenOpenSharesTheBytesAndReportsExisting) {
    // Each test makes a TempRoot first, so its names cannot meet the objects of another test.
    TempRoot root;
    Handle first(CreateFileMapping("Block", 255));
    ASSERT_NE(first, nullptr);
    // ERROR_SUCCESS after a non-null create means this call made the block; ERROR_ALREADY_EXISTS
    // below means the call opened an existing one.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    View a = MapAll(first.get());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(std::string(a.get(), 255), std::string(255, '\0')); // a new block is zero-filled
    EXPECT_EQ(ObjectMode("Block"), 0600u); // not opened to everyone until asked

    // The second opener asks for another size: it gets the block as it is.
    Handle second(CreateFileMapping("Block", 100));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    View b = MapAll(second.get());
    ASSERT_NE(b, nullptr);
    // Writing through one view and reading through the other proves that both handles map the same
    // bytes. Byte 250 also lies past the second opener's requested size of 100, so that size was
    // ignored.
    std::memcpy(a.get() + 250, "tail", 5);
    EXPECT_STREQ(b.get() + 250, "tail");

    // A view may be smaller than the block, never larger.
    EXPECT_EQ(MapViewOfFile(second.get(), 256), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    View part(static_cast<char*>(MapViewOfFile(second.get(), 4)));
    ASSERT_NE(part, nullptr);
    part.get()[0] = 'P';
    EXPECT_EQ(a.get()[0], 'P');

    // A view outlives the handle it was made through.
    second.reset();
    EXPECT_STREQ(b.get() + 250, "tail");
}

TEST(SharedMemory, AForkedChildOpensTheBlockByName) {
    TempRoot root;
    // The block exists before RunInChild starts the child, so the child's create finds it and must
    // report ERROR_ALREADY_EXISTS.
    Handle block(CreateFileMapping("RUDARALOG", 255));
    ASSERT_NE(block, nullptr);
    View view = MapAll(block.get());
    ASSERT_NE(view, nullptr);
    std::memcpy(view.get(), "\x05hello", 6);

    // Child exit codes 1 to 3 name the step that failed; 0 means the child opened, read, rewrote
    // and closed everything without error.
    int status = RunInChild([] {
        HANDLE mine = CreateFileMapping("RUDARALOG", 255);
        if (mine == nullptr || GetLastError() != ERROR_ALREADY_EXISTS)
            return 1;
        auto* bytes = static_cast<char*>(MapViewOfFile(mine, 255));
        if (bytes == nullptr || std::memcmp(bytes, "\x05hello", 6) != 0)
            return 2;
        std::memcpy(bytes, "\x05world", 6);
        if (!UnmapViewOfFile(bytes) || !CloseHandle(mine))
            return 3;
        return 0;
    });
    EXPECT_EQ(status, 0);
    // The parent sees the child's write in its own still-mapped view, so both processes mapped one
    // object.
    EXPECT_EQ(std::string(view.get(), 6), "\x05world");
    // The child's close did not take the parent's block away.
    Handle again(CreateFileMapping("RUDARALOG", 255));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
}

TEST(SharedMemory, DisappearsWhenTheLastHolderCloses) {
    TempRoot root;
    Handle first(CreateFileMapping("Gone", 16));
    Handle second(CreateFileMapping("Gone", 16));
    ASSERT_NE(second, nullptr);
    // The temporary View unmaps at the end of this statement, while the written byte stays in the
    // block as long as any handle lives.
    MapAll(first.get()).get()[0] = 'x';

    first.reset();
    ASSERT_TRUE(ObjectExists("Gone"));
    second.reset();
    // Only the second close, by the last holder, removes the backing file. The block created
    // afterwards is new and zero-filled.
    EXPECT_FALSE(ObjectExists("Gone"));

    Handle fresh(CreateFileMapping("Gone", 16));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(MapAll(fresh.get()).get()[0], '\0');
}

TEST(SharedMemory, ACrashedHolderDoesNotKeepItAlive) {
    TempRoot root;
    // The child maps, writes and aborts without closing, which leaves the object's file behind.
    // RunInChild reports that death as 128 plus the signal number.
    auto crashHolding = [](const char* name) {
        return RunInChild([name] {
            HANDLE block = CreateFileMapping(name, 8);
            if (block == nullptr)
                return 1;
            static_cast<char*>(MapViewOfFile(block, 0))[0] = 'c';
            ::abort();
        });
    };
    ASSERT_EQ(crashHolding("Crashed"), 128 + SIGABRT);
    ASSERT_TRUE(ObjectExists("Crashed"));
    // A create under the name of a dead holder's block replaces it: ERROR_SUCCESS and a zero first
    // byte show that the crashed child's 'c' is gone.
    Handle block(CreateFileMapping("Crashed", 8));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(MapAll(block.get()).get()[0], '\0');

    // Any create of the root also clears the other objects nobody holds any more.
    ASSERT_EQ(crashHolding("Other"), 128 + SIGABRT);
    ASSERT_TRUE(ObjectExists("Other"));
    // Creating a mutex under an unrelated name still sweeps away the orphaned 'Other' block, while
    // 'Crashed' survives because this process holds it.
    Handle unrelated(CreateMutex("Unrelated", false));
    EXPECT_FALSE(ObjectExists("Other"));
    EXPECT_TRUE(ObjectExists("Crashed"));
}

TEST(SharedMemory, LeftoversUnderTheName) {
    TempRoot root;
    // Hands the root to the account that RunAsNobody uses further down.
    tw::testing::GiveToNobody(root.Path());
    // What a creator that died half-way leaves: an object without a finished header.
    {
        // shm_open with O_CREAT and 0600 makes a bare object holding four junk bytes, going around
        // CreateFileMapping.
        int fd = ::shm_open(SharedObjectName("Unfinished").c_str(), O_RDWR | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "junk", 4), 4);
        ::close(fd);
    }
    // A create over such a leftover treats the name as free: it reports ERROR_SUCCESS and returns
    // a zeroed block, not the junk.
    Handle remade(CreateFileMapping("Unfinished", 8));
    ASSERT_NE(remade, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(MapAll(remade.get()).get()[0], '\0');

    // An object opened to everyone whose holders all died, which another account may not
    // remove from the shared folder: that account takes it over as it is.
    ASSERT_EQ(RunInChild([] {
                  // The child opens the block to everyone through SetNamedSecurityInfo with null
                  // security arguments, marks it with 'o', and leaves through _exit so no handle
                  // is closed.
                  HANDLE block = CreateFileMapping("Orphan", 8);
                  if (block == nullptr ||
                      SetNamedSecurityInfo("Orphan", SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION,
                                           nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                      return 1;
                  static_cast<char*>(MapViewOfFile(block, 0))[0] = 'o';
                  ::_exit(0); // without closing
              }),
              0);
    // Exit code 0 means the other account opened the existing block, got ERROR_ALREADY_EXISTS and
    // read the dead creator's 'o'. Codes 1 to 3 name the check that failed.
    EXPECT_EQ(tw::testing::RunAsNobody([] {
                  HANDLE block = CreateFileMapping("Orphan", 8);
                  if (block == nullptr)
                      return 1;
                  if (GetLastError() != ERROR_ALREADY_EXISTS)
                      return 2;
                  return static_cast<char*>(MapViewOfFile(block, 0))[0] == 'o' ? 0 : 3;
              }),
              0);
}

// Names resolve per root: while the inner TempRoot lives, its 'Same' is an object apart from the
// outer one and starts zeroed.
TEST(SharedMemory, TwoRootsNeverShareAnObject) {
    TempRoot first;
    Handle a(CreateFileMapping("Same", 8));
    ASSERT_NE(a, nullptr);
    MapAll(a.get()).get()[0] = 'a';
    {
        TempRoot second;
        Handle b(CreateFileMapping("Same", 8));
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
        EXPECT_EQ(MapAll(b.get()).get()[0], '\0');
        // A handle closed after its root was left still closes in its own root.
        a.reset();
        Handle again(CreateFileMapping("Same", 8));
        EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    }
}

TEST(SharedMemory, OpenToEveryoneOnlyWhenAsked) {
    TempRoot root;
    tw::testing::GiveToNobody(root.Path());
    // The creator's narrow umask does not shut other accounts out of the root's lock file.
    struct Umask {
        // The umask 077 holds only for this test: the destructor restores the previous mask when
        // narrow goes out of scope.
        mode_t previous = ::umask(077);
        ~Umask() { ::umask(previous); }
    } narrow;
    Handle block(CreateFileMapping("Private", 8));
    ASSERT_NE(block, nullptr);
    View view = MapAll(block.get());
    std::memcpy(view.get(), "secret", 7);

    auto openAsNobody = [] {
        return tw::testing::RunAsNobody([] {
            HANDLE mine = CreateFileMapping("Private", 8);
            if (mine == nullptr)
                return GetLastError() == ERROR_ACCESS_DENIED ? 10 : 11;
            auto* bytes = static_cast<char*>(MapViewOfFile(mine, 0));
            return bytes != nullptr && std::strcmp(bytes, "secret") == 0 ? 0 : 12;
        });
    };
    // 10 is the child's code for an open refused with ERROR_ACCESS_DENIED, since the new block was
    // created 0600.
    EXPECT_EQ(openAsNobody(), 10);
    // SetNamedSecurityInfo with DACL_SECURITY_INFORMATION and every pointer null opens the object
    // to everyone, which shows as mode 0666.
    ASSERT_EQ(SetNamedSecurityInfo("Private", SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                   nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(ObjectMode("Private"), 0666u);
    // Now the other account opens the block and reads the "secret" that this process wrote.
    EXPECT_EQ(openAsNobody(), 0);
    // The other account's handle ended with its process and does not keep the block.
    block.reset();
    EXPECT_FALSE(ObjectExists("Private"));
}

TEST(KernelObjects, AnAccountThatMayNotWriteTheRootStillMakesThemAndNothingIsLeft) {
    TempRoot root;
    // 0755 takes write access to the root away from other accounts, and the RunAsNobody step below
    // runs under such an account.
    ASSERT_EQ(::chmod(root.Path().c_str(), 0755), 0);
    // Collects the /dev/shm entries whose names begin with the root's namespace prefix, so an
    // empty result means the root left nothing behind.
    auto leftovers = [] {
        std::vector<std::string> names;
        if (DIR* dir = ::opendir("/dev/shm")) {
            const std::string prefix = RootNamespace();
            while (const dirent* entry = ::readdir(dir))
                if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0)
                    names.emplace_back(entry->d_name);
            ::closedir(dir);
        }
        return names;
    };
    // Nothing has been made in this root yet, and nobody may write anything inside it.
    EXPECT_EQ(tw::testing::RunAsNobody([] {
                  // Both objects are new in this root, so each create must report ERROR_SUCCESS.
                  // The zero-time wait followed by a release proves the mutex works.
                  Handle mutex(CreateMutex("Lock", false));
                  if (mutex == nullptr || GetLastError() != ERROR_SUCCESS)
                      return 1;
                  Handle block(CreateFileMapping("Block", 8));
                  if (block == nullptr || GetLastError() != ERROR_SUCCESS)
                      return 2;
                  return WaitForSingleObject(mutex.get(), 0) == WAIT_OBJECT_0 &&
                                 ReleaseMutex(mutex.get())
                             ? 0
                             : 3;
              }),
              0);
    // The other account's process has ended with its handles closed, so no file of this root may
    // remain.
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    {
        Handle block(CreateFileMapping("Block", 8));
        ASSERT_NE(block, nullptr);
        // While a block is open, at least one file of the root exists.
        EXPECT_FALSE(leftovers().empty());
    }
    // The last close of the root's last object takes everything of the root with it.
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST(KernelObjects, RefusedRequests) {
    TempRoot root;
    Handle block(CreateFileMapping("Block", 8));
    Handle mutex(CreateMutex("Mutex", false));
    ASSERT_NE(block, nullptr);
    ASSERT_NE(mutex, nullptr);
    int local = 0;

    struct Case {
        const char* what;
        std::function<bool()> call; // true when the call failed
        DWORD error;
    };
    // Empty names and zero sizes are refused with ERROR_INVALID_PARAMETER. A name already used by
    // one kind of object is refused to the other kind with ERROR_INVALID_HANDLE, and so is a call
    // on the wrong kind of handle.
    const Case cases[] = {
        {"block without a name", [] { return CreateFileMapping("", 8) == nullptr; },
         ERROR_INVALID_PARAMETER},
        {"block of no bytes", [] { return CreateFileMapping("Empty", 0) == nullptr; },
         ERROR_INVALID_PARAMETER},
        {"mutex without a name", [] { return CreateMutex("", false) == nullptr; },
         ERROR_INVALID_PARAMETER},
        {"block named like a mutex", [] { return CreateFileMapping("Mutex", 8) == nullptr; },
         ERROR_INVALID_HANDLE},
        {"mutex named like a block", [] { return CreateMutex("Block", false) == nullptr; },
         ERROR_INVALID_HANDLE},
        {"view of a mutex", [&] { return MapViewOfFile(mutex.get(), 0) == nullptr; },
         ERROR_INVALID_HANDLE},
        {"view of no handle", [] { return MapViewOfFile(nullptr, 0) == nullptr; },
         ERROR_INVALID_HANDLE},
        {"view of the invalid handle",
         [] { return MapViewOfFile(INVALID_HANDLE_VALUE, 0) == nullptr; }, ERROR_INVALID_HANDLE},
        {"unmap of no view", [&] { return !UnmapViewOfFile(&local); }, ERROR_INVALID_ADDRESS},
        {"wait on a block", [&] { return WaitForSingleObject(block.get(), 0) == WAIT_FAILED; },
         ERROR_INVALID_HANDLE},
        {"wait on no handle", [] { return WaitForSingleObject(nullptr, 0) == WAIT_FAILED; },
         ERROR_INVALID_HANDLE},
        {"release of a block", [&] { return !ReleaseMutex(block.get()); }, ERROR_INVALID_HANDLE},
        {"release of the invalid handle", [] { return !ReleaseMutex(INVALID_HANDLE_VALUE); },
         ERROR_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        // Resetting first means the check sees only the code this call set, not one left behind by
        // an earlier case.
        SetLastError(ERROR_SUCCESS);
        EXPECT_TRUE(c.call()) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    // The refused creates left the existing objects as they were.
    EXPECT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex.get()));
    EXPECT_NE(MapAll(block.get()), nullptr);
}

// --- Mutexes ----------------------------------------------------------------------------

TEST(Mutex, CreateOrOpenAndInitialOwnership) {
    TempRoot root;
    Handle created(CreateMutex("Lock", true));
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // A new mutex gets mode 0600, just like a new block.
    EXPECT_EQ(ObjectMode("Lock"), 0600u);

    // Opening asks for ownership in vain: only a creator gets it.
    int status = RunInChild([] {
        HANDLE opened = CreateMutex("Lock", true);
        if (opened == nullptr || GetLastError() != ERROR_ALREADY_EXISTS)
            return 1;
        if (WaitForSingleObject(opened, 0) != WAIT_TIMEOUT)
            return 2;
        if (ReleaseMutex(opened) || GetLastError() != ERROR_NOT_OWNER)
            return 3;
        return 0;
    });
    EXPECT_EQ(status, 0);
    // The creator took ownership once by creating with true, so one release succeeds and a second
    // one reports ERROR_NOT_OWNER.
    EXPECT_TRUE(ReleaseMutex(created.get()));
    EXPECT_FALSE(ReleaseMutex(created.get()));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
}

TEST(Mutex, ReentrantForItsOwnerExclusiveForOthers) {
    TempRoot root;
    Handle mutex(CreateMutex("Lock", false));
    ASSERT_NE(mutex, nullptr);
    Handle sameProcess(CreateMutex("Lock", false)); // a second handle of the same mutex
    ASSERT_NE(sameProcess, nullptr);

    ASSERT_EQ(WaitForSingleObject(mutex.get(), INFINITE), WAIT_OBJECT_0);
    // The second handle names the same mutex, so this zero-time wait succeeds as a recursive take
    // by the owner, which brings the count to two.
    ASSERT_EQ(WaitForSingleObject(sameProcess.get(), 0), WAIT_OBJECT_0);

    // Child codes: 10 means the wait timed out because the mutex is held elsewhere, 0 means the
    // child took and released it, and 1 or 2 means some other failure.
    auto tryFromChild = [] {
        return RunInChild([] {
            HANDLE mine = CreateMutex("Lock", false);
            if (mine == nullptr)
                return 1;
            DWORD result = WaitForSingleObject(mine, 50);
            if (result == WAIT_OBJECT_0)
                ReleaseMutex(mine);
            return result == WAIT_TIMEOUT ? 10 : result == WAIT_OBJECT_0 ? 0 : 2;
        });
    };
    EXPECT_EQ(tryFromChild(), 10);

    // Another thread of the owner's process neither owns nor may release it.
    DWORD threadWait = 0;
    BOOL threadReleased = TRUE;
    DWORD threadError = 0;
    // The thread runs inside the owning process, yet ownership belongs to the owning thread, so
    // its wait times out and its release fails.
    std::thread other([&] {
        threadWait = WaitForSingleObject(mutex.get(), 20);
        threadReleased = ReleaseMutex(mutex.get());
        threadError = GetLastError();
    });
    other.join();
    EXPECT_EQ(threadWait, WAIT_TIMEOUT);
    EXPECT_FALSE(threadReleased);
    EXPECT_EQ(threadError, ERROR_NOT_OWNER);

    EXPECT_TRUE(ReleaseMutex(mutex.get()));
    EXPECT_EQ(tryFromChild(), 10); // taken twice, released once: still held
    EXPECT_TRUE(ReleaseMutex(sameProcess.get()));
    EXPECT_EQ(tryFromChild(), 0);
    // The count is back at zero, so a further release has nothing to give up.
    EXPECT_FALSE(ReleaseMutex(mutex.get()));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
}

TEST(Mutex, AWaiterGetsItWhenTheHolderReleases) {
    TempRoot root;
    Handle mutex(CreateMutex("Lock", false));
    ASSERT_NE(mutex, nullptr);
    // Two pipes order the steps: held tells the parent that the child owns the mutex, and release
    // tells the child to let go.
    SignalPipe held, release;
    ChildProcess holder([&] {
        HANDLE mine = CreateMutex("Lock", false);
        if (mine == nullptr || WaitForSingleObject(mine, INFINITE) != WAIT_OBJECT_0)
            return 1;
        held.Signal();
        release.Await();
        return ReleaseMutex(mine) ? 0 : 2;
    });
    // Waiting until the child reports that it holds the mutex makes the 30 ms timeout below a real
    // test of exclusion.
    ASSERT_EQ(held.Await(), 'x');
    EXPECT_EQ(WaitForSingleObject(mutex.get(), 30), WAIT_TIMEOUT);
    release.Signal();
    // An unbounded wait returns once the child releases the mutex; the child then exits with 0.
    EXPECT_EQ(WaitForSingleObject(mutex.get(), INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(holder.Wait(), 0);
    EXPECT_TRUE(ReleaseMutex(mutex.get()));
}

TEST(Mutex, AnOwnerThatDiesLeavesItAbandonedToTheNextWaiter) {
    TempRoot root;
    Handle mutex(CreateMutex("Lock", false));
    ASSERT_NE(mutex, nullptr);

    struct Case {
        const char* how;
        DWORD wait;
    };
    for (const Case& c : {Case{"waiting without limit", INFINITE}, Case{"polling", 0},
                          Case{"waiting a while", 5000}}) {
        SignalPipe held;
        ChildProcess owner([&] {
            HANDLE mine = CreateMutex("Lock", false);
            // The child takes the mutex twice, so its death leaves a recursion count of two, which
            // must not carry over to the next owner.
            if (mine == nullptr || WaitForSingleObject(mine, INFINITE) != WAIT_OBJECT_0 ||
                WaitForSingleObject(mine, INFINITE) != WAIT_OBJECT_0)
                return 1;
            held.Signal();
            ::pause(); // killed holding it, twice over
            return 2;
        });
        ASSERT_EQ(held.Await(), 'x') << c.how;
        // Kill reports a SIGKILL death as 128 plus the signal number.
        ASSERT_EQ(owner.Kill(), 128 + SIGKILL) << c.how;

        // Each style of waiting (unbounded, zero-time and bounded) must report WAIT_ABANDONED,
        // which still grants ownership.
        EXPECT_EQ(WaitForSingleObject(mutex.get(), c.wait), WAIT_ABANDONED) << c.how;
        // The waiter owns it now, once, and it is whole again for everyone after.
        EXPECT_TRUE(ReleaseMutex(mutex.get())) << c.how;
        EXPECT_FALSE(ReleaseMutex(mutex.get())) << c.how;
        // A new child that takes the mutex at once proves it is free and no longer reported as
        // abandoned.
        EXPECT_EQ(RunInChild([] {
                      HANDLE mine = CreateMutex("Lock", false);
                      return mine != nullptr && WaitForSingleObject(mine, 0) == WAIT_OBJECT_0 &&
                                     ReleaseMutex(mine)
                                 ? 0
                                 : 1;
                  }),
                  0)
            << c.how;
    }
}

TEST(Mutex, AThreadThatEndsHoldingItLeavesItAbandoned) {
    TempRoot root;
    Handle mutex(CreateMutex("Lock", false));
    ASSERT_NE(mutex, nullptr);
    DWORD taken = WAIT_FAILED;
    // The thread takes the mutex and ends without releasing it; join makes sure the thread has
    // ended before the main thread waits.
    std::thread owner([&] { taken = WaitForSingleObject(mutex.get(), INFINITE); });
    owner.join();
    ASSERT_EQ(taken, WAIT_OBJECT_0);
    // The end of the owning thread counts like a process death: the next wait gets WAIT_ABANDONED
    // along with ownership.
    EXPECT_EQ(WaitForSingleObject(mutex.get(), 5000), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(mutex.get()));
}

TEST(Mutex, AChildForkedWhileTheParentHoldsItIsNoOwner) {
    TempRoot root;
    Handle mutex(CreateMutex("Lock", false));
    ASSERT_NE(mutex, nullptr);
    ASSERT_EQ(WaitForSingleObject(mutex.get(), INFINITE), WAIT_OBJECT_0);
    // The raw handle value is captured into the child's lambda, but ownership held by the parent
    // does not pass to the child with it.
    HANDLE inherited = mutex.get();
    int status = RunInChild([inherited] {
        if (WaitForSingleObject(inherited, 20) != WAIT_TIMEOUT)
            return 1;
        if (ReleaseMutex(inherited) || GetLastError() != ERROR_NOT_OWNER)
            return 2;
        HANDLE byName = CreateMutex("Lock", false);
        if (byName == nullptr || GetLastError() != ERROR_ALREADY_EXISTS)
            return 3;
        if (WaitForSingleObject(byName, 20) != WAIT_TIMEOUT)
            return 4;
        return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(ReleaseMutex(mutex.get()));
    // The child's handles ended with it; the parent's still holds the mutex in being.
    EXPECT_TRUE(ObjectExists("Lock"));
    // Resetting the last living handle removes the object's backing file.
    mutex.reset();
    EXPECT_FALSE(ObjectExists("Lock"));
}

TEST(KernelObjects, ProcessesCreatingAndClosingTogether) {
    TempRoot root;
    Handle guard(CreateMutex("Guard", false));
    Handle total(CreateFileMapping("Total", sizeof(long)));
    ASSERT_NE(guard, nullptr);
    ASSERT_NE(total, nullptr);
    View count = MapAll(total.get());
    // Five workers, three children and two threads, each add one per round, so 5 × 150 = 750 is
    // the expected total if no increment was lost.
    constexpr int kChildren = 3;
    constexpr int kThreads = 2;
    constexpr int kRounds = 150;

    // Each round a child makes or opens a block that comes and goes with its holders, and
    // counts under the mutex with a read, a pause and a write, which overlapping holders spoil.
    // Threads of the test's own process work beside the children.
    auto work = [] {
        // Each worker opens its own handles by name, so the threads and the forked children all go
        // through the same create-or-open path.
        HANDLE mutex = CreateMutex("Guard", false);
        HANDLE totalBlock = CreateFileMapping("Total", sizeof(long));
        if (mutex == nullptr || totalBlock == nullptr)
            return 1;
        // volatile makes each read and write of the counter a real memory access, so an update
        // lost to overlap shows in the total.
        auto* counter = static_cast<volatile long*>(MapViewOfFile(totalBlock, 0));
        for (int round = 0; round < kRounds; ++round) {
            // Creating 'Passing' every round and closing it while other workers may still hold it
            // makes create-or-open race against removal at last close.
            HANDLE block = CreateFileMapping("Passing", 64);
            if (block == nullptr)
                return 2;
            if (WaitForSingleObject(mutex, INFINITE) != WAIT_OBJECT_0)
                return 3;
            long seen = *counter;
            std::this_thread::yield();
            *counter = seen + 1;
            if (!ReleaseMutex(mutex) || !CloseHandle(block))
                return 4;
        }
        bool closed = UnmapViewOfFile(const_cast<long*>(counter)) && CloseHandle(totalBlock) &&
                      CloseHandle(mutex);
        return closed ? 0 : 5;
    };
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (int i = 0; i < kChildren; ++i)
        children.push_back(std::make_unique<ChildProcess>(work));
    int threadResults[kThreads] = {};
    std::vector<std::thread> threads;
    for (int& result : threadResults)
        threads.emplace_back([&result, &work] { result = work(); });
    for (std::thread& thread : threads)
        thread.join();
    for (int result : threadResults)
        EXPECT_EQ(result, 0);
    for (auto& child : children)
        EXPECT_EQ(child->Wait(), 0);
    EXPECT_EQ(*reinterpret_cast<long*>(count.get()), long{kChildren + kThreads} * kRounds);
    // Every worker closed its last 'Passing' handle, so the block must be gone by now.
    EXPECT_FALSE(ObjectExists("Passing"));
}
