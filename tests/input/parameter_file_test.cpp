/*
 * Reads parameter files into ParameterSet and RunSettings, and checks both what is read and how
 * bad input stops the read. Each test starts from examples/example.prm and swaps or cuts numbered
 * data lines with mutateDataLine. It writes the result into a scratch directory that SetUp makes
 * current and TearDown gives back, and reads it through the fixture's read, which turns a Stop
 * into its status code. Failures are checked by the code, by the status file's single line, and by
 * the Fatal or Warn entry in the tracer log. The fixture's params and settings carry over from one
 * read to the next within a test, and some tests rely on that.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>

#include "common/test_util.h"
#include "input/parameter_set.h"
#include "support/files.h"
#include "support/report.h"
#include "support/run_settings.h"
#include "support/stop.h"
#include "support/text.h"
#include "support/textio.h"

namespace kesh {
namespace {

namespace fs = std::filesystem;
using test::readText;
using test::TempDir;
using test::writeText;

// Statuses of a failed list-directed read.
constexpr int kMissingValue = -1;
constexpr int kBadValue = code::Conversion;

// Every test reads this file afresh, so the ExampleLine numbering and most expected values below
// depend on its exact content.
std::string exampleText() { return readText(test::examplesDir() / "example.prm"); }

// Only the first character is checked, so a line with spaces before its '!' counts as data here.
bool isDataLine(const std::string& line) { return !isBlank(line) && line[0] != '!'; }

// The text with its n-th data line (from 1) replaced, or, with keepOnly, cut after that line.
std::string mutateDataLine(const std::string& text, int n, const std::string& replacement,
                           bool keepOnly = false) {
    std::istringstream in(text);
    std::string out, line;
    // count advances only on data lines, so n counts the way ExampleLine does: with n = 3 the
    // third non-comment line is replaced and the comments and blanks before it are kept.
    int count = 0;
    while (std::getline(in, line)) {
        if (isDataLine(line) && ++count == n) {
            // keepOnly returns everything up to and including line n and drops the rest, including
            // any comments after it.
            if (keepOnly) return out + line + "\n";
            line = replacement;
        }
        // Each line is written back with a newline, so the result always ends in one even if the
        // input did not.
        out += line + "\n";
    }
    // An n past the last data line flags the test and returns the text unchanged.
    EXPECT_GE(count, n) << "no data line " << n;
    return out;
}
// The empty replacement is never used, because keepOnly returns before any line is replaced.
std::string cutAfterDataLine(const std::string& text, int n) { return mutateDataLine(text, n, "", true); }

// Data lines of examples/example.prm.
enum ExampleLine {
    kTitle = 1,
    kSpectra,
    kRunName,
    kSimulation,
    kDefaults,
    kResults,
    kIterations,
    kWindow,
    kLayers,
    kLayer1,
    kCounts1,
    kGasCO,
    kGasN2O,
    kLibrary,
    kLayer2,
    kCounts2,
    kGasH2O,
    kBaseline,
    kInstrument1,
    kInstrument1Flags,
    kInstrument2,
    kInstrument2Flags,
    kChannel1,
    kChannel1Flags,
    kChannel2,
    kChannel2Flags,
    // The last data line, so kLineCount equals the number of data lines, 26, counting from kTitle
    // = 1.
    kLineCount = kChannel2Flags
};

// A minimal SPC header: version byte 0x4B and one subfile.
void writeSpcStub(const fs::path& file) {
    // 512 zero bytes with the two header bytes set and the subfile count copied as a 4-byte
    // integer at offset 24, in the host's byte order; memcpy avoids an unaligned store, and the
    // std::string keeps the zero bytes.
    std::string bytes(512, '\0');
    bytes[1] = 0x4B;
    bytes[3] = static_cast<char>(0x80);
    std::int32_t one = 1;
    std::memcpy(&bytes[24], &one, 4);
    writeText(file, bytes);
}

class ParameterFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        oldDirectory_ = fs::current_path();
        // From here on, relative names in the parameter files resolve against the scratch
        // directory; TearDown puts the old directory back so later tests are unaffected.
        fs::current_path(dir.path());
        // Default files and %KESH5% names then resolve into dir, as the expected hitran.par and
        // weights.spc paths show.
        settings.environmentDirectory = dir.str() + "/";
        reporter.setStatusFile(dir.file("status.txt"));
        reporter.openLogs(dir.file("structured.txt"), dir.file("tracer.txt"));
        // Tracing at level 3; tests search this log for Fatal and Warn entries.
        reporter.setTracerLevel(3);
        // The spectrum and library names the example and the tests use exist as stub SPC files.
        for (const char* name : {"sample.spc", "background.spc", "library.spc", "other.spc"})
            writeSpcStub(dir.path() / name);
    }
    void TearDown() override { fs::current_path(oldDirectory_); }

    // Writes the text as the parameter file and reads it; the status code of a stop, or nothing.
    std::optional<int> read(const std::string& text, const std::string& name = "example.prm",
                            const ParameterOverrides& overrides = {}) {
        // The file is written under the given name, and the result can depend on it: an empty run
        // name takes the stem of this name.
        writeText(dir.path() / name, text);
        try {
            // params and settings are not reset, so a read starts from whatever the last read
            // left; ShortInstrumentLineWarnsAndKeepsEarlierValues relies on this.
            readParameterFile(name, overrides, settings, params, reporter);
        } catch (const Stop& stop) {
            // A stop that reports normal completion counts as a failure here.
            EXPECT_FALSE(stop.normal());
            return stop.statusCode();
        }
        return std::nullopt;
    }
    std::string status() const {
        // Empty when the file is absent, which is what a successful read leaves; some tests remove
        // the file between cases so an earlier case's line cannot match.
        return fs::exists(dir.file("status.txt")) ? readText(dir.file("status.txt")) : "";
    }
    std::string tracerLog() const { return readText(dir.file("tracer.txt")); }

    TempDir dir;
    // Console output; tests clear it with str("") when only the messages of a later read matter.
    std::ostringstream console;
    std::istringstream input;
    Reporter reporter{console, input};
    RunSettings settings;
    ParameterSet params;

  private:
    fs::path oldDirectory_;
};

TEST_F(ParameterFileTest, ExampleFileReadsIntoInternalUnits) {
    // The status text is printed only if the read stops.
    ASSERT_EQ(read(exampleText()), std::nullopt) << status();
    const std::string sep = nativeSeparator();
    EXPECT_EQ(params.title, "CO and N2O in a 10 cm cell, room air outside");
    EXPECT_EQ(params.measuredSpectrumName, "sample.spc");
    EXPECT_EQ(params.backgroundSpectrumName, "background.spc");
    EXPECT_EQ(params.runName, "example");
    // Directory names end in the platform separator, so the expected joined paths add no separator
    // of their own.
    EXPECT_EQ(params.resultsDirectory, "KeshStuff" + sep);
    EXPECT_EQ(params.simulationFile, "KeshStuff" + sep + "example_xs.spc");
    EXPECT_TRUE(isDirectory(dir.file("KeshStuff")));
    // The reader reports on the console when it creates the results directory; the second read
    // below checks that it does not report it again.
    EXPECT_NE(console.str().find(" Created directory KeshStuff" + sep + "\n"), std::string::npos);
    EXPECT_EQ(params.defaultLineFile, settings.environmentDirectory + "hitran.par");
    EXPECT_EQ(params.defaultMolDataFile, settings.environmentDirectory + "molparam.txt");
    EXPECT_EQ(params.maxIterations, 20);
    EXPECT_EQ(params.regionLow, 2150.0);
    EXPECT_EQ(params.regionHigh, 2200.0);
    EXPECT_EQ(params.regionExtension, 5.0);
    EXPECT_EQ(params.snr, 1000.0f);
    EXPECT_EQ(params.weightingMode, 1);
    EXPECT_EQ(params.weightLow, 2170.0);
    EXPECT_EQ(params.weightHigh, 2172.0);
    EXPECT_EQ(params.outputYType, 1);
    ASSERT_EQ(params.layerCount, 2);
    ASSERT_EQ(params.layers.size(), 2u);

    const GasLayer& cell = params.layers[0];
    EXPECT_EQ(cell.layerKind, 1);
    // Pressures are held in atm: 760 torr reads as 1.0 and 800 mb as 800/1013.25, so the example's
    // pressure in mb comes out as 1.0.
    EXPECT_FLOAT_EQ(cell.pressure, 1.0f);
    EXPECT_EQ(cell.pressureUnit, "mb");
    // Temperatures are held in K with a 273.16 offset, so 25 C gives 298.16; the unit is kept as
    // the lower-case word from the file.
    EXPECT_FLOAT_EQ(cell.temperature, 298.16f);
    EXPECT_EQ(cell.temperatureUnit, "c");
    EXPECT_FLOAT_EQ(cell.pathLength, 10.0f);
    ASSERT_EQ(cell.gases.size(), 2u);
    EXPECT_EQ(cell.gases[0].gasCode, 5);
    EXPECT_EQ(cell.gases[0].amountUnit, "ppm");
    // '' takes the default files of line 5
    EXPECT_EQ(cell.gases[0].lineFile, params.defaultLineFile);
    EXPECT_EQ(cell.gases[0].molDataFile, params.defaultMolDataFile);
    EXPECT_TRUE(cell.gases[0].fitAmount);
    // The mixing ratio is the amount as a mole fraction, converted back with other constants
    // (8.31451 and 6.02214e23) than the column used: it comes out 6.9e-4 high.
    const double constants = 0.120279044 * 8.31451 * 6.0259e23 / 6.02214e23;
    EXPECT_NEAR(cell.gases[0].mixingRatio / (100e-6 * constants), 1.0, 1e-6);
    EXPECT_NEAR(cell.gases[1].mixingRatio / (320e-9 * constants), 1.0, 1e-6);
    ASSERT_EQ(cell.librarySpectra.size(), 1u);
    const LibrarySpectrum& lib = cell.librarySpectra[0];
    EXPECT_EQ(lib.libraryName, "ref1");
    EXPECT_EQ(lib.libraryFile, "library.spc");
    EXPECT_FLOAT_EQ(lib.referenceTemperature, 296.0f);

    const GasLayer& air = params.layers[1];
    EXPECT_EQ(air.layerKind, 0);
    // Layer kind 0 marks the background layer, and reading one sets backgroundLayerPresent.
    EXPECT_TRUE(params.backgroundLayerPresent);
    // Paths are held in cm, as a 10 m path reading as 1000 in CommandLineOverrides shows.
    EXPECT_FLOAT_EQ(air.pathLength, 150.0f);
    ASSERT_EQ(air.gases.size(), 1u);
    // A line file named on the gas line is kept as written, while the empty molecular-data name
    // still takes the default.
    EXPECT_EQ(air.gases[0].lineFile, "h2o.par");
    EXPECT_EQ(air.gases[0].molDataFile, params.defaultMolDataFile);
    EXPECT_NEAR(air.gases[0].mixingRatio / (0.01 * constants), 1.0, 1e-6);

    EXPECT_EQ(params.baselineCount, 2);
    EXPECT_EQ(params.baselineCoefficients[0], 1.0f);
    EXPECT_EQ(params.resoln, 0.5);
    EXPECT_EQ(params.apodisation, 1);
    EXPECT_TRUE(params.fitShift);
    EXPECT_FLOAT_EQ(params.fov, 0.02f);  // mrad in the file
    EXPECT_EQ(params.channelDelay, 3);
    // The example leaves FOVbyFT set; InstrumentLineChecks shows a non-zero misalignment clearing
    // it.
    EXPECT_TRUE(settings.FOVbyFT);
    EXPECT_EQ(status(), "");  // the reader writes no status on success

    // A second read finds the directory in place.
    console.str("");
    // The second read reuses params and settings and finds KeshStuff already in place.
    ASSERT_EQ(read(exampleText()), std::nullopt);
    EXPECT_EQ(console.str().find("Created directory"), std::string::npos);
}

TEST_F(ParameterFileTest, RunNameAndSimulationFileDefaults) {
    const std::string sep = nativeSeparator();
    // Each case sets the run-name, simulation and results lines together. An empty run name takes
    // the parameter file's name up to its first dot, so run.2016.prm gives run. The default
    // simulation file is the run name plus _xs in the results directory, and it gets .spc for run
    // but not for a.b. A bare simulation name goes into the results directory, while one with a
    // directory part is taken as written.
    const struct {
        const char* prmName;
        const char* runLine;
        const char* simulationLine;
        const char* resultsLine;
        std::string runName;
        std::string simulationFile;
    } cases[] = {
        {"run.2016.prm", "''", "''", "''", "run", "KeshStuff" + sep + "run_xs.spc"},
        {"x.prm", "a.b", "''", "''", "a.b", "KeshStuff" + sep + "a.b_xs"},
        {"x.prm", "r", "own.spc", "out", "r", "out" + sep + "own.spc"},
        {"x.prm", "r", "'elsewhere/own.spc'", "'out/'", "r", "elsewhere/own.spc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prmName + std::string(" ") + c.runLine + " " + c.simulationLine);
        std::string text = mutateDataLine(exampleText(), kRunName, c.runLine);
        text = mutateDataLine(text, kSimulation, c.simulationLine);
        text = mutateDataLine(text, kResults, c.resultsLine);
        // ASSERT ends the whole test at the first case that fails to read.
        ASSERT_EQ(read(text, c.prmName), std::nullopt) << status();
        EXPECT_EQ(params.runName, c.runName);
        EXPECT_EQ(params.simulationFile, c.simulationFile);
        // The results directory, given as out or out/, is created in every case.
        EXPECT_TRUE(isDirectory(params.resultsDirectory));
    }
}

// A directory that cannot be made names the system's reason and carries its error number; a name the
// system finds too long keeps the old message and code 1004.
TEST_F(ParameterFileTest, ResultsDirectoryThatCannotBeCreatedNamesTheCause) {
    writeText(dir.path() / "blocker", "a file, not a directory");
    const std::string longComponent(256, 'd');  // one more than a Linux file name may hold
    const struct {
        std::string line;
        std::string reason;
        int code;
    } cases[] = {
        {"blocker/sub", std::generic_category().message(ENOTDIR), ENOTDIR},
        {longComponent, "max length 128 characters?", code::ResultsDirectory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(read(mutateDataLine(exampleText(), kResults, c.line)), c.code);
        // The expected text joins the line, the separator the reader appends to directory names,
        // and the reason. The status file writes the code in five columns and then four spaces;
        // the tracer log writes Fatal, the code in five columns and the message.
        std::string expected = "Error creating dir " + c.line + nativeSeparator() + ": " + c.reason;
        EXPECT_EQ(status(), formatInteger(c.code, 5) + "    " + messageText(expected) + "\n");
        EXPECT_NE(tracerLog().find("Fatal " + formatInteger(c.code, 5) + " " + messageText(expected)),
                  std::string::npos)
            << tracerLog();
    }
}

TEST_F(ParameterFileTest, ResultsDirectoryOnAReadOnlyFileSystem) {
    // A small read-only mount inside dir gives a directory that cannot be written; the stop
    // carries EROFS and the system's text for it.
    test::ScratchMount readOnly(dir.path() / "ro", "size=64k,ro");
    KESH_REQUIRE_MOUNT(readOnly);
    EXPECT_EQ(read(mutateDataLine(exampleText(), kResults, "ro/results")), EROFS);
    EXPECT_NE(status().find("Error creating dir ro/results" + nativeSeparator() + ": Read-only file system"),
              std::string::npos)
        << status();
}

// A name longer than the name field is refused with its length, never cut to another name.
TEST_F(ParameterFileTest, FileNamesLongerThanTheFieldAreRefused) {
    // Exactly kNameLength characters: four for sub/, kNameLength minus 8 letters, and four for
    // .spc.
    const std::string fits = "sub/" + std::string(kNameLength - 8, 'n') + ".spc";  // the longest: taken whole
    // One character over the limit; the expected message gives this length and hard-codes 256 as
    // the maximum.
    const std::string tooLong(kNameLength + 1, 'n');
    fs::create_directories(dir.path() / "sub");
    writeSpcStub(dir.path() / fits);
    const std::string refused =
        "File name too long (" + std::to_string(tooLong.size()) + " characters, at most 256): " + tooLong;
    const struct {
        int line;
        std::string replacement;
    } cases[] = {
        {kSpectra, tooLong + " background.spc"},
        {kSpectra, "sample.spc " + tooLong},
        {kRunName, tooLong},
        {kSimulation, tooLong},
        {kDefaults, tooLong + " m.txt"},
        {kDefaults, "h.par " + tooLong},
        {kResults, tooLong},
        {kWindow, "2150.0 2200.0 5.0 0.0 1000.0 2 " + tooLong},
        {kGasCO, "5 100.0 ppm " + tooLong + " '' T T"},
        {kGasCO, "5 100.0 ppm '' " + tooLong + " T T"},
        {kLibrary, "ref1 1.0 ppm " + tooLong + " 1.0 1.0 296.0 F F F"},
    };
    // Each case puts the long name into a different name field, in either position on lines that
    // hold two names.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(read(mutateDataLine(exampleText(), c.line, c.replacement)), code::NameTooLong);
        // The status line holds the message cut to kMessageLength after the code 1005, so only
        // part of the long name appears.
        EXPECT_EQ(status(), " 1005    " + refused.substr(0, kMessageLength) + "\n");
    }

    ParameterOverrides fromList;  // a list-file entry
    fromList.spectrumFile = tooLong;
    EXPECT_EQ(read(exampleText(), "example.prm", fromList), code::NameTooLong);

    // The longest permitted name, with its subdirectory, is taken whole.
    ASSERT_EQ(read(mutateDataLine(exampleText(), kSpectra, fits + " background.spc")), std::nullopt)
        << status();
    EXPECT_EQ(params.measuredSpectrumName, fits);

    // A data line longer than the line buffer would lose its end: refused with the line.
    const std::string longLine = "sample.spc" + std::string(1100, ' ') + "background.spc";
    EXPECT_EQ(read(mutateDataLine(exampleText(), kSpectra, longLine)), code::NameTooLong);
    EXPECT_NE(status().find("Error in input line sample.spc"), std::string::npos) << status();
    // ... unless what is cut is a comment.
    const std::string commented = "sample.spc background.spc ! " + std::string(1100, 'c');
    EXPECT_EQ(read(mutateDataLine(exampleText(), kSpectra, commented)), std::nullopt) << status();
}

// Values no gas, layer or instrument can take are refused with the line that holds them.
TEST_F(ParameterFileTest, NonPhysicalAndOversizeValuesAreRefusedWithTheirLine) {
    // A layer line with its temperature in K, so the temperature override in the cases below is
    // taken in K.
    const std::string layerInK = "1 1.0 atm F 296.0 K F 10.0 cm 0.0 0";
    // Each case names the data lines it replaces and the one line the message must name. In the
    // two-line cases that is the instrument line, so a zero resolution is judged after the window
    // or spectra line it depends on has been read. Overrides list the two spectrum names, then
    // pressure, temperature and path.
    const struct {
        const char* what;
        std::vector<std::pair<int, std::string>> lines;  // replaced data lines
        std::string refusedLine;                         // the line named in the message
        ParameterOverrides overrides;
    } cases[] = {
        {"too many simulations", {{kIterations, "-10001"}}, "-10001", {}},
        {"window end NaN", {{kWindow, "2150.0 nan 5.0 0.0 1000.0 0"}}, "2150.0 nan 5.0 0.0 1000.0 0", {}},
        {"infinite signal to noise",
         {{kWindow, "2150.0 2200.0 5.0 0.0 inf 0"}},
         "2150.0 2200.0 5.0 0.0 inf 0",
         {}},
        {"weight window NaN",
         {{kWindow, "2150 2200 5 0 1000 1 NaN 2172"}},
         "2150 2200 5 0 1000 1 NaN 2172",
         {}},
        {"zero-width window", {{kWindow, "2150 2150 5 0 1000 0"}}, "2150 2150 5 0 1000 0", {}},
        {"window reversed", {{kWindow, "2200 2150 5 0 1000 0"}}, "2200 2150 5 0 1000 0", {}},
        {"negative wavenumber", {{kWindow, "-10 2150 5 0 1000 0"}}, "-10 2150 5 0 1000 0", {}},
        {"negative extension", {{kWindow, "2150 2200 -5 0 1000 0"}}, "2150 2200 -5 0 1000 0", {}},
        {"extension 1e6 cm-1", {{kWindow, "2150 2200 1e6 0 1000 0"}}, "2150 2200 1e6 0 1000 0", {}},
        {"window of 200000 cm-1", {{kWindow, "0 200000 0 0 1000 0"}}, "0 200000 0 0 1000 0", {}},
        {"pressure NaN", {{kLayer1, "1 nan mb F 25 C F 10 cm 0 0"}}, "1 nan mb F 25 C F 10 cm 0 0", {}},
        {"pressure -1", {{kLayer1, "1 -1 atm F 25 C F 10 cm 0 0"}}, "1 -1 atm F 25 C F 10 cm 0 0", {}},
        {"pressure 0", {{kLayer2, "0 0 atm F 296 K F 1.5 m 0 0"}}, "0 0 atm F 296 K F 1.5 m 0 0", {}},
        {"pressure 1e30 atm",
         {{kLayer1, "1 1e30 atm F 25 C F 10 cm 0 0"}},
         "1 1e30 atm F 25 C F 10 cm 0 0",
         {}},
        {"temperature 0 K", {{kLayer1, "1 1 atm F 0 K F 10 cm 0 0"}}, "1 1 atm F 0 K F 10 cm 0 0", {}},
        {"temperature -10 K", {{kLayer1, "1 1 atm F -10 K F 10 cm 0 0"}}, "1 1 atm F -10 K F 10 cm 0 0", {}},
        {"temperature below 0 K in C",
         {{kLayer1, "1 1 atm F -300 C F 10 cm 0 0"}},
         "1 1 atm F -300 C F 10 cm 0 0",
         {}},
        {"path -10 cm", {{kLayer1, "1 1 atm F 25 C F -10 cm 0 0"}}, "1 1 atm F 25 C F -10 cm 0 0", {}},
        {"path 0 m", {{kLayer2, "0 1 atm F 296 K F 0 m 0 0"}}, "0 1 atm F 296 K F 0 m 0 0", {}},
        {"broad infinite", {{kLayer1, "1 1 atm F 25 C F 10 cm inf 0"}}, "1 1 atm F 25 C F 10 cm inf 0", {}},
        {"pressure override 1e30", {{kLayer1, layerInK}}, layerInK, {"", "", 1e30f, -273.0f, 0.0f}},
        {"temperature override -100 K", {{kLayer1, layerInK}}, layerInK, {"", "", 0.0f, -100.0f, 0.0f}},
        {"gas amount NaN", {{kGasCO, "5 nan ppm '' '' T T"}}, "5 nan ppm '' '' T T", {}},
        {"gas column beyond a float", {{kGasCO, "5 1e38 mf '' '' T T"}}, "5 1e38 mf '' '' T T", {}},
        {"library reference temperature 0",
         {{kLibrary, "ref1 1.0 ppm library.spc 1.0 1.0 0.0 F F F"}},
         "ref1 1.0 ppm library.spc 1.0 1.0 0.0 F F F",
         {}},
        {"library scale infinite",
         {{kLibrary, "ref1 -inf ppm library.spc 1.0 1.0 296.0 F F F"}},
         "ref1 -inf ppm library.spc 1.0 1.0 296.0 F F F",
         {}},
        {"baseline coefficient NaN", {{kBaseline, "2 1.0 nan"}}, "2 1.0 nan", {}},
        {"fit resolution NaN", {{kInstrument1, "0.0 nan 1 0.0 0"}}, "0.0 nan 1 0.0 0", {}},
        {"shift infinite", {{kInstrument1, "inf 0.5 1 0.0 0"}}, "inf 0.5 1 0.0 0", {}},
        {"measured resolution NaN", {{kInstrument1, "0.0 0.5 1 nan 0"}}, "0.0 0.5 1 nan 0", {}},
        {"resolution 0 with no spacing to take",
         {{kWindow, "2150 2200 5 -1 1000 0"}, {kInstrument1, "0.0 0.0 1 0.0 0"}},
         "0.0 0.0 1 0.0 0",
         {}},
        {"resolution 0 without a measured spectrum",
         {{kSpectra, "'' ''"}, {kInstrument1, "0.0 0.0 1 0.0 0"}},
         "0.0 0.0 1 0.0 0",
         {}},
        {"resolution so fine the grid is too large",
         {{kInstrument1, "0.0 1e-6 1 0.0 0"}},
         "0.0 1e-6 1 0.0 0",
         {}},
        {"field of view NaN",
         {{kInstrument2, "nan 1.0 0.0 0.0 0.0 0.0 0.0 0.0"}},
         "nan 1.0 0.0 0.0 0.0 0.0 0.0 0.0",
         {}},
        {"channel amplitude infinite", {{kChannel1, "1.0 0.0 inf"}}, "1.0 0.0 inf", {}},
        {"channel 2 period NaN", {{kChannel2, "nan 0.0 0.0"}}, "nan 0.0 0.0", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = exampleText();
        for (const auto& [line, replacement] : c.lines) text = mutateDataLine(text, line, replacement);
        // Removing the status file keeps one case's line from satisfying the next case's check.
        fs::remove(dir.file("status.txt"));
        EXPECT_EQ(read(text, "example.prm", c.overrides), code::OutOfRange);
        // Every case stops with code::OutOfRange, written as 1006 in the status, and the message
        // gives the offending line as read.
        EXPECT_EQ(status(), " 1006    Error in input line " + c.refusedLine + "\n");
        EXPECT_NE(tracerLog().find("Fatal  1006 Error in input line " + c.refusedLine), std::string::npos);
    }
}

// The limits leave room for real work.
TEST_F(ParameterFileTest, ValuesAtTheEdgeOfTheirRangesAreTaken) {
    // Each case sits just inside a limit that the previous test crosses: -10000 against -10001
    // iterations, a window starting at 0 against one at -10, an extension of 0 against -5, a width
    // of 4500 cm-1 against 200000, and a zero resolution that has an output spacing or a measured
    // spectrum to take its value from. A keep-absorbance library, whose last flag is T, may give 0
    // reference conditions that the F F F line is refused for.
    const struct {
        const char* what;
        std::vector<std::pair<int, std::string>> lines;
    } cases[] = {
        {"10000 simulations", {{kIterations, "-10000"}}},
        {"a window starting at 0", {{kWindow, "0 50 0 0 1000 0"}}},
        {"no extension", {{kWindow, "2150 2200 0 0 1000 0"}}},
        {"CH4 2900-3100 on a 0.0016 cm-1 fine grid",
         {{kWindow, "2900 3100 10 0 1000 0"}, {kInstrument1, "0.0 0.032 1 0.0 0"}}},
        {"4500 cm-1 at the 0.001 cm-1 floor", {{kWindow, "500 5000 0 0 1000 0"}}},
        {"hot, dense and long", {{kLayer1, "1 10000 atm F 10000 K F 1e5 km 0 0"}}},
        {"a cold thin layer", {{kLayer1, "1 1e-6 atm F 1 K F 1e-3 cm 0 0"}}},
        {"keep-absorbance library without reference conditions",
         {{kLibrary, "ref1 1.0 ppm library.spc 0 0 0 F F T"}}},
        {"resolution 0 from the output spacing",
         {{kWindow, "2150 2200 5 0.01 1000 0"}, {kInstrument1, "0.0 0.0 1 0.0 0"}}},
        {"resolution 0 from the measured spectrum", {{kInstrument1, "0.0 0.0 1 0.0 0"}}},
        {"negative resolution (re-apodise)", {{kInstrument1, "0.0 -0.5 1 0.0 0"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = exampleText();
        for (const auto& [line, replacement] : c.lines) text = mutateDataLine(text, line, replacement);
        EXPECT_EQ(read(text), std::nullopt) << status();
    }
}

TEST(GridLimits, PointsAndMemory) {
    // The limit is 2^24 points with two components, and a count is judged by the power of two at
    // or above it.
    EXPECT_TRUE(gridFits(1 << 24, 2));
    EXPECT_FALSE(gridFits((1 << 24) + 1.0, 2));  // the next power of two
    EXPECT_TRUE(gridFits(3.0e6, 2));             // 2^22 points
    // 40 components on 2^24 points: 4 bytes x 16777216 x (16 + 80) = 6.4 GB
    EXPECT_FALSE(gridFits(1 << 24, 40));
    EXPECT_TRUE(gridFits(1 << 22, 40));  // 1.6 GB
    // A NaN point count is refused.
    EXPECT_FALSE(gridFits(std::nan(""), 1));
}

TEST_F(ParameterFileTest, CommandLineOverrides) {
    // Overrides are read in the layer line's own unit. 800 with mb gives 800/1013.25 atm and with
    // atm gives 800; a path of 2.0 on a line in m gives 200 cm; a temperature of 0 on a line in C
    // gives 273.16. A pressure of 0 or -1, a temperature of -273 and a path of 0 or -5 leave the
    // file's values.
    const struct {
        const char* layer1;
        ParameterOverrides overrides;
        float pressure, temperature, path;
    } cases[] = {
        {"1 1013.25 mb F 25.0 C F 10.0 cm 0.0 0",
         {"", "", 800.0f, -273.0f, 0.0f},
         800.0f / 1013.25f,
         298.16f,
         10.0f},
        {"1 1.0 atm F 25.0 C F 10.0 cm 0.0 0", {"", "", 800.0f, -273.0f, 0.0f}, 800.0f, 298.16f, 10.0f},
        {"1 1.0 atm F 25.0 C F 10.0 m 0.0 0", {"", "", 0.0f, 0.0f, 2.0f}, 1.0f, 273.16f, 200.0f},
        {"1 1.0 atm F 300 K F 10.0 m 0.0 0", {"", "", -1.0f, -273.0f, -5.0f}, 1.0f, 300.0f, 1000.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layer1);
        ASSERT_EQ(read(mutateDataLine(exampleText(), kLayer1, c.layer1), "example.prm", c.overrides),
                  std::nullopt)
            << status();
        EXPECT_FLOAT_EQ(params.layers[0].pressure, c.pressure);
        EXPECT_FLOAT_EQ(params.layers[0].temperature, c.temperature);
        EXPECT_FLOAT_EQ(params.layers[0].pathLength, c.path);
        EXPECT_FLOAT_EQ(params.layers[1].pressure, 1.0f);  // only the first layer
    }
}

TEST_F(ParameterFileTest, SpectrumNamesAndTheirOverrides) {
    // An override name that is empty or '' keeps the file's name, and anything else replaces it. A
    // line with one name leaves the background empty and warns of an incomplete line; '' in the
    // file together with a background override takes the override.
    const struct {
        const char* line;
        const char* spectrum;
        const char* background;
        const char* measured;
        const char* backgroundName;
        bool incomplete;
    } cases[] = {
        {"sample.spc background.spc", "", "", "sample.spc", "background.spc", false},
        {"sample.spc background.spc", "''", "''", "sample.spc", "background.spc", false},
        {"sample.spc background.spc", "other.spc", "", "other.spc", "background.spc", false},
        {"sample.spc", "", "", "sample.spc", "", true},
        {"sample.spc ''", "", "other.spc", "sample.spc", "other.spc", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Set before each read, so an empty result shows that the reader clears the name rather
        // than leaving it.
        params.backgroundSpectrumName = "left over";
        ParameterOverrides o;
        o.spectrumFile = c.spectrum;
        o.backgroundFile = c.background;
        ASSERT_EQ(read(mutateDataLine(exampleText(), kSpectra, c.line), "example.prm", o), std::nullopt)
            << status();
        EXPECT_EQ(params.measuredSpectrumName, c.measured);
        EXPECT_EQ(params.backgroundSpectrumName, c.backgroundName);
        EXPECT_EQ(
            tracerLog().find("Warn      0 Incomplete input line " + std::string(c.line)) != std::string::npos,
            c.incomplete);
    }
}

TEST_F(ParameterFileTest, SpectrumNameSuffixesSelectSubfilesAndBlocks) {
    // #2-3 selects subfiles 2 to 3 and leaves sample, which is read as sample.spc. @AB after bg.0
    // sets the block type, stored in lower case and padded to four characters; a name without one
    // gets four spaces.
    const std::string text = mutateDataLine(exampleText(), kSpectra, "sample#2-3 bg.0@AB");
    ASSERT_EQ(read(text), std::nullopt) << status();
    EXPECT_EQ(params.measuredSpectrumName, "sample.spc");
    EXPECT_EQ(params.firstSubfile, 2);
    EXPECT_EQ(params.lastSubfile, 3);
    EXPECT_EQ(params.measuredBlockType, "    ");
    EXPECT_EQ(params.backgroundSpectrumName, "bg.0");
    EXPECT_EQ(params.backgroundBlockType, "ab  ");
    // With no subfile given, the background starts at subfile 1.
    EXPECT_EQ(params.backgroundFirstSubfile, 1);

    // In a multi-subfile batch the batch parses the measured name itself.
    settings.multiMode = true;
    // With multiMode set, the measured name is kept raw, suffix included, for the batch to parse;
    // the background name reads as before.
    ASSERT_EQ(read(text), std::nullopt) << status();
    EXPECT_EQ(params.measuredSpectrumName, "sample#2-3");
    EXPECT_EQ(params.backgroundSpectrumName, "bg.0");
}

TEST_F(ParameterFileTest, BackgroundLayerMustBeLast) {
    // Swap the two layers: the background layer comes first.
    std::string text = exampleText();
    // The background layer's line, kind 0, moves to the first layer and the ordinary cell line
    // takes the second place.
    text = mutateDataLine(text, kLayer1, "0 1.0 atm F 296.0 K F 1.5 m 0.0 0");
    text = mutateDataLine(text, kLayer2, "1 1013.25 mb F 25.0 C F 10.0 cm 0.0 0");
    EXPECT_EQ(read(text), code::BackgroundLayerNotLast);  // a code of its own, not the conversion error's
    EXPECT_NE(console.str().find(" STOP: background layer must be the LAST layer\n"), std::string::npos);
    EXPECT_NE(status().find("background layer must be the LAST layer"), std::string::npos);

    // An ordinary last layer: no background layer, even after a run that had one.
    ASSERT_EQ(read(exampleText()), std::nullopt);
    ASSERT_TRUE(params.backgroundLayerPresent);
    // backgroundLayerPresent is still true from the read before; a last layer of kind 2 must clear
    // it.
    ASSERT_EQ(read(mutateDataLine(exampleText(), kLayer2, "2 1.0 atm F 296.0 K F 1.5 m 0.0 0")),
              std::nullopt);
    EXPECT_FALSE(params.backgroundLayerPresent);
}

TEST_F(ParameterFileTest, BaselineCoefficients) {
    // The first number is the coefficient count and that many values follow; five are accepted.
    ASSERT_EQ(read(mutateDataLine(exampleText(), kBaseline, "5 1.0 0.1 0.2 0.3 0.4")), std::nullopt)
        << status();
    EXPECT_EQ(params.baselineCount, 5);
    EXPECT_FLOAT_EQ(params.baselineCoefficients[4], 0.4f);

    // A count of 0 ignores the value after it.
    ASSERT_EQ(read(mutateDataLine(exampleText(), kBaseline, "0 9.0")), std::nullopt) << status();
    EXPECT_EQ(params.baselineCount, 0);

    // Six coefficients exceed the limit and stop with code::Limit, reported both on the console
    // and in the status.
    EXPECT_EQ(read(mutateDataLine(exampleText(), kBaseline, "6 1 2 3 4 5 6")), code::Limit);
    EXPECT_NE(console.str().find(" Too many baseline polynomial coefficients\n"), std::string::npos);
    EXPECT_NE(status().find("Too many baseline polynomial coefficients"), std::string::npos);
}

TEST_F(ParameterFileTest, InstrumentLineChecks) {
    // The sixth value of the second instrument line is the misalignment: 0.5 there reads as
    // 0.0005.
    std::string text = mutateDataLine(exampleText(), kInstrument2, "20.0 1.0 0.0 0.0 0.0 0.5 0.0 0.0");
    // The misalignment's fit flag is set, as is the middle flag of the second channel, so both
    // refusals are seen.
    text = mutateDataLine(text, kInstrument2Flags, "F F F F F T F F");
    text = mutateDataLine(text, kChannel2Flags, "F T F");
    // The example leaves FOVbyFT on, so the change checked below comes from this read.
    ASSERT_TRUE(settings.FOVbyFT);
    ASSERT_EQ(read(text), std::nullopt) << status();
    EXPECT_FLOAT_EQ(params.malign, 0.0005f);
    EXPECT_FALSE(settings.FOVbyFT);  // misalignment turns the FT field of view off
    EXPECT_FALSE(params.fitMalign);
    EXPECT_FALSE(params.fitCh2phas);
    EXPECT_NE(console.str().find(" Malign fitting not implemented - set to false\n"), std::string::npos);
    EXPECT_NE(console.str().find(" Channel spectrum #2 fit not implemented; simulate only\n"),
              std::string::npos);
    EXPECT_NE(tracerLog().find("Warn      0 Channel spectrum #2 fit not implemented; simulate only"),
              std::string::npos);
}

TEST_F(ParameterFileTest, ShortInstrumentLineWarnsAndKeepsEarlierValues) {
    // Values from an earlier read stay in params, which the reader does not reset.
    params.measuredResolution = 0.25;
    params.measuredApodisation = 3;
    // Three values on a line that takes five: shift, resolution and apodisation are read, the two
    // measured values keep what params held, and an end-of-record warning is logged.
    ASSERT_EQ(read(mutateDataLine(exampleText(), kInstrument1, "0.01 0.5 2")), std::nullopt) << status();
    EXPECT_EQ(params.shift, 0.01);
    EXPECT_EQ(params.apodisation, 2);
    EXPECT_EQ(params.measuredResolution, 0.25);
    EXPECT_EQ(params.measuredApodisation, 3);
    EXPECT_NE(tracerLog().find("Warn      0 Warning: end of record in input line 0.01 0.5 2"),
              std::string::npos);

    // From a fresh ParameterSet, the unread measured resolution is the default 0.
    ParameterSet fresh;
    params = fresh;
    ASSERT_EQ(read(mutateDataLine(exampleText(), kInstrument1, "0.01 0.5 2")), std::nullopt);
    EXPECT_EQ(params.measuredResolution, 0.0);
}

TEST_F(ParameterFileTest, WeightingModes) {
    // The window line's fields are low, high, extension, output spacing, signal to noise and
    // weighting mode, followed by the weight window or, for mode 2, a weighting file; %KESH5%
    // expands to the environment directory.
    ASSERT_EQ(read(mutateDataLine(exampleText(), kWindow, "2150 2200 5 0.01 500 2 '%KESH5%weights.spc'")),
              std::nullopt)
        << status();
    EXPECT_EQ(params.weightingMode, 2);
    EXPECT_EQ(params.outputSpacing, 0.01);
    EXPECT_EQ(params.weightingFile, settings.environmentDirectory + "weights.spc");

    // Mode 0 still reads cleanly with the two weight-window values present.
    ASSERT_EQ(read(mutateDataLine(exampleText(), kWindow, "2150 2200 5 0 500 0 2170 2172")), std::nullopt);
    EXPECT_EQ(params.weightingMode, 0);
}

TEST_F(ParameterFileTest, UnitWordsInAnyCaseAndUnknownOnes) {
    // Unit words are matched in any case and kept in lower case: 760 TORR gives 1.0 atm, and 0.1 M
    // keeps pathUnit m.
    std::string text = mutateDataLine(exampleText(), kLayer1, "1 760 TORR F 300 k F 0.1 M 0.0 0");
    text = mutateDataLine(text, kGasCO, "5 100.0 PPM '' '' T T");
    ASSERT_EQ(read(text), std::nullopt) << status();
    EXPECT_FLOAT_EQ(params.layers[0].pressure, 1.0f);
    EXPECT_EQ(params.layers[0].pressureUnit, "torr");
    EXPECT_EQ(params.layers[0].pathUnit, "m");
    EXPECT_EQ(params.layers[0].gases[0].amountUnit, "ppm");

    const struct {
        int line;
        const char* replacement;
        const char* message;
    } bad[] = {
        {kGasCO, "5 100.0 ppmv '' '' T T", "  Unrecognised concentration unit: ppmv  \n"},
        {kGasCO, "5 100.0 '' '' '' T T", "  Unrecognised concentration unit:       \n"},
        {kLayer1, "1 1 bar F 300 K F 10 cm 0 0", "  Unrecognised pressure unit: bar   \n"},
        {kLayer2, "0 1 atm F 300 F F 10 cm 0 0", "  Unrecognised temperature unit: f     \n"},
        {kLayer2, "0 1 atm F 300 K F 10 inch 0 0", "  Unrecognised path unit: inch  \n"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.replacement);
        // Cleared for each case, so only this read's message is found.
        console.str("");
        // Each unknown unit stops with code::UnknownUnit. The console shows the unit in lower case
        // in a padded field, so the empty '' unit appears as blanks and the temperature letter F
        // as f.
        EXPECT_EQ(read(mutateDataLine(exampleText(), c.line, c.replacement)), code::UnknownUnit);
        EXPECT_NE(console.str().find(c.message), std::string::npos) << console.str();
        std::string message(c.message);
        message.pop_back();  // the line end
        // trim drops the padding, so the status check does not depend on the field widths.
        EXPECT_NE(status().find(std::string(trim(message))), std::string::npos) << status();
    }
}

TEST_F(ParameterFileTest, MalformedTokenInAFileNameStopsWith1003) {
    // A name with this malformed % token stops with code::EnvironmentToken, and the message shows
    // the name without its quotes.
    EXPECT_EQ(read(mutateDataLine(exampleText(), kGasH2O, "1 1.0 % 'data%x%h2o.par' '' T F")),
              code::EnvironmentToken);
    EXPECT_NE(status().find("Error specifying KESHENV directory in filename data%x%h2o.par"),
              std::string::npos);
}

TEST_F(ParameterFileTest, MissingParameterFileStops) {
    try {
        // The overload without overrides; a missing file stops with a non-zero code, reported on
        // the console, in the tracer log and in the status file.
        readParameterFile("absent.prm", settings, params, reporter);
        FAIL() << "no stop";
    } catch (const Stop& stop) {
        EXPECT_NE(stop.statusCode(), 0);
    }
    EXPECT_NE(console.str().find(" STOP: Error opening prm file absent.prm\n"), std::string::npos);
    EXPECT_NE(tracerLog().find("Fatal"), std::string::npos);
    EXPECT_NE(status().find("Error opening prm file absent.prm"), std::string::npos);
}

// Every malformed line stops with "Error in input line " + the line and a non-zero status.
TEST_F(ParameterFileTest, MalformedLinesStopWithTheLine) {
    // A line whose values run short stops with -1, and a value of the wrong form stops with the
    // conversion code. 2.5 for an integer and X or 0 for a flag are refused rather than rounded or
    // guessed, and a gas code must be a number. Counts above their tables stop with code::Limit,
    // and negative counts with code::OutOfRange.
    const struct {
        int line;
        const char* replacement;
        int status;
    } cases[] = {
        {kDefaults, "onlyone.par", kMissingValue},
        {kIterations, "many", kBadValue},
        {kIterations, "2.5", kBadValue},
        {kWindow, "2150.0 abc 5 0 1000 0", kBadValue},
        {kWindow, "2150.0 2200.0", kMissingValue},
        {kWindow, "2150 2200 5 0 1000 1 2170", kMissingValue},
        {kLayers, "1", kMissingValue},
        {kLayers, "1 10", code::Limit},  // more than 9 layers
        {kLayers, "1 -1", code::OutOfRange},
        {kLayer1, "1 1013.25 mb X 25.0 C F 10.0 cm 0.0 0", kBadValue},
        {kLayer1, "1 1013.25 mb F 25.0 C F 10.0 cm 0.0", kMissingValue},
        {kCounts1, "2", kMissingValue},
        {kCounts1, "17 1", code::Limit},  // more than 16 gases
        {kCounts1, "2 17", code::Limit},  // more library spectra than the table holds
        {kCounts1, "-1 1", code::OutOfRange},
        {kGasCO, "5 lots ppm '' '' T T", kBadValue},
        {kGasCO, "5 100.0 ppm '' '' T", kMissingValue},
        {kGasN2O, "CO 100.0 ppm '' '' T T", kBadValue},
        {kLibrary, "ref1 1.0 ppm library.spc 1.0 1.0 296.0 F F", kMissingValue},
        {kLibrary, "ref1 1.0 ppm library.spc 1.0 one 296.0 F F F", kBadValue},
        {kBaseline, "two 1.0 0.0", kBadValue},
        {kBaseline, "2 1.0 x", kBadValue},
        {kBaseline, "3 1.0 0.0", kMissingValue},
        {kInstrument1, "0.0 half 1 0.0 0", kBadValue},
        {kInstrument1Flags, "T", kMissingValue},
        {kInstrument2, "20.0 1.0 0.0 0.0 0.0 0.0 0.0", kMissingValue},
        {kInstrument2Flags, "F F F F F F F 0", kBadValue},
        {kChannel1, "1.0 0.0 zero", kBadValue},
        {kChannel1Flags, "F F F", kMissingValue},
        {kChannel2, "0.0 0.0", kMissingValue},
        {kChannel2Flags, "F F maybe", kBadValue},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.replacement);
        // Each message names the replaced line as it was written.
        EXPECT_EQ(read(mutateDataLine(exampleText(), c.line, c.replacement)), c.status);
        EXPECT_NE(status().find("Error in input line " + std::string(c.replacement)), std::string::npos)
            << status();
        EXPECT_NE(tracerLog().find("Fatal"), std::string::npos);
    }
}

TEST_F(ParameterFileTest, MissingLineAtTheEndStops) {
    // n stops short of kLineCount, since cutting after the last data line leaves the whole file;
    // every shorter file stops with -1 and names End of file as its input line.
    for (int n = 1; n < kLineCount; ++n) {
        SCOPED_TRACE(n);
        fs::remove(dir.file("status.txt"));
        EXPECT_EQ(read(cutAfterDataLine(exampleText(), n)), kMissingValue);
        EXPECT_NE(status().find("Error in input line End of file"), std::string::npos) << status();
    }
    // The results directory is made only once its line has been read.
    EXPECT_FALSE(fs::exists(dir.file("End")));
}

TEST(NameTables, ApodisationAndYTypeNames) {
    // Apodisation names are right-aligned in eight columns; codes without a name, such as 9, 10,
    // 14, 15 and -1, give eight blanks.
    EXPECT_EQ(apodisationName(0), "    None");
    EXPECT_EQ(apodisationName(7), "  Bl-Har");
    EXPECT_EQ(apodisationName(5), "NB77-med");
    EXPECT_EQ(apodisationName(13), "NB76-str");
    for (int unused : {9, 10, 14, 15, -1}) EXPECT_EQ(apodisationName(unused), "        ");
    // Y-type names are left-aligned in fifteen columns, and an unknown type gives fifteen blanks.
    EXPECT_EQ(yTypeName(2), "Transmission(%)");
    EXPECT_EQ(yTypeName(0), "Arbitrary      ");
    EXPECT_EQ(yTypeName(4), "Absorbance(e)  ");
    EXPECT_EQ(yTypeName(5), std::string(15, ' '));
}

}  // namespace
}  // namespace kesh
