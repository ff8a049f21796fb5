// An ini-file-like view of one registry key: a section is a sub-key of the key, a value name
// names a value in it, and every value is stored as a registry string (REG_SZ), integers and
// booleans as decimal text.
#pragma once

#include "platform/Registry.h"
#include "platform/SysUtils.h"

#include <cstdint>
#include <string>

namespace tw {

// The failures of the registry view ("Failed to create key %s", ...).
class ERegistryException : public Exception {
public:
    using Exception::Exception;
};

// The integer of a text: leading blanks, an optional sign, then decimal digits, or hex digits
// after "$", "x" or "0x" (taken as a 32-bit pattern). False for anything else, and for a
// number that does not fit in 32 bits.
bool TryStrToInt(const std::string& text, std::int32_t& value);

class TmsRegIniFile {
public:
    // Opens the key at path below rootKey with access, creating it when missing. A path that
    // begins with "\" is the same path from the root key. When the key can be neither opened
    // nor created, it stays unopened: reads give their defaults and writes fail.
    TmsRegIniFile(const std::string& path, HKEY rootKey, REGSAM access);
    ~TmsRegIniFile();
    TmsRegIniFile(const TmsRegIniFile&) = delete;
    TmsRegIniFile& operator=(const TmsRegIniFile&) = delete;

    // The text of a REG_SZ or REG_EXPAND_SZ value up to its first zero byte; def when the
    // section or the value is missing; ERegistryException "Invalid data type for '%s'" for a
    // value of another type.
    std::string ReadString(const std::string& section, const std::string& name,
                           const std::string& def);
    // Stores text as REG_SZ; ERegistryException "Failed to create key %s" when the section
    // can't be created, "Failed to set data for '%s'" when the value can't be stored.
    void WriteString(const std::string& section, const std::string& name, const std::string& value);
    // The stored text as an integer (TryStrToInt); def when missing or not a number.
    std::int32_t ReadInteger(const std::string& section, const std::string& name, std::int32_t def);
    void WriteInteger(const std::string& section, const std::string& name, std::int32_t value);
    // ReadInteger with 1 or 0 for def; any non-zero number is true.
    bool ReadBool(const std::string& section, const std::string& name, bool def);
    // Writes "1" or "0".
    void WriteBool(const std::string& section, const std::string& name, bool value);

    HKEY RootKey() const { return FRootKey; }
    REGSAM Access() const { return FAccess; }
    // The key opened at construction; null when it could not be opened.
    HKEY CurrentKey() const { return FKey; }
    const std::string& FileName() const { return FFileName; }

private:
    HKEY FRootKey;
    REGSAM FAccess;
    HKEY FKey = nullptr;
    std::string FFileName;
};

} // namespace tw
