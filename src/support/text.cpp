/*
 * Trims, ASCII case folding, padding and cutting for blank-padded text fields. The trims return
 * views into the caller's text, so a result stays valid only while that text does. The case,
 * padding and cutting helpers return new strings. The pad characters are blank, tab, carriage
 * return and NUL, so a NUL-filled field trims to empty.
 */
#include "support/text.h"

namespace kesh {

namespace {
bool isPad(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\0'; }
}  // namespace

std::string_view trimRight(std::string_view s) {
    while (!s.empty() && isPad(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view trimLeft(std::string_view s) {
    while (!s.empty() && isPad(s.front())) s.remove_prefix(1);
    return s;
}

std::string_view trim(std::string_view s) { return trimLeft(trimRight(s)); }

std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string upperAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool equalsTrimmed(std::string_view a, std::string_view b) { return trimRight(a) == trimRight(b); }

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool endsWith(std::string_view s, std::string_view suffix) {
    // The size check has to come first: without it s.size() - suffix.size() wraps around, and
    // substr throws std::out_of_range.
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool isBlank(std::string_view s) { return trimRight(s).empty(); }

std::string padRight(std::string_view s, std::size_t width) {
    std::string out(s.substr(0, width));
    out.resize(width, ' ');
    return out;
}

std::string cutTo(std::string_view s, std::size_t width) { return std::string(s.substr(0, width)); }

std::string padToColumn(std::string text, std::size_t column) {
    // With column 10, "abc" (3 characters) is padded to 9 so the next text starts in column 10. A
    // 9-character text stays as it is, and column 0 never reaches column - 1.
    if (text.size() + 1 < column) text.resize(column - 1, ' ');
    return text;
}

std::string rightAligned(std::string_view s, std::size_t width) {
    std::string t(trim(s));
    return t.size() >= width ? t : std::string(width - t.size(), ' ') + t;
}

// The text is cut to the buffer length before the trailing blanks are dropped.
std::string messageText(std::string_view s) { return std::string(trimRight(s.substr(0, kMessageLength))); }

}  // namespace kesh
