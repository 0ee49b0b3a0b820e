#pragma once
// Fortran-style text input and output, in one place for every reader and writer of the program.
//
//  * Fixed-column fields, read the way a formatted READ takes them: blanks are ignored (an all-blank field
//    is 0), a real without a decimal point carries d implied decimals, an explicit point overrides them,
//    and an exponent may be written with E, D or a bare sign ("1.5-3").
//  * List-directed ("free-format") records: values separated by blanks or commas, quoted texts with
//    doubled quotes inside, logicals T/F/.true./.false., null fields between commas, r*value repeats and a
//    slash that ends the record.
//  * Fixed-width output fields (Iw, Fw.d, ESw.d, Lw) that turn into asterisks when the value does not fit,
//    and free-format output lines that start with one blank.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesh {

// ---- fixed-column input -------------------------------------------------------------------------------

// Characters [firstColumn, firstColumn + width) of a record, columns counted from 1. A record shorter
// than the field reads as if padded with blanks.
std::string_view field(std::string_view record, int firstColumn, int width);

std::optional<long long> parseFixedInteger(std::string_view field);
std::optional<double> parseFixedReal(std::string_view field, int impliedDecimals = 0);

// ---- list-directed input ------------------------------------------------------------------------------

enum class ReadStatus {
    Ok,           // a value was stored
    Null,         // a null field (",,", "r*", or after a slash): the variable is left unchanged
    EndOfRecord,  // no values left in the record: the variable is left unchanged
    Error         // the item cannot be read as the requested type: the variable is left unchanged
};

class ListReader {
  public:
    explicit ListReader(std::string_view record);

    ReadStatus read(int& value);
    ReadStatus read(long long& value);
    ReadStatus read(float& value);
    ReadStatus read(double& value);
    ReadStatus read(bool& value);
    ReadStatus read(std::string& value);

    // Skips one value whatever its type.
    ReadStatus skip();
    // The text of the item read last (for error messages).
    const std::string& lastItem() const { return lastItem_; }
    // True when no more values remain.
    bool atEnd();

  private:
    struct Item {
        ReadStatus status;
        std::string text;
        bool quoted = false;
    };
    Item next();
    Item scanItem();

    std::string_view rec_;
    std::size_t pos_ = 0;
    bool slashSeen_ = false;
    bool afterValue_ = false;  // a value has been taken since the last separator
    int repeatLeft_ = 0;
    Item repeated_{ReadStatus::Null, {}};
    std::string lastItem_;
};

// Convenience: the values of a whole record, read in order; returns the status of the first read that
// was not Ok or Null (or Ok when every variable was read).
template <typename... T>
ReadStatus readList(std::string_view record, T&... values) {
    ListReader reader(record);
    ReadStatus result = ReadStatus::Ok;
    auto one = [&](auto& v) {
        if (result != ReadStatus::Ok) return;
        ReadStatus s = reader.read(v);
        if (s == ReadStatus::EndOfRecord || s == ReadStatus::Error) result = s;
    };
    (one(values), ...);
    return result;
}

// Parses a whole text as one list-directed real, integer or logical (e.g. a command-line value).
std::optional<double> parseListReal(std::string_view text);
std::optional<long long> parseListInteger(std::string_view text);

// ---- fixed-width output -------------------------------------------------------------------------------

std::string formatInteger(long long value, int width);                // Iw
std::string formatFixed(double value, int width, int decimals);       // Fw.d
std::string formatScientific(double value, int width, int decimals);  // ESw.d: 2.0E+02
std::string formatLogical(bool value, int width);                     // Lw
std::string formatText(std::string_view text, int width);             // Aw: cut or blank-padded

// ---- free-format output -------------------------------------------------------------------------------

// Shortest text that reads back as the same value.
std::string freeNumber(float value);
std::string freeNumber(double value);

// Builds one free-format output line: it begins with one blank; texts are appended as they are, numbers
// are set off from what precedes them by one blank and printed with the digits their precision needs.
class FreeLine {
  public:
    FreeLine() : text_(" ") {}
    FreeLine& operator<<(std::string_view s) {
        text_ += s;
        return *this;
    }
    FreeLine& operator<<(const char* s) { return *this << std::string_view(s); }
    FreeLine& operator<<(const std::string& s) { return *this << std::string_view(s); }
    FreeLine& operator<<(int v) { return number(std::to_string(v)); }
    FreeLine& operator<<(long v) { return number(std::to_string(v)); }
    FreeLine& operator<<(long long v) { return number(std::to_string(v)); }
    FreeLine& operator<<(unsigned v) { return number(std::to_string(v)); }
    FreeLine& operator<<(unsigned long v) { return number(std::to_string(v)); }
    FreeLine& operator<<(float v) { return number(freeNumber(v)); }
    FreeLine& operator<<(double v) { return number(freeNumber(v)); }
    FreeLine& operator<<(bool v) { return number(v ? "T" : "F"); }
    const std::string& str() const { return text_; }
    operator const std::string&() const { return text_; }

  private:
    FreeLine& number(const std::string& s) {
        if (text_.back() != ' ') text_ += ' ';
        text_ += s;
        return *this;
    }
    std::string text_;
};

}  // namespace kesh
