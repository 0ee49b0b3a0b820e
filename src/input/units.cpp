/*
 * Converts the parameter file's pressure, temperature, path and gas-amount values to internal
 * units and reads data lines from text sources. Each converter lowers the caller's unit word in
 * place and returns early when the word already names the internal unit. Any other word it does
 * not know goes to unknownUnit, which does not return. The line readers form a chain of overloads
 * ending in the one that reports whether text was cut. readListLine builds on that overload to
 * walk files that list other files.
 */
#include "input/units.h"

#include <algorithm>
#include <istream>

#include "support/report.h"
#include "support/stop.h"
#include "support/text.h"
#include "support/textio.h"

namespace kesh {

namespace {

// Unknown unit word: the console line of the converters, and a return status so that a calling
// program reading the status file sees the failure.
[[noreturn]] void unknownUnit(std::string_view message, const std::string& unit, Reporter& reporter) {
    // On the console the unit is padded to 6 characters. The status text drops the message's
    // leading blank and the unit's trailing blanks, so " Unrecognised pressure unit: " with "bar"
    // gives "Unrecognised pressure unit: bar".
    reporter.line((FreeLine() << message << padRight(unit, 6)).str());
    std::string status = std::string(trimLeft(message)) + std::string(trimRight(unit));
    reporter.writeReturnStatus(status, code::UnknownUnit);
    stopOnError(code::UnknownUnit, status);
}

bool is(const std::string& unit, std::string_view word) { return equalsTrimmed(unit, word); }

}  // namespace

void pressureToAtm(float& value, std::string& unit, Reporter& reporter) {
    // The word is lowered in place, so the caller's stored unit ends up in lower case whatever
    // case the file used.
    unit = lowerAscii(unit);
    if (is(unit, "atm")) return;
    if (is(unit, "pa")) {
        // 50662.5 Pa / 101325 gives 0.5 atm.
        value = value / 101325.0f;
    } else if (is(unit, "mb")) {
        value = value / 1013.25f;
    } else if (is(unit, "torr")) {
        value = value / 760.0f;
    } else {
        unknownUnit(" Unrecognised pressure unit: ", unit, reporter);
    }
}

void temperatureToKelvin(float& value, std::string& unit, Reporter& reporter) {
    unit = lowerAscii(unit);
    if (is(unit, "k")) return;
    if (is(unit, "c")) {
        // 20 C becomes 293.16 K.
        value = value + kCelsiusOffset;
    } else {
        unknownUnit(" Unrecognised temperature unit: ", unit, reporter);
    }
}

void pathToCm(float& value, std::string& unit, Reporter& reporter) {
    unit = lowerAscii(unit);
    if (is(unit, "cm")) return;
    if (is(unit, "m")) {
        value = value * 100.0f;
    } else if (is(unit, "km")) {
        // 2.5 km becomes 250000 cm.
        value = value * 100000.0f;
    } else {
        unknownUnit(" Unrecognised path unit: ", unit, reporter);
    }
}

const AmountUnit* findAmountUnit(std::string_view word) {
    // Trailing blanks are removed before lowering, so "PPM  " finds the "ppm" entry.
    const std::string w = lowerAscii(trimRight(word));
    for (const AmountUnit& unit : kAmountUnits)
        if (w == unit.word) return &unit;
    return nullptr;
}

void concentrationToColumn(float& result, std::string& unit, float path, float pressure, float temperature,
                           Reporter& reporter) {
    using Real = long double;
    unit = lowerAscii(unit);
    const AmountUnit* amount = findAmountUnit(unit);
    // unknownUnit never returns, so amount is non-null from here on.
    if (!amount) unknownUnit(" Unrecognised concentration unit: ", unit, reporter);
    // Column (molecules/cm2) of one atmosphere of partial pressure over the path; 0.120279044 = 1/8.314.
    // The constants and unit factors are single-precision values (a mixing ratio's unit as the fraction,
    // 0.01f for "%"); the arithmetic runs in extended precision.
    const Real airColumn =
        (Real(0.120279044f) / Real(temperature)) * Real(6.0259e23f) * Real(0.101325f) * Real(path);
    // A mixing ratio scales by the layer pressure and multiplies by the reciprocal of perBase,
    // rounded to float. For ppm at 1 atm this gives 2.48e21 × 1e-6 ≈ 2.48e15. A partial pressure
    // ignores the layer pressure and divides by perBase, so one torr gives 2.48e21 / 760 ≈
    // 3.26e18.
    const Real column = amount->kind == AmountKind::mixingRatio
                            ? Real(pressure) * airColumn * Real(float(1.0 / amount->perBase))
                            : airColumn / Real(float(amount->perBase));
    // Only the final result is narrowed to float.
    result = static_cast<float>(column);
}

std::string readInputLine(std::istream& source, std::string_view sourceLabel, std::size_t length,
                          Reporter& reporter) {
    bool endOfFile = false;
    return readInputLine(source, sourceLabel, length, reporter, endOfFile);
}

std::string readInputLine(std::istream& source, std::string_view sourceLabel, std::size_t length,
                          Reporter& reporter, bool& endOfFile) {
    bool cut = false;
    return readInputLine(source, sourceLabel, length, reporter, endOfFile, cut);
}

bool readListLine(std::istream& source, std::string_view name, std::string_view kind, Reporter& reporter,
                  std::string& line) {
    // These flags are discarded; callers of the shorter overloads cannot tell whether the source
    // ended or a line was cut.
    bool endOfFile = false;
    bool cut = false;
    line = readInputLine(source, name, kInputLineLength, reporter, endOfFile, cut);
    // "End of" anywhere in the line ends the list. This also catches the "End of file" text
    // returned once the source is exhausted.
    if (endOfFile || line.find("End of") != std::string::npos) return false;
    // A cut line is only reported once the list has not ended.
    if (cut)
        reporter.fail("Line longer than " + std::to_string(kInputLineLength) + " characters in " +
                          std::string(kind) + " file " + std::string(name),
                      code::NameTooLong);
    return true;
}

std::string readInputLine(std::istream& source, std::string_view sourceLabel, std::size_t length,
                          Reporter& reporter, bool& endOfFile, bool& cut) {
    std::string line;
    // Both flags are reset on every call, so stale values from an earlier line never carry over.
    endOfFile = false;
    cut = false;
    do {
        std::string record;
        if (std::getline(source, record)) {
            // A trailing carriage return is dropped so that files with CRLF line ends read the
            // same as LF files.
            if (!record.empty() && record.back() == '\r') record.pop_back();
            line = cutTo(record, kInputLineLength);
            // What the line buffer drops counts unless it is blank or a comment.
            const std::string_view rest = std::string_view(record).substr(line.size());
            // Cut is set only when the kept part has no "!" and the dropped text, up to its first
            // "!", holds something other than blanks. Dropped text that lies inside a comment does
            // not count.
            cut = line.find('!') == std::string::npos && !isBlank(rest.substr(0, rest.find('!')));
        } else {
            // A failed read is reported and then treated as the end of the source; reading on would
            // only fail again.
            if (source.bad())
                reporter.line(
                    (FreeLine() << "STOP: error " << 1 << " reading from lun " << sourceLabel).str());
            // This text is neither blank nor starts with "!", so the loop exits. A stream that has
            // failed keeps failing, so every later call returns it again.
            line = "End of file";
            endOfFile = true;
        }
    } while (isBlank(line) || line[0] == '!');

    auto bang = line.find('!');
    if (bang != std::string::npos) line.erase(bang);
    std::size_t n = trimRight(line).size();
    // The warning also fires when the line reaches 1023 characters, where the 1024-character
    // buffer may have dropped text.
    if (n > length || n >= kInputLineLength - 1) {
        reporter.line((FreeLine() << "READLINE WARNING: ").str());
        reporter.line((FreeLine() << "  input string is longer than an array dimensioned to hold it").str());
        reporter.line((FreeLine() << "  input string will be truncated").str());
        reporter.line(
            (FreeLine() << "Max. string length on input: " << static_cast<long>(kInputLineLength)).str());
        reporter.line((FreeLine() << "Actual input string length:  " << static_cast<long>(n)).str());
        reporter.line((FreeLine() << "Truncated string length:     " << static_cast<long>(length)).str());
        reporter.line((FreeLine() << std::string_view(line).substr(0, n)).str());
    }
    // Cut may already be true from the buffer check; truncating to length also sets it.
    if (n > length) cut = true;
    // With length 10, "abcdefghijklm" returns "abcdefghij" and sets cut.
    return line.substr(0, std::min(n, length));
}

}  // namespace kesh
