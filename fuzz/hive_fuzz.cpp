// Hive files: any text parses without a crash, and what the parser kept is written so that
// it parses again without a skipped line into the same hive.
#include "platform/RegistryHive.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string root = "HKEY_LOCAL_MACHINE";
    const std::string written = tw::THive::Parse(text, root).Format(root);
    std::vector<tw::THiveProblem> problems;
    const tw::THive again = tw::THive::Parse(written, root, &problems);
    if (!problems.empty() || again.Format(root) != written)
        std::abort();
    return 0;
}
