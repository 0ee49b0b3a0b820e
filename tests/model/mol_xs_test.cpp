/*
 * Tests the molecular-data reader, the partition-ratio and Doppler-width helpers, the line
 * summation sumLines, the building of its LineSumSetup from run inputs, and mol_xs over lines
 * loaded by loadCatalogue. The LineSum fixture drives sumLines directly on a 4096-point grid with
 * synthetic lines, so profile shape, splitting, cut-offs, widths and shifts can be checked by
 * number. The OneGasCatalogue fixture writes input files into a temporary directory, loads them as
 * a run does, builds the setup with lineSumSetup and then calls mol_xs. When libcerf is available,
 * a parameterised suite compares mol_xs on real line lists with an independent double-precision
 * sum of the exact Voigt function.
 */
#include "model/mol_xs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include "common/test_util.h"
#include "input/parameter_set.h"
#include "model/catalogue.h"
#include "model/data_fixture.h"
#include "model/grid.h"
#include "model/voigt.h"
#include "support/report.h"
#include "support/run_settings.h"
#include "support/stop.h"
#include "support/text.h"

#ifdef KESH_HAVE_CERF
#include <cerf.h>
#endif

namespace kesh {
namespace {

using test::TempDir;

using test::kMolData;
using test::molLine;

// findMolecularData looks up a molecule and isotope number in the text stream and reports Found,
// Missing or TooManyModes; the name keeps its padding to six characters.
TEST(MolecularData, EntryColumnsAndSearch) {
    std::ostringstream console;
    Reporter reporter(console);
    std::istringstream in(kMolData);
    // Molecule 5, isotope 2 of the test data: one vibrational mode, exponent 1.
    MolecularDataSearch s = findMolecularData(in, 5, 2, reporter);
    ASSERT_EQ(s.status, MolecularDataSearch::Status::Found);
    EXPECT_EQ(s.data.name, "CO    ");
    EXPECT_FLOAT_EQ(s.data.abundance, 0.011084f);
    EXPECT_FLOAT_EQ(s.data.mass, 29.0f);
    EXPECT_FLOAT_EQ(s.data.rotationExponent, 1.0f);
    ASSERT_EQ(s.data.modeCount, 1);
    EXPECT_FLOAT_EQ(s.data.modeWavenumber[0], 2096.0f);
    EXPECT_EQ(s.data.modeDegeneracy[0], 1);

    std::istringstream all(kMolData);
    s = findMolecularData(all, 6, 0, reporter);  // all isotopes: the first entry of the molecule
    ASSERT_EQ(s.status, MolecularDataSearch::Status::Found);
    EXPECT_FLOAT_EQ(s.data.rotationExponent, 1.5f);
    // The methane entry lists four modes; the last has degeneracy 3.
    ASSERT_EQ(s.data.modeCount, 4);
    EXPECT_FLOAT_EQ(s.data.modeWavenumber[3], 1306.0f);
    EXPECT_EQ(s.data.modeDegeneracy[3], 3);

    // The rotational exponent without a point has two implied decimals.
    MolecularData d;
    std::string bad;
    std::string line = molLine(6, 1, "CH4", 0.988274, 16, 1.5, {});
    // Overwrites the five characters from offset 51, taken here as the exponent field, with a
    // right-aligned integer with no point.
    line.replace(51, 5, "  150");
    // parseMolecularData fills d and returns true on success; bad receives the offending text
    // otherwise.
    ASSERT_TRUE(parseMolecularData(line, d, bad));
    EXPECT_FLOAT_EQ(d.rotationExponent, 1.5f);

    std::istringstream missing(kMolData);
    // The test data holds no isotope 3 for molecule 5.
    EXPECT_EQ(findMolecularData(missing, 5, 3, reporter).status, MolecularDataSearch::Status::Missing);
    std::istringstream many(kMolData);
    // The test data's molecule 7 entry is reported as having too many modes rather than being
    // read.
    EXPECT_EQ(findMolecularData(many, 7, 0, reporter).status, MolecularDataSearch::Status::TooManyModes);
}

// Every listed molecule must read from the installed file with plausible values and without a
// single message on the console.
TEST(MolecularData, TheInstalledFileReadsForEveryMolecule) {
    std::filesystem::path file = test::examplesDir() / "moldata.txt";
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "no molecular data file in examples";
    std::ostringstream console;
    Reporter reporter(console);
    for (int molecule : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 19, 15, 14}) {
        // A fresh stream for each search, so each lookup starts at the top of the file.
        std::ifstream in(file, std::ios::binary);
        MolecularDataSearch s = findMolecularData(in, molecule, 0, reporter);
        ASSERT_EQ(s.status, MolecularDataSearch::Status::Found) << molecule << " " << s.badText;
        EXPECT_GT(s.data.mass, 0.0f) << molecule;
        EXPECT_GT(s.data.abundance, 0.5f) << molecule;  // the first entry is the main isotope
        EXPECT_GE(s.data.modeCount, 1) << molecule;
        for (int i = 0; i < s.data.modeCount; ++i) {
            EXPECT_GT(s.data.modeWavenumber[i], 100.0f) << molecule;
            EXPECT_GE(s.data.modeDegeneracy[i], 1) << molecule;
        }
    }
    // An empty console means no warnings were reported for any molecule.
    EXPECT_TRUE(console.str().empty()) << console.str();
}

// Isotopologues 10 to 12 of CO2 must be found by number, with abundances matching the E-form
// values.
TEST(MolecularData, TheInstalledFileHoldsCarbonDioxideIsotopologuesToTwelve) {
    std::filesystem::path file = test::examplesDir() / "moldata.txt";
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "no molecular data file in examples";
    std::ostringstream console;
    Reporter reporter(console);
    // HITRAN's abundances of 838, 837 and 737 (molparam), written in E form.
    for (const auto& [isotope, abundance, mass] :
         {std::tuple{10, 4.4460e-08f, 49.0f}, std::tuple{11, 1.6535e-08f, 48.0f},
          std::tuple{12, 1.5375e-09f, 47.0f}}) {
        std::ifstream in(file, std::ios::binary);
        MolecularDataSearch s = findMolecularData(in, 2, isotope, reporter);
        ASSERT_EQ(s.status, MolecularDataSearch::Status::Found) << isotope << " " << s.badText;
        EXPECT_EQ(s.data.isotope, isotope);
        // trim drops the six-character padding before comparing.
        EXPECT_EQ(trim(s.data.name), "CO2");
        EXPECT_FLOAT_EQ(s.data.abundance, abundance);
        // Integer masses are exact in float, so plain equality is used.
        EXPECT_EQ(s.data.mass, mass);
        EXPECT_EQ(s.data.modeCount, 3);
    }
}

// At the reference temperature of 296 K both partition ratios are exactly 1.
TEST(MolecularData, PartitionRatios) {
    std::ostringstream console;
    Reporter reporter(console);
    std::istringstream in(kMolData);
    MolecularData co2 = findMolecularData(in, 2, 1, reporter).data;
    EXPECT_FLOAT_EQ(vibrationalPartitionRatio(co2, 296.0f), 1.0f);
    EXPECT_FLOAT_EQ(rotationalPartitionRatio(co2, 296.0f), 1.0f);
    // Harmonic-oscillator ratio Q(296) / Q(T), the bending mode counted twice.
    auto factor = [](double nu, double t) {
        return (1 - std::exp(-1.438769 * nu / 296)) / (1 - std::exp(-1.438769 * nu / t));
    };
    // The modes are 1388, 667 with degeneracy 2, hence the factor taken twice, and 2349.
    double expected = factor(1388, 250) * factor(667, 250) * factor(667, 250) * factor(2349, 250);
    EXPECT_NEAR(vibrationalPartitionRatio(co2, 250.0f), expected, 1e-6);
    // The rotational ratio is (T/296) raised to the exponent, which is 1 for this CO2 entry.
    EXPECT_NEAR(rotationalPartitionRatio(co2, 250.0f), 250.0 / 296.0, 1e-6);
    // A default MolecularData has no modes, so the vibrational product is empty and exactly 1.
    MolecularData none;
    none.rotationExponent = 1.5f;
    EXPECT_EQ(vibrationalPartitionRatio(none, 250.0f), 1.0f);
    EXPECT_NEAR(rotationalPartitionRatio(none, 250.0f), std::pow(250.0 / 296.0, 1.5), 1e-6);
    EXPECT_NEAR(dopplerWidth(2000.0, 296.0f, 28.0f), 2000.0 / 2.99792e8 * std::sqrt(16600.0 * 296 / 28),
                1e-9);
}

// ---- the line sum ---------------------------------------------------------------------------------------

struct LineSum : ::testing::Test {
    // 4096 points from 2000 at 1/1024 cm-1 cover 2000 to just below 2004; point 2048 is 2002.0.
    static constexpr int kPoints = 4096;
    // A power-of-two spacing makes start + i * spacing exact, so line centres land exactly on
    // points.
    static constexpr double kSpacing = 1.0 / 1024;  // exact grid positions
    MolecularData co;
    LineSumSetup setup;
    LineSumWork work;
    std::vector<float> out = std::vector<float>(kPoints);

    void SetUp() override {
        co.mass = 28.0f;
        co.rotationExponent = 1.0f;
        co.abundance = 0.5f;
        setup.points = kPoints;
        setup.start = 2000.0;
        setup.spacing = kSpacing;
        setup.referenceWavenumber = 2002.0;
        // With the extension, lines from 2000.25 to 2003.75 inclusive are summed.
        setup.regionLow = 2000.5;
        setup.regionHigh = 2003.5;
        setup.regionExtension = 0.25;
        // At 0.1 atm with broad 1 the default line's Lorentz width is 0.1 * 0.07 = 0.007 cm-1.
        setup.pressure = 0.1f;
        setup.temperature = 296.0f;
        setup.column = 1e20f;
        setup.broad = 1.0f;
        // The profile reaches out 50 widths on each side of the centre.
        setup.voigtWidth = 50.0f;
    }
    // Builds a CO line with only the fields these tests vary; its air and self widths and exponent
    // may be overridden.
    static LineRecord line(double position, float air = 0.07f, float self = 0.08f, float n = 0.75f) {
        LineRecord l;
        l.molecule = 5;
        l.isotope = 1;
        l.position = position;
        l.intensity = 1e-20f;  // A = 1 with the column above
        l.airWidth = air;
        l.selfWidth = self;
        l.widthExponent = n;
        return l;
    }
    // Zeroes the output before each call so that results from an earlier run in the same test
    // don't carry over.
    LineSumResult run(const std::vector<LineRecord>& lines) {
        std::fill(out.begin(), out.end(), 0.0f);
        return sumLines(lines, co, setup, out.data(), work);
    }
    // Rectangle-rule integral of the output; with A = 1 a complete line integrates to 1.
    double area() const { return std::accumulate(out.begin(), out.end(), 0.0) * kSpacing; }
};

TEST_F(LineSum, LineOnAGridPointIsSymmetricAboutItAndHoldsItsStrength) {
    LineSumResult r = run({line(2002.0)});  // point 2048 counted from 0
    EXPECT_EQ(r.usedLines, 1);
    EXPECT_GT(out[2048], 0.0f);
    // The centre lies exactly on point 2048, so the two wings must match bit for bit.
    for (int k = 1; k < 2000; ++k) ASSERT_EQ(out[2048 + k], out[2048 - k]) << k;
    EXPECT_NEAR(area(), 1.0, 0.02);  // the Lorentz wings beyond 50 widths hold about 1.3 %
    // The peak is K(0, y) / (alphaD sqrt(pi)) with y = 0.007 / alphaD; 1.7724539 is sqrt(pi).
    float alphaD = dopplerWidth(2002.0, 296.0f, 28.0f);
    float y = 0.007f / alphaD;
    EXPECT_NEAR(out[2048], kesh::voigt(0.0f, y) / (alphaD * 1.7724539f), 1e-5 * out[2048]);
}

// A centre a quarter step past point 2048 must equal 0.75 of a line at 2048 plus 0.25 of a line at
// 2049; the tolerance is relative to the peak.
TEST_F(LineSum, LineBetweenPointsIsSplitLinearly) {
    run({line(2002.0 + 0.25 * kSpacing)});
    std::vector<float> split = out;
    run({line(2002.0)});
    std::vector<float> at = out;
    run({line(2002.0 + kSpacing)});
    for (int i = 1000; i < 3000; ++i)
        ASSERT_NEAR(split[i], 0.75f * at[i] + 0.25f * out[i], 1e-5f * at[2048]) << i;
}

TEST_F(LineSum, CentresOffTheGridAddNothing) {
    // The region is widened so that only the grid bounds, not the region test, decide these cases.
    setup.regionLow = 1990.0;
    setup.regionHigh = 2010.0;
    // One centre 1.5 steps below point 0 and one half a step past the last point (index 4096.5):
    // neither touches the grid.
    run({line(2000.0 - 1.5 * kSpacing), line(2000.0 + (kPoints + 0.5) * kSpacing)});
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), 0.0f);
    // Just inside the first point: only the point inside takes its share, and nothing is negative.
    run({line(2000.0 - 0.25 * kSpacing)});
    EXPECT_GT(out[0], 0.0f);
    EXPECT_GE(*std::min_element(out.begin(), out.end()), 0.0f);
}

// The extended region's bounds are inclusive: lines exactly on them are used, one ulp outside they
// are not.
TEST_F(LineSum, OnlyLinesWithinTheExtendedRegion) {
    double low = setup.regionLow - setup.regionExtension, high = setup.regionHigh + setup.regionExtension;
    EXPECT_EQ(run({line(low), line(high)}).usedLines, 2);
    EXPECT_EQ(run({line(std::nextafter(low, 0.0)), line(std::nextafter(high, 1e9))}).usedLines, 0);
}

// Each case checks the Lorentz width of the last summed line: broad 1 takes the air width, 2
// doubles it, -1 takes the self width, 0 mixes (1 - q) air with q self.
TEST_F(LineSum, LorentzWidthByBroadAndDefaults) {
    struct Case {
        float broad, q, t, air, self, n;
        // Expected Lorentz width at the fixture's 0.1 atm.
        double expected;
    } cases[] = {
        {1.0f, 0.0f, 296.0f, 0.07f, 0.08f, 0.75f, 0.1 * 0.07},
        {2.0f, 0.0f, 296.0f, 0.07f, 0.08f, 0.75f, 0.1 * 0.14},
        {-1.0f, 0.0f, 296.0f, 0.07f, 0.08f, 0.75f, 0.1 * 0.08},
        {0.0f, 0.25f, 296.0f, 0.07f, 0.08f, 0.75f, 0.1 * (0.75 * 0.07 + 0.25 * 0.08)},
        {-1.0f, 0.0f, 296.0f, 0.07f, 0.0f, 0.75f, 0.1 * 0.07},  // no self width: air
        {1.0f, 0.0f, 250.0f, 0.07f, 0.08f, 0.75f, 0.1 * 0.07 * std::pow(296.0 / 250, 0.75)},
        {1.0f, 0.0f, 250.0f, 0.07f, 0.08f, 0.0f, 0.1 * 0.07 * std::pow(296.0 / 250, 0.5)},  // n 0: 0.5
        {1.0f, 0.0f, 250.0f, 0.07f, 0.08f, -0.3f, 0.1 * 0.07 * std::pow(296.0 / 250, 0.5)},
    };
    // Temperature scales the width by (296/T)^n; a zero or negative n is replaced by 0.5, as the
    // last two cases show.
    for (const Case& c : cases) {
        setup.broad = c.broad;
        setup.mixingRatio = c.q;
        setup.temperature = c.t;
        LineSumResult r = run({line(2002.0, c.air, c.self, c.n)});
        EXPECT_NEAR(r.lastLorentzWidth, c.expected, 1e-6 * c.expected)
            << c.broad << " " << c.self << " " << c.n;
    }
}

// Widths 0.07, 0.07, 0.0704 and 0.08 with a per-cent tolerance: 0 shares only equal widths (3), 1
// % also covers 0.0704/0.07 = 1.0057 (2), 20 % also covers 0.08/0.07 = 1.143 (1).
TEST_F(LineSum, ProfileReuseFollowsTheWidthTolerance) {
    std::vector<LineRecord> lines = {line(2001.0, 0.07f), line(2001.5, 0.07f), line(2002.0, 0.0704f),
                                     line(2002.5, 0.08f)};
    struct Case {
        float vary;
        int profiles;
    } cases[] = {{0.0f, 3}, {1.0f, 2}, {20.0f, 1}};
    for (const Case& c : cases) {
        setup.voigtVary = c.vary;
        EXPECT_EQ(run(lines).profilesComputed, c.profiles) << c.vary;
    }
    // A reused profile is the earlier line's: the third line then has the first line's shape.
    setup.voigtVary = 1.0f;
    // Centres at points 1024 and 2048; with the profile reused, the two right wings are the same
    // floats.
    run({line(2001.0, 0.07f), line(2002.0, 0.0704f)});
    for (int k = 1; k < 400; ++k) ASSERT_FLOAT_EQ(out[1024 + k], out[2048 + k]) << k;
}

TEST_F(LineSum, CutoffShortensTheProfile) {
    // A cut-off above the peak leaves no point to update.
    setup.voigtCutoff = 1e9f;  // above the first point: J = 0
    EXPECT_EQ(run({line(2002.0)}).pointsUpdated, 0);
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), 0.0f);
    setup.voigtCutoff = 1.0f;
    run({line(2002.0)});
    // With a cut-off of 1.0 the kept points straddle the centre symmetrically, so nonZero/2 - 1
    // points to the right is inside and nonZero/2 + 1 is outside.
    int nonZero = static_cast<int>(std::count_if(out.begin(), out.end(), [](float v) { return v != 0.0f; }));
    EXPECT_GT(nonZero, 1);
    EXPECT_GE(out[2048 + nonZero / 2 - 1], 1.0f);  // every point kept is at or above the cut-off
    EXPECT_EQ(out[2048 + nonZero / 2 + 1], 0.0f);
}

TEST_F(LineSum, ShiftsAndAbundanceScaling) {
    LineRecord l = line(2002.0);
    // The shift is per atmosphere: -10 steps times 0.1 atm moves the line one step down.
    l.pressureShift = static_cast<float>(-10 * kSpacing);  // -1 step at 0.1 atm
    run({l});
    std::vector<float> shifted = out;
    setup.pshift = false;
    // Reference: an unshifted line placed one step lower must match the shifted one everywhere.
    run({line(2002.0 - kSpacing)});
    for (int i = 0; i < kPoints; ++i) ASSERT_NEAR(shifted[i], out[i], 1e-6f * out[2047]) << i;

    setup.shift = 2 * kSpacing;  // two steps at the reference wavenumber 2002, where the line stands
    run({line(2002.0)});
    // Two steps up move the peak from point 2048 to point 2050.
    EXPECT_GT(out[2050], out[2049]);
    EXPECT_GT(out[2050], out[2051]);
    setup.shift = 0.0;

    // The comma operator runs the sum first, then takes the peak.
    float peak = (run({line(2002.0)}), out[2048]);
    setup.divideByAbundance = true;
    run({line(2002.0)});
    // Dividing by the abundance of 0.5 doubles the peak.
    EXPECT_FLOAT_EQ(out[2048], peak / 0.5f);
}

// ---- the set-up of one gas -----------------------------------------------------------------------------

TEST(LineSumSetup, TakesTheGridLayerGasAndSettings) {
    // lineSumSetup gathers the grid, region, layer, gas and settings values into one LineSumSetup;
    // each field is checked against its source below.
    ParameterSet set;
    set.regionLow = 2100.0;
    set.regionHigh = 2200.0;
    set.regionExtension = 5.0;
    set.shift = 0.01;
    GasLayer layer;
    layer.pressure = 0.5f;
    layer.temperature = 250.0f;
    layer.broad = -1.0f;
    layer.isoscale = 1;
    Gas gas;
    gas.gasCode = 501;
    gas.columnFactor = 3e18f;
    gas.mixingRatio = 2e-7f;
    RunSettings settings;
    settings.voigt_vary = 2.0f;
    settings.voigt_width = 150.0f;
    settings.voigt_cutoff = 1e-6f;
    settings.pshift = false;
    GridState grid;
    grid.highPoints = 1 << 16;
    grid.gridStart = 2090.0;
    grid.highSpacing = 0.002;
    grid.referenceWavenumber = 2150.0;
    LineSumSetup s = lineSumSetup(set, grid, layer, gas, settings);
    EXPECT_EQ(s.points, 1 << 16);
    EXPECT_EQ(s.start, 2090.0);
    EXPECT_EQ(s.spacing, 0.002);
    EXPECT_EQ(s.referenceWavenumber, 2150.0);
    EXPECT_EQ(s.regionLow, 2100.0);
    EXPECT_EQ(s.regionHigh, 2200.0);
    EXPECT_EQ(s.regionExtension, 5.0);
    EXPECT_EQ(s.shift, 0.01);
    EXPECT_EQ(s.pressure, 0.5f);
    EXPECT_EQ(s.temperature, 250.0f);
    EXPECT_EQ(s.broad, -1.0f);
    EXPECT_EQ(s.column, 3e18f);
    EXPECT_EQ(s.mixingRatio, 2e-7f);
    EXPECT_EQ(s.voigtVary, 2.0f);
    EXPECT_EQ(s.voigtWidth, 150.0f);
    EXPECT_EQ(s.voigtCutoff, 1e-6f);
    EXPECT_FALSE(s.pshift);
    // The abundance is divided out for a selected isotope with isoscale >= 1 only.
    EXPECT_TRUE(s.divideByAbundance);
    // Code 5 means all isotopes, so nothing is divided out.
    gas.gasCode = 5;
    EXPECT_FALSE(lineSumSetup(set, grid, layer, gas, settings).divideByAbundance);
    gas.gasCode = 501;
    layer.isoscale = 0;
    EXPECT_FALSE(lineSumSetup(set, grid, layer, gas, settings).divideByAbundance);
}

// ---- mol_xs on the run's catalogue -----------------------------------------------------------------------

// One layer of one gas, its lines and molecular data loaded by loadCatalogue as a run loads them; the optical
// depth mol_xs computes from the entry.
struct OneGasCatalogue : ::testing::Test {
    // Each test gets its own temporary directory for inputs, status file and results.
    TempDir dir;
    std::ostringstream console;
    Reporter reporter{console};
    RunSettings settings;
    ParameterSet params;
    GridState grid;

    void SetUp() override {
        // The status file is where loading errors are written; the compressed-file test reads it
        // back.
        reporter.setStatusFile(dir.file("status.txt"));
        // The test molecular data is the default source; a test may point the gas elsewhere.
        test::writeText(dir.file("mol.dat"), kMolData);
        settings.voigt_width = 20.0f;
        GasLayer layer;
        layer.pressure = 1.0f;
        layer.temperature = 296.0f;
        layer.gases.resize(1);
        layer.gases[0].molDataFile = dir.file("mol.dat");
        params.layers = {layer};
        // Default results directory; tests that reload the same gas switch to a new one.
        results("results");
    }
    Gas& gas() { return params.layers[0].gases[0]; }
    // Each results directory keeps its own sorted line files.
    void results(const std::string& name) {
        std::filesystem::create_directories(dir.path() / name);
        params.resultsDirectory = dir.file(name) + "/";
    }
    // Sets the high-resolution grid and the region of interest in one call.
    void window(int points, double start, double spacing, double reference, double low, double high,
                double extension) {
        grid.highPoints = points;
        grid.gridStart = start;
        grid.highSpacing = spacing;
        grid.referenceWavenumber = reference;
        params.regionLow = low;
        params.regionHigh = high;
        params.regionExtension = extension;
    }

    struct Computed {
        GasLines gas;
        LineSumResult sums;
        std::vector<float> tau;
    };
    Computed compute() {
        const GasCatalogue catalogue = loadCatalogue(params, grid, reporter);
        const GasLines* entry = catalogue.gas(0, 0);
        // Throwing makes a missing catalogue entry fail the test instead of dereferencing null.
        if (!entry) throw std::logic_error("the catalogue holds no entry for the gas");
        // tau is filled with 7.0 so that the test can see mol_xs clear it before summing.
        Computed c{*entry, {}, std::vector<float>(static_cast<std::size_t>(grid.highPoints), 7.0f)};
        LineSumWork work;
        // The setup comes from the single layer and gas, as a run builds it.
        const LineSumSetup setup = lineSumSetup(params, grid, params.layers[0], gas(), settings);
        c.sums = mol_xs(c.tau.data(), c.gas, setup, work);
        return c;
    }
};

// Gas code 210 selects isotope 10 of CO2, which the line file writes as a single isotope
// character.
TEST_F(OneGasCatalogue, CarbonDioxideIsotopologueTenByItsGasCode) {
    const std::filesystem::path installed = test::examplesDir() / "moldata.txt";
    if (!std::filesystem::exists(installed)) GTEST_SKIP() << "no molecular data file in examples";
    std::string iso10 = " 20 2143.500000 3.000E-27 1.000E-02.0700.0800    0.0000 .75-.003000";
    std::string iso1 = iso10;
    // The copy differs in the isotope character and its position, moved to 2145.0; only the
    // isotope 10 line must be loaded.
    iso1[2] = '1';
    iso1.replace(3, 12, " 2145.000000");
    test::writeText(dir.file("co2.par"), iso10 + "\n" + iso1 + "\n");
    // 8192 points from 2140 at 1/1024 cm-1, reference at 2144, region 2141 to 2147 with no
    // extension.
    window(8192, 2140.0, 1.0 / 1024, 2144.0, 2141.0, 2147.0, 0.0);
    params.layers[0].broad = 1.0f;
    gas().gasCode = 210;
    gas().lineFile = dir.file("co2.par");
    gas().molDataFile = installed.string();
    gas().columnFactor = 1e18f;
    gas().mixingRatio = 4e-7f;
    const Computed c = compute();
    EXPECT_EQ(c.gas.name, "CO2_10");
    ASSERT_EQ(c.gas.lines.size(), 1u);
    EXPECT_EQ(c.gas.lines[0].isotope, 10);
    EXPECT_EQ(c.sums.usedLines, 1);
    EXPECT_EQ(c.tau[0], 0.0f);  // cleared first
    // The line sits at 2143.5 cm-1, shifted by -0.003 cm-1 at 1 atm: the optical depth peaks there.
    const auto peak = std::max_element(c.tau.begin(), c.tau.end()) - c.tau.begin();
    // The peak must be within one grid step of the shifted centre.
    EXPECT_NEAR(grid.gridStart + peak * grid.highSpacing, 2143.497, grid.highSpacing);
}

// The same real line list plain and compressed by each form's own tool: the catalogue's lines are read from
// the decompressed stream and equal the plain file's to the bit, and so do the optical depths. A damaged
// copy stops the loading, naming the file.
TEST_F(OneGasCatalogue, CompressedLineFilesGiveTheLinesAndCrossSectionsOfThePlainFile) {
    KESH_REQUIRE_SHARED_DATA("linelists/hitran_ch4_iso1_2857_3226cm.par");
    const std::filesystem::path plain = test::sharedData() / "linelists" / "hitran_ch4_iso1_2857_3226cm.par";
    // 32768 points from 3015 at 1/4096 cm-1, region 3016 to 3020 extended by 0.5.
    window(1 << 15, 3015.0, 1.0 / 4096, 3019.0, 3016.0, 3020.0, 0.5);
    gas().gasCode = 601;
    gas().columnFactor = 1e19f;
    gas().mixingRatio = 0.01f;
    gas().lineFile = plain.string();
    // The plain file's result is the reference for every compressed form.
    const Computed reference = compute();
    ASSERT_GT(reference.sums.usedLines, 100);
    for (const char* form : {"gzip", "bzip2", "xz", "zstd", "zip"}) {
        SCOPED_TRACE(form);
        const std::string file = dir.file(std::string("ch4.") + form);
        // GTEST_SKIP returns from the test, so a missing tool also skips the forms after it and
        // the damaged-file check.
        if (!test::compressWithTool(form, plain, file))
            GTEST_SKIP() << "the " << form << " command is not installed";
        // A fresh results directory per form makes the loader read the compressed file instead of
        // reusing lines sorted earlier.
        results(form);
        gas().lineFile = file;
        const Computed packed = compute();
        // recordBytes compares the loaded records byte for byte, not field by field.
        EXPECT_EQ(test::recordBytes(packed.gas.lines), test::recordBytes(reference.gas.lines));
        // Vector equality compares the floats exactly.
        EXPECT_TRUE(packed.tau == reference.tau);
        EXPECT_EQ(packed.sums.usedLines, reference.sums.usedLines);
    }

    const std::string bytes = test::readText(dir.file("ch4.gzip"));
    // Half of a valid gzip file, so decompression fails partway.
    test::writeText(dir.file("cut.gz"), bytes.substr(0, bytes.size() / 2));
    results("cut");
    gas().lineFile = dir.file("cut.gz");
    try {
        loadCatalogue(params, grid, reporter);
        FAIL() << "no stop";
    } catch (const Stop& stop) {
        // The damaged file stops the run with status code -1.
        EXPECT_EQ(stop.statusCode(), -1);
    }
    const std::string message = "Error reading line parameter file " + dir.file("cut.gz") + ": ";
    EXPECT_NE(test::readText(dir.file("status.txt")).find(message), std::string::npos)
        << test::readText(dir.file("status.txt"));
    // No sorted line file is left behind for the failed gas.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "cut" / "lines_601"));
}

TEST(GasName, IsotopeSelectedOrNot) {
    MolecularData co;
    co.name = "CO    ";
    // Without an isotope the padded name is used as it is.
    EXPECT_EQ(gasDisplayName(co, 0), "CO    ");
    // The isotope is appended after the name's text and the result padded to six characters.
    EXPECT_EQ(gasDisplayName(co, 1), "CO_1  ");
    co.name = "C2H2  ";
    EXPECT_EQ(gasDisplayName(co, 12), "C2H2_1");  // cut to 6
}

#ifdef KESH_HAVE_CERF
// Optical depths from real line lists against a direct sum that evaluates the exact Voigt function at every
// grid point within the same wing extent, with the same lines, intensities and widths.
struct RealLines {
    // One real-line case: the file under linelists, the gas code, region bounds, grid size and
    // spacing, and the layer's conditions.
    const char* file;
    int gasCode;
    double low, high;
    int points;
    double spacing;
    float pressure, temperature;
};

// Gives gtest a readable description of each parameter in failure messages.
void PrintTo(const RealLines& c, std::ostream* os) {
    *os << c.file << " " << c.pressure << " atm " << c.temperature << " K";
}

class RealLineAccuracy : public ::testing::TestWithParam<RealLines> {};

TEST_P(RealLineAccuracy, AgreesWithExactVoigtSum) {
    const RealLines c = GetParam();
    KESH_REQUIRE_SHARED_DATA(std::string("linelists/") + c.file);
    std::ostringstream console;
    Reporter reporter(console);

    LineSumSetup s;
    s.points = c.points;
    s.spacing = c.spacing;
    // The grid starts 1 cm-1 below the region; the reference sits at its middle, e.g. 2109 +
    // 2^18/4096/2 = 2141 for CO.
    s.start = c.low - 1.0;
    s.referenceWavenumber = s.start + c.points * c.spacing / 2;
    s.regionLow = c.low;
    s.regionHigh = c.high;
    s.regionExtension = 0.5;
    s.pressure = c.pressure;
    s.temperature = c.temperature;
    s.column = 1e19f;
    // Broad 0 with mixing ratio 0.01 weights air by 0.99 and self by 0.01, as the direct sum does.
    s.broad = 0.0f;
    s.mixingRatio = 0.01f;
    s.voigtWidth = 20.0f;
    const GasCode code = splitGasCode(c.gasCode);
    std::ifstream in(test::sharedData() / "linelists" / c.file, std::ios::binary);
    // Lines are selected over the region extended by 0.5, matching regionExtension.
    LineSelection sel = selectLines(in, code.molecule, code.isotope, requestWindow(c.low, c.high, 0.5));
    std::istringstream molText(kMolData);
    GasLines gas;
    gas.gasCode = c.gasCode;
    gas.molecule = findMolecularData(molText, code.molecule, code.isotope, reporter).data;
    gas.lines = sel.lines;
    // Filled with 7.0 so any point mol_xs leaves untouched would show in the comparison.
    std::vector<float> tau(c.points, 7.0f);
    LineSumWork work;
    const LineSumResult r = mol_xs(tau.data(), gas, s, work);
    ASSERT_GT(r.usedLines, 50);

    // The independent sum, in double precision.
    const MolecularData& mol = gas.molecule;
    const double t = c.temperature, p = c.pressure, c2 = 1.438769;
    double qv = 1.0;
    for (int i = 0; i < mol.modeCount; ++i)
        qv *= std::pow((1 - std::exp(-c2 * mol.modeWavenumber[i] / 296)) /
                           (1 - std::exp(-c2 * mol.modeWavenumber[i] / t)),
                       mol.modeDegeneracy[i]);
    const double qr = std::pow(t / 296, mol.rotationExponent);
    // One Doppler width at the reference wavenumber serves all lines, in both sums.
    const double alphaD = s.referenceWavenumber / 2.99792e8 * std::sqrt(16600.0 * t / mol.mass);
    std::vector<double> exact(c.points, 0.0);
    int used = 0;
    for (const LineRecord& l : sel.lines) {
        // The same inclusive extended region as the line sum, so both count the same lines.
        if (l.position < c.low - 0.5 || l.position > c.high + 0.5) continue;
        ++used;
        double nu = l.position + l.pressureShift * p;
        // Intensity scaled from 296 K by the lower-state Boltzmann factor and the
        // stimulated-emission ratio, then divided by both partition ratios.
        double strength = l.intensity * std::exp(l.lowerEnergy * c2 * (1 / 296.0 - 1 / t)) *
                          (1 - std::exp(-c2 * nu / t)) / (1 - std::exp(-c2 * nu / 296)) / qr / qv;
        double gammaL = p * (0.99 * l.airWidth + 0.01 * l.selfWidth) * std::pow(296 / t, l.widthExponent);
        double y = gammaL / alphaD;
        // Peak scale: strength times column over alphaD sqrt(pi), as in the profile-height test
        // above.
        double a = strength * s.column / (alphaD * std::sqrt(M_PI));
        // The wing reaches voigtWidth times the larger of the two widths, floored to whole grid
        // steps.
        double reach = std::floor(std::max(gammaL, alphaD) * s.voigtWidth / s.spacing) * s.spacing;
        // Fractional grid index of the shifted centre.
        double centre = (nu - s.start) / s.spacing;
        int first = std::max(0, static_cast<int>(std::ceil(centre - reach / s.spacing)));
        int last = std::min(c.points - 1, static_cast<int>(std::floor(centre + reach / s.spacing)));
        for (int i = first; i <= last; ++i)
            exact[i] += a * re_w_of_z(std::fabs(s.start + i * s.spacing - nu) / alphaD, y);
    }
    EXPECT_EQ(used, r.usedLines);
    double diff2 = 0.0, ref2 = 0.0;
    // The error is measured over the region only, not the extension or the grid margins.
    int from = static_cast<int>((c.low - s.start) / s.spacing),
        to = static_cast<int>((c.high - s.start) / s.spacing);
    for (int i = from; i <= to; ++i) {
        diff2 += (tau[i] - exact[i]) * (tau[i] - exact[i]);
        ref2 += exact[i] * exact[i];
    }
    // Relative RMS difference; it must stay below 0.2 %.
    double rms = std::sqrt(diff2 / ref2);
    EXPECT_LT(rms, 0.002) << c.file << " at " << c.temperature << " K";
    std::cout << "  relative RMS difference " << rms << " (" << used << " lines, " << c.temperature << " K, "
              << c.pressure << " atm)\n";
}

INSTANTIATE_TEST_SUITE_P(
    LineLists, RealLineAccuracy,
    ::testing::Values(
        RealLines{"hitran_co_3iso_2000_2300cm.par", 5, 2110.0, 2170.0, 1 << 18, 1.0 / 4096, 1.0f, 296.0f},
        RealLines{"hitran_co_3iso_2000_2300cm.par", 5, 2110.0, 2170.0, 1 << 18, 1.0 / 4096, 1.0f, 250.0f},
        RealLines{"hitran_co_3iso_2000_2300cm.par", 5, 2110.0, 2170.0, 1 << 18, 1.0 / 4096, 0.1f, 250.0f},
        RealLines{"CH4_211_2990-3070.data", 601, 3016.0, 3020.0, 1 << 15, 1.0 / 4096, 1.0f, 296.0f},
        RealLines{"CH4_211_2990-3070.data", 601, 3016.0, 3020.0, 1 << 15, 1.0 / 4096, 0.2f, 250.0f},
        RealLines{"N2O_446_2150-2250.data", 401, 2200.0, 2204.0, 1 << 15, 1.0 / 4096, 1.0f, 250.0f}),
    [](const ::testing::TestParamInfo<RealLines>& info) {
        // e.g. gas5_1000mbar_296K
        const RealLines& c = info.param;
        // Pressure is written in mbar, rounded: 0.2 atm at 250 K for gas 601 gives
        // gas601_200mbar_250K.
        return "gas" + std::to_string(c.gasCode) + "_" + std::to_string(int(c.pressure * 1000.0f + 0.5f)) +
               "mbar_" + std::to_string(int(c.temperature + 0.5f)) + "K";
    });
#endif

}  // namespace
}  // namespace kesh
