#pragma once
// Unit words of the parameter file and the line reader shared by every text input file.
//
// Each converter lowers the letters A..Z of the caller's unit word in place, then converts the value to
// the internal unit (atm, K, cm, molecules/cm2). An unknown word prints " Unrecognised ... unit: " and the
// word on the console, writes the same text as return status (code::UnknownUnit) and stops.
#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

namespace kesh {

class Reporter;

// Degrees Celsius to kelvin: 273.16, not 273.15, so that results stay comparable with earlier runs.
constexpr float kCelsiusOffset = 273.16f;

// "atm", "pa", "mb", "torr"
void pressureToAtm(float& value, std::string& unit, Reporter& reporter);
// "k", "c" (value + kCelsiusOffset)
void temperatureToKelvin(float& value, std::string& unit, Reporter& reporter);
// "cm", "m", "km"
void pathToCm(float& value, std::string& unit, Reporter& reporter);

// The unit words of a gas amount, mixing ratios and partial pressures, each with how many of it make a
// mole fraction of 1 or a partial pressure of 1 atm.
enum class AmountKind { mixingRatio, partialPressure };
struct AmountUnit {
    std::string_view word;  // lower case
    AmountKind kind;
    double perBase;
};
inline constexpr AmountUnit kAmountUnits[] = {
    {"mf", AmountKind::mixingRatio, 1.0},          {"%", AmountKind::mixingRatio, 1e2},
    {"ppm", AmountKind::mixingRatio, 1e6},         {"ppb", AmountKind::mixingRatio, 1e9},
    {"ppt", AmountKind::mixingRatio, 1e12},        {"atm", AmountKind::partialPressure, 1.0},
    {"pa", AmountKind::partialPressure, 101325.0}, {"mb", AmountKind::partialPressure, 1013.25},
    {"torr", AmountKind::partialPressure, 760.0},
};
// The amount unit a word names (letters A..Z in either case, trailing blanks ignored); none for another.
const AmountUnit* findAmountUnit(std::string_view word);

// Column density (molecules/cm2) of one unit of a gas amount (kAmountUnits) over the path (cm) at the
// layer pressure (atm) and temperature (K).
void concentrationToColumn(float& result, std::string& unit, float path, float pressure, float temperature,
                           Reporter& reporter);

// Length of the line buffer of readInputLine().
constexpr std::size_t kInputLineLength = 1024;

// The next data line of a text source: blank lines and lines with "!" in column 1 are skipped, text
// from a later "!" on is removed, trailing blanks are dropped and the result is cut to `length`
// characters (with a console warning when the line is longer, or fills the line buffer). At the end of
// the source it returns "End of file" (on every further call too). `sourceLabel` names the source in
// the message of a failed read.
std::string readInputLine(std::istream& source, std::string_view sourceLabel, std::size_t length,
                          Reporter& reporter);
// The same, telling whether the source has ended (so that a data line reading "End of file" is not
// mistaken for the end).
std::string readInputLine(std::istream& source, std::string_view sourceLabel, std::size_t length,
                          Reporter& reporter, bool& endOfFile);
// The same, telling whether characters other than blanks and comments were cut off (the line was longer
// than the line buffer or than `length`), so that a reader can refuse a line whose values were cut.
std::string readInputLine(std::istream& source, std::string_view sourceLabel, std::size_t length,
                          Reporter& reporter, bool& endOfFile, bool& cut);

// The next line of a file that lists other files, one a line (a batch's list, a joint-fit file), read by
// readInputLine into line; false at the list's end: the end of the source, or a line holding "End of"
// (left in line). A line longer than kInputLineLength may have lost part of a name: it stops with
// "Line longer than <kInputLineLength> characters in <kind> file <name>" (code::NameTooLong).
bool readListLine(std::istream& source, std::string_view name, std::string_view kind, Reporter& reporter,
                  std::string& line);

}  // namespace kesh
