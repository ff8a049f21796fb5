/*
 * Converts between a list of strings and one comma-separated text. GetCommaText quotes any item
 * that holds a byte of 1 to 32, a double quote or a comma, doubling the quotes inside it.
 * SetCommaText reverses this and skips the blanks around items. Decoding stops at the first NUL,
 * and an item whose opening quote is never closed keeps its text minus the last character.
 * CommaTextToList runs SetCommaText into a new list.
 */
#include "controller/CommaText.h"

namespace tw {

namespace {

bool IsBlankOrControl(unsigned char c) {
    // Byte 0 is outside the range, so a NUL does not force quotes; space and tab fall inside it.
    return c >= 1 && c <= 32;
}

bool NeedsQuotes(const std::string& line) {
    for (unsigned char c : line)
        if (IsBlankOrControl(c) || c == '"' || c == ',')
            return true;
    return false;
}

// For example, a"b becomes "a""b": the opening quote, a, the doubled quote, b, and the closing
// quote.
std::string Quoted(const std::string& line) {
    std::string out = "\"";
    for (char c : line) {
        out += c;
        if (c == '"')
            out += '"';
    }
    out += '"';
    return out;
}

// Drops the last whole character of a UTF-8 text.
void DropLastCharacter(std::string& text) {
    // The last character's start index is the new length, so every byte of a multi-byte character
    // goes at once; an empty item stays as it is.
    if (!text.empty())
        text.resize(CharStart(text, text.size() - 1));
}

} // namespace

std::string GetCommaText(const TStrings& lines) {
    // An empty text would decode to no items at all, so a single empty line is written as "" to
    // decode back to one empty item.
    if (lines.size() == 1 && lines[0].empty())
        return "\"\"";
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            out += ',';
        out += NeedsQuotes(lines[i]) ? Quoted(lines[i]) : lines[i];
    }
    return out;
}

void SetCommaText(TStrings& list, const std::string& fullText) {
    list.clear();
    // A NUL is neither skipped nor part of an item: the text ends there.
    const std::string text = fullText.substr(0, fullText.find('\0'));
    const std::size_t size = text.size();
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    std::size_t p = 0;
    auto skipBlanks = [&] {
        while (p < size && IsBlankOrControl(at(p)))
            ++p;
    };
    skipBlanks();
    while (p < size) {
        std::string item;
        if (at(p) == '"') {
            ++p;
            bool closed = false;
            while (p < size) {
                if (at(p) == '"') {
                    if (p + 1 < size && at(p + 1) == '"') {
                        item += '"';
                        p += 2;
                        continue;
                    }
                    ++p;
                    closed = true;
                    break;
                }
                item += text[p++];
            }
            // For "ab with no closing quote, the loop collects ab and the item is left as a.
            if (!closed)
                DropLastCharacter(item);
        } else {
            std::size_t start = p;
            // An unquoted item stops at any byte of 32 or below, so a b decodes to two items, a
            // and b.
            while (p < size && at(p) > 32 && at(p) != ',')
                ++p;
            item = text.substr(start, p - start);
        }
        list.push_back(std::move(item));
        skipBlanks();
        if (p < size && at(p) == ',') {
            // Only a comma that is the very last byte adds an empty item: a, gives a and an empty
            // item, but "a, " with a trailing space gives only a.
            if (p == size - 1)
                list.emplace_back();
            ++p;
            skipBlanks();
        }
    }
}

TStrings CommaTextToList(const std::string& text) {
    TStrings list;
    SetCommaText(list, text);
    return list;
}

} // namespace tw
