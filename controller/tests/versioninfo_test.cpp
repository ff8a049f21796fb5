#include "controller/msvinfo.h"
#include "platform/tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace tw;

namespace {

std::string Helper(const std::string& name) {
    return std::string(TW_VERSION_HELPER_DIR "/") + name;
}

std::vector<std::string> Values(const TmsVersionInfo& info) {
    return {info.CompanyName(),      info.FileDescription(), info.FileVersion(),
            info.InternalName(),     info.LegalCopyright(),  info.LegalTrademarks(),
            info.OriginalFilename(), info.ProductName(),     info.ProductVersion(),
            info.Comments()};
}

const std::vector<std::string> NoValues(10);

// The values of the helper program with a block (translation 0407/04B0).
const std::vector<std::string> BlockValues = {
    "Tarnwick Software",
    "FTP service",
    "2.1.0.7",
    "",
    "Copyright \"Tarnwick\" \\ 2026 \u2013 Gr\u00fc\u00dfe",
    "",
    "",
    "Tarnwick FTP Server",
    "2.1",
    ""};

} // namespace

TEST(TmsVersionInfo, ValuesOfABlockAndEmptyValuesWithout) {
    TmsVersionInfo info;
    EXPECT_EQ(Values(info), NoValues);
    EXPECT_EQ(info.FileName(), "");

    struct Case {
        const char* file;
        const std::vector<std::string>& values;
    };
    // Each step differs from the one before, so each reads anew and empties what was there.
    for (const Case& c :
         {Case{"tw_version_with_block", BlockValues}, Case{"tw_version_without_block", NoValues},
          Case{"tw_version_with_block", BlockValues}, Case{"tw_version_untranslated", NoValues},
          Case{"tw_version_with_block", BlockValues}, Case{"no_such_program", NoValues}}) {
        info.SetFileName(Helper(c.file));
        EXPECT_EQ(Values(info), c.values) << c.file;
        EXPECT_EQ(info.FileName(), Helper(c.file));
    }
}

TEST(TmsVersionInfo, TheSameNameInOtherCaseReadsNothing) {
    tw::testing::TempDir dir;
    const std::string program = dir / "ftpdserv.exe";
    std::filesystem::copy_file(Helper("tw_version_with_block"), program);

    TmsVersionInfo info;
    info.SetFileName(program);
    ASSERT_EQ(Values(info), BlockValues);

    // The file now has no block, and the upper-case name names no file at all: a read of
    // either would empty the values.
    std::filesystem::copy_file(Helper("tw_version_without_block"), program,
                               std::filesystem::copy_options::overwrite_existing);
    info.SetFileName(dir / "FTPDSERV.EXE");
    EXPECT_EQ(Values(info), BlockValues);
    EXPECT_EQ(info.FileName(), program);
    info.SetFileName(program);
    EXPECT_EQ(Values(info), BlockValues);

    // Another name reads again.
    info.SetFileName(dir / "ftpdserv.exe.old");
    EXPECT_EQ(Values(info), NoValues);
    info.SetFileName(program);
    EXPECT_EQ(Values(info), NoValues);
}
