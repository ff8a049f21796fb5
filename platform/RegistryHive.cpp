/*
 * Turns hive file text into a THive and back, and edits the keys and values it holds. Parse splits
 * the text into lines and reads sections and values one by one. It reports each line it skips and
 * goes on. Format writes every key as a section and every value as a line, choosing the quoted,
 * dword or hex form for each. Keys live in a std::map indexed by MapKeyOf, so that sorted order
 * puts each parent right before its children. KeyExists, CreateKey and Format all rely on that
 * order. Value names are kept in each node's vector and matched without regard to ASCII case.
 */
#include "platform/RegistryHive.h"

#include "platform/SysUtils.h"

#include <cstdio>

namespace tw {

namespace {

// Must be the first line that is neither blank nor a comment. Otherwise the problem is reported
// and that line is still read as a section or value.
constexpr const char* kHeader = "REGEDIT4";
// Hex data lines are wrapped once they pass this many characters.
constexpr std::size_t kHexLineWidth = 76;

// Only A to Z are folded. Every other byte, UTF-8 included, must match exactly.
char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Names compare without regard to ASCII case (without the copies SameText makes).
bool EqualNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    return true;
}

// CR counts as blank, so files with CRLF line ends read the same as LF files.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

std::string Trimmed(const std::string& line) {
    std::size_t begin = 0;
    std::size_t end = line.size();
    while (begin < end && IsBlank(line[begin]))
        ++begin;
    while (end > begin && IsBlank(line[end - 1]))
        --end;
    return line.substr(begin, end - begin);
}

// Only the text side is lowered, so prefix must be given in lower case. Gives false when text ends
// before prefix does.
bool StartsWithNoCase(const std::string& text, std::size_t pos, const char* prefix) {
    for (std::size_t i = 0; prefix[i] != '\0'; ++i) {
        if (pos + i >= text.size())
            return false;
        if (LowerAscii(text[pos + i]) != prefix[i])
            return false;
    }
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// 1 to 8 hex digits, the whole text.
bool ParseHexNumber(const std::string& text, DWORD& value) {
    // At most 8 digits, so the shift never loses bits: "ffffffff" is the largest value.
    if (text.empty() || text.size() > 8)
        return false;
    value = 0;
    for (char c : text) {
        int digit = HexDigit(c);
        if (digit < 0)
            return false;
        value = value << 4 | static_cast<DWORD>(digit);
    }
    return true;
}

// Comma-separated bytes of one or two hex digits; blanks around them and one comma at the
// end are allowed.
bool ParseHexBytes(const std::string& text, std::string& bytes) {
    // Example: " 01, ff ," loses its final comma and gives the bytes 01 and ff. An empty list is
    // valid and gives no bytes. A doubled comma makes an empty token, which fails.
    bytes.clear();
    std::string list = Trimmed(text);
    if (list.empty())
        return true;
    if (list.back() == ',')
        list.pop_back();
    std::size_t pos = 0;
    for (;;) {
        std::size_t comma = list.find(',', pos);
        std::string token =
            Trimmed(list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
        DWORD value = 0;
        // The size check rejects tokens such as "100" that ParseHexNumber alone would accept as a
        // number above one byte.
        if (token.size() > 2 || !ParseHexNumber(token, value))
            return false;
        bytes += static_cast<char>(value);
        if (comma == std::string::npos)
            return true;
        pos = comma + 1;
    }
}

// A double-quoted text starting at pos, with \\ and \" escaped; pos ends after the closing
// quote. Any other backslash sequence makes it fail.
bool ParseQuoted(const std::string& line, std::size_t& pos, std::string& out) {
    // pos is moved only on success; on failure out may hold a partial text.
    if (pos >= line.size() || line[pos] != '"')
        return false;
    out.clear();
    for (std::size_t i = pos + 1; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"') {
            pos = i + 1;
            return true;
        }
        if (c == '\\') {
            if (i + 1 >= line.size() || (line[i + 1] != '\\' && line[i + 1] != '"'))
                return false;
            c = line[++i];
        }
        out += c;
    }
    return false;
}

// The inverse of ParseQuoted: only backslash and double quote get a backslash before them.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// Rejects truncated sequences, overlong forms, surrogates and code points above 0x10FFFF. Example:
// C0 80 decodes to 0, which is below the 0x80 minimum for two bytes, so it fails. Such text is
// then written as hex.
bool IsValidUtf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t extra;
        unsigned long code;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        // All continuation bytes must lie inside the text.
        if (i + extra >= text.size())
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = code << 6 | (next & 0x3F);
        }
        static const unsigned long smallest[] = {0, 0x80, 0x800, 0x10000};
        if (code < smallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// REG_SZ data that can be written as "text": one line of UTF-8 and a single final zero.
bool IsPlainText(const TRegValue& value) {
    // These rules make the quoted form round-trip: ParseValueData adds the one final zero back,
    // and the text may hold no line break.
    if (value.Type != REG_SZ || value.Data.empty() || value.Data.back() != '\0')
        return false;
    const std::string body = value.Data.substr(0, value.Data.size() - 1);
    return body.find_first_of(std::string("\0\r\n", 3)) == std::string::npos && IsValidUtf8(body);
}

void AppendHexBytes(std::string& out, const std::string& bytes) {
    // Width counts from the start of the current line of out, which already holds the name and the
    // "=hex...:" prefix.
    std::size_t lineStart = out.rfind('\n');
    lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
    char digits[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) {
            out += ',';
            if (out.size() - lineStart > kHexLineWidth) {
                out += "\\\n  ";
                // The new line starts at its two-space indent, so the indent counts toward the
                // width.
                lineStart = out.size() - 2;
            }
        }
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(bytes[i]));
        out += digits;
    }
}

std::string FormatValue(const TRegValue& value) {
    std::string out = value.Name.empty() ? "@" : Quoted(value.Name);
    out += '=';
    if (IsPlainText(value)) {
        out += Quoted(value.Data.substr(0, value.Data.size() - 1));
    } else if (value.Type == REG_DWORD && value.Data.size() == 4) {
        DWORD number = 0;
        for (int i = 3; i >= 0; --i)
            number =
                number << 8 | static_cast<unsigned char>(value.Data[static_cast<std::size_t>(i)]);
        out += Format("dword:%08x", static_cast<unsigned>(number));
    } else {
        // The type is written in hex, e.g. a REG_SZ that fails IsPlainText becomes hex(1):.
        out += value.Type == REG_BINARY ? std::string("hex:")
                                        : Format("hex(%x):", static_cast<unsigned>(value.Type));
        AppendHexBytes(out, value.Data);
    }
    return out;
}

// The value part of a value line (after "="); the reason of the failure otherwise.
bool ParseValueData(const std::string& text, TRegValue& value, std::string& reason) {
    // Blanks may follow the closing quote; anything else fails.
    if (!text.empty() && text[0] == '"') {
        std::size_t pos = 0;
        std::string body;
        if (!ParseQuoted(text, pos, body)) {
            reason = "unterminated or badly escaped text";
            return false;
        }
        if (!Trimmed(text.substr(pos)).empty()) {
            reason = "characters after the closing quote";
            return false;
        }
        value.Type = REG_SZ;
        // The terminating zero is added back, mirroring what FormatValue strips.
        value.Data = body + '\0';
        return true;
    }
    if (StartsWithNoCase(text, 0, "dword:")) {
        DWORD number = 0;
        if (!ParseHexNumber(Trimmed(text.substr(6)), number)) {
            reason = "a dword needs one to eight hex digits";
            return false;
        }
        value.Type = REG_DWORD;
        value.Data.clear();
        for (int i = 0; i < 4; ++i)
            value.Data += static_cast<char>(number >> (8 * i) & 0xFF);
        return true;
    }
    if (StartsWithNoCase(text, 0, "hex")) {
        std::size_t colon = text.find(':');
        // kind is whatever lies between "hex" and the colon; it is empty for plain "hex:".
        std::string kind = text.substr(3, colon == std::string::npos ? 0 : colon - 3);
        if (colon == std::string::npos) {
            reason = "hex data without a colon";
            return false;
        }
        if (kind.empty()) {
            value.Type = REG_BINARY;
        } else if (kind.size() < 3 || kind.front() != '(' || kind.back() != ')' ||
                   !ParseHexNumber(kind.substr(1, kind.size() - 2), value.Type)) {
            reason = "a hex type must read hex(n)";
            return false;
        }
        if (!ParseHexBytes(text.substr(colon + 1), value.Data)) {
            reason = "hex data must be bytes of two hex digits separated by commas";
            return false;
        }
        return true;
    }
    // A lone "-" gets its own reason; every other unknown form gets the generic one.
    reason = text == "-" ? "a deletion mark has no place in a hive" : "unknown kind of data";
    return false;
}

// Replaces the value of the same name (keeping the name as first written) or adds it.
void StoreValue(TRegKeyNode& node, TRegValue value) {
    // A name written twice in one section keeps the spelling it first had and the data it last
    // had.
    for (TRegValue& existing : node.Values) {
        if (EqualNoCase(existing.Name, value.Name)) {
            existing.Type = value.Type;
            existing.Data = std::move(value.Data);
            return;
        }
    }
    node.Values.push_back(std::move(value));
}

std::string MapKeyOf(const std::string& path) {
    // Example: "Soft\X" becomes "soft", a zero byte, "x". A zero byte sorts below every other
    // byte, so the key comes right after "soft" and before "soft2".
    std::string key = LowerCaseAscii(path);
    for (char& c : key)
        if (c == '\\')
            c = '\0';
    return key;
}

// The section's key path relative to the root, or the reason it is refused.
bool SectionPath(const std::string& inner, const std::string& rootName, std::string& path,
                 std::string& reason) {
    // The root name is compared without regard to case. A different HKEY_ root is refused. A path
    // with no root prefix is taken as relative. "[HKEY_LOCAL_MACHINE]" alone gives the empty path,
    // which is the root.
    std::size_t slash = inner.find('\\');
    std::string first = inner.substr(0, slash);
    if (SameText(first, rootName)) {
        path = slash == std::string::npos ? std::string() : inner.substr(slash + 1);
    } else if (StartsWithNoCase(first, 0, "hkey_")) {
        reason = "a key of another root";
        return false;
    } else {
        path = inner;
    }
    std::vector<std::string> components;
    // The components are only checked here, not kept.
    if (!SplitKeyPath(path, components)) {
        reason = "an invalid key path";
        return false;
    }
    return true;
}

} // namespace

// An empty path gives no components. A leading, trailing or doubled backslash makes an empty
// component and fails.
bool SplitKeyPath(const std::string& path, std::vector<std::string>& components) {
    components.clear();
    if (path.empty())
        return true;
    std::size_t pos = 0;
    for (;;) {
        std::size_t slash = path.find('\\', pos);
        std::string part =
            path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        if (part.empty())
            return false;
        for (char c : part)
            if (static_cast<unsigned char>(c) < 32 || c == 127)
                return false;
        components.push_back(std::move(part));
        if (slash == std::string::npos)
            return true;
        pos = slash + 1;
    }
}

// Problems are collected only when problems is not null. Parsing never stops early: every line is
// read or skipped.
THive THive::Parse(const std::string& fullText, const std::string& rootName,
                   std::vector<THiveProblem>* problems) {
    THive hive;
    auto report = [&](int line, const std::string& reason) {
        if (problems != nullptr)
            problems->push_back({line, reason});
    };
    std::vector<std::string> lines;
    std::string text = fullText;
    // A UTF-8 byte order mark at the start is dropped.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.erase(0, 3);
    // A final newline adds no empty line; a last line without one is still read.
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }

    bool headerSeen = false;
    TRegKeyNode* current = nullptr;
    bool skippingSection = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const int lineNumber = static_cast<int>(i) + 1;
        std::string line = Trimmed(lines[i]);
        if (line.empty() || line[0] == ';')
            continue;
        if (!headerSeen) {
            headerSeen = true;
            if (line == kHeader)
                continue;
            report(lineNumber, "the file does not begin with REGEDIT4");
        }
        if (line[0] == '[') {
            std::string path;
            std::string reason = "a section must end with ]";
            if (line.back() == ']' &&
                SectionPath(line.substr(1, line.size() - 2), rootName, path, reason)) {
                // Pointers to std::map elements stay valid while later keys are added, so current
                // can be kept across the loop.
                current = &hive.AddKey(path);
                skippingSection = false;
            } else {
                report(lineNumber, reason);
                current = nullptr;
                // skippingSection only picks the reason given for the values that follow a refused
                // section.
                skippingSection = true;
            }
            continue;
        }
        TRegValue value;
        std::size_t pos = 0;
        // "@" names the default value, so value.Name stays empty.
        if (line[0] == '@') {
            pos = 1;
        } else if (!ParseQuoted(line, pos, value.Name)) {
            report(lineNumber, "not a section, a value or a comment");
            continue;
        }
        while (pos < line.size() && IsBlank(line[pos]))
            ++pos;
        if (pos >= line.size() || line[pos] != '=') {
            report(lineNumber, "a value name must be followed by =");
            continue;
        }
        std::string data = Trimmed(line.substr(pos + 1));
        // Hex data goes on over following lines while a line ends with a backslash. A line
        // that begins a section, a value or a comment is no continuation: the data ends
        // before it, and it is read as what it is.
        if (StartsWithNoCase(data, 0, "hex")) {
            // Each trailing backslash is dropped before the next line is joined. A backslash on
            // the last line of the file just ends the data.
            while (!data.empty() && data.back() == '\\') {
                data.pop_back();
                if (i + 1 >= lines.size())
                    break;
                const std::string next = Trimmed(lines[i + 1]);
                if (!next.empty() && std::string("[\"@;").find(next[0]) != std::string::npos)
                    break;
                data += next;
                ++i;
            }
        }
        // Continuation lines are used up before this check, so the wrapped lines of a skipped
        // value are not read again as values.
        if (current == nullptr) {
            report(lineNumber, skippingSection ? "a value of a skipped section"
                                               : "a value outside any section");
            continue;
        }
        std::string reason;
        if (!ParseValueData(data, value, reason)) {
            report(lineNumber, reason);
            continue;
        }
        StoreValue(*current, std::move(value));
    }
    return hive;
}

std::string THive::Format(const std::string& rootName) const {
    std::string out = kHeader;
    out += '\n';
    // Map order writes the root section first and every parent before its children, as the header
    // promises.
    for (const auto& [mapKey, node] : keys_) {
        out += "\n[" + rootName;
        if (!node.Path.empty())
            out += '\\' + node.Path;
        out += "]\n";
        for (const TRegValue& value : node.Values)
            out += FormatValue(value) + '\n';
    }
    return out;
}

TRegKeyNode* THive::FindKey(const std::string& path) {
    auto it = keys_.find(MapKeyOf(path));
    return it == keys_.end() ? nullptr : &it->second;
}

const TRegKeyNode* THive::FindKey(const std::string& path) const {
    auto it = keys_.find(MapKeyOf(path));
    return it == keys_.end() ? nullptr : &it->second;
}

// Path keeps the spelling from the first time a key is added; later spellings only find it.
TRegKeyNode& THive::AddKey(const std::string& path) {
    auto [it, added] = keys_.try_emplace(MapKeyOf(path));
    if (added)
        it->second.Path = path;
    return it->second;
}

// Uses map order: when the key has no section itself, its first descendant sorts right after it.
// Example: with only "a\b" present, lower_bound of "a" finds "a", a zero byte, "b", which starts
// with "a" and a zero byte, so "a" exists.
bool THive::KeyExists(const std::string& path) const {
    if (path.empty())
        return true;
    const std::string key = MapKeyOf(path);
    auto it = keys_.lower_bound(key);
    if (it == keys_.end())
        return false;
    if (it->first == key)
        return true;
    const std::string prefix = key + '\0';
    return it->first.compare(0, prefix.size(), prefix) == 0;
}

bool THive::CreateKey(const std::string& path) {
    // Measured before anything is added, so an existing key gives false even though its ancestors
    // may gain sections.
    const bool created = !KeyExists(path);
    std::size_t pos = 0;
    // Example: "A\B\C" adds "A", "A\B" and "A\B\C". An empty path adds nothing.
    while (!path.empty()) {
        std::size_t slash = path.find('\\', pos);
        AddKey(path.substr(0, slash));
        if (slash == std::string::npos)
            break;
        pos = slash + 1;
    }
    return created;
}

const TRegValue* THive::FindValue(const std::string& path, const std::string& name) const {
    const TRegKeyNode* node = FindKey(path);
    if (node == nullptr)
        return nullptr;
    for (const TRegValue& value : node->Values)
        if (EqualNoCase(value.Name, name))
            return &value;
    return nullptr;
}

void THive::SetValue(const std::string& path, const std::string& name, DWORD type,
                     const std::string& data) {
    CreateKey(path);
    // CreateKey has made the node, so AddKey only finds it here.
    StoreValue(AddKey(path), {name, type, data});
}

bool THive::DeleteValue(const std::string& path, const std::string& name) {
    TRegKeyNode* node = FindKey(path);
    if (node == nullptr)
        return false;
    for (auto it = node->Values.begin(); it != node->Values.end(); ++it) {
        if (EqualNoCase(it->Name, name)) {
            // Names are unique within a node through StoreValue, so erasing the first match
            // removes the value.
            node->Values.erase(it);
            return true;
        }
    }
    return false;
}

} // namespace tw
