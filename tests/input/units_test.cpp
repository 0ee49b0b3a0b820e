/*
 * Tests the unit converters and the input-line readers against a fixture whose Reporter writes to
 * an in-memory console and to a status file in a temporary directory. Each converter takes the
 * value and the unit word by reference: it rewrites the value in the target unit and lowers the
 * word in place. An unknown word raises a Stop, prints a console line and writes the status file.
 * The line readers skip comment lines, strip trailing comments, warn about or refuse long lines,
 * and report the end of the source.
 */
#include "input/units.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <vector>

#include "common/test_util.h"
#include "support/report.h"
#include "support/stop.h"
#include "support/text.h"

namespace kesh {
namespace {

using test::readText;
using test::TempDir;

// One table row: the converter, the starting value and unit word, the expected converted value,
// and the word as it should read after the call.
struct ConversionCase {
    const char* name;
    std::function<void(float&, std::string&, Reporter&)> convert;
    float value;
    const char* unit;
    float expected;
    const char* loweredUnit;
};

class UnitsTest : public ::testing::Test {
  protected:
    // Each test gets its own status file in its own temporary directory, so the later status
    // checks see only that test's output.
    void SetUp() override { reporter.setStatusFile(dir.file("status.txt")); }
    TempDir dir;
    std::ostringstream console;
    std::istringstream input;
    // Declared after console and input, so both streams are already constructed when the Reporter
    // is bound to them.
    Reporter reporter{console, input};
};

// For example, 800 mb becomes 800 / 1013.25, about 0.7895 atm, and "Km" becomes 200000 cm with the
// word lowered to "km".
TEST_F(UnitsTest, ConvertsEveryUnitWordInAnyCase) {
    const ConversionCase cases[] = {
        {"atm", pressureToAtm, 0.5f, "atm", 0.5f, "atm"},
        {"PA", pressureToAtm, 101325.0f, "PA", 1.0f, "pa"},
        {"Pa", pressureToAtm, 50662.5f, "Pa", 0.5f, "pa"},
        {"mb", pressureToAtm, 800.0f, "mb", 800.0f / 1013.25f, "mb"},
        {"Torr", pressureToAtm, 380.0f, "Torr", 0.5f, "torr"},
        {"K", temperatureToKelvin, 296.0f, "K", 296.0f, "k"},
        {"25 C is 298.16 K", temperatureToKelvin, 25.0f, "C", 298.16f, "c"},
        {"cm", pathToCm, 10.0f, "cm", 10.0f, "cm"},
        {"M", pathToCm, 1.5f, "M", 150.0f, "m"},
        {"km", pathToCm, 2.0f, "Km", 200000.0f, "km"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        float value = c.value;
        std::string unit = c.unit;
        c.convert(value, unit, reporter);
        EXPECT_FLOAT_EQ(value, c.expected);
        EXPECT_EQ(unit, c.loweredUnit);  // the caller's word is lowered in place
    }
}

TEST_F(UnitsTest, ColumnOfOneAtmosphereAndTheMixingRatioScales) {
    // Independent evaluation of 1/8.314 / T * N_A(6.0259e23) * 0.101325 * path for p = 0.8 atm.
    const double temperature = 296.0, path = 10.0, pressure = 0.8;
    // Column for one atmosphere. Mixing-ratio words scale it by pressure times their fraction, so
    // "ppm" expects 0.8 * air * 1e-6. Pressure words give the partial pressure directly, so "mb"
    // expects air / 1013.25.
    const double air = 0.120279044 / temperature * 6.0259e23 * 0.101325 * path;
    const struct {
        const char* unit;
        double expected;
    } cases[] = {
        {"MF", pressure * air},         {"%", pressure * air * 1e-2},    {"ppm", pressure * air * 1e-6},
        {"ppb", pressure * air * 1e-9}, {"PPT", pressure * air * 1e-12}, {"atm", air},
        {"pa", air / 101325.0},         {"mb", air / 1013.25},           {"torr", air / 760.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unit);
        // No expected value depends on this -1, so the call must overwrite the value rather than
        // scale it.
        float result = -1.0f;
        std::string unit = c.unit;
        concentrationToColumn(result, unit, float(path), float(pressure), float(temperature), reporter);
        // A relative tolerance near float precision, because the result is a float compared
        // against a double reference.
        EXPECT_NEAR(result / c.expected, 1.0, 2e-7);
    }
}

TEST_F(UnitsTest, UnknownUnitWordStopsWithConsoleLineAndStatus) {
    const struct {
        const char* unit;
        std::function<void(std::string&)> convert;
        const char* message;
    } cases[] = {
        {"psi",
         [&](std::string& u) {
             float v = 1;
             pressureToAtm(v, u, reporter);
         },
         " Unrecognised pressure unit: "},
        {"F",
         [&](std::string& u) {
             float v = 1;
             temperatureToKelvin(v, u, reporter);
         },
         " Unrecognised temperature unit: "},
        {"ft",
         [&](std::string& u) {
             float v = 1;
             pathToCm(v, u, reporter);
         },
         " Unrecognised path unit: "},
        {"ppmv",
         [&](std::string& u) {
             float v = 1;
             concentrationToColumn(v, u, 1, 1, 296, reporter);
         },
         " Unrecognised concentration unit: "},
        {"",
         [&](std::string& u) {
             float v = 1;
             concentrationToColumn(v, u, 1, 1, 296, reporter);
         },
         " Unrecognised concentration unit: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unit);
        // Cleared per case so the first console line checked belongs to this case alone.
        console.str("");
        std::string unit = c.unit;
        try {
            c.convert(unit);
            // Reached only if the converter returned instead of throwing.
            FAIL() << "no stop";
        } catch (const Stop& stop) {
            EXPECT_FALSE(stop.normal());
            EXPECT_EQ(stop.statusCode(), code::UnknownUnit);
        }
        // The echoed word is padded to six characters and lowered, so "F" is expected as "f     "
        // and the empty word as six spaces.
        std::string word = std::string(c.unit) + std::string(6 - std::string(c.unit).size(), ' ');
        EXPECT_EQ(console.str().substr(0, console.str().find('\n')),
                  " " + std::string(c.message) + lowerAscii(word));
        // The calling program finds the failure in the status file.
        EXPECT_NE(readText(dir.file("status.txt")).find(std::string(trim(c.message))), std::string::npos);
    }
}

// ---- readInputLine ----------------------------------------------------------------------------------

TEST_F(UnitsTest, ReadInputLineSkipsCommentsAndStripsTrailingComments) {
    // A line starting with '!' and a blank line are skipped. A line whose '!' follows leading
    // spaces yields an empty string instead, and a trailing "\r" is dropped.
    std::istringstream source(
        "! heading comment\n"
        "\n"
        "      \n"
        "first line\n"
        "   ! note after blanks\n"
        "12 ! comment\n"
        "'quoted' T\r\n"
        "!last comment\n");
    // Once the source is exhausted, every further call keeps returning "End of file".
    const char* expected[] = {"first line", "", "12", "'quoted' T", "End of file", "End of file"};
    for (const char* e : expected) EXPECT_EQ(readInputLine(source, "prm", 256, reporter), e);
    EXPECT_EQ(console.str(), "");
}

// A data line reading "End of file" returns the same text, so only the flag tells it apart from
// the real end of the source.
TEST_F(UnitsTest, ReadInputLineTellsTheEndOfTheSourceFromADataLine) {
    std::istringstream source("End of file\n");
    bool end = true;
    EXPECT_EQ(readInputLine(source, "list", 256, reporter, end), "End of file");
    EXPECT_FALSE(end);
    EXPECT_EQ(readInputLine(source, "list", 256, reporter, end), "End of file");
    EXPECT_TRUE(end);
}

// Example: 21 characters into a 20-character buffer returns 20 and warns, giving 21 as the actual
// length and echoing all 21 characters.
TEST_F(UnitsTest, ReadInputLineWarnsAboutLongLines) {
    const struct {
        std::size_t lineLength;
        std::size_t bufferLength;
        bool warns;
        std::size_t returned;
    } cases[] = {
        {20, 20, false, 20},      {21, 20, true, 20}, {1022, 2000, false, 1022},
        {1023, 2000, true, 1023},  // fills the line buffer: warned even with room in the caller's buffer
        {1500, 2000, true, 1024},  // the line buffer holds 1024 characters
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lineLength);
        console.str("");
        std::string text(c.lineLength, 'x');
        std::istringstream source(text + "   ! comment\n");
        std::string got = readInputLine(source, "prm", c.bufferLength, reporter);
        EXPECT_EQ(got.size(), c.returned);
        if (!c.warns) {
            EXPECT_EQ(console.str(), "");
            continue;
        }
        // The warning reports the length of the text kept in the 1024-character line buffer, and
        // it reports the caller's buffer length as the truncated length.
        std::size_t n = std::min<std::size_t>(c.lineLength, 1024);
        std::string expected =
            " READLINE WARNING: \n"
            "   input string is longer than an array dimensioned to hold it\n"
            "   input string will be truncated\n"
            " Max. string length on input: 1024\n"
            " Actual input string length:  " +
            std::to_string(n) + "\n Truncated string length:     " + std::to_string(c.bufferLength) + "\n " +
            std::string(n, 'x') + "\n";
        EXPECT_EQ(console.str(), expected);
    }
}

// ---- readListLine -----------------------------------------------------------------------------------

TEST_F(UnitsTest, ReadListLineEndsAtEndOfAndRefusesACutLine) {
    // A line holding only spaces and a comment gives an empty entry rather than being skipped. The
    // "End of list" marker ends the loop and is left in line.
    std::istringstream source("! files\na.spc\n   ! blank\nb.spc, 2\nEnd of list\nc.spc\n");
    std::string line;
    std::vector<std::string> lines;
    while (readListLine(source, "l.txt", "list", reporter, line)) lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"a.spc", "", "b.spc, 2"}));
    EXPECT_EQ(line, "End of list");
    std::istringstream ended("a.spc\n");
    // Without a marker, the source end returns false and sets line to "End of file".
    EXPECT_TRUE(readListLine(ended, "l.txt", "list", reporter, line));
    EXPECT_FALSE(readListLine(ended, "l.txt", "list", reporter, line));
    EXPECT_EQ(line, "End of file");

    // 1034 characters exceed the 1024-character limit, so the line is refused with a Stop rather
    // than truncated, and the status file names the file kind and path.
    std::istringstream longer(std::string(1030, 'a') + ".prm\n");
    EXPECT_THROW(readListLine(longer, "j.jf", "joint-fit", reporter, line), Stop);
    EXPECT_EQ(readText(dir.file("status.txt")),
              " 1005    Line longer than 1024 characters in joint-fit file j.jf\n");
}

}  // namespace
}  // namespace kesh
