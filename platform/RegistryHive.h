// The contents of one registry hive and its text file format.
//
// A hive file is UTF-8 text:
//
//   REGEDIT4
//
//   [HKEY_LOCAL_MACHINE\Software\Tarnwick]
//   @="default value"
//   "Text"="with \\ and \" escaped"
//   "Number"=dword:0000002a
//   "Expand"=hex(2):25,54,4d,50,25,00
//   "Bytes"=hex:01,02,ff,03
//
// Sections name the full key path, starting with the hive's root name; a section without
// the root name is taken as relative to the root. A REG_SZ value whose data is not one line
// of UTF-8 text followed by a single terminating zero is written as hex(1):, so every value
// survives a rewrite byte for byte. Long hex data is wrapped: a line ending in a backslash
// goes on in the next line. Lines that do not parse are skipped and reported.
#pragma once

#include "platform/Windows.h"

#include <map>
#include <string>
#include <vector>

namespace tw {

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;

struct TRegValue {
    std::string Name; // empty: the key's default value
    DWORD Type = REG_NONE;
    std::string Data;
};

struct TRegKeyNode {
    std::string Path; // relative to the hive's root, components joined by "\"
    std::vector<TRegValue> Values;
};

// One line the parser skipped.
struct THiveProblem {
    int Line;
    std::string Reason;
};

// Splits a key path at "\" into its components; false when a component is empty or holds
// a control character (those cannot be written to a hive file). An empty path is the root.
bool SplitKeyPath(const std::string& path, std::vector<std::string>& components);

class THive {
public:
    // Parses a hive file's text; rootName is the hive's root ("HKEY_LOCAL_MACHINE").
    static THive Parse(const std::string& text, const std::string& rootName,
                       std::vector<THiveProblem>* problems = nullptr);
    // The file text of the hive: parents before children, keys in case-insensitive order.
    std::string Format(const std::string& rootName) const;

    // Paths are valid key paths (SplitKeyPath) and compare without regard to ASCII case.
    // A key exists when it has a section or a descendant has one; the root always exists.
    bool KeyExists(const std::string& path) const;
    // Adds the key and its missing ancestors; true when the key itself was new.
    bool CreateKey(const std::string& path);
    const TRegValue* FindValue(const std::string& path, const std::string& name) const;
    // Stores a value, creating its key when needed.
    void SetValue(const std::string& path, const std::string& name, DWORD type,
                  const std::string& data);
    // False when there was no such value.
    bool DeleteValue(const std::string& path, const std::string& name);

    const std::map<std::string, TRegKeyNode>& Keys() const { return keys_; }

private:
    TRegKeyNode* FindKey(const std::string& path);
    const TRegKeyNode* FindKey(const std::string& path) const;
    TRegKeyNode& AddKey(const std::string& path);

    // Indexed by the lower-case path with "\" as a zero byte, so that a parent sorts right
    // before its children.
    std::map<std::string, TRegKeyNode> keys_;
};

} // namespace tw
