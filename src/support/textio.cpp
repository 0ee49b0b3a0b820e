/*
 * Parses and formats text the way Fortran formatted and list-directed I/O does. Fixed-column
 * fields are sliced with field, stripped of every blank and handed to shared integer and real
 * parsers, where an all-blank field counts as zero. ListReader walks one record with a cursor:
 * next splits off the following item, handling separators, null fields, repeat counts and the
 * ending slash. Each typed read then converts that item and keeps its text for messages. On
 * output, numbers are right-aligned in a width and turn into asterisks when they overflow it,
 * while freeNumber gives the shortest text that reads back as the same value.
 */
#include "support/textio.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "support/text.h"

namespace kesh {

// ---- fixed-column input -------------------------------------------------------------------------------

std::string_view field(std::string_view record, int firstColumn, int width) {
    // A bad column or width, or a start past the end of a short record, gives an empty view, which
    // the fixed parsers read as 0. substr clamps a field that runs off the end.
    if (firstColumn < 1 || width <= 0) return {};
    std::size_t start = static_cast<std::size_t>(firstColumn - 1);
    if (start >= record.size()) return {};
    return record.substr(start, static_cast<std::size_t>(width));
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Parses [sign]digits[.digits][exponent] with the exponent written as E/D/Q[sign]digits or a bare
// sign and digits. When the text has no decimal point, impliedDecimals shift the value.
std::optional<double> parseRealText(std::string_view s, int impliedDecimals) {
    // The mantissa is rebuilt as text and the exponent is appended separately, so implied decimals
    // shift the exponent instead of multiplying the value. For example, "12345" with 2 implied
    // decimals becomes "12345e-2", which is 123.45. "1.5-3" becomes "1.5e-3".
    std::string mantissa;
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        if (s[i] == '-') mantissa += '-';
        ++i;
    }
    bool point = false;
    int digits = 0;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (isDigit(c)) {
            mantissa += c;
            ++digits;
        } else if (c == '.' && !point) {
            point = true;
            mantissa += c;
        } else {
            break;
        }
    }
    // The whole text, sign included, is matched here, so "-inf" works; a lone "." or an empty text
    // ends as nullopt.
    if (digits == 0) {
        // Infinity and NaN as list-directed and formatted reads accept them.
        std::string word = lowerAscii(s);
        if (word == "inf" || word == "+inf" || word == "infinity" || word == "+infinity") return HUGE_VAL;
        if (word == "-inf" || word == "-infinity") return -HUGE_VAL;
        if (word == "nan") return std::nan("");
        return std::nullopt;
    }
    long exponent = 0;
    if (i < s.size()) {
        char c = s[i];
        bool letter = (c == 'e' || c == 'E' || c == 'd' || c == 'D' || c == 'q' || c == 'Q');
        if (letter) ++i;
        // Anything after the mantissa other than an exponent letter or a sign rejects the whole
        // text, so trailing junk is an error, not ignored.
        if (!letter && c != '+' && c != '-') return std::nullopt;
        bool negative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            negative = s[i] == '-';
            ++i;
        } else if (!letter) {
            return std::nullopt;
        }
        // An exponent letter or sign with no digits after it, as in "1.5E" or "1.5E+", is
        // rejected.
        if (i >= s.size()) return std::nullopt;
        for (; i < s.size(); ++i) {
            if (!isDigit(s[i])) return std::nullopt;
            // The exponent stops growing at 100000, so a long digit run cannot overflow long;
            // strtod then overflows to infinity or underflows toward zero.
            if (exponent < 100000) exponent = exponent * 10 + (s[i] - '0');
        }
        if (negative) exponent = -exponent;
    }
    if (!point) exponent -= impliedDecimals;
    std::string text = mantissa + "e" + std::to_string(exponent);
    return std::strtod(text.c_str(), nullptr);
}

// Embedded blanks are dropped as well as leading and trailing ones, so " 1 2" reads as 12.
std::string withoutBlanks(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\r') out += c;
    return out;
}

std::optional<long long> parseIntegerText(std::string_view s) {
    if (s.empty()) return std::nullopt;
    // Only an optional sign followed by digits is accepted; the digit check comes first, so
    // from_chars fails only on a value too large for long long.
    std::size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
    if (i >= s.size()) return std::nullopt;
    for (std::size_t k = i; k < s.size(); ++k)
        if (!isDigit(s[k])) return std::nullopt;
    long long v = 0;
    const char* begin = s.data() + i;
    auto [ptr, ec] = std::from_chars(begin, s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return s[0] == '-' ? -v : v;
}

}  // namespace

std::optional<long long> parseFixedInteger(std::string_view text) {
    std::string s = withoutBlanks(text);
    // An all-blank field reads as zero rather than failing.
    if (s.empty()) return 0;
    return parseIntegerText(s);
}

std::optional<double> parseFixedReal(std::string_view text, int impliedDecimals) {
    std::string s = withoutBlanks(text);
    if (s.empty()) return 0.0;
    return parseRealText(s, impliedDecimals);
}

// ---- list-directed input ------------------------------------------------------------------------------

ListReader::ListReader(std::string_view record) : rec_(record) {}

namespace {
bool isBlankChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
}  // namespace

ListReader::Item ListReader::scanItem() {
    // Quoted text: up to the matching quote, a doubled quote standing for one.
    char q = rec_[pos_];
    if (q == '\'' || q == '"') {
        std::string text;
        ++pos_;
        while (pos_ < rec_.size()) {
            char c = rec_[pos_++];
            if (c == q) {
                if (pos_ < rec_.size() && rec_[pos_] == q) {
                    text += q;
                    ++pos_;
                } else {
                    break;
                }
            } else {
                text += c;
            }
        }
        return {ReadStatus::Ok, text, true};
    }
    // An unquoted word ends at a blank or comma. A slash inside a word belongs to it, so that paths
    // with forward slashes read as one word; numbers and logicals cut it off as the end of the record.
    std::size_t start = pos_;
    while (pos_ < rec_.size() && !isBlankChar(rec_[pos_]) && rec_[pos_] != ',') ++pos_;
    return {ReadStatus::Ok, std::string(rec_.substr(start, pos_ - start)), false};
}

ListReader::Item ListReader::next() {
    // Pending repeats are served first without moving pos_: "3*7" returns 7 once from the parse
    // and twice from here.
    if (repeatLeft_ > 0) {
        --repeatLeft_;
        return repeated_;
    }
    // Once a slash is seen, every later item is Null, so the remaining variables are left
    // unchanged.
    if (slashSeen_) return {ReadStatus::Null, {}};
    while (pos_ < rec_.size() && isBlankChar(rec_[pos_])) ++pos_;
    bool separatorComma = false;
    // A comma right after a value is only its separator. A comma with no value before it is a null
    // field, handled below. In "1,,2", the first comma separates and the second one yields Null.
    if (pos_ < rec_.size() && rec_[pos_] == ',' && afterValue_) {
        // the comma that separates the previous value from this one
        ++pos_;
        afterValue_ = false;
        separatorComma = true;
        while (pos_ < rec_.size() && isBlankChar(rec_[pos_])) ++pos_;
    }
    if (pos_ >= rec_.size()) {
        // "1,2," holds a null value after the last comma
        return {separatorComma ? ReadStatus::Null : ReadStatus::EndOfRecord, {}};
    }
    if (rec_[pos_] == ',') {
        ++pos_;
        afterValue_ = false;
        return {ReadStatus::Null, {}};
    }
    // pos_ is not advanced; slashSeen_ answers every later call instead.
    if (rec_[pos_] == '/') {
        slashSeen_ = true;
        return {ReadStatus::Null, {}};
    }
    afterValue_ = true;
    // r*value and r* repeat counts
    std::size_t k = pos_;
    while (k < rec_.size() && isDigit(rec_[k])) ++k;
    // A repeat needs digits directly followed by '*'. "3*" followed by a blank, a comma or the end
    // gives three null values. A count of 0 is an Error carrying the text from the '*' onward.
    if (k > pos_ && k < rec_.size() && rec_[k] == '*') {
        int count = std::atoi(std::string(rec_.substr(pos_, k - pos_)).c_str());
        pos_ = k + 1;
        if (count < 1) return {ReadStatus::Error, std::string(rec_.substr(pos_ - 1))};
        if (pos_ >= rec_.size() || isBlankChar(rec_[pos_]) || rec_[pos_] == ',') {
            repeated_ = {ReadStatus::Null, {}};
        } else {
            repeated_ = scanItem();
        }
        // This call returns the first copy, so count - 1 copies remain for later calls.
        repeatLeft_ = count - 1;
        return repeated_;
    }
    return scanItem();
}

bool ListReader::atEnd() {
    // Blanks and commas are skipped without moving pos_, so remaining null fields such as the one
    // after a trailing comma count as no value here.
    if (repeatLeft_ > 0) return false;
    if (slashSeen_) return true;
    std::size_t p = pos_;
    while (p < rec_.size() && (isBlankChar(rec_[p]) || rec_[p] == ',')) ++p;
    return p >= rec_.size() || rec_[p] == '/';
}

namespace {
// Numbers and logicals end at a slash, which then ends the record.
std::string cutAtSlash(const std::string& text, bool quoted, bool& slash) {
    if (quoted) return text;
    auto at = text.find('/');
    if (at == std::string::npos) return text;
    // The reader's own slashSeen_ is set through the reference, so "12/3" gives 12 and then only
    // Null items.
    slash = true;
    return text.substr(0, at);
}
}  // namespace

ReadStatus ListReader::read(long long& value) {
    Item item = next();
    lastItem_ = item.text;
    if (item.status != ReadStatus::Ok) return item.status;
    std::string text = cutAtSlash(item.text, item.quoted, slashSeen_);
    if (text.empty() && slashSeen_) return ReadStatus::Null;
    auto v = parseIntegerText(text);
    if (!v) return ReadStatus::Error;
    value = *v;
    return ReadStatus::Ok;
}

ReadStatus ListReader::read(int& value) {
    // The read is done as long long, starting from the old value, and an item outside int range
    // becomes Error with value untouched.
    long long v = value;
    ReadStatus s = read(v);
    if (s == ReadStatus::Ok) {
        if (v > 2147483647LL || v < -2147483648LL) return ReadStatus::Error;
        value = static_cast<int>(v);
    }
    return s;
}

ReadStatus ListReader::read(double& value) {
    Item item = next();
    lastItem_ = item.text;
    if (item.status != ReadStatus::Ok) return item.status;
    std::string text = cutAtSlash(item.text, item.quoted, slashSeen_);
    if (text.empty() && slashSeen_) return ReadStatus::Null;
    // List-directed reals never carry implied decimals. Quoted items are parsed as numbers too.
    auto v = parseRealText(text, 0);
    if (!v) return ReadStatus::Error;
    value = *v;
    return ReadStatus::Ok;
}

ReadStatus ListReader::read(float& value) {
    double v = value;
    ReadStatus s = read(v);
    if (s == ReadStatus::Ok) value = static_cast<float>(v);
    return s;
}

ReadStatus ListReader::read(bool& value) {
    Item item = next();
    lastItem_ = item.text;
    if (item.status != ReadStatus::Ok) return item.status;
    std::string text = cutAtSlash(item.text, item.quoted, slashSeen_);
    if (text.empty() && slashSeen_) return ReadStatus::Null;
    // An optional leading dot is skipped, then only the first letter decides, so "t", ".TRUE." and
    // "tomorrow" all read as true.
    std::size_t i = (!text.empty() && text[0] == '.') ? 1 : 0;
    if (i >= text.size()) return ReadStatus::Error;
    char c = text[i];
    if (c == 'T' || c == 't') {
        value = true;
    } else if (c == 'F' || c == 'f') {
        value = false;
    } else {
        return ReadStatus::Error;
    }
    return ReadStatus::Ok;
}

ReadStatus ListReader::read(std::string& value) {
    Item item = next();
    lastItem_ = item.text;
    if (item.status != ReadStatus::Ok) return item.status;
    // Text is stored whole, quoted or not, and slashes inside a word are kept, so paths read in
    // one piece.
    value = item.text;
    return ReadStatus::Ok;
}

ReadStatus ListReader::skip() {
    Item item = next();
    lastItem_ = item.text;
    return item.status;
}

std::optional<double> parseListReal(std::string_view text) {
    double v = 0;
    ListReader r(text);
    // Only the first value counts: "1.5 junk" gives 1.5, while an empty text gives nullopt from
    // EndOfRecord.
    if (r.read(v) != ReadStatus::Ok) return std::nullopt;
    return v;
}

std::optional<long long> parseListInteger(std::string_view text) {
    long long v = 0;
    ListReader r(text);
    if (r.read(v) != ReadStatus::Ok) return std::nullopt;
    return v;
}

// ---- fixed-width output -------------------------------------------------------------------------------

namespace {
std::string fit(std::string s, int width) {
    if (width <= 0) return {};
    // A value too wide for its field fills all of it with asterisks: fit("12345", 3) gives "***".
    if (static_cast<int>(s.size()) > width) return std::string(static_cast<std::size_t>(width), '*');
    return std::string(static_cast<std::size_t>(width) - s.size(), ' ') + s;
}

std::string nonFinite(double value) {
    if (std::isnan(value)) return "NaN";
    return value < 0 ? "-Inf" : "Inf";
}
}  // namespace

std::string formatInteger(long long value, int width) { return fit(std::to_string(value), width); }

std::string formatFixed(double value, int width, int decimals) {
    if (!std::isfinite(value)) return fit(nonFinite(value), width);
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    std::string s = buf;
    // With 0 decimals the point is still written: 3.0 in F5.0 prints as "   3.".
    if (decimals == 0) s += '.';
    // 0.5 in F3.2 gives "0.50", which is 4 characters, so it becomes ".50"; -0.5 in F4.2 becomes
    // "-.50".
    if (static_cast<int>(s.size()) > width) {
        // the optional leading zero goes first
        if (startsWith(s, "0."))
            s.erase(0, 1);
        else if (startsWith(s, "-0."))
            s.erase(1, 1);
    }
    return fit(s, width);
}

std::string formatScientific(double value, int width, int decimals) {
    if (!std::isfinite(value)) return fit(nonFinite(value), width);
    char buf[128];
    // %E puts one digit before the point and at least two signed exponent digits: 200 with 1
    // decimal gives "2.0E+02".
    std::snprintf(buf, sizeof buf, "%.*E", decimals, value);
    std::string s = buf;
    auto e = s.find('E');
    std::string mantissa = s.substr(0, e);
    std::string exponent = s.substr(e + 1);  // sign and at least two digits
    if (decimals == 0) mantissa += '.';
    // 1e100 with 1 decimal gives "1.0E+100"; dropping the letter gives "1.0+100".
    if (exponent.size() > 3) {
        // three exponent digits: the letter makes room for them (1.0+100)
        s = mantissa + exponent;
    } else {
        s = mantissa + "E" + exponent;
    }
    return fit(s, width);
}

std::string formatLogical(bool value, int width) { return fit(value ? "T" : "F", width); }

std::string formatText(std::string_view text, int width) {
    // A negative width gives an empty field.
    return padRight(text, static_cast<std::size_t>(width < 0 ? 0 : width));
}

// ---- free-format output -------------------------------------------------------------------------------

std::string freeNumber(float value) {
    char buf[64];
    // std::to_chars without a precision writes the shortest text that reads back as the same
    // value.
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, res.ptr);
}

std::string freeNumber(double value) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, res.ptr);
}

}  // namespace kesh
