/*
 * Tests the fit driver from the parameter table to the finished fit. buildFitTable and
 * makeParameterLayout give the order and count of the fit parameters. prepareMeasuredSpectrum
 * reads SPC or JCAMP-DX spectra, turns absorbance into transmittance, divides out a background,
 * places the result on the model grid and normalises it. fitSigma turns a weighting range or file
 * into per-point sigmas. fitPrepared runs the iteration against a synthetic model and prints one
 * console line per iteration. The fixtures build each case on synthetic parameters and a synthetic
 * grid, and a ReporterHarness in a TempDir holds the console text and the log file that the checks
 * read.
 */
#include "fit/fit_driver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

#include "fit/fit_fixture.h"
#include "fit/fit_loop.h"
#include "support/stop.h"
#include "support/text.h"

namespace kesh {
namespace {

using test::ReporterHarness;
using test::TempDir;

// Splits text at each newline. A final newline adds no empty last line, empty lines inside the
// text are kept, and empty text gives no lines.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// ---- parameter table
// ----------------------------------------------------------------------------------------

TEST(FitTable, LayoutNamesUnitsValuesAndFlags) {
    // Three layers: the synthetic one plus a library spectrum, a second layer with one gas, and a
    // background layer of kind 0, so five components in all.
    ParameterSet p = test::syntheticParameters();
    LibrarySpectrum lib;
    lib.libraryName = "ref";
    lib.scale = 2.0f;
    lib.libraryUnit = "scale";
    lib.libraryFile = "ref.spc";
    lib.fitScale = false;
    lib.summaryFlag = true;
    p.layers[0].librarySpectra.push_back(lib);
    GasLayer second = p.layers[0];
    second.librarySpectra.clear();
    second.gases.resize(1);
    second.fitPressure = true;
    second.pressure = 0.5f;
    GasLayer background = second;
    background.layerKind = 0;
    background.fitTemperature = true;
    p.layers.push_back(second);
    p.layers.push_back(background);
    p.shift = 0.3;
    p.fov = 0.002f;
    p.fitFov = true;
    p.fitCh1amp = true;

    TempDir dir;
    ReporterHarness h(dir);
    const std::vector<FitParameter> t = buildFitTable(p, {"CO", "N2O", "ref", "CO", "CO"}, h.reporter);
    const ParameterLayout c = makeParameterLayout(p);
    ASSERT_EQ(c.ncomp, 5);
    ASSERT_EQ(int(t.size()), c.ma);
    // 5 components, 2 baseline coefficients, pressure and temperature for each of the 3 layers,
    // then 16 instrument parameters.
    ASSERT_EQ(c.ma, 5 + 2 + 6 + 16);

    const char* names[] = {"CO",      "N2O",     "ref",    "CO_L2",   "CO_B",   "poly1", "poly2",   "Press_1",
                           "Tfit_1",  "Press_2", "Tfit_2", "Press_3", "Tfit_3", "shift", "resoln",  "fov",
                           "fap",     "phase",   "sym1",   "sym2",    "malign", "PBadj", "zoffset", "ch1per",
                           "ch1phas", "ch1amp",  "ch2per", "ch2phas", "ch2amp"};
    for (std::size_t i = 0; i < t.size(); ++i) EXPECT_EQ(t[i].name, names[i]) << i;
    EXPECT_EQ(t[0].units, "ppm");
    EXPECT_EQ(t[2].units, "scale");
    EXPECT_EQ(t[2].sourceFile, "ref.spc");
    EXPECT_TRUE(t[2].summaryFlag);
    EXPECT_FALSE(t[2].fitted);
    EXPECT_TRUE(t[0].summaryFlag);
    EXPECT_TRUE(t[5].fitted && t[6].fitted);  // baseline coefficients always
    EXPECT_EQ(t[7].units, "mb");
    // The value is stored as given even though the unit reads "mb".
    EXPECT_FLOAT_EQ(t[9].value, 0.5f);  // atm, whatever the label says
    EXPECT_TRUE(t[9].fitted);
    EXPECT_TRUE(t[12].fitted);  // background layer temperature
    EXPECT_EQ(t[8].units, "K");
    // The shift parameter starts at 0 even though p.shift is 0.3.
    EXPECT_EQ(t[13].value, 0.0f);  // shift starts at 0
    EXPECT_EQ(t[15].units, "mrad");
    EXPECT_FLOAT_EQ(t[15].value, 0.002f);
    EXPECT_TRUE(t[15].fitted);
    EXPECT_TRUE(t[25].fitted);
    EXPECT_EQ(t[17].units, "deg");
    EXPECT_EQ(t[27].units, "cm-1");
}

TEST(FitTable, EightyParametersFitEightyOneStop) {
    ParameterSet p = test::syntheticParameters();
    p.baselineCount = 0;
    GasLayer layer = p.layers[0];
    layer.gases.assign(14, layer.gases[0]);
    // 4 layers of 14 gases with no baseline: 56 amounts, 8 layer parameters and 16 instrument
    // parameters make exactly 80.
    p.layers.assign(4, layer);  // 56 + 0 + 8 + 16 = 80
    TempDir dir;
    ReporterHarness h(dir);
    EXPECT_EQ(buildFitTable(p, {}, h.reporter).size(), 80u);

    // One library spectrum more makes 81, and the table is refused.
    p.layers[3].librarySpectra.push_back(LibrarySpectrum{});
    try {
        buildFitTable(p, {}, h.reporter);
        FAIL() << "no stop";
    } catch (const Stop& s) {
        // An abnormal stop, not a normal end of the run.
        EXPECT_FALSE(s.normal());
    }
    EXPECT_NE(h.console.str().find("Too many fit parameters"), std::string::npos);
}

// ---- preparation ----------------------------------------------------------------------------------------

TEST(FitPreparation, PlaceOnGridByIndexAndHoldTheEnds) {
    FitGrid g;
    g.gridStart = 2100.0;
    g.lowSpacing = 0.1;
    g.lowPoints = 8;
    std::vector<float> out;
    // Input values before the placed start repeat the first value, and grid points past the
    // input's end repeat the last, so the ends are held.
    placeOnGrid({1, 2, 3}, 2100.21, g, out);  // nint(2.1) + 1 = grid point 3
    EXPECT_EQ(out, (std::vector<float>{1, 1, 1, 2, 3, 3, 3, 3}));
    placeOnGrid({1, 2, 3}, 2099.9, g, out);  // starts before the grid
    // Offset -0.1 gives nint(-1) + 1 = grid point 0, one before the grid, so the first value is
    // dropped and the rest shift down.
    EXPECT_EQ(out, (std::vector<float>{2, 3, 3, 3, 3, 3, 3, 3}));
    placeOnGrid({1, 2, 3, 4, 5, 6, 7, 8, 9}, 2100.0, g, out);  // as long as the grid or longer
    // An input longer than the grid's lowPoints = 8 is cut to the grid.
    EXPECT_EQ(out, (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(FitPreparation, AbsorbanceBackgroundAndNormalisation) {
    TempDir dir;
    ReporterHarness h(dir, 2);
    const FitGrid g = test::syntheticGrid();
    // Measured transmission 0.8 .. on 2102.0 .. 2121.9 (fewer points than the grid), stored as absorbance.
    std::vector<float> t(200), a(200), bg(190);
    for (int i = 0; i < 200; ++i) {
        // Transmission between 0.5 and 0.8, away from 0, so its logarithm is finite.
        t[i] = 0.5f + 0.3f * std::sin(0.05f * i) * std::sin(0.05f * i);
        a[i] = -std::log10(t[i]);
    }
    for (int i = 0; i < 190; ++i) bg[i] = 0.9f + 0.0005f * i;
    test::writeSpectrum(dir.file("meas.spc"), 2102.0, 0.1, a, h.reporter, 2);
    test::writeSpectrum(dir.file("bgnd.spc"), 2102.0, 0.1, bg, h.reporter);

    ParameterSet p = test::syntheticParameters();
    p.measuredSpectrumName = dir.file("meas.spc");
    PreparedSpectrum s = prepareMeasuredSpectrum(p, g, 1, {}, h.reporter);
    const std::string console = h.console.str();
    EXPECT_NE(console.find(" " + dir.file("meas.spc") +
                           " is an Absorbance spectrum, converting to Transmittance\n\n"),
              std::string::npos);
    ASSERT_EQ(int(s.y.size()), g.npts());
    // Window 2104.0 .. 2119.9 is measured points 20 .. 179.
    float peak = 0;
    for (int i = 20; i < 180; ++i) peak = std::max(peak, t[i]);
    // specmax is the largest transmission inside the window, and y is the transmission divided by
    // it.
    EXPECT_NEAR(s.specmax, peak, 1e-5f);
    // Grid point i is measured point i + 20, because the window starts 2.0 cm-1 (20 steps of 0.1)
    // after the file does.
    for (int i = 0; i < g.npts(); ++i) ASSERT_NEAR(s.y[i], t[i + 20] / peak, 2e-5f) << i;

    // With a background of another length: the warning, then division before the normalisation.
    p.backgroundSpectrumName = dir.file("bgnd.spc");
    bool reapodised = false;
    FitGrid g2 = g;
    g2.reapodise = true;
    // The callback receives the vector being prepared. It counts as called only when that vector
    // has 256 elements.
    s = prepareMeasuredSpectrum(
        p, g2, 1, [&](std::vector<float>& v) { reapodised = v.size() == 256; }, h.reporter);
    EXPECT_TRUE(reapodised);
    const std::string warn = h.console.str();
    EXPECT_NE(warn.find(" Warning: Background and sample spectra point spacings do not match.\n sample: 200"),
              std::string::npos);
    EXPECT_NE(warn.find("\n bgnd  : 190"), std::string::npos);
    // The spacing warning also goes to the log file in the harness directory, not only to the
    // console.
    EXPECT_NE(test::readText(dir.file("tracerLog.txt")).find("Background and sample spectra point spacings"),
              std::string::npos);
    EXPECT_NEAR(s.specmax, peak, 1e-5f);  // taken before the division
    std::vector<float> ratio(g.npts());
    float rpeak = 0;
    for (int i = 0; i < g.npts(); ++i) {
        // The background has 190 points, so grid points past its end take its last value, held
        // like placeOnGrid's ends.
        ratio[i] = t[i + 20] / bg[std::min(i + 20, 189)];
        rpeak = std::max(rpeak, ratio[i]);
    }
    // The ratio is normalised by its own peak, so y again peaks at 1.
    for (int i = 0; i < g.npts(); ++i) ASSERT_NEAR(s.y[i], ratio[i] / rpeak, 2e-5f) << i;
}

// A JCAMP-DX table of the values from first in steps of 0.1 cm-1 (AFFN, ten ordinates a line).
std::string jcampBlock(const std::string& yUnits, double first, double step, const std::vector<float>& y) {
    std::ostringstream out;
    // Nine significant digits keep the 0.1-step abscissas and the float ordinates close to their
    // values in the text.
    out.precision(9);
    out << "##TITLE=" << yUnits << "\n##JCAMP-DX=4.24\n##XUNITS=1/CM\n##YUNITS=" << yUnits
        << "\n##FIRSTX=" << first << "\n##LASTX=" << first + step * (y.size() - 1)
        << "\n##NPOINTS=" << y.size() << "\n##XYDATA=(X++(Y..Y))";
    for (std::size_t i = 0; i < y.size(); ++i) {
        // A new line with its abscissa starts every ten ordinates.
        if (i % 10 == 0) out << "\n" << first + step * i;
        out << " " << y[i];
    }
    out << "\n##END=\n";
    return out.str();
}

// The same measured and background spectra as JCAMP-DX files prepare as the SPC files do: block 2 of a
// compound file chosen by its number (its point spacing, not the first block's, checked against the grid),
// absorbance converted, a percent-transmittance background divided out.
TEST(FitPreparation, JcampSpectraPrepareAsSpcSpectraDo) {
    TempDir dir;
    ReporterHarness h(dir, 2);
    const FitGrid g = test::syntheticGrid();
    std::vector<float> a(200), bg(190), bgPercent(190);
    for (int i = 0; i < 200; ++i) a[i] = 0.2f + 0.1f * std::sin(0.05f * i) * std::sin(0.05f * i);
    for (int i = 0; i < 190; ++i) {
        bg[i] = 0.9f + 0.0005f * i;
        bgPercent[i] = 100.0f * bg[i];
    }
    test::writeSpectrum(dir.file("meas.spc"), 2102.0, 0.1, a, h.reporter, 2);
    test::writeSpectrum(dir.file("bgnd.spc"), 2102.0, 0.1, bg, h.reporter);
    // Block 1 is a decoy with spacing 0.4 and 40 points of 1.0. Only block 2 holds the spectrum
    // that matches the SPC file.
    test::writeText(dir.file("meas.jdx"),
                    "##TITLE=two\n##JCAMP-DX=5.01\n##BLOCKS=2\n" +
                        jcampBlock("ABSORBANCE", 2090.0, 0.4, std::vector<float>(40, 1.0f)) +
                        jcampBlock("ABSORBANCE", 2102.0, 0.1, a) + "##END=\n");
    // The background is in percent, 100 times the SPC file's fractions, so the same ratio comes
    // out only if the percent is converted.
    test::writeText(dir.file("bgnd.jdx"), jcampBlock("% TRANSMITTANCE", 2102.0, 0.1, bgPercent));

    ParameterSet p = test::syntheticParameters();
    p.measuredSpectrumName = dir.file("meas.spc");
    p.backgroundSpectrumName = dir.file("bgnd.spc");
    const PreparedSpectrum spc = prepareMeasuredSpectrum(p, g, 1, {}, h.reporter);
    p.measuredSpectrumName = dir.file("meas.jdx");
    p.backgroundSpectrumName = dir.file("bgnd.jdx");
    // Clears the SPC run's output so that the checks below see only the JCAMP run.
    h.console.str("");
    // The third argument is the block number, 2 here, where the SPC run passed 1.
    const PreparedSpectrum jcamp = prepareMeasuredSpectrum(p, g, 2, {}, h.reporter);
    const std::string console = h.console.str();
    EXPECT_NE(
        console.find(" " + dir.file("meas.jdx") + " is an Absorbance spectrum, converting to Transmittance"),
        std::string::npos)
        << console;
    // No spacing warning shows that block 2's 0.1 spacing was checked, not block 1's 0.4.
    EXPECT_EQ(console.find("Measured spectrum and model grid point spacings"), std::string::npos) << console;
    EXPECT_NEAR(jcamp.specmax, spc.specmax, 1e-6f);
    ASSERT_EQ(jcamp.y.size(), spc.y.size());
    for (std::size_t i = 0; i < spc.y.size(); ++i) ASSERT_NEAR(jcamp.y[i], spc.y[i], 1e-6f) << i;
}

// The measured spectrum is placed on the grid point by point: a file on another spacing than the grid's
// (an output spacing on line 8 other than the file's) is named in a warning; the file's own spacing, or one
// that drifts by less than half a point over the grid, passes silently.
TEST(FitPreparation, MeasuredSpacingOtherThanTheGridsIsWarnedAbout) {
    // The drift over the grid's 256 points decides. 0.4 * 0.1 / 256 per point adds up to 0.04
    // cm-1, 0.4 of a point, and passes. The 0.6 case adds up to 0.6 of a point and is warned
    // about, as are the plainly other spacings 0.4 and 0.05.
    const struct {
        double spacing;
        bool warned;
    } cases[] = {{0.1, false},
                 {0.1 + 0.4 * 0.1 / 256, false},
                 {0.1 + 0.6 * 0.1 / 256, true},
                 {0.4, true},
                 {0.05, true}};
    for (const auto& c : cases) {
        TempDir dir;
        ReporterHarness h(dir, 2);
        const FitGrid g = test::syntheticGrid();  // spacing 0.1
        std::vector<float> t(300, 0.9f);
        test::writeSpectrum(dir.file("meas.spc"), 2090.0, c.spacing, t, h.reporter);
        ParameterSet p = test::syntheticParameters();
        p.measuredSpectrumName = dir.file("meas.spc");
        prepareMeasuredSpectrum(p, g, 1, {}, h.reporter);
        const std::string console = h.console.str();
        EXPECT_EQ(console.find(" Warning: Measured spectrum and model grid point spacings do not match.\n"
                               " measured:") != std::string::npos,
                  c.warned)
            << c.spacing << "\n"
            << console;
        // Each warning also goes to the log file.
        EXPECT_EQ(test::readText(dir.file("tracerLog.txt")).find("Measured spectrum and model grid") !=
                      std::string::npos,
                  c.warned)
            << c.spacing;
    }
}

// ---- weights ----------------------------------------------------------------------------------------------

TEST(FitWeights, WindowAndSpectrum) {
    TempDir dir;
    ReporterHarness h(dir);
    const FitGrid g = test::syntheticGrid();  // window 2104.0 .. 2119.9, 160 points
    ParameterSet p = test::syntheticParameters();

    // With no weighting mode every sigma is 1.
    EXPECT_EQ(fitSigma(p, g, h.reporter), std::vector<float>(160, 1.0f));
    p.weightingMode = 1;
    p.weightLow = 2105.0;
    p.weightHigh = 2105.2;
    std::vector<float> s = fitSigma(p, g, h.reporter);
    // Points at or between 2105.0 and 2105.2 are window indices 10 .. 12, 0.1 apart from 2104.0.
    // Their sigma of 1e6 takes them out of the fit.
    for (int i = 0; i < 160; ++i) EXPECT_EQ(s[i], (i >= 10 && i <= 12) ? 1.0e6f : 1.0f) << i;
    EXPECT_NE(h.console.str().find("Weighted fit: Weighting = 0 from   2105.000 to   2105.200 cm-1.\n\n"),
              std::string::npos);
    p.weightLow = 2000.0;  // the whole window and beyond
    p.weightHigh = 2200.0;
    // A range covering the whole window gives every point the large sigma.
    EXPECT_EQ(fitSigma(p, g, h.reporter), std::vector<float>(160, 1.0e6f));
    p.weightLow = 2110.0;  // an empty range
    p.weightHigh = 2109.0;
    // With the low end above the high end no point falls inside, and all sigmas stay 1.
    EXPECT_EQ(fitSigma(p, g, h.reporter), std::vector<float>(160, 1.0f));

    std::vector<float> w(160, 0.5f);
    w[3] = 0.0f;
    w[4] = -2.0f;
    test::writeSpectrum(dir.file("w.spc"), 2104.0, 0.1, w, h.reporter);
    p.weightingMode = 2;
    p.weightingFile = dir.file("w.spc");
    s = fitSigma(p, g, h.reporter);
    // The file's weight is turned into sigma as 1 / w squared: w = 0.5 gives 4.
    EXPECT_FLOAT_EQ(s[0], 4.0f);
    // Zero and negative weights both get the large sigma of 1e6 rather than a division.
    EXPECT_FLOAT_EQ(s[3], 1.0e6f);
    EXPECT_FLOAT_EQ(s[4], 1.0e6f);
    EXPECT_NE(h.console.str().find("Weighted fit: Weighting from file " + dir.file("w.spc") + "\n\n"),
              std::string::npos);

    w.resize(150);
    test::writeSpectrum(dir.file("w.spc"), 2104.0, 0.1, w, h.reporter);
    // A weighting file of 150 points against the window's 160 stops the run.
    EXPECT_THROW(fitSigma(p, g, h.reporter), Stop);
    EXPECT_NE(h.console.str().find("Grid of weighting spectrum does not match grid of fit spectrum"),
              std::string::npos);
}

// ---- the iteration ----------------------------------------------------------------------------------------

struct LoopCase {
    ParameterSet params;
    FitGrid grid = test::syntheticGrid();
    FitProblem problem;
};

// Prepares a synthetic fit: measured = model at the true values (+ noise), table from params.
void prepare(LoopCase& lc, const std::vector<std::pair<int, float>>& truth, float noise, Reporter& reporter) {
    // Builds a problem whose exact answer is known. The table's start values are overridden at the
    // given indices by the true values, and the synthetic model at those values becomes the
    // measurement. When noise > 0, Gaussian noise from a fixed seed is added. Unit sigmas and a
    // specmax of 1 leave the model's scale as it is.
    FitProblem& r = lc.problem;
    r.layout = makeParameterLayout(lc.params);
    r.table = buildFitTable(lc.params, test::syntheticNames(), reporter);
    test::SyntheticModel model(lc.grid, r.layout);
    std::vector<float> a(r.table.size());
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = r.table[i].value;
    for (auto [k, v] : truth) a[k] = v;
    r.measured.assign(lc.grid.npts(), 0.0f);
    model.evaluate(a, r.measured, nullptr, {});
    std::mt19937 gen(7);
    std::normal_distribution<float> n(0.0f, 1.0f);
    if (noise > 0)
        for (float& v : r.measured) v += noise * n(gen);
    r.sigma.assign(lc.grid.npts(), 1.0f);
    r.specmax = 1.0f;
}

TEST(FitLoop, RecoversAmountsWithConsoleLinesAndErrors) {
    TempDir dir;
    ReporterHarness h(dir);
    RunSettings settings;
    LoopCase lc;
    lc.params = test::syntheticParameters();
    lc.params.shift = 0.05;
    lc.params.fitShift = true;
    // The table index of the shift. The instrument parameters come after the components, baseline
    // and layer parameters.
    const int shift = makeParameterLayout(lc.params).instrument(Instrument::shift);
    // True values at indices 0 .. 3 (CO, N2O, poly1, poly2) and the shift. The start values are
    // 40, 20, 1, 0 and 0, as the iteration-0 line below shows.
    prepare(lc, {{0, 55.0f}, {1, 26.0f}, {2, 1.01f}, {3, -0.02f}, {shift, 0.04f}}, 1e-3f, h.reporter);
    test::SyntheticModel model(lc.grid, lc.problem.layout);
    FitContext in(settings, lc.params, lc.grid, model, h.reporter);
    ConsoleFitProgress progress(h.reporter, settings.startSeconds);
    const FitResult r = fitPrepared(in, lc.problem, progress);

    const float truth[] = {55.0f, 26.0f, 1.01f, -0.02f};
    for (int k = 0; k < 4; ++k) {
        EXPECT_GT(r.parameters[k].error, 0.0f);
        // Each fitted amount must lie within three of its own errors of the truth.
        EXPECT_LT(std::fabs(r.parameters[k].value - truth[k]), 3 * r.parameters[k].error)
            << r.parameters[k].name;
    }
    // The shift is reported as the parameter file's shift minus the fitted one; the solver's stays.
    EXPECT_NEAR(r.parameters[shift].value, 0.04f, 3 * r.parameters[shift].error);
    EXPECT_FLOAT_EQ(r.reported[shift].value, float(0.05 - double(r.parameters[shift].value)));
    // With unit sigmas the rms comes out near the added noise of 1e-3.
    EXPECT_NEAR(r.rms, 1e-3f, 2e-4f);
    EXPECT_LT(r.iterations, 20);
    // imask lists the fitted table indices in table order.
    EXPECT_EQ(r.imask, (std::vector<int>{0, 1, 2, 3, shift}));
    ASSERT_EQ(r.correlation.rows(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(r.correlation(i, i), 1.0f);
    // Index 4 is Press_1, which is not fitted, so its covariance row and its error are zero.
    EXPECT_EQ(r.covariance(4, 4), 0.0f);  // Press_1 fixed
    EXPECT_EQ(r.parameters[4].error, 0.0f);
    ASSERT_EQ(r.window.fitted.size(), r.window.measured.size());
    // The residual is measured minus fitted, point by point.
    EXPECT_FLOAT_EQ(r.window.residual[7], r.window.measured[7] - r.window.fitted[7]);

    const std::vector<std::string> out = lines(h.console.str());
    ASSERT_GE(out.size(), 5u);
    EXPECT_EQ(out[0], "Begin fit:   Convergence criterion (relative) = 10**-4");
    EXPECT_EQ(out[1], " #      CO     N2O     poly1     poly2     shift");
    EXPECT_EQ(out[2], "      chisq/n            sec");
    EXPECT_EQ(out[3], " 0   40.00   20.00   1.00000   0.00000   0.00000");
    EXPECT_EQ(out[4].substr(0, 2), " 1");
    // 2 columns for the iteration number, 16 for the two amounts, 30 for the other three fitted
    // values, then 13 columns, the 3-column marker and 13 columns.
    EXPECT_EQ(out[4].size(), 2u + 16 + 30 + 13 + 3 + 13);
    EXPECT_EQ(out[5].substr(out[5].size() - 16, 3), " + ");
    // Three header lines, the iteration-0 line, then one line for each iteration.
    EXPECT_EQ(int(out.size()), 4 + r.iterations);
    // The loop ends after three refused steps in a row whose chi-square rise stays below 1e-4.
    auto marker = [&](int g) { return out[3 + g].substr(out[3 + g].size() - 16, 3); };
    for (int g = r.iterations - 2; g <= r.iterations; ++g) EXPECT_EQ(marker(g), " - ") << g;
    // The step before the three refused ones was accepted; without it the run of refusals would be
    // longer than three.
    EXPECT_EQ(marker(r.iterations - 3), " + ");
}

TEST(FitLoop, ChannelDelayHoldsTheChannelParametersAndRestarts) {
    TempDir dir;
    ReporterHarness h(dir);
    RunSettings settings;
    LoopCase lc;
    lc.params = test::syntheticParameters();
    lc.params.ch1amp = 0.01f;
    lc.params.fitCh1amp = true;
    // Channel parameters stay fixed for the iterations before the third.
    lc.params.channelDelay = 3;
    lc.params.maxIterations = 6;
    const int amp = makeParameterLayout(lc.params).instrument(Instrument::ch1amp);
    prepare(lc, {{0, 50.0f}, {1, 22.0f}, {amp, 0.03f}}, 0.0f, h.reporter);
    test::SyntheticModel model(lc.grid, lc.problem.layout);
    FitContext in(settings, lc.params, lc.grid, model, h.reporter);
    // A criterion far below any reachable change, so the loop runs to maxIterations = 6 instead of
    // converging.
    settings.convergence_criterion = -30;  // run all six iterations
    ConsoleFitProgress progress(h.reporter, settings.startSeconds);
    const FitResult r = fitPrepared(in, lc.problem, progress);  // ends with a residual of exactly 0

    const std::vector<std::string> out = lines(h.console.str());
    EXPECT_EQ(out[1], " #      CO     N2O     poly1     poly2    ch1amp");
    EXPECT_EQ(out[3], " 0   40.00   20.00   1.00000   0.00000   0.01000");
    for (int g = 1; g <= 6; ++g) {
        const std::string& line = out[3 + g];
        // Iterations 1 and 2 are delayed. From iteration 3 on, ch1amp is fitted.
        const bool delayed = g < 3;
        EXPECT_EQ(line.find("     delay") != std::string::npos, delayed) << line;
        // 16 columns for the two amounts, 20 for poly1 and poly2, and 10 for ch1amp, besides the
        // columns shared with the line widths above.
        EXPECT_EQ(line.size(), 2u + 16 + 20 + 10 + 13 + 3 + 13) << line;
    }
    EXPECT_EQ(r.iterations, 6);
    // With no noise the fitted amplitude reaches the true 0.03.
    EXPECT_NEAR(r.parameters[amp].value, 0.03f, 1e-4f);
    EXPECT_TRUE(r.parameters[amp].fitted);
    EXPECT_GT(r.parameters[amp].error, 0.0f);  // from the unit weights
}

TEST(FitLoop, AllFixedRunsToTheIterationLimit) {
    TempDir dir;
    ReporterHarness h(dir);
    RunSettings settings;
    LoopCase lc;
    lc.params = test::syntheticParameters();
    // No baseline coefficients and no fitted amounts leave nothing to fit.
    lc.params.baselineCount = 0;
    for (Gas& g : lc.params.layers[0].gases) g.fitAmount = false;
    lc.params.maxIterations = 4;
    prepare(lc, {{0, 45.0f}}, 0.0f, h.reporter);
    test::SyntheticModel model(lc.grid, lc.problem.layout);
    FitContext in(settings, lc.params, lc.grid, model, h.reporter);
    ConsoleFitProgress progress(h.reporter, settings.startSeconds);
    const FitResult r = fitPrepared(in, lc.problem, progress);
    EXPECT_EQ(r.iterations, 4);
    EXPECT_TRUE(r.imask.empty());
    const std::vector<std::string> out = lines(h.console.str());
    // Three header lines, the start line and four iteration lines.
    ASSERT_EQ(out.size(), 8u);
    // With no parameter columns the marker sits right after the number and the first 13-column
    // field.
    for (int g = 2; g <= 4; ++g) EXPECT_EQ(out[3 + g].substr(2 + 13, 3), " + ") << out[3 + g];
}

TEST(FitLoop, NoIterationsDoesNothing) {
    TempDir dir;
    ReporterHarness h(dir);
    RunSettings settings;
    ParameterSet p = test::syntheticParameters();
    p.maxIterations = 0;
    // The named measured file does not exist. The test passes only if nothing tries to read it.
    p.measuredSpectrumName = dir.file("missing.spc");
    FitGrid g = test::syntheticGrid();
    test::SyntheticModel model(g, makeParameterLayout(p));
    ConsoleFitProgress progress(h.reporter, settings.startSeconds);
    // Zero iterations make runFit return false at once: the model is never evaluated and nothing
    // is printed.
    EXPECT_FALSE(runFit(FitContext(settings, p, g, model, h.reporter), progress));
    EXPECT_EQ(model.calls, 0);
    EXPECT_EQ(h.console.str(), "");
}

}  // namespace
}  // namespace kesh
