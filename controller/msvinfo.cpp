/*
 * Reads the string values of an executable's version block from the string table of its first
 * translation. SetFileName empties all ten values and stores the name before any read, so a file
 * without a block or a translation leaves them empty. ValueNames must stay in the order of the
 * accessors' indices into FValues.
 */
#include "controller/msvinfo.h"

#include "platform/SysUtils.h"
#include "platform/Version.h"

#include <cstring>
#include <vector>

namespace tw {

namespace {

// The value names, in the order of TmsVersionInfo's values.
constexpr const char* ValueNames[] = {
    "CompanyName",     "FileDescription",  "FileVersion", "InternalName",   "LegalCopyright",
    "LegalTrademarks", "OriginalFilename", "ProductName", "ProductVersion", "Comments"};

} // namespace

void TmsVersionInfo::SetFileName(const std::string& fileName) {
    // Returns before anything is emptied, so the values of the earlier read stay even if the file
    // has changed since.
    if (SameText(fileName, FFileName))
        return;
    for (std::string& value : FValues)
        value.clear();
    FFileName = fileName;

    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSize(fileName, &handle);
    if (size == 0)
        return;
    std::vector<unsigned char> block(size);
    if (!GetFileVersionInfo(fileName, handle, size, block.data()))
        return;
    void* translation = nullptr;
    UINT length = 0;
    if (!VerQueryValue(block.data(), "\\VarFileInfo\\Translation", &translation, &length) ||
        length < 4)
        return;
    // The first entry: language, then code page, each as four upper-case hex digits.
    WORD first[2];
    std::memcpy(first, translation, sizeof first);
    // Language 0x0407 with code page 0x04B0 gives the prefix \StringFileInfo\040704B0\.
    const std::string prefix = Format("\\StringFileInfo\\%.4X%.4X\\", first[0], first[1]);
    for (std::size_t i = 0; i < FValues.size(); ++i) {
        void* text = nullptr;
        if (VerQueryValue(block.data(), prefix + ValueNames[i], &text, &length))
            FValues[i] = static_cast<const char*>(text);
    }
}

} // namespace tw
