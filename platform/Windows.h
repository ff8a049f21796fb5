// Basic types and constants of the Windows interfaces the controller is written against.
// Each area of the platform layer adds its own in its own header.
#pragma once

#include <cstdint>

namespace tw {

using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using BYTE = std::uint8_t;
using BOOL = int;
using LONG = std::int32_t;
using UINT = std::uint32_t;
using WPARAM = std::uint32_t;
using LPARAM = std::int32_t;
using LRESULT = std::int32_t;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

// A kernel object handle: shared memory, mutexes and whatever else CloseHandle closes.
struct KernelObject {
    virtual ~KernelObject() = default;
};
using HANDLE = KernelObject*;
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~std::uintptr_t{0});

// Closes a kernel object handle. False with ERROR_INVALID_HANDLE for null or invalid handles.
BOOL CloseHandle(HANDLE handle);

constexpr DWORD INFINITE = 0xFFFFFFFF;

} // namespace tw
