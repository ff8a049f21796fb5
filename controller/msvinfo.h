// The version facts of an executable: the string values of its version block, read once per
// file name.
#pragma once

#include <array>
#include <string>

namespace tw {

class TmsVersionInfo {
public:
    TmsVersionInfo() = default;

    // Reads the version block of fileName into the ten values. A name that equals the one
    // read last, without regard to case, reads nothing. Without a block, or without a
    // translation in it, every value is empty.
    void SetFileName(const std::string& fileName);

    const std::string& FileName() const { return FFileName; }
    const std::string& CompanyName() const { return FValues[0]; }
    const std::string& FileDescription() const { return FValues[1]; }
    const std::string& FileVersion() const { return FValues[2]; }
    const std::string& InternalName() const { return FValues[3]; }
    const std::string& LegalCopyright() const { return FValues[4]; }
    const std::string& LegalTrademarks() const { return FValues[5]; }
    const std::string& OriginalFilename() const { return FValues[6]; }
    const std::string& ProductName() const { return FValues[7]; }
    const std::string& ProductVersion() const { return FValues[8]; }
    const std::string& Comments() const { return FValues[9]; }

private:
    std::string FFileName;
    std::array<std::string, 10> FValues;
};

} // namespace tw
