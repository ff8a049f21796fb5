/*
 * Drives TFileReader through a read in pieces to the end of the file. It then checks the reader's
 * failure codes for reading after Close, opening a missing path and opening a directory.
 */
#include "platform/Errors.h"
#include "platform/FileReader.h"
#include "platform/tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace tw;
using tw::testing::TempDir;
using tw::testing::WriteFileBytes;

TEST(FileReader, ReadsInPiecesToTheEnd) {
    TempDir dir;
    WriteFileBytes(dir / "f", "0123456789");
    TFileReader reader;
    ASSERT_TRUE(reader.Open(dir / "f"));
    EXPECT_EQ(reader.Size(), 10u);
    char buffer[4];
    std::string got;
    std::size_t done = 0;
    std::vector<std::size_t> pieces;
    do {
        ASSERT_TRUE(reader.Read(buffer, sizeof buffer, done));
        got.append(buffer, done);
        pieces.push_back(done);
    } while (done == sizeof buffer);
    EXPECT_EQ(got, "0123456789");
    EXPECT_EQ(pieces, (std::vector<std::size_t>{4, 4, 2}));

    reader.Close();
    EXPECT_FALSE(reader.Read(buffer, sizeof buffer, done));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(reader.Open(dir / "missing"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // Opening a directory reports ERROR_ACCESS_DENIED, not a missing file.
    EXPECT_FALSE(reader.Open(dir.Path()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}
