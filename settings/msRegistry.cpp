/*
 * Implements the ini-style view over one registry key. The constructor opens or creates the key
 * once. Each ReadString or WriteString then opens its section sub-key afresh through a TKeyHandle,
 * which closes it on every way out. The integer and boolean accessors sit on top of the string
 * ones as decimal text, parsed back by TryStrToInt. A missing key or value is never an error on
 * read; bad types and failed writes raise ERegistryException.
 */
#include "settings/msRegistry.h"

namespace tw {

namespace {

// A key handle closed on every way out.
struct TKeyHandle {
    HKEY Handle = nullptr;
    TKeyHandle() = default;
    TKeyHandle(const TKeyHandle&) = delete;
    TKeyHandle& operator=(const TKeyHandle&) = delete;
    ~TKeyHandle() {
        if (Handle != nullptr)
            RegCloseKey(Handle);
    }
};

// Returns -1 for any character that is not a digit in the chosen base. Letters count only when hex
// is set, so 'a' ends a decimal parse with failure.
int DigitValue(char c, bool hex) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (hex && c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

[[noreturn]] void RaiseInvalidType(const std::string& name) {
    throw ERegistryException(Format("Invalid data type for '%s'", name.c_str()));
}

[[noreturn]] void RaiseSetDataFailed(const std::string& name) {
    throw ERegistryException(Format("Failed to set data for '%s'", name.c_str()));
}

bool IsStringType(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ;
}

} // namespace

// Worked trace for " -0x10": the blank is skipped, the sign marks it negative, the prefix selects
// hex, the digits give 16, and 0 − 16 as uint32 is 0xFFFFFFF0, which is -16. Trailing blanks fail,
// because ' ' is no digit.
bool TryStrToInt(const std::string& text, std::int32_t& value) {
    const std::size_t size = text.size();
    std::size_t p = 0;
    while (p < size && text[p] == ' ')
        ++p;
    bool negative = false;
    if (p < size && (text[p] == '+' || text[p] == '-'))
        negative = text[p++] == '-';
    bool hex = true;
    if (p < size && (text[p] == '$' || text[p] == 'x' || text[p] == 'X'))
        p += 1;
    else if (p + 1 < size && text[p] == '0' && (text[p + 1] == 'x' || text[p + 1] == 'X'))
        p += 2;
    else
        hex = false;
    // Nothing left after the blanks, sign or prefix means failure, so "", "-" and "0x" are all
    // rejected.
    if (p >= size)
        return false;
    // Decimal numbers are signed 32-bit; hexadecimal ones any 32-bit pattern.
    const std::uint64_t limit = hex ? 0xFFFFFFFFull : negative ? 0x80000000ull : 0x7FFFFFFFull;
    std::uint64_t magnitude = 0;
    for (; p < size; ++p) {
        int digit = DigitValue(text[p], hex);
        if (digit < 0)
            return false;
        magnitude = magnitude * (hex ? 16 : 10) + static_cast<unsigned>(digit);
        // Checking after every digit keeps the uint64 from overflowing: the largest value before a
        // step is 0xFFFFFFFF, and 0xFFFFFFFF × 16 + 15 still fits. "-2147483648" passes because
        // its limit is 0x80000000.
        if (magnitude > limit)
            return false;
    }
    std::uint32_t pattern = static_cast<std::uint32_t>(magnitude);
    if (negative)
        pattern = 0u - pattern;
    value = static_cast<std::int32_t>(pattern);
    return true;
}

TmsRegIniFile::TmsRegIniFile(const std::string& path, HKEY rootKey, REGSAM access)
    : FRootKey(rootKey), FAccess(access), FFileName(path) {
    // "\Software\..." names the same key as "Software\..." does: the path always starts at
    // the root key.
    const std::size_t first = path.find_first_not_of('\\');
    // Strips the leading backslashes, then the trailing ones, so "\Software\X\" is opened as
    // "Software\X".
    std::string relative = first == std::string::npos ? std::string() : path.substr(first);
    while (!relative.empty() && relative.back() == '\\')
        relative.pop_back();
    // On failure FKey stays null. Every later RegOpenKeyEx or RegCreateKeyEx on it then fails, so
    // reads give their defaults and writes raise.
    if (RegCreateKeyEx(FRootKey, relative, FAccess, &FKey, nullptr) != ERROR_SUCCESS)
        FKey = nullptr;
}

TmsRegIniFile::~TmsRegIniFile() {
    if (FKey != nullptr)
        RegCloseKey(FKey);
}

std::string TmsRegIniFile::ReadString(const std::string& section, const std::string& name,
                                      const std::string& def) {
    TKeyHandle key;
    if (RegOpenKeyEx(FKey, section, FAccess, &key.Handle) != ERROR_SUCCESS)
        return def;
    DWORD type = REG_NONE;
    DWORD size = 0;
    // The first query only learns the type and size. A missing value gives def here without any
    // exception.
    if (RegQueryValueEx(key.Handle, name, &type, nullptr, &size) != ERROR_SUCCESS)
        return def;
    if (!IsStringType(type))
        RaiseInvalidType(name);
    std::string data;
    LONG status;
    // Another process may change the value between the two queries.
    do {
        data.resize(size);
        status =
            RegQueryValueEx(key.Handle, name, &type, reinterpret_cast<BYTE*>(data.data()), &size);
    } while (status == ERROR_MORE_DATA);
    if (status != ERROR_SUCCESS)
        return def;
    if (!IsStringType(type))
        RaiseInvalidType(name);
    // Uses the size from the last successful query, which may differ from the first if the value
    // changed in between.
    data.resize(size);
    // Cuts at the first zero byte, dropping the terminator. A value stored without one is returned
    // whole.
    return data.substr(0, data.find('\0'));
}

void TmsRegIniFile::WriteString(const std::string& section, const std::string& name,
                                const std::string& value) {
    {
        TKeyHandle created;
        // The created handle closes at the end of this block. It exists only to make sure the
        // section is there.
        if (RegCreateKeyEx(FKey, section, KEY_ALL_ACCESS, &created.Handle, nullptr) !=
            ERROR_SUCCESS)
            throw ERegistryException(Format("Failed to create key %s", section.c_str()));
    }
    // A section that exists but can't be opened can't take the value either: say so rather
    // than drop the value without a word.
    TKeyHandle key;
    if (RegOpenKeyEx(FKey, section, FAccess, &key.Handle) != ERROR_SUCCESS)
        RaiseSetDataFailed(name);
    // The terminator is stored as part of the data, so the tests see "2121\0" for a value of 2121.
    const std::string data = value + '\0';
    if (RegSetValueEx(key.Handle, name, REG_SZ, reinterpret_cast<const BYTE*>(data.data()),
                      static_cast<DWORD>(data.size())) != ERROR_SUCCESS)
        RaiseSetDataFailed(name);
}

std::int32_t TmsRegIniFile::ReadInteger(const std::string& section, const std::string& name,
                                        std::int32_t def) {
    std::int32_t value = 0;
    // A missing value reads as "", which TryStrToInt rejects, so def is returned.
    return TryStrToInt(ReadString(section, name, std::string()), value) ? value : def;
}

void TmsRegIniFile::WriteInteger(const std::string& section, const std::string& name,
                                 std::int32_t value) {
    WriteString(section, name, std::to_string(value));
}

bool TmsRegIniFile::ReadBool(const std::string& section, const std::string& name, bool def) {
    // def is passed on as 1 or 0, so a missing or non-numeric value keeps the caller's boolean
    // default.
    return ReadInteger(section, name, def ? 1 : 0) != 0;
}

void TmsRegIniFile::WriteBool(const std::string& section, const std::string& name, bool value) {
    WriteString(section, name, value ? "1" : "0");
}

} // namespace tw
