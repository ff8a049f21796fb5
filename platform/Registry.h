// The registry: keys and values kept in hive files under the machine root.
//
// HKEY_LOCAL_MACHINE is <root>/registry/HKEY_LOCAL_MACHINE.reg, HKEY_CURRENT_USER is
// <root>/registry/HKEY_CURRENT_USER.<uid>.reg (the file format is in RegistryHive.h). Nothing
// is cached: every call reads the hive anew under a shared lock, and every change rewrites it
// atomically under an exclusive lock (flock on "<hive>.lock" beside it), so processes that
// share a root see each other's values and never lose one another's writes.
//
// Results are status codes: ERROR_SUCCESS or a Windows error code. Key paths are relative to
// the parent key, components separated by "\"; they and value names compare without regard
// to ASCII case.
#pragma once

#include "platform/Errors.h"
#include "platform/RegistryHive.h"
#include "platform/Windows.h"

#include <cstdint>
#include <string>

namespace tw {

struct RegistryKey;
using HKEY = RegistryKey*;
using REGSAM = DWORD;

// The predefined root keys; they need no opening and ignore RegCloseKey.
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(std::uintptr_t{0x80000001});
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(std::uintptr_t{0x80000002});

// Access rights of a key handle.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM READ_CONTROL = 0x00020000;
constexpr REGSAM KEY_READ = READ_CONTROL | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY;
constexpr REGSAM KEY_WRITE = READ_CONTROL | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
constexpr REGSAM KEY_EXECUTE = KEY_READ;
constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;

// Dispositions of RegCreateKeyEx.
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// The hive file behind a predefined key (empty for any other handle).
std::string HiveFileName(HKEY root);

// Opens subKey of parent, creating it and its missing ancestors when needed (the registry
// directory too). Write rights (KEY_SET_VALUE, KEY_CREATE_SUB_KEY) need write access to the
// hive and its directory, else ERROR_ACCESS_DENIED; so does creating a key. disposition may
// be null.
LONG RegCreateKeyEx(HKEY parent, const std::string& subKey, REGSAM access, HKEY* result,
                    DWORD* disposition);
// Opens an existing key: ERROR_FILE_NOT_FOUND when it is missing, ERROR_ACCESS_DENIED when
// write rights are asked for and the hive can't be written. An empty subKey opens parent anew.
LONG RegOpenKeyEx(HKEY parent, const std::string& subKey, REGSAM access, HKEY* result);
// Reads a value (needs KEY_QUERY_VALUE). type, data and size may each be null, size only when
// data is. With null data, *size is set to the data's size. A buffer smaller than the data
// gives ERROR_MORE_DATA with *size set to the size needed; a missing value
// ERROR_FILE_NOT_FOUND. Data is given as stored: REG_SZ data holds its terminating zero.
LONG RegQueryValueEx(HKEY key, const std::string& name, DWORD* type, BYTE* data, DWORD* size);
// Stores a value of any type (needs KEY_SET_VALUE); REG_SZ data should hold its terminating
// zero. A name with a line break or a zero byte gives ERROR_INVALID_PARAMETER.
LONG RegSetValueEx(HKEY key, const std::string& name, DWORD type, const BYTE* data, DWORD size);
// Removes a value (needs KEY_SET_VALUE); ERROR_FILE_NOT_FOUND when it is missing.
LONG RegDeleteValue(HKEY key, const std::string& name);
// Closes a handle; ERROR_INVALID_HANDLE for one that is not open.
LONG RegCloseKey(HKEY key);

} // namespace tw
