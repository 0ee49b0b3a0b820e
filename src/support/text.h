#pragma once
// Small text helpers shared by every subsystem: the program's texts are blank-padded fields whose
// trailing blanks are dropped when printed, joined or compared, and case folding touches A to Z only.
#include <string>
#include <string_view>

namespace kesh {

// Length of the shared message buffer: longer message texts are cut.
constexpr std::size_t kMessageLength = 256;
// Length of a file-name field.
constexpr std::size_t kNameLength = 256;

std::string_view trimRight(std::string_view s);  // drops trailing blanks (and tabs, CR)
std::string_view trimLeft(std::string_view s);
std::string_view trim(std::string_view s);
std::string lowerAscii(std::string_view s);  // A..Z -> a..z, nothing else
std::string upperAscii(std::string_view s);
bool equalsTrimmed(std::string_view a, std::string_view b);  // compares ignoring trailing blanks
bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);
bool isBlank(std::string_view s);
std::string padRight(std::string_view s, std::size_t width);  // blank-pad or cut to width
std::string cutTo(std::string_view s, std::size_t width);     // cut only
// Blank-padded so that what follows starts in the given column (1-based); a longer text stays whole.
std::string padToColumn(std::string text, std::size_t column);
// Trimmed, then blank-padded on the left to width; a longer text stays whole.
std::string rightAligned(std::string_view s, std::size_t width);
std::string messageText(std::string_view s);  // trimmed and cut to kMessageLength

}  // namespace kesh
