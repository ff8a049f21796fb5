/*
 * Tests the conversion of first-format users files and the start-up path that reports fatal
 * users-file errors. Each case builds its files in a fresh temporary directory, runs
 * ConvertUsersFile, then checks the bytes and where the old records ended up: converted in
 * users.dat, left untouched, or kept in temp.rec with the error text naming that path. A write
 * failure is produced in a child process under a file-size limit. The start-up behaviour is
 * checked by running the checker program and reading its output and exit status.
 */
#include "platform/Files.h"
#include "platform/tests/support/TestSupport.h"
#include "users/FTPClasses.h"
#include "users/tests/FileSizeLimit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/wait.h>

using namespace tw;
using tw::testing::ReadFileBytes;
using tw::testing::TempDir;
using tw::testing::WriteFileBytes;

namespace {

// A hand-built first-format record: 1,030 bytes, a name, the write flag at 1026 and the zip
// flag at 1029, the last byte of the old layout.
std::string OldRecord(std::uint8_t format, const std::string& name, std::uint8_t write) {
    // The record is zero-filled, so every flag except write and zip reads as no, and the name's
    // slack is zero.
    std::string record(1030, '\0');
    record[0] = static_cast<char>(format);
    record[1] = static_cast<char>(name.size());
    record.replace(2, name.size(), name);
    record[1026] = static_cast<char>(write);
    record[1029] = 1;
    return record;
}

const char* const kConversionBox =
    "There was an error converting existing users file to new version\r"
    "Please manually delete users.dat in FTP server directory";

} // namespace

TEST(ConvertUsersFile, ConvertsFirstFormatRecords) {
    TempDir dir;
    const std::string path = dir / "users.dat";
    const std::string old[] = {OldRecord(0, "ann", 1), OldRecord(2, "ben", 0),
                               OldRecord(1, "cy", 1)};
    WriteFileBytes(path, old[0] + old[1] + old[2]);

    ConvertUsersFile(path);
    const std::string converted = ReadFileBytes(path);
    ASSERT_EQ(converted.size(), 3u * 1050);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Conversion keeps the 1,030 old bytes, appends 20 zero bytes to reach 1,050 and stamps
        // the format byte 3.
        std::string expected = old[i] + std::string(20, '\0');
        expected[0] = 3;
        EXPECT_EQ(converted.substr(i * 1050, 1050), expected);
    }
    EXPECT_FALSE(FileExists(dir / "temp.rec"));

    TUserList list;
    list.LoadFromFile(path);
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.GetUser(1)->Data.UserName.Get(), "ben");
    // A format-3 record takes Delete from Write on load: ann was written with write 1 and ben with
    // 0.
    EXPECT_EQ(list.GetUser(0)->Data.Delete, 1);
    EXPECT_EQ(list.GetUser(1)->Data.Delete, 0);
    EXPECT_EQ(list.GetUser(2)->Data.Zip, 1);
}

TEST(ConvertUsersFile, LeavesFilesThatNeedNoConversion) {
    TempDir dir;
    const std::string path = dir / "users.dat";
    // None of these files has a first byte below 3, and the empty file has no first byte at all,
    // so none is touched, whatever its length.
    const std::string cases[] = {"", std::string("\x03", 1) + std::string(1049, 'a'),
                                 std::string("\x04", 1) + std::string(1048, 'b'),
                                 std::string("\xFF", 1)};
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(bytes.size());
        WriteFileBytes(path, bytes);
        ConvertUsersFile(path);
        EXPECT_EQ(ReadFileBytes(path), bytes);
        EXPECT_FALSE(FileExists(dir / "temp.rec"));
    }
    // The conversion does not create a missing users file.
    DeleteFile(path);
    ConvertUsersFile(path);
    EXPECT_FALSE(FileExists(path));
}

TEST(ConvertUsersFile, ExistingTempFileStopsBeforeAnythingMoves) {
    TempDir dir;
    const std::string path = dir / "users.dat";
    const std::string old = OldRecord(0, "ann", 1);
    WriteFileBytes(path, old);
    // temp.rec is already taken, so the conversion must not overwrite it. It fails with the plain
    // message, with no path, because users.dat was left as it was.
    WriteFileBytes(dir / "temp.rec", "someone else's");
    try {
        ConvertUsersFile(path);
        ADD_FAILURE() << "no error";
    } catch (const EUsersConversionError& e) {
        EXPECT_EQ(e.Message(), kConversionBox); // the old records are still in users.dat
    }
    EXPECT_EQ(ReadFileBytes(path), old);
    EXPECT_EQ(ReadFileBytes(dir / "temp.rec"), "someone else's");
}

TEST(ConvertUsersFile, PartialOldRecordKeepsTheOldRecordsInTempFile) {
    TempDir dir;
    const std::string path = dir / "users.dat";
    // Two whole records and seven stray bytes make 2,067 bytes, which is not a multiple of 1,030.
    const std::string old = OldRecord(0, "ann", 1) + OldRecord(0, "ben", 1) + "partial";
    WriteFileBytes(path, old);
    try {
        ConvertUsersFile(path);
        ADD_FAILURE() << "no error";
    } catch (const EUsersConversionError& e) {
        EXPECT_EQ(e.Message(), std::string(kConversionBox) + "\rThe old accounts are kept in " +
                                   dir.Path() + "/temp.rec");
    }
    EXPECT_EQ(ReadFileBytes(dir / "temp.rec"), old);
    // users.dat was moved to temp.rec before the read failed, so the old records survive only
    // there.
    EXPECT_FALSE(FileExists(path)); // no half-converted file
}

TEST(ConvertUsersFile, WriteFailureKeepsTheOldRecordsInTempFile) {
    TempDir dir;
    const std::string path = dir / "users.dat";
    const std::string old = OldRecord(0, "ann", 1) + OldRecord(0, "ben", 0);
    WriteFileBytes(path, old);
    // A file-size limit below the converted size makes the write fail, as a full disk would.
    int status = tw::testing::RunInChild([&] {
        tw::testing::LimitFileSize(1500);
        try {
            ConvertUsersFile(path);
        } catch (const EUsersConversionError& e) {
            return e.Message().find("kept in " + dir.Path() + "/temp.rec") != std::string::npos ? 0
                                                                                                : 2;
        }
        return 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadFileBytes(dir / "temp.rec"), old);
    EXPECT_FALSE(FileExists(path));
}

// The fatal users-file errors end the program with exit code 1 after their box, shown by the
// helper on standard error.
TEST(UsersFileStartUp, FatalErrorsEndTheProgramWithExitCodeOne) {
    struct Case {
        std::string bytes;
        bool tempTaken;
        int exitCode;
        std::string output;
    };
    // A current record of 1,050 bytes; cut to 1,049 bytes it gives the size error.
    const std::string current = std::string("\x04", 1) + std::string(1049, '\0');
    // The failing cases print the caption and the box text and exit with 1. The successful cases
    // exit with 0 and print 2 and 1, matching the number of records in each file.
    const Case cases[] = {
        {current.substr(0, 1049), false, 1,
         "Tarnwick FTP Server Controller\nExisting file, containing user information\r"
         "is not compatible with current version.\n"},
        {OldRecord(0, "ann", 1), true, 1,
         std::string("Tarnwick FTP Server Controller\n") + kConversionBox + "\n"},
        {current + current, false, 0, "2\n"},
        {OldRecord(0, "ann", 1), false, 0, "1\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        SCOPED_TRACE(c.output);
        const std::string path = dir / "users.dat";
        WriteFileBytes(path, c.bytes);
        if (c.tempTaken)
            WriteFileBytes(dir / "temp.rec", "");
        // The redirection 2>&1 sends the box, which the helper shows on standard error, into the
        // pipe read below.
        const std::string command = std::string(TW_USERS_FILE_CHECK) + " '" + path + "' 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        char buffer[512];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, n);
        int status = ::pclose(pipe);
        // An ending by signal fails here, before the exit code is compared.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
        EXPECT_EQ(output, c.output);
    }
}
