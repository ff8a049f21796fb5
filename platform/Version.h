// Version information of executables: the block in an ELF file's ".verinfo" section (layout
// in platform/VersionBlock.h), read the way the controller reads a version resource.
#pragma once

#include "platform/Windows.h"

#include <string>

namespace tw {

// The size of the file's version block; 0 when it has none, with the last error set:
// the file's open error (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ...),
// ERROR_BAD_EXE_FORMAT (193) for a file that is not a readable ELF file,
// ERROR_RESOURCE_TYPE_NOT_FOUND (1813) for one without the section, and ERROR_INVALID_DATA
// (13) for a section that does not hold a well-formed block. handle, when given, is set to 0.
DWORD GetFileVersionInfoSize(const std::string& fileName, DWORD* handle);

// Reads the file's version block into data, which has room for length bytes. False with the
// errors above, or with ERROR_INSUFFICIENT_BUFFER (122) when length is below the block's size.
// handle is not used.
BOOL GetFileVersionInfo(const std::string& fileName, DWORD handle, DWORD length, void* data);

// Looks a value up in a block that GetFileVersionInfo read; names compare without regard to
// ASCII case.
//   "\VarFileInfo\Translation": the translation table, pairs of 16-bit language and code page;
//                               length in bytes. Absent when the block has no translation.
//   "\StringFileInfo\<8 hex digits>\<Name>": a zero-terminated text inside the block; length
//                               in characters, the terminator included.
// False with ERROR_RESOURCE_TYPE_NOT_FOUND (1813) when the value is absent, and
// ERROR_INVALID_DATA when block is not a version block.
BOOL VerQueryValue(const void* block, const std::string& subBlock, void** buffer, UINT* length);

} // namespace tw
