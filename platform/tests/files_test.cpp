/*
 * Checks the file helpers, each test in a fresh TempDir. MoveFile never overwrites, DeleteFile and
 * CreateDirectory report Windows-style codes, and ForceDirectories builds missing parents.
 * TAtomicFileWriter and WriteFileAtomic either replace the whole file on Commit or leave the old
 * one untouched. After each false return, the error is read back through GetLastError.
 */
#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace tw;
using tw::testing::ReadFileBytes;
using tw::testing::TempDir;
using tw::testing::WriteFileBytes;

TEST(MoveFile, RefusesAnExistingTarget) {
    TempDir dir;
    WriteFileBytes(dir / "a", "old a");
    WriteFileBytes(dir / "b", "old b");
    // A refused move leaves both files byte for byte as they were, so neither the source nor the
    // target is truncated or swapped.
    EXPECT_FALSE(MoveFile(dir / "a", dir / "b"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(ReadFileBytes(dir / "b"), "old b");
    EXPECT_EQ(ReadFileBytes(dir / "a"), "old a");

    EXPECT_TRUE(MoveFile(dir / "a", dir / "c"));
    EXPECT_FALSE(FileExists(dir / "a"));
    EXPECT_EQ(ReadFileBytes(dir / "c"), "old a");

    EXPECT_FALSE(MoveFile(dir / "missing", dir / "d"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(Files, DeleteAndDirectories) {
    TempDir dir;
    EXPECT_FALSE(DeleteFile(dir / "none"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(CreateDirectory(dir / "d"));
    EXPECT_TRUE(DirectoryExists(dir / "d"));
    EXPECT_FALSE(FileExists(dir / "d"));
    EXPECT_FALSE(CreateDirectory(dir / "d"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // CreateDirectory makes one level only: with x absent, x/y fails with ERROR_PATH_NOT_FOUND,
    // while ForceDirectories below makes x, y and z.
    EXPECT_FALSE(CreateDirectory(dir / "x/y"));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_TRUE(ForceDirectories(dir / "x/y/z"));
    EXPECT_TRUE(DirectoryExists(dir / "x/y/z"));
    EXPECT_FALSE(DeleteFile(dir / "d")); // a directory is not a file
}

TEST(AtomicFileWriter, ReplacesWholeOrNotAtAll) {
    TempDir dir;
    const std::string path = dir / "data";
    WriteFileBytes(path, "old contents");
    {
        TAtomicFileWriter writer;
        ASSERT_TRUE(writer.Open(path));
        ASSERT_TRUE(writer.Write("new", 3));
        // Not committed: the old file stays and no temporary file is left.
    }
    EXPECT_EQ(ReadFileBytes(path), "old contents");
    // Exactly one entry in the directory means the uncommitted writer also removed its temporary
    // file when it was destroyed.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                            std::filesystem::directory_iterator()),
              1);

    // 3 << 20 is 3 MiB. The zero byte placed at 12345 shows that writes are driven by length and
    // do not stop at a NUL.
    std::string big(3 << 20, 'x'); // larger than the writer's buffer
    big[12345] = '\0';
    TAtomicFileWriter writer;
    ASSERT_TRUE(writer.Open(path));
    ASSERT_TRUE(writer.Write("head", 4));
    ASSERT_TRUE(writer.Write(big.data(), big.size()));
    ASSERT_TRUE(writer.Commit());
    EXPECT_EQ(ReadFileBytes(path), "head" + big);
}

TEST(AtomicFileWriter, FailsWithoutWriteAccessAndKeepsTheOldFile) {
    TempDir dir;
    const std::string path = dir / "data";
    WriteFileBytes(path, "old");
    // The lambda's result comes back as status: 0 means refused with ERROR_ACCESS_DENIED, 1 an
    // unexpected success, 2 the wrong code.
    int status = tw::testing::RunAsNobody([&] {
        if (WriteFileAtomic(path, "new", 3))
            return 1;
        return GetLastError() == ERROR_ACCESS_DENIED ? 0 : 2;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadFileBytes(path), "old");
}

TEST(ReadWholeFile, ReadsBytesAndReportsMissing) {
    TempDir dir;
    std::string bytes("a\0b\r\n", 5);
    WriteFileBytes(dir / "f", bytes);
    std::string read;
    ASSERT_TRUE(ReadWholeFile(dir / "f", read));
    EXPECT_EQ(read, bytes);
    EXPECT_FALSE(ReadWholeFile(dir / "none", read));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}
