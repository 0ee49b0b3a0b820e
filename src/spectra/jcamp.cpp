/*
 * Parses JCAMP-DX text into blocks of labels, decodes a block's XYDATA or XYPOINTS table when its
 * ##END= closes it, and turns one chosen table into an ascending, evenly spaced wavenumber
 * spectrum of floats. parseJcamp walks the lines once. It keeps a stack of open blocks, whose size
 * gives each new block's nesting depth. It gathers the raw lines of the current table for each
 * block and appends continuation lines to the last label's value. finishBlock checks the decoded
 * table against NPOINTS, FIRSTX, LASTX, DELTAX and FIRSTY, with tolerances built from each
 * number's written precision. jcampSpectrum picks the Nth block that has a table, converts
 * wavelengths, puts the points in ascending order and resamples uneven points; readJcampSpectrum
 * runs both steps in turn.
 */
#include "spectra/jcamp.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "support/text.h"
#include "support/textio.h"

namespace kesh {

namespace {

// Most blocks one file may hold (a compound file of a few hundred spectra is large).
constexpr std::size_t kMaxBlocks = 100000;

// A view into the text given to splitLines plus its 1-based line number; the view is valid only
// while that text lives.
struct TextLine {
    std::string_view text;
    int number = 0;
};

// Splits on CR, LF or CRLF, each ending one line: "a\r\n\nb" gives "a" (1), "" (2), "b" (3). A
// final line break adds no empty line.
std::vector<TextLine> splitLines(std::string_view text) {
    std::vector<TextLine> lines;
    std::size_t pos = 0;
    int number = 0;
    while (pos < text.size()) {
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back({text.substr(pos, end - pos), ++number});
        pos = end;
        // At most one CR and then one LF are taken, so CRLF is one break while LF followed by CR
        // is two.
        if (pos < text.size() && text[pos] == '\r') ++pos;
        if (pos < text.size() && text[pos] == '\n') ++pos;
    }
    return lines;
}

// Cuts at the first "$$", the comment mark, wherever it stands, including inside a value.
std::string_view withoutComment(std::string_view line) {
    const auto p = line.find("$$");
    return p == std::string_view::npos ? line : line.substr(0, p);
}

// Drops this three-byte prefix so that the first line of the file can still be seen to begin with
// "##".
std::string_view withoutByteOrderMark(std::string_view text) {
    if (startsWith(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
    return text;
}

std::string show(double v) { return freeNumber(v); }

// ---- numbers ------------------------------------------------------------------------------------------

// Half a unit in the last written digit of a decimal number: "457.865" 0.0005, "1" 0.5, "3.8E+03" 50.
double writtenPrecision(std::string_view text) {
    // Digits after the point are counted up to the exponent letter. Signs and other characters are
    // passed over, so "-12.50" gives 2 decimals and 0.005.
    text = trim(text);
    int decimals = 0;
    bool point = false;
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.') {
            point = true;
        } else if (c >= '0' && c <= '9') {
            if (point) ++decimals;
        } else if (c == 'E' || c == 'e' || c == 'D' || c == 'd') {
            break;
        }
    }
    // The exponent is read from the characters after the letter, and only when at least one
    // follows. A failed parse leaves 0, and the clamp keeps pow finite.
    int exponent = 0;
    if (i + 1 < text.size()) {
        std::string_view e = text.substr(i + 1);
        if (!e.empty() && e.front() == '+') e.remove_prefix(1);
        std::from_chars(e.data(), e.data() + e.size(), exponent);
        exponent = std::clamp(exponent, -300, 300);
    }
    return 0.5 * std::pow(10.0, exponent - std::min(decimals, 300));
}

// A whole text as one free-format number (optional sign, digits with at most one point, optional E
// exponent).
std::optional<double> parseNumber(std::string_view text) {
    // from_chars refuses a leading '+', so one is stripped here, and a second one ("++5") is
    // refused.
    text = trim(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    double v = 0.0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
    // The whole text must be used, so "12abc" fails. "inf" and "nan" parse but are refused by the
    // finiteness test, so every value returned is finite.
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// ---- ASDF tokens --------------------------------------------------------------------------------------

struct Token {
    // Plain is an AFFN or PAC number; Squeezed, Difference and Duplicate are the ASDF forms whose
    // first digit and sign come from a letter.
    enum class Kind { Plain, Squeezed, Difference, Duplicate } kind = Kind::Plain;
    double value = 0.0;
    // The number as written, for its precision (writtenPrecision): a squeezed or difference value without
    // its letter, whose digit stands before any point and so does not change it.
    std::string_view text;
    long long count = 0;  // Duplicate: occurrences in all
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The tokens of one data line in turn; a failure sets error.
class AsdfScanner {
  public:
    // Scans one line from left to right; the text views of the tokens point into that line.
    explicit AsdfScanner(std::string_view line) : s_(line) {}

    // 1: a token; 0: end of line; -1: error.
    int next(Token& token, std::string& error) {
        while (pos_ < s_.size() && isSeparator(s_[pos_])) ++pos_;
        // Blanks, tabs, commas, semicolons and NUL bytes separate tokens; running out of text
        // after them is the end of the line.
        if (pos_ >= s_.size()) return 0;
        const char c = s_[pos_];
        if (c == '+' || c == '-' || c == '.' || isDigit(c)) return plain(token, error);
        int digit = 0;
        Token::Kind kind = Token::Kind::Plain;
        // '@' stands for 0, 'A'-'I' for +1 to +9 and 'a'-'i' for -1 to -9 (SQZ). The same digits
        // come from '%', 'J'-'R' and 'j'-'r' (DIF). A DUP count starts with 1 to 8 from 'S'-'Z' or
        // 9 from 's'.
        if (c == '@') {
            kind = Token::Kind::Squeezed;
        } else if (c >= 'A' && c <= 'I') {
            kind = Token::Kind::Squeezed, digit = c - 'A' + 1;
        } else if (c >= 'a' && c <= 'i') {
            kind = Token::Kind::Squeezed, digit = -(c - 'a' + 1);
        } else if (c == '%') {
            kind = Token::Kind::Difference;
        } else if (c >= 'J' && c <= 'R') {
            kind = Token::Kind::Difference, digit = c - 'J' + 1;
        } else if (c >= 'j' && c <= 'r') {
            kind = Token::Kind::Difference, digit = -(c - 'j' + 1);
        } else if (c >= 'S' && c <= 'Z') {
            kind = Token::Kind::Duplicate, digit = c - 'S' + 1;
        } else if (c == 's') {
            kind = Token::Kind::Duplicate, digit = 9;
        } else if (c == '?') {
            error = "missing value (?) in the table";
            return -1;
        } else {
            error = std::string("unexpected character '") + printable(c) + "' in the table";
            return -1;
        }
        ++pos_;
        // The letter's digit becomes the first character, followed by the digits after it: "J23"
        // gives "123", a difference of +123, and "b5" gives "25", read as -25. Points are taken,
        // except in a DUP count.
        std::string digits(1, static_cast<char>('0' + std::abs(digit)));
        const std::size_t start = pos_;
        while (pos_ < s_.size() && (isDigit(s_[pos_]) || (kind != Token::Kind::Duplicate && s_[pos_] == '.')))
            ++pos_;
        digits.append(s_.substr(start, pos_ - start));
        token = Token{};
        token.kind = kind;
        if (kind == Token::Kind::Duplicate) {
            long long n = 0;
            const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), n);
            // A count means the value occurs that many times in all ("T" is 2). Counts above
            // kJcampMaxPoints + 1, or too big for long long, are refused before decodeXyData
            // repeats anything.
            if (r.ec != std::errc() || r.ptr != digits.data() + digits.size() || n > kJcampMaxPoints + 1) {
                error = "DUP count " + digits + " too large";
                return -1;
            }
            token.count = n;
            return 1;
        }
        // Several points taken by the loop ("J1.2.3") make parseNumber fail. The error then quotes
        // the letter with its digits.
        auto v = parseNumber(digits);
        if (!v) {
            error = "'" + std::string(s_.substr(start - 1, pos_ - start + 1)) + "' is not a number";
            return -1;
        }
        // The sign comes only from the letter, since the digits after it carry none.
        token.value = digit < 0 ? -*v : *v;
        token.text = s_.substr(start, pos_ - start);
        return 1;
    }

  private:
    static bool isSeparator(char c) { return c == ' ' || c == '\t' || c == ',' || c == ';' || c == '\0'; }

    // A non-printing byte is shown as \x and two hexadecimal digits, so the message stays readable
    // text.
    static std::string printable(char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F) return std::string(1, c);
        static const char* hex = "0123456789ABCDEF";
        return std::string("\\x") + hex[u >> 4] + hex[u & 15];
    }

    // An AFFN or PAC number: an optional sign, digits with at most one point, and an exponent written
    // E or e followed by a sign and a digit (a bare "E5" is the SQZ form of 5).
    int plain(Token& token, std::string& error) {
        // A lone sign or point ("-", ".") gets here too and fails in parseNumber as not a number.
        const std::size_t start = pos_;
        if (s_[pos_] == '+' || s_[pos_] == '-') ++pos_;
        bool point = false;
        while (pos_ < s_.size() && (isDigit(s_[pos_]) || (s_[pos_] == '.' && !point))) {
            if (s_[pos_] == '.') point = true;
            ++pos_;
        }
        // Three characters must remain: "1E5" stops at "1", so "E5" is scanned next as the
        // squeezed value 55.
        if (pos_ + 2 < s_.size() && (s_[pos_] == 'E' || s_[pos_] == 'e') &&
            (s_[pos_ + 1] == '+' || s_[pos_ + 1] == '-') && isDigit(s_[pos_ + 2])) {
            pos_ += 2;
            while (pos_ < s_.size() && isDigit(s_[pos_])) ++pos_;
        }
        const std::string_view text = s_.substr(start, pos_ - start);
        auto v = parseNumber(text);
        if (!v) {
            error = "'" + std::string(text) + "' is not a number";
            return -1;
        }
        token = Token{};
        token.kind = Token::Kind::Plain;
        token.value = *v;
        token.text = text;
        return 1;
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

// ---- label values -------------------------------------------------------------------------------------

struct TableContext {
    const JcampBlock& block;
    std::string tableName;  // "##XYDATA" or "##XYPOINTS"
};

// A numeric label: absent (nullopt, ok), or its value; a value that is not a number is an error.
bool labelNumber(const JcampBlock& block, const char* name, std::optional<double>& value, double& precision,
                 std::string& error) {
    // When the label is absent, precision is left as the caller set it, so callers start it at 0.
    value.reset();
    const JcampLabel* label = block.find(name);
    if (!label) return true;
    value = parseNumber(label->value);
    if (!value) {
        error = std::string(name) + " '" + label->value + "' is not a number (line " +
                std::to_string(label->line) + ")";
        return false;
    }
    precision = writtenPrecision(label->value);
    return true;
}

// Like labelNumber, but a missing label is an error naming the table and the block's first line.
bool requiredNumber(const JcampBlock& block, const char* name, const char* table, double& value,
                    double& precision, std::string& error) {
    std::optional<double> v;
    if (!labelNumber(block, name, v, precision, error)) return false;
    if (!v) {
        error = std::string("##") + name + "= missing for the ##" + table + " table of the block at line " +
                std::to_string(block.firstLine);
        return false;
    }
    value = *v;
    return true;
}

// A missing factor counts as 1, and a written 0 is refused, so a factor passed on is never zero.
bool factor(const JcampBlock& block, const char* name, double& value, std::string& error) {
    std::optional<double> v;
    double precision = 0.0;
    if (!labelNumber(block, name, v, precision, error)) return false;
    value = v.value_or(1.0);
    if (value == 0.0) {
        error = std::string(name) + " is 0";
        return false;
    }
    return true;
}

// NPOINTS; available: the points the file's tables may still hold.
bool pointCount(const JcampBlock& block, const char* table, long available, long& count, std::string& error) {
    // NPOINTS must be a whole number of at least 1. available is what is left of kJcampMaxPoints
    // after earlier tables of the file: with 1000 left, NPOINTS 1500 is refused.
    double n = 0.0, precision = 0.0;
    if (!requiredNumber(block, "NPOINTS", table, n, precision, error)) return false;
    if (!(n >= 1.0) || n != std::floor(n)) {
        error = "NPOINTS " + show(n) + " is not a point count";
        return false;
    }
    if (n > static_cast<double>(available)) {
        error = "NPOINTS " + show(n) + " makes more than " + std::to_string(kJcampMaxPoints) +
                " points in the tables of the file";
        return false;
    }
    count = static_cast<long>(n);
    return true;
}

// The tolerance is inclusive: a difference equal to it still agrees.
bool agree(double a, double b, double tolerance) { return std::fabs(a - b) <= tolerance; }

// ---- XYDATA -------------------------------------------------------------------------------------------

bool lineError(std::string& error, const TextLine& line) {
    error += " (line " + std::to_string(line.number) + ")";
    return false;
}

// Where one table line starts: the abscissa as written, the precision of its text, and the line
// number.
struct LineStart {
    double x = 0.0;  // as written, before XFACTOR
    double precision = 0.0;
    // For a line that opens with a Y check, this is the index of the repeated ordinate, not of the
    // next new one.
    long index = 0;  // ordinate the abscissa belongs to
    int line = 0;
};

// The ordinates of an (X++(Y..Y)) table and the abscissa of every line; at most maxPoints ordinates.
bool decodeXyData(const std::vector<TextLine>& data, long maxPoints, std::vector<double>& ys,
                  std::vector<LineStart>& starts, double& firstYPrecision, std::string& error) {
    // Each line's first token is its abscissa (plain or squeezed); every later token yields
    // ordinates, up to maxPoints of them in all.
    ys.clear();
    starts.clear();
    // After a line that ends in a DIF value, the next line's first ordinate repeats the last one
    // as a Y check. It is compared, not stored.
    bool previousEndedInDif = false;
    auto tooMany = [&]() {
        error = "NPOINTS " + std::to_string(maxPoints) +
                " disagrees with the ordinates of ##XYDATA (more than " + std::to_string(maxPoints) + ")";
        return false;
    };
    for (const TextLine& line : data) {
        AsdfScanner scanner(withoutComment(line.text));
        Token token;
        int r = scanner.next(token, error);
        if (r < 0) return lineError(error, line);
        if (r == 0) continue;
        if (token.kind != Token::Kind::Plain && token.kind != Token::Kind::Squeezed) {
            error = "the line does not start with an abscissa (line " + std::to_string(line.number) + ")";
            return false;
        }
        // index starts as ys.size(), the index of the next ordinate to be stored.
        LineStart start{token.value, writtenPrecision(token.text), static_cast<long>(ys.size()), line.number};

        enum class Last { None, Absolute, Difference } last = Last::None;
        bool lastWasDuplicate = false;
        bool first = true;
        double difference = 0.0;
        while ((r = scanner.next(token, error)) > 0) {
            switch (token.kind) {
                case Token::Kind::Plain:
                case Token::Kind::Squeezed:
                    // The check allows 1e-9 relative to the expected value, and at least 1e-9 in
                    // absolute terms. When previous y is 102 and the line reads "4000 102 J3", 102
                    // is only compared and J3 gives 105.
                    if (first && previousEndedInDif) {
                        const double expected = ys.back();
                        const double tolerance = 1e-9 * std::max({1.0, std::fabs(expected)});
                        if (!agree(token.value, expected, tolerance)) {
                            error = "Y check value " + show(token.value) +
                                    " disagrees with the last ordinate " + show(expected) +
                                    " of the line before (line " + std::to_string(line.number) + ")";
                            return false;
                        }
                        start.index = static_cast<long>(ys.size()) - 1;
                    } else {
                        // The limit is tested before each push, so ys never holds more than
                        // maxPoints values.
                        if (static_cast<long>(ys.size()) >= maxPoints) return tooMany();
                        // The precision of the very first ordinate is kept for the FIRSTY check in
                        // checkXyData.
                        if (ys.empty()) firstYPrecision = writtenPrecision(token.text);
                        ys.push_back(token.value);
                    }
                    last = Last::Absolute;
                    lastWasDuplicate = false;
                    break;
                case Token::Kind::Difference:
                    // A difference needs an ordinate before it, which may stand on an earlier
                    // line.
                    if (ys.empty()) {
                        error =
                            "DIF value with no ordinate before it (line " + std::to_string(line.number) + ")";
                        return false;
                    }
                    if (static_cast<long>(ys.size()) >= maxPoints) return tooMany();
                    difference = token.value;
                    ys.push_back(ys.back() + difference);
                    last = Last::Difference;
                    lastWasDuplicate = false;
                    break;
                case Token::Kind::Duplicate: {
                    // last resets on each line, so a DUP straight after the abscissa, or after
                    // another DUP, has nothing to repeat.
                    if (last == Last::None || lastWasDuplicate || token.count < 1) {
                        error =
                            "DUP count with no value to repeat (line " + std::to_string(line.number) + ")";
                        return false;
                    }
                    // Written as a subtraction to avoid overflow. count - 1 more values must fit
                    // in the room left, maxPoints - ys.size().
                    if (token.count - 1 > maxPoints - static_cast<long>(ys.size())) return tooMany();
                    for (long long k = 1; k < token.count; ++k)
                        ys.push_back(last == Last::Difference ? ys.back() + difference : ys.back());
                    lastWasDuplicate = true;
                    break;
                }
            }
            first = false;
        }
        if (r < 0) return lineError(error, line);
        // A line holding only an abscissa adds no LineStart and leaves previousEndedInDif as it
        // was.
        if (first) continue;  // an abscissa alone
        starts.push_back(start);
        previousEndedInDif = last == Last::Difference;
    }
    return true;
}

// Needs XFACTOR and YFACTOR (or their defaults), NPOINTS, FIRSTX and LASTX. It fills block.x and
// block.y only when every check passes.
bool checkXyData(JcampBlock& block, const std::vector<TextLine>& data, long available, std::string& error) {
    const char* table = "XYDATA";
    double xFactor = 1.0, yFactor = 1.0;
    if (!factor(block, "XFACTOR", xFactor, error) || !factor(block, "YFACTOR", yFactor, error)) return false;
    long n = 0;
    double firstX = 0.0, lastX = 0.0, firstXPrecision = 0.0, lastXPrecision = 0.0;
    if (!pointCount(block, table, available, n, error) ||
        !requiredNumber(block, "FIRSTX", table, firstX, firstXPrecision, error) ||
        !requiredNumber(block, "LASTX", table, lastX, lastXPrecision, error))
        return false;

    std::vector<double> ys;
    std::vector<LineStart> starts;
    double firstYPrecision = 0.0;
    if (!decodeXyData(data, n, ys, starts, firstYPrecision, error)) return false;
    // decodeXyData stops at n ordinates, so this catches only tables that hold fewer.
    if (static_cast<long>(ys.size()) != n) {
        error = "NPOINTS " + std::to_string(n) + " disagrees with the " + std::to_string(ys.size()) +
                " ordinates of ##XYDATA";
        return false;
    }

    // The even step the labels imply: FIRSTX 4000, LASTX 400, NPOINTS 3601 give -1. A single point
    // has step 0.
    const double step = n > 1 ? (lastX - firstX) / static_cast<double>(n - 1) : 0.0;
    const double halfStep = 0.5 * std::fabs(step);
    // A relative 1e-9 of the largest label value that absorbs rounding in the products below.
    const double noise = 1e-9 * std::max(std::fabs(firstX), std::fabs(lastX));
    const double xf = std::fabs(xFactor);

    // FIRSTX: the first line's abscissa.
    const LineStart& head = starts.front();
    // starts is not empty here: ys holds n >= 1 ordinates, so some line had ordinates. The
    // tolerance adds the label's precision and the abscissa's precision times |XFACTOR|. "4000.0"
    // against "4000" gives 0.05 + 0.5.
    if (!agree(head.x * xFactor, firstX, firstXPrecision + head.precision * xf + noise)) {
        error = "FIRSTX " + show(firstX) + " disagrees with the first abscissa of ##XYDATA, " + show(head.x) +
                " x XFACTOR " + show(xFactor) + " (line " + std::to_string(head.line) + ")";
        return false;
    }

    // LASTX: the last line's abscissa carried on to the last ordinate with the step of the line abscissae.
    const LineStart& tail = starts.back();
    double dataStep = step;
    // With more than one line start, the step comes from the line abscissae; otherwise the label
    // step is used.
    if (tail.index > head.index)
        dataStep = (tail.x - head.x) * xFactor / static_cast<double>(tail.index - head.index);
    // Example: head 4000 at index 0, tail 410 at index 3590 and n 3601 give dataStep -1 and
    // lastData 410 - 10 = 400.
    const double lastData = tail.x * xFactor + static_cast<double>(n - 1 - tail.index) * dataStep;
    if (!agree(lastData, lastX, halfStep + lastXPrecision + tail.precision * xf + noise)) {
        error = "LASTX " + show(lastX) + " disagrees with the abscissa of the last ordinate of ##XYDATA, " +
                show(lastData);
        return false;
    }

    // DELTAX, when given: the step FIRSTX, LASTX and NPOINTS make.
    std::optional<double> deltaX;
    double deltaXPrecision = 0.0;
    if (!labelNumber(block, "DELTAX", deltaX, deltaXPrecision, error)) return false;
    // The error in FIRSTX and LASTX is spread over n - 1 steps, so their precisions are divided by
    // n - 1.
    if (deltaX && n > 1 &&
        !agree(*deltaX, step,
               deltaXPrecision + (firstXPrecision + lastXPrecision) / static_cast<double>(n - 1) +
                   1e-9 * std::fabs(step))) {
        error =
            "DELTAX " + show(*deltaX) + " disagrees with (LASTX - FIRSTX) / (NPOINTS - 1) = " + show(step);
        return false;
    }

    // Every line's abscissa: an ordinate lost or gained on an earlier line moves it by a whole step.
    for (const LineStart& s : starts) {
        // One ordinate lost on an earlier line moves every later expected abscissa by a whole
        // step, beyond the half-step allowance unless the written precisions are that coarse.
        const double expected = firstX + static_cast<double>(s.index) * step;
        if (!agree(s.x * xFactor, expected,
                   halfStep + firstXPrecision + lastXPrecision + s.precision * xf + noise)) {
            error = "abscissa " + show(s.x) + " x XFACTOR " + show(xFactor) + " of ##XYDATA line " +
                    std::to_string(s.line) + " disagrees with FIRSTX, LASTX and NPOINTS (expected " +
                    show(expected) + "): ordinates missing or extra";
            return false;
        }
    }

    // FIRSTY, when given: the first ordinate times YFACTOR.
    std::optional<double> firstY;
    double firstYLabelPrecision = 0.0;
    if (!labelNumber(block, "FIRSTY", firstY, firstYLabelPrecision, error)) return false;
    // The first ordinate may differ by the label's and the ordinate's written precisions, plus
    // 1e-6 of FIRSTY.
    if (firstY &&
        !agree(ys.front() * yFactor, *firstY,
               firstYLabelPrecision + firstYPrecision * std::fabs(yFactor) + 1e-6 * std::fabs(*firstY))) {
        error = "FIRSTY " + show(*firstY) + " disagrees with the first ordinate of ##XYDATA, " +
                show(ys.front()) + " x YFACTOR " + show(yFactor);
        return false;
    }

    block.x.resize(static_cast<std::size_t>(n));
    block.y.resize(static_cast<std::size_t>(n));
    for (long i = 0; i < n; ++i) {
        // x is rebuilt from FIRSTX and the step rather than from the line abscissae. The last
        // point is set to LASTX exactly so that rounding does not drift; a single point gets
        // FIRSTX.
        block.x[i] = i + 1 == n && n > 1 ? lastX : firstX + static_cast<double>(i) * step;
        block.y[i] = ys[i] * yFactor;
    }
    return true;
}

// ---- XYPOINTS -----------------------------------------------------------------------------------------

bool checkXyPoints(JcampBlock& block, const std::vector<TextLine>& data, long available, std::string& error) {
    // Only plain numbers in x, y order are taken. Reading stops with an error as soon as more than
    // 2 × NPOINTS values appear.
    const char* table = "XYPOINTS";
    double xFactor = 1.0, yFactor = 1.0;
    long n = 0;
    if (!factor(block, "XFACTOR", xFactor, error) || !factor(block, "YFACTOR", yFactor, error) ||
        !pointCount(block, table, available, n, error))
        return false;

    std::vector<double> values;
    std::string_view firstXText, firstYText, lastXText;  // as written
    for (const TextLine& line : data) {
        AsdfScanner scanner(withoutComment(line.text));
        Token token;
        int r = 0;
        while ((r = scanner.next(token, error)) > 0) {
            if (token.kind != Token::Kind::Plain) {
                error =
                    "##XYPOINTS holds a compressed (ASDF) value (line " + std::to_string(line.number) + ")";
                return false;
            }
            if (static_cast<long>(values.size()) >= 2 * n) {
                error = "NPOINTS " + std::to_string(n) +
                        " disagrees with the pairs of ##XYPOINTS (more than " + std::to_string(n) + ")";
                return false;
            }
            // The texts of the first x, the first y and the latest x are kept for their
            // precisions. They view the file text, which outlives this call.
            if (values.size() == 0) firstXText = token.text;
            if (values.size() == 1) firstYText = token.text;
            if (values.size() % 2 == 0) lastXText = token.text;
            values.push_back(token.value);
        }
        if (r < 0) return lineError(error, line);
    }
    if (values.size() % 2 != 0) {
        error = "##XYPOINTS ends with an x without its y";
        return false;
    }
    const long pairs = static_cast<long>(values.size() / 2);
    // Both n and pairs are at least 1 after this, so front() and back() below are valid.
    if (pairs != n) {
        error = "NPOINTS " + std::to_string(n) + " disagrees with the " + std::to_string(pairs) +
                " pairs of ##XYPOINTS";
        return false;
    }
    block.x.resize(static_cast<std::size_t>(n));
    block.y.resize(static_cast<std::size_t>(n));
    for (long i = 0; i < n; ++i) {
        block.x[i] = values[2 * i] * xFactor;
        block.y[i] = values[2 * i + 1] * yFactor;
    }

    const double xf = std::fabs(xFactor);
    const double firstPrecision = writtenPrecision(firstXText) * xf;
    const double lastPrecision = writtenPrecision(lastXText) * xf;
    // FIRSTX and LASTX are optional here and checked only when present, against the first and last
    // x after XFACTOR.
    for (const char* name : {"FIRSTX", "LASTX"}) {
        std::optional<double> v;
        double precision = 0.0;
        if (!labelNumber(block, name, v, precision, error)) return false;
        const bool first = name[0] == 'F';
        const double x = first ? block.x.front() : block.x.back();
        if (v && !agree(x, *v, precision + (first ? firstPrecision : lastPrecision) + 1e-9 * std::fabs(x))) {
            error = std::string(name) + " " + show(*v) + " disagrees with the " + (first ? "first" : "last") +
                    " x of ##XYPOINTS, " + show(x);
            return false;
        }
    }
    std::optional<double> firstY;
    double precision = 0.0;
    // FIRSTY is checked like the one of XYDATA, against the first y after YFACTOR.
    if (!labelNumber(block, "FIRSTY", firstY, precision, error)) return false;
    if (firstY &&
        !agree(block.y.front(), *firstY,
               precision + writtenPrecision(firstYText) * std::fabs(yFactor) + 1e-6 * std::fabs(*firstY))) {
        error =
            "FIRSTY " + show(*firstY) + " disagrees with the first y of ##XYPOINTS, " + show(block.y.front());
        return false;
    }
    return true;
}

// "( x++(y..y) )" and "(X++(Y..Y))" compare equal after this.
std::string compact(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c != ' ' && c != '\t') out.push_back(c);
    return upperAscii(out);
}

// Decodes the table of a block that has just been closed.
bool finishBlock(JcampBlock& block, const std::vector<TextLine>& data, long available, std::string& error) {
    // A block without a table adds no points, so its x stays empty and takes nothing from the
    // shared budget.
    switch (block.table) {
        case JcampBlock::Table::None:
            return true;
        case JcampBlock::Table::XyData:
            return checkXyData(block, data, available, error);
        case JcampBlock::Table::XyPoints:
            return checkXyPoints(block, data, available, error);
    }
    return true;
}

}  // namespace

// ---- structure ----------------------------------------------------------------------------------------

const JcampLabel* JcampBlock::find(std::string_view name) const {
    // A linear search of the block's own labels by normalised name. When a name occurs twice, the
    // first one wins.
    for (const JcampLabel& label : labels)
        if (label.name == name) return &label;
    return nullptr;
}

std::string JcampBlock::title() const {
    // Empty when the block has no TITLE label.
    const JcampLabel* label = find("TITLE");
    return label ? label->value : std::string();
}

// Drops blanks, tabs, '-', '/' and '_' and upper-cases ASCII letters: "Y_Units" and "x-factor"
// become "YUNITS" and "XFACTOR".
std::string normaliseJcampLabel(std::string_view name) {
    std::string out;
    for (char c : name) {
        if (c == ' ' || c == '\t' || c == '-' || c == '/' || c == '_') continue;
        out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    return out;
}

// The first line that is neither blank nor a $$ comment decides. It must be a ##TITLE= label; an
// empty text gives false.
bool looksLikeJcamp(std::string_view text) {
    text = withoutByteOrderMark(text);
    for (const TextLine& line : splitLines(text)) {
        const std::string_view t = trim(line.text);
        if (t.empty() || startsWith(t, "$$")) continue;
        if (!startsWith(t, "##")) return false;
        const auto eq = t.find('=');
        return eq != std::string_view::npos && normaliseJcampLabel(t.substr(2, eq - 2)) == "TITLE";
    }
    return false;
}

// file.blocks ends up in the order the TITLE labels appear, nested blocks after their parent. A
// failure returns false with error set, and file may then hold a part of the blocks.
bool parseJcamp(std::string_view text, JcampFile& file, std::string& error) {
    file.blocks.clear();
    error.clear();
    const std::vector<TextLine> lines = splitLines(withoutByteOrderMark(text));

    std::vector<std::size_t> open;                  // blocks not yet closed, innermost last
    // Indexed like file.blocks. A block's lines are freed as soon as its ##END= has decoded them.
    std::vector<std::vector<TextLine>> tableLines;  // per block: the lines of its data table
    // The block and label whose value runs on over the following lines (block kNone: none).
    constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    std::size_t continuingBlock = kNone, continuingLabel = 0;
    // While set, every line that does not start with "##" belongs to the table of the innermost
    // open block.
    bool inTable = false;
    // The one point budget for the whole file; each closed block takes its points off it.
    long available = kJcampMaxPoints;  // points the tables may still hold

    for (const TextLine& line : lines) {
        const std::string_view lead = trimLeft(line.text);
        if (!startsWith(lead, "##")) {
            if (inTable) {
                tableLines[open.back()].push_back(line);
                continue;
            }
            // A value line outside a table continues the last label, joined with a newline. Text
            // after a block's end that continues no label is ignored.
            const std::string_view more = trim(withoutComment(lead));
            if (more.empty()) continue;
            if (continuingBlock != kNone) {
                std::string& value = file.blocks[continuingBlock].labels[continuingLabel].value;
                value += '\n';
                value += more;
            } else if (file.blocks.empty()) {
                error = "the file does not start with ##TITLE= (line " + std::to_string(line.number) + ")";
                return false;
            }
            continue;
        }

        // Any "##" line ends a table and any continued value, including a nested TITLE inside a
        // table.
        inTable = false;
        continuingBlock = kNone;
        const auto eq = lead.find('=');
        if (eq == std::string_view::npos) {
            error = "label without '=' (line " + std::to_string(line.number) + ")";
            return false;
        }
        JcampLabel label;
        // The value is trimmed and cut at "$$". The name is what stands between "##" and the first
        // '='.
        label.name = normaliseJcampLabel(lead.substr(2, eq - 2));
        label.value = std::string(trim(withoutComment(lead.substr(eq + 1))));
        label.line = line.number;

        // A TITLE always opens a new block inside every block still open, so depth counts the open
        // blocks. The TITLE label itself is stored below in the new block.
        if (label.name == "TITLE") {
            if (file.blocks.size() >= kMaxBlocks) {
                error = "more than " + std::to_string(kMaxBlocks) + " blocks";
                return false;
            }
            JcampBlock block;
            block.depth = static_cast<int>(open.size());
            block.firstLine = line.number;
            file.blocks.push_back(std::move(block));
            tableLines.emplace_back();
            open.push_back(file.blocks.size() - 1);
        } else if (open.empty()) {
            if (file.blocks.empty()) {
                error = "the file does not start with ##TITLE= (line " + std::to_string(line.number) + ")";
                return false;
            }
            if (label.name == "END") {
                error = "##END= without a block to end (line " + std::to_string(line.number) + ")";
                return false;
            }
            continue;  // a label after the last block ends: not part of any spectrum
        }

        const std::size_t b = open.back();
        JcampBlock& block = file.blocks[b];
        if (label.name == "END") {
            // The table is decoded with what the budget still allows; the block's points are then
            // taken off the budget left for later blocks.
            const bool ok = finishBlock(block, tableLines[b], available, error);
            available -= static_cast<long>(block.x.size());
            tableLines[b].clear();
            tableLines[b].shrink_to_fit();
            if (!ok) {
                error += " (block '" + block.title() + "', line " + std::to_string(block.firstLine) + ")";
                return false;
            }
            open.pop_back();
            continue;
        }
        // A block takes one table, and only in the (X++(Y..Y)) or (XY..XY) form, blanks and case
        // aside.
        if (label.name == "XYDATA" || label.name == "XYPOINTS") {
            if (block.table != JcampBlock::Table::None) {
                error = "a second data table in one block (line " + std::to_string(line.number) + ")";
                return false;
            }
            const bool xyData = label.name == "XYDATA";
            const std::string form = compact(label.value);
            if (form != (xyData ? "(X++(Y..Y))" : "(XY..XY)")) {
                error = "##" + label.name + "=" + label.value + " is not read (only " +
                        (xyData ? "(X++(Y..Y))" : "(XY..XY)") + ") (line " + std::to_string(line.number) +
                        ")";
                return false;
            }
            block.table = xyData ? JcampBlock::Table::XyData : JcampBlock::Table::XyPoints;
            inTable = true;
        }
        block.labels.push_back(std::move(label));
        // Labels other than a table header may go on over the lines that follow.
        if (!inTable) {
            continuingBlock = b;
            continuingLabel = block.labels.size() - 1;
        }
    }

    if (file.blocks.empty()) {
        error = "the file does not start with ##TITLE=";
        return false;
    }
    // Blocks still open at the end of the text make the parse fail, naming the innermost one.
    if (!open.empty()) {
        const JcampBlock& block = file.blocks[open.back()];
        error = "##END= missing for the block '" + block.title() + "' that starts at line " +
                std::to_string(block.firstLine);
        return false;
    }
    return true;
}

// ---- one spectrum -------------------------------------------------------------------------------------

namespace {

enum class XUnits { Wavenumber, Micrometre, Nanometre, Unknown };

// Blanks and case are ignored, so "1 / cm" reads as a wavenumber.
XUnits xUnits(std::string_view text) {
    const std::string u = compact(text);
    if (u == "1/CM" || u == "CM-1" || u == "CM^-1" || u == "CM**-1") return XUnits::Wavenumber;
    if (u == "MICROMETERS" || u == "MICROMETER" || u == "MICROMETRES" || u == "MICROMETRE" ||
        u == "MICRONS" || u == "MICRON" || u == "UM")
        return XUnits::Micrometre;
    if (u == "NANOMETERS" || u == "NANOMETER" || u == "NANOMETRES" || u == "NANOMETRE" || u == "NM")
        return XUnits::Nanometre;
    return XUnits::Unknown;
}

// A substring test: "ABSORBANCE" is checked first, then any text holding "TRANSMI". It is percent
// when the text holds '%' or "PERCENT".
JcampYUnits yUnits(std::string_view text, bool& percent) {
    const std::string u = upperAscii(text);
    percent = false;
    if (u.find("ABSORBANCE") != std::string::npos) return JcampYUnits::Absorbance;
    if (u.find("TRANSMI") != std::string::npos) {
        percent = u.find('%') != std::string::npos || u.find("PERCENT") != std::string::npos;
        return JcampYUnits::Transmittance;
    }
    return JcampYUnits::Other;
}

// Linear interpolation of ascending (x, y) onto count even points from x.front() to x.back().
void resampleEvenly(const std::vector<double>& x, const std::vector<double>& y, long count,
                    std::vector<double>& out) {
    // The caller passes count of at least n >= 2 and strictly ascending x. j only moves forward,
    // and t is clamped so that rounding at the ends never extrapolates.
    out.resize(static_cast<std::size_t>(count));
    const double first = x.front(), last = x.back();
    const double step = (last - first) / static_cast<double>(count - 1);
    std::size_t j = 0;
    for (long i = 0; i < count; ++i) {
        const double xi = i + 1 == count ? last : first + static_cast<double>(i) * step;
        while (j + 2 < x.size() && x[j + 1] < xi) ++j;
        const double t = (xi - x[j]) / (x[j + 1] - x[j]);
        out[i] = y[j] + std::clamp(t, 0.0, 1.0) * (y[j + 1] - y[j]);
    }
}

}  // namespace

// Only blocks with a table count, in file order. The pointers stay valid while file.blocks is not
// changed.
std::vector<const JcampBlock*> jcampSpectrumBlocks(const JcampFile& file) {
    std::vector<const JcampBlock*> tables;
    for (const JcampBlock& b : file.blocks)
        if (b.table != JcampBlock::Table::None) tables.push_back(&b);
    return tables;
}

// The search tries the block itself, then its enclosing blocks from the nearest outwards.
const JcampLabel* findJcampLabel(const JcampFile& file, const JcampBlock& block, std::string_view name) {
    if (const JcampLabel* label = block.find(name)) return label;
    // The enclosing blocks are the nearest earlier ones of smaller depth.
    auto i = static_cast<std::size_t>(&block - file.blocks.data());
    int depth = block.depth;
    // An earlier block at equal or greater depth is a sibling or one of a sibling's children and
    // is skipped. For blocks A (0), B (1), C (1), the search for C skips B and looks in A.
    while (i-- > 0 && depth > 0) {
        const JcampBlock& outer = file.blocks[i];
        if (outer.depth >= depth) continue;
        if (const JcampLabel* label = outer.find(name)) return label;
        depth = outer.depth;
    }
    return nullptr;
}

// spectrumNumber counts only the blocks with a table, from 1.
bool jcampSpectrum(const JcampFile& file, int spectrumNumber, JcampSpectrum& spectrum, std::string& error) {
    spectrum = JcampSpectrum{};
    const std::vector<const JcampBlock*> tables = jcampSpectrumBlocks(file);
    spectrum.blockCount = static_cast<int>(tables.size());
    if (tables.empty()) {
        error = std::string(kJcampNoTable);
        return false;
    }
    if (spectrumNumber < 1 || spectrumNumber > spectrum.blockCount) {
        error = "spectrum block " + std::to_string(spectrumNumber) + " asked for; the file holds " +
                std::to_string(spectrum.blockCount);
        return false;
    }
    const JcampBlock& block = *tables[static_cast<std::size_t>(spectrumNumber - 1)];
    spectrum.block = spectrumNumber;
    spectrum.title = block.title();
    // RESOLUTION, XUNITS and YUNITS are looked up in the block's own labels only, not in enclosing
    // blocks.
    if (const JcampLabel* r = block.find("RESOLUTION")) spectrum.resolution = r->value;
    const std::string where =
        " (block '" + spectrum.title + "', line " + std::to_string(block.firstLine) + ")";
    if (block.x.size() < 2) {
        error = "fewer than two points" + where;
        return false;
    }

    const JcampLabel* xLabel = block.find("XUNITS");
    if (!xLabel) {
        error = "##XUNITS= missing" + where;
        return false;
    }
    const XUnits xu = xUnits(xLabel->value);
    if (xu == XUnits::Unknown) {
        error = "XUNITS " + xLabel->value + " is not read (1/CM, MICROMETERS or NANOMETERS)" + where;
        return false;
    }
    bool percent = false;
    if (const JcampLabel* y = block.find("YUNITS")) spectrum.yUnitsText = y->value;
    // Missing YUNITS leaves an empty text, which reads as Other.
    spectrum.yUnits = yUnits(spectrum.yUnitsText, percent);

    // Copies, so the parsed block is left as it was.
    std::vector<double> x = block.x, y = block.y;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (!std::isfinite(x[i]) || !std::isfinite(y[i])) {
            error = "a value is not a finite number" + where;
            return false;
        }
        if (xu != XUnits::Wavenumber) {
            if (!(x[i] > 0.0)) {
                error = "a wavelength of 0 or less cannot be turned into 1/CM" + where;
                return false;
            }
            // Micrometres give 1e4 / x and nanometres 1e7 / x: 2.5 µm is 4000 cm-1 and 500 nm is
            // 20000 cm-1. This turns ascending wavelengths into descending wavenumbers.
            x[i] = (xu == XUnits::Micrometre ? 1e4 : 1e7) / x[i];
        }
    }
    // The first two points set the direction, and every step must keep it; equal neighbours are
    // refused.
    const bool descending = x[1] < x[0];
    for (std::size_t i = 1; i < x.size(); ++i) {
        if (descending ? !(x[i] < x[i - 1]) : !(x[i] > x[i - 1])) {
            error = "x values not in strictly ascending or descending order" + where;
            return false;
        }
    }
    if (descending) {
        std::reverse(x.begin(), x.end());
        std::reverse(y.begin(), y.end());
    }
    // Percent transmittance is scaled to a fraction.
    if (percent)
        for (double& v : y) v /= 100.0;

    // meanStep is the step of the even grid between the ends. smallest is the finest gap, and
    // deviation is the largest distance of a point from that grid.
    const long n = static_cast<long>(x.size());
    const double span = x.back() - x.front();
    const double meanStep = span / static_cast<double>(n - 1);
    double smallest = span, deviation = 0.0;
    for (long i = 1; i < n; ++i) {
        smallest = std::min(smallest, x[i] - x[i - 1]);
        deviation = std::max(deviation, std::fabs(x[i] - (x.front() + static_cast<double>(i) * meanStep)));
    }
    // An XYDATA table in 1/CM was already put on an even grid by checkXyData, so it is taken as it
    // is.
    const bool even = block.table == JcampBlock::Table::XyData && xu == XUnits::Wavenumber;
    std::vector<double> values;
    // Points within a hundredth of a step of an even grid (x written with few decimals) are taken as they
    // are.
    if (even || deviation <= 0.01 * meanStep) {
        values = std::move(y);
    } else {
        // Enough points to keep the finest gap: span 100 with smallest gap 0.5 asks for 201. The
        // count is kept between n and the smaller of 16 × n and kJcampMaxPoints.
        const double wanted = std::floor(span / smallest + 0.5) + 1.0;
        const long count = static_cast<long>(
            std::clamp(wanted, static_cast<double>(n),
                       std::min(16.0 * static_cast<double>(n), static_cast<double>(kJcampMaxPoints))));
        resampleEvenly(x, y, count, values);
        const std::string why = xu == XUnits::Wavenumber
                                    ? std::string("the x steps of ##XYPOINTS are uneven")
                                    : "x converted from " + xLabel->value + " to 1/CM is unevenly spaced";
        spectrum.notes.push_back(why + "; resampled onto " + std::to_string(count) + " points every " +
                                 freeNumber(static_cast<float>(span / static_cast<double>(count - 1))) +
                                 " cm-1 by linear interpolation");
    }
    // The ends after conversion and reversal; resampling keeps the same ends.
    spectrum.firstX = x.front();
    spectrum.lastX = x.back();
    spectrum.values.resize(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Values too large for a float become infinite in the cast and are refused.
        spectrum.values[i] = static_cast<float>(values[i]);
        if (!std::isfinite(spectrum.values[i])) {
            error = "a value does not fit a 32-bit float" + where;
            return false;
        }
    }
    return true;
}

// Parses the whole text on every call; error holds the message of whichever step failed.
bool readJcampSpectrum(std::string_view text, int spectrumNumber, JcampSpectrum& spectrum,
                       std::string& error) {
    JcampFile file;
    return parseJcamp(text, file, error) && jcampSpectrum(file, spectrumNumber, spectrum, error);
}

}  // namespace kesh
