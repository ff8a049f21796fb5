/*
 * Checks that the last-error slot belongs to each thread, that errno values become Windows-style
 * codes, and that every code produced has message text. Also checks how RaiseLastOSError and
 * Win32Check turn a code into an EOSError with a formatted message.
 */
#include "platform/Errors.h"
#include "platform/SysUtils.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

using namespace tw;

TEST(LastError, IsPerThread) {
    SetLastError(ERROR_ACCESS_DENIED);
    DWORD seenByOther = 12345;
    // The join finishes before the checks, so the lambda's write to seenByOther is visible. A new
    // thread must start with ERROR_SUCCESS, whatever the calling thread set.
    std::thread([&] { seenByOther = GetLastError(); }).join();
    EXPECT_EQ(seenByOther, ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(LastError, ErrnoTranslation) {
    struct Case {
        int err;
        DWORD code;
    } cases[] = {{ENOENT, 2},   {EACCES, 5},  {EPERM, 5},  {EEXIST, 183},
                 {ENOSPC, 112}, {ENOTDIR, 3}, {EROFS, 19}, {0, 0}};
    // The {0, 0} row checks that errno 0 translates to 0, not to some failure code.
    for (const Case& c : cases)
        EXPECT_EQ(ErrnoToWinError(c.err), c.code) << "errno " << c.err;
    // FailFromErrno returns false and leaves the translated code as the last error, here
    // ERROR_DISK_FULL for ENOSPC.
    EXPECT_FALSE(FailFromErrno(ENOSPC));
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
}

TEST(LastError, EveryProducedCodeHasAText) {
    for (int err = 0; err < 134; ++err)
        EXPECT_FALSE(FormatMessage(ErrnoToWinError(err)).empty()) << "errno " << err;
    for (DWORD code : {1055u, 1056u, 1060u, 1062u, 1072u, 1073u, 1400u, 288u, 126u, 127u, 10061u,
                       10060u, 10054u, 10035u, 11001u})
        EXPECT_FALSE(FormatMessage(code).empty()) << code;
}

TEST(PlatformError, MessageAndCode) {
    try {
        RaiseLastOSError(ERROR_FILE_NOT_FOUND);
        FAIL();
    } catch (const EOSError& e) {
        EXPECT_EQ(e.ErrorCode, 2u);
        EXPECT_EQ(e.Message(),
                  "System Error.  Code: 2.\r\nThe system cannot find the file specified");
    }
    try {
        // Code 0 has no system text, so the message falls back to the generic sentence instead of
        // the code-plus-text form.
        RaiseLastOSError(0);
        FAIL();
    } catch (const EOSError& e) {
        EXPECT_EQ(e.Message(), "A call to an OS function failed");
    }
    SetLastError(ERROR_NOT_OWNER);
    EXPECT_THROW(Win32Check(FALSE), EOSError);
    EXPECT_NO_THROW(Win32Check(TRUE));
}
