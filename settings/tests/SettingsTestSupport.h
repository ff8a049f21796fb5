// What the settings tests share: the raw registry value behind a setting and the message of
// a failing call.
#pragma once

#include "platform/Registry.h"
#include "platform/SysUtils.h"

#include <functional>
#include <string>
#include <utility>

namespace tw::testing {

// The type and bytes of a value in a section of the settings key, or REG_NONE and "<none>".
inline std::pair<DWORD, std::string> Stored(const std::string& section, const std::string& name) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Tarnwick\\FTP Server\\" + section, KEY_READ,
                     &key) != ERROR_SUCCESS)
        return {REG_NONE, "<none>"};
    DWORD type = REG_NONE;
    BYTE data[512];
    DWORD size = sizeof data;
    LONG status = RegQueryValueEx(key, name, &type, data, &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS)
        return {REG_NONE, "<none>"};
    return {type, std::string(reinterpret_cast<char*>(data), size)};
}

// The message of the exception action raises, or "<no error>".
inline std::string MessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Exception& e) {
        return e.Message();
    }
    return "<no error>";
}

} // namespace tw::testing
