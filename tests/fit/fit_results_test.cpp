/*
 * Checks the fit result writers from two sides. WrittenFit runs a full fit of a synthetic model to
 * a spectrum simulated at known values with seeded noise and writes its results; digest folds
 * every output file, the housekeeping text and the batch CSV into one text, which is compared with
 * expectation files checked in beside the tests. elevenComponents builds a result by hand, without
 * fitting, so the log, report and summary formatters, the results-table row and the writer file
 * lists can be checked against exact values. The writer tests change the process's current
 * directory and restore it before checking the files.
 */
#include "fit/fit_results.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <regex>
#include <sstream>

#include "common/svg_reader.h"
#include "fit/fit_fixture.h"
#include "fit/fit_loop.h"
#include "spectra/spc_file.h"
#include "spectra/spectrum_file.h"
#include "support/files.h"
#include "support/stop.h"
#include "support/text.h"

namespace kesh {
namespace {

namespace fs = std::filesystem;
using test::ReporterHarness;
using test::TempDir;

// A fixed run time keeps the fit date the writers print the same on every run, so the checked-in
// expectations can match.
constexpr LocalTime kRunTime{2026, 12, 13, 1, 2, 3, 456};

// One complete synthetic fit in dir, written out with the given settings.
struct WrittenFit {
    // h is built from dir, which is declared before it and so already exists. The constructor
    // makes the measured spectrum from the model, fits it and writes every result, so a WrittenFit
    // is complete once constructed.
    WrittenFit(int fitOutput, int printError) : h(dir) {
        fs::create_directories(dir.path() / "wd");
        fs::create_directories(dir.path() / "env");
        settings.workingDirectory = dir.file("wd") + "/";
        settings.environmentDirectory = dir.file("env") + "/";
        settings.parameterFile = "synthetic.prm";
        settings.outputFile = dir.file("wd/kesh5.out");
        settings.fit_output = fitOutput;
        settings.print_error = printError;
        settings.listMode = true;

        params = test::syntheticParameters();
        params.measuredSpectrumName = dir.file("wd/meas.spc");
        params.backgroundSpectrumName = "";
        params.layers[0].temperatureUnit = "c";
        params.fov = 0.001f;
        params.fitFov = true;
        params.layers[0].fitTemperature = true;
        params.PBadj = 0.025f;
        params.shift = 0.01;
        params.fitShift = true;
        // The weighting range covers six grid points, which the residual diagnostics leave out
        // (FitPictureAndDiagnostics expects the window size minus 6).
        params.weightingMode = 1;
        params.weightLow = 2119.0;
        params.weightHigh = 2119.5;

        // The measured spectrum: the model at known values with a fixed noise sequence.
        const ParameterLayout counts = makeParameterLayout(params);
        // The table's values are the fit's starting values; a starts as a copy of them and is then
        // overwritten with the truths used to make the spectrum.
        std::vector<FitParameter> table = buildFitTable(params, test::syntheticNames(), h.reporter);
        std::vector<float> a(table.size());
        for (std::size_t i = 0; i < a.size(); ++i) a[i] = table[i].value;
        // The first two components; the picture's legend shows them fitted near these values.
        a[0] = 52.0f;
        a[1] = 24.0f;
        a[counts.instrument(Instrument::fov)] = 0.0012f;
        a[counts.instrument(Instrument::shift)] = 0.03f;
        a[counts.temperature(0)] = 300.0f;
        test::SyntheticModel model(grid, counts);
        std::vector<float> y(grid.npts());
        model.evaluate(a, y, nullptr, {});
        std::mt19937 gen(11);
        std::normal_distribution<float> n(0.0f, 1.0f);
        // Unit normal noise scaled by 1e-3 with seed 11, then the whole spectrum, noise included,
        // is scaled by 0.8.
        for (float& v : y) v = 0.8f * (v + 1e-3f * n(gen));
        test::writeSpectrum(params.measuredSpectrumName, grid.windowFirst(), grid.lowSpacing, y, h.reporter);

        FitContext c(settings, params, grid, model, h.reporter);
        c.componentNames = test::syntheticNames();
        c.runTime = kRunTime;
        // Captures by reference, which is sound only because the context is used within this
        // constructor.
        c.housekeeping = [&](const std::string& line) { report += line + "\n"; };
        // The batch writers fill record, and all named copies are asked for, so the meas.spc_*
        // files appear beside the Last_* ones.
        c.batch = {&record, NamedCopies::All};
        ConsoleFitProgress progress(h.reporter, settings.startSeconds);
        std::optional<FitResult> fitted = runFit(c, progress);
        EXPECT_TRUE(fitted.has_value());
        result = *fitted;
        writeFitResults(result, c);
    }

    // Every file of the working directory: texts as they are, spectra as header fields, log text and values.
    // The picture and the residual diagnostics (and their named copies) came after the expectations were
    // checked in and are tested on their own (FitPictureAndDiagnostics).
    std::string digest() const {
        // Pictures and diagnostics files are skipped; their named copies end in the same suffixes,
        // so both kinds are left out.
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(dir.path() / "wd")) {
            const std::string name = e.path().filename().string();
            if (endsWith(name, ".svg") || endsWith(name, "diagnostics.txt")) continue;
            files.push_back(e.path());
        }
        // Sorted because the order of directory_iterator is unspecified, while the digest has to
        // be identical on every run.
        std::sort(files.begin(), files.end());
        std::ostringstream out;
        for (const fs::path& f : files) {
            out << "==== " << f.filename().string() << "\n";
            if (f.extension() != ".spc") {
                out << test::readText(f);
                continue;
            }
            std::string bytes;
            readFileBytes(f.string(), bytes);
            SpcHeader head = SpcHeader::fromBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()));
            out << "comment=" << head.comment() << " ytype=" << int(head.fytype) << " nsub=" << head.fnsub
                << " npts=" << head.fnpts << " first=" << head.ffirst << " last=" << head.flast << "\n";
            // The log text starts at "Version = " and runs to the first NUL; its CRs are dropped
            // so the digest has plain newlines.
            const std::size_t log = bytes.find("Version = ");
            if (log != std::string::npos) {
                std::string text = bytes.substr(log);
                text = text.substr(0, text.find('\0'));
                text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
                // A newline is added only when the log lacks one, so the next entry always starts
                // on its own line.
                out << text << (text.empty() || text.back() != '\n' ? "\n" : "");
            }
            // Subfiles are numbered from 1; each is reduced to its first value, last value and
            // sum.
            for (int k = 1; k <= head.fnsub; ++k) {
                SpectrumRequest request;
                request.subfile = k;
                const std::vector<float> v =
                    readSpectrumRegion(f.string(), request, const_cast<Reporter&>(h.reporter)).values;
                double sum = 0;
                for (float x : v) sum += x;
                char buf[96];
                std::snprintf(buf, sizeof buf, "sub %d: %.6g %.6g ... sum %.6g\n", k, v.front(), v.back(),
                              sum);
                out << buf;
            }
        }
        out << "==== report\n" << report << "==== csv\n" << csv();
        // Masking comes last, so every path in the file texts, the report and the CSV is covered.
        return masked(out.str());
    }

    // The scratch directory's name replaced by "<tmp>".
    std::string masked(std::string text) const {
        const std::string tmp = dir.str();
        // The search resumes where the replacement starts, so each occurrence is replaced exactly
        // once.
        for (std::size_t at = text.find(tmp); at != std::string::npos; at = text.find(tmp, at))
            text.replace(at, tmp.size(), "<tmp>");
        // The "Spectrum:" line of Last_Result.txt fills the rest of a 256-character name field, so its
        // blanks depend on the length of the scratch directory's name.
        return std::regex_replace(text, std::regex("Spectrum: meas\\.spc +Prm File"),
                                  "Spectrum: meas.spc <blanks> Prm File");
    }

    TempDir dir;
    ReporterHarness h;
    RunSettings settings;
    ParameterSet params;
    // The same synthetic grid that the model and the written spectrum use.
    FitGrid grid = test::syntheticGrid();
    FitResult result;
    std::string report;
    BatchRowRecord record;  // what the batch-row writers hand to the batch
    // The batch CSV text of the fit as the first row of a batch: the header block, then the row.
    std::string csv() const { return record.csvHeader + record.csvRow; }
};

// Compares with the checked-in expectation; KESH_UPDATE_EXPECTED=1 rewrites it instead.
void expectMatches(const std::string& actual, const std::string& name) {
    const fs::path file = test::sourceDir() / "tests" / "fit" / "expected" / name;
    if (std::getenv("KESH_UPDATE_EXPECTED")) {
        fs::create_directories(file.parent_path());
        test::writeText(file, actual);
        return;
    }
    ASSERT_TRUE(fs::exists(file)) << file;
    const std::string expected = test::readText(file);
    EXPECT_EQ(actual, expected) << "differs from " << file;
}

class FitOutputFiles : public ::testing::TestWithParam<int> {};

// One expectation file per fit_output value, each made with print_error 1.
TEST_P(FitOutputFiles, MatchExpectation) {
    WrittenFit fit(GetParam(), 1);
    expectMatches(fit.digest(), "fit_output_" + std::to_string(GetParam()) + ".txt");
    // Only fit_output 1 and 3 copy the text results to the environment directory; the copies must
    // match the working-directory files byte for byte.
    if (GetParam() == 1 || GetParam() == 3) {
        // The text results also go to the KESH5 directory, component columns included.
        EXPECT_EQ(test::readText(fit.dir.file("env/Last_fit.txt")),
                  test::readText(fit.dir.file("wd/Last_fit.txt")));
        EXPECT_EQ(test::readText(fit.dir.file("env/Last_Result.txt")),
                  test::readText(fit.dir.file("wd/Last_Result.txt")));
    }
    // A weighted fit still leaves no temp.txt behind.
    EXPECT_FALSE(fs::exists(fit.dir.file("wd/temp.txt")));
}
INSTANTIATE_TEST_SUITE_P(FitOutput, FitOutputFiles, ::testing::Values(0, 1, 2, 3));

// The columns of Last_fit.txt: wavenumber, measured, fitted, residual.
std::vector<std::vector<double>> lastFitColumns(const std::string& text) {
    std::vector<std::vector<double>> columns(4);
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream values(line);
        for (auto& column : columns) {
            double v = 0;
            values >> v;
            column.push_back(v);
        }
    }
    return columns;
}

// Last_fit.svg read back through its axes gives Last_fit.txt's series; Last_diagnostics.txt holds the
// fit's diagnostics; both have named copies and the diagnostics a copy in the KESH5 directory.
TEST(FitPictureAndDiagnostics, PictureMatchesLastFitTextAndDiagnosticsAreWritten) {
    // fit_output 3 writes the picture, the text results and their named copies.
    WrittenFit fit(3, 1);
    const std::string svg = test::readText(fit.dir.file("wd/Last_fit.svg"));
    const auto columns = lastFitColumns(test::readText(fit.dir.file("wd/Last_fit.txt")));
    ASSERT_EQ(columns[0].size(), fit.result.window.size());
    // Each map turns drawing coordinates back into data values using the labelled axis; x is the
    // horizontal one.
    const test::LinearMap x = test::axisMap(svg, "x", true);
    const test::LinearMap y = test::axisMap(svg, "y", false);
    const test::LinearMap residual = test::axisMap(svg, "residual", false);
    const struct {
        const char* series;
        const test::LinearMap& scale;
        std::size_t column;
    } series[] = {{"measured", y, 1}, {"fitted", y, 2}, {"residual", residual, 3}};
    for (const auto& s : series) {
        const std::vector<test::Point> points = test::polylinePoints(test::polyline(svg, s.series));
        ASSERT_EQ(points.size(), columns[0].size()) << s.series;
        for (std::size_t i = 0; i < points.size(); ++i) {
            // Drawn to 0.01 units; the text columns hold about seven digits.
            EXPECT_NEAR(x(points[i].x), columns[0][i], 0.01 * std::fabs(x.slope) + 1e-4) << s.series << i;
            EXPECT_NEAR(s.scale(points[i].y), columns[s.column][i], 0.01 * std::fabs(s.scale.slope) + 1e-6)
                << s.series << " " << i;
        }
    }
    // Each component has its own polyline, found by its name.
    for (const char* gas : {"CO", "N2O"}) EXPECT_EQ(test::polyline(svg, "gas", gas).empty(), false) << gas;
    // The legend line gives each fitted amount with its error, in the order of the components.
    EXPECT_NE(svg.find("CO 51.935 \u00b1 0.064 ppm; N2O 23.992 \u00b1 0.054 ppm"), std::string::npos);

    const ResidualDiagnostics& d = fit.result.diagnostics;
    // The points of the weighting window are left out of the diagnostics.
    EXPECT_EQ(d.points, int(fit.result.window.size()) - 6) << "the weighting window's points left out";
    EXPECT_NEAR(d.noiseRatio, 1.0, 0.2) << "a fit to the model's own spectrum with white noise";
    const std::string diagnostics = test::readText(fit.dir.file("wd/Last_diagnostics.txt"));
    // The expected text is formatted with the same numbers held in the result, so only the layout
    // and the Structure line are really tested.
    char expected[400];
    std::snprintf(
        expected, sizeof expected,
        "Residual_diagnostics\nSpectrum       : meas.spc\nPoints         : %d\nLag1_autocorr  : %.4f\n"
        "RMSresid       : %.6g\nNoise          : %.6g\nRMS_to_noise   : %.4f\nStructure      : no\n",
        d.points, d.lag1Autocorrelation, d.rmsResidual, d.noise, d.noiseRatio);
    EXPECT_EQ(diagnostics, expected);
    EXPECT_EQ(test::readText(fit.dir.file("env/Last_diagnostics.txt")), diagnostics);
    // The named copy takes the spectrum's file name plus a suffix; the picture has a named copy
    // too.
    EXPECT_EQ(test::readText(fit.dir.file("wd/meas.spc_diagnostics.txt")), diagnostics);
    EXPECT_EQ(test::readText(fit.dir.file("wd/meas.spc_fit.svg")), svg);
    // The fit matches its own model, so no structure warning reaches the console.
    EXPECT_EQ(fit.h.console.str().find("residual has structure"), std::string::npos);
    KESH_EXPECT_WELL_FORMED_XML(fit.dir.file("wd/Last_fit.svg"));
}

TEST(FitBatchCsv, ErrorColumnsFollowPrintError) {
    // print_error 0 and 2 give different error columns; the CSV is masked and compared with its
    // own expectation file.
    for (int printError : {0, 2}) {
        WrittenFit fit(0, printError);
        expectMatches(fit.masked(fit.csv()), "print_error_" + std::to_string(printError) + ".csv");
    }
}

// A table with eleven components, one of them fixed, and a fixed parameter after the components.
FitResult elevenComponents(const ParameterSet& params) {
    FitResult r;
    r.layout.ncomp = 11;
    r.layout.nlayers = 1;
    // Eleven components, pressure and temperature for the one layer, then the instrument block.
    r.layout.ma = 11 + 2 + kInstrumentCount;
    for (int k = 0; k < 11; ++k)
        r.parameters.push_back({"g" + std::to_string(k + 1), "ppm", 1.0f + k, k != 4, 0.5f, "", false});
    r.parameters.push_back({"Press_1", "mb", 1.0f, false, 0.0f, "", false});
    r.parameters.push_back({"Tfit_1", "K", 296.0f, true, 2.0f, "", false});
    for (const char* name : {"shift", "resoln", "fov", "fap", "phase", "sym1", "sym2", "malign", "PBadj",
                             "zoffset", "ch1per", "ch1phas", "ch1amp", "ch2per", "ch2phas", "ch2amp"})
        r.parameters.push_back({name, "", 0.0f, false, 0.0f, "", false});
    // Set through the layout so the values land at the instrument positions the formatters read.
    r.parameters[r.layout.instrument(Instrument::fov)].value = 0.002f;
    r.parameters[r.layout.instrument(Instrument::PBadj)].value = 0.025f;
    // The covariance is sized from the list actually built, not from the layout.
    const int ma = int(r.parameters.size());
    r.covariance = Matrix(ma, ma);
    for (int i = 0; i < ma; ++i)
        if (r.parameters[i].fitted) {
            // imask ends up with the eleven fitted indexes, and each fitted parameter's variance
            // is its error squared, e.g. 0.5 × 0.5 = 0.25.
            r.imask.push_back(i);
            r.covariance(i, i) = r.parameters[i].error * r.parameters[i].error;
        }
    r.reported = reportedTable(r.parameters, r.layout, params);
    // A zero correlation matrix sized to the fitted parameters.
    r.correlation = Matrix(r.imask.size(), r.imask.size());
    r.rms = 0.00123f;
    r.iterations = 7;
    r.specmax = 0.9f;
    return r;
}

TEST(FitReports, FixedEntriesConversionsAndTheNineComponentLimit) {
    TempDir dir;
    ReporterHarness h(dir);
    RunSettings settings;
    settings.parameterFile = "a.prm";
    ParameterSet params = test::syntheticParameters();
    params.measuredSpectrumName = "dir/sub/meas.spc";
    FitGrid grid = test::syntheticGrid();
    test::SyntheticModel model(grid, {});
    FitContext c(settings, params, grid, model, h.reporter);
    c.runTime = kRunTime;
    c.spectrumNumber = 3;

    const FitResult r = elevenComponents(params);
    const std::string log = fitSpcLogText(r, c);
    // The log lines end in CRLF and give only the spectrum's file name, followed by its number.
    EXPECT_EQ(log.substr(0, log.find("comp1")),
              "Version = KESH5.5.9 151207\r\nSpectrum = meas.spc #3\r\nPrmfile = a.prm\r\n");
    // A fixed component shows "fixed" in place of its error.
    EXPECT_NE(log.find("comp5 =g5      :    5.0000 (   fixed) ppm\r\n"), std::string::npos);
    EXPECT_NE(log.find("comp9 =g9      :    9.0000 (  0.5000) ppm\r\n"), std::string::npos);
    // g10 and g11 are left out of the log.
    EXPECT_EQ(log.find("g10"), std::string::npos);  // only nine components listed
    EXPECT_NE(log.find("Press_1  =     1.0000 (fixed) mb\r\n"), std::string::npos);
    EXPECT_NE(log.find("fov      =     2.0000 (fixed)\r\n"), std::string::npos);
    EXPECT_NE(log.find("PBadj    =     0.0354 (fixed)\r\n"), std::string::npos);  // 0.05 sin(pi/4)
    EXPECT_NE(log.find("Tfit_1   =   296.0000 (  2.0000) K\r\nshift"), std::string::npos);
    EXPECT_NE(log.find("rms = 0.00123000\r\niter =  7\r\n"), std::string::npos);

    const std::vector<std::string> report = fitReportLines(r, c);
    auto has = [&](const std::string& line) {
        return std::find(report.begin(), report.end(), line) != report.end();
    };
    EXPECT_TRUE(has("   Parameter      value               error     %error"));
    EXPECT_TRUE(has("   g5            5.0000  ppm          fixed"));
    // The percent error is error over value: 0.5 / 2.0 gives 25 %, and 2 / 296 gives 0.676 % for
    // Tfit_1.
    EXPECT_TRUE(has("   g2            2.0000  ppm       0.500000    25.000%"));
    EXPECT_TRUE(has("   Tfit_1     296.00000  K         2.000000     0.676%"));
    EXPECT_TRUE(has("   resid     0.00123000"));
    EXPECT_TRUE(has("   iterations         7"));
    // The report lists the fixed component g5 but leaves out the fixed Press_1.
    for (const std::string& line : report) EXPECT_EQ(line.find("Press_1"), std::string::npos) << line;

    const std::string result = lastResultText(r, c);
    EXPECT_NE(result.find("KESH5.5.9 151207     Fit Date: 12/13/2026  01:02\n"), std::string::npos);
    // The name field is padded with blanks to a fixed width, which is why masked collapses them in
    // the digest.
    EXPECT_NE(result.find("Spectrum: meas.spc" + std::string(256 - 8 - 8, ' ') + "     Prm File: a.prm\n"),
              std::string::npos);
    EXPECT_NE(result.find("\ng5       : 5 0.5\n"), std::string::npos);
    EXPECT_NE(result.find("\nTfit_1   : 296 2\n"), std::string::npos);
    EXPECT_EQ(result.find("Press_1"), std::string::npos);
    // Specmax shows the float nearest 0.9 to eight decimals, 0.89999998.
    EXPECT_NE(result.find("\nSpecmax  : 0.89999998\nRMSresid : 0.00123000\nIter     :  7\n"),
              std::string::npos);
}

// The fit's part of a results-table row: every component (a fixed one without an error), then the fitted
// parameters only, with their units; chi-square over the window points; the acquisition time in ISO 8601.
TEST(FitReports, ResultsTableRowOfAFit) {
    FitResult r = elevenComponents(test::syntheticParameters());
    // chisq 6 over four window points gives a chi-square per point of 1.5.
    r.chisq = 6.0f;
    r.window.measured.assign(4, 1.0f);
    r.diagnostics.lag1Autocorrelation = 0.25;
    r.diagnostics.noiseRatio = 1.5;
    AcquisitionTime t;
    t.year = 2019, t.month = 5, t.day = 3, t.hasTime = true, t.hour = 13, t.minute = 34;
    // The offset of -240 minutes appears as -04:00 in the ISO text.
    t.hasSeconds = true, t.second = 44, t.millisecond = 641, t.utcOffsetMinutes = -240;
    r.acquired = t;

    const ResultsRow row = resultsTableRow(r);
    EXPECT_TRUE(row.fitted);
    EXPECT_EQ(row.acquired, "2019-05-03T13:34:44.641-04:00");
    EXPECT_EQ(row.rms, 0.00123f);
    EXPECT_EQ(row.chisqPerPoint, 1.5f);
    EXPECT_EQ(row.iterations, 7);
    EXPECT_EQ(row.lag1Autocorrelation, 0.25);
    EXPECT_EQ(row.noiseRatio, 1.5);
    EXPECT_FALSE(row.structure);  // the autocorrelation is low
    EXPECT_EQ(row.components, 11);
    std::vector<std::string> names;
    // Fixed Press_1 and the fixed instruments are left out, so Tfit_1 follows the eleven
    // components as value 11.
    for (const ResultValue& v : row.values) names.push_back(v.name + " [" + v.unit + "]");
    std::vector<std::string> expected;
    for (int k = 1; k <= 11; ++k) expected.push_back("g" + std::to_string(k) + " [ppm]");
    expected.push_back("Tfit_1 [K]");
    EXPECT_EQ(names, expected);
    // values[1] is g2: 1 + k with k = 1 gives 2.0, with error 0.5.
    EXPECT_EQ(row.values[1].value, 2.0f);
    EXPECT_EQ(row.values[1].error, 0.5f);
    EXPECT_FALSE(row.values[4].error.has_value());  // g5 is fixed
    EXPECT_EQ(row.values[11].error, 2.0f);

    ResultsRow none = resultsTableRow(elevenComponents(test::syntheticParameters()));
    EXPECT_EQ(none.acquired, "");  // the file gave no time
    // With the ratio still 1.5, raising lag-1 to 0.5 turns structure on, so a value equal to a
    // threshold counts.
    r.diagnostics.lag1Autocorrelation = 0.5;
    EXPECT_TRUE(resultsTableRow(r).structure);  // both at their thresholds
}

// ---- the writer list -----------------------------------------------------------------------------------

TEST(ResultChoices, DecodedFromFitOutputAndPrintError) {
    struct Case {
        int fitOutput, printError;
        bool multifile, single, text, components, componentErrors, parameterErrors;
    };
    // By these cases, fit_output 0 gives the multifile and components, 1 the text files, 2 the
    // single spectra and components, 3 all four, and 4 or -1 none; print_error 1 gives component
    // errors only, 2 and 3 give both kinds, 0 and -1 neither.
    const Case cases[] = {
        {0, 0, true, false, false, true, false, false},    {1, 1, false, false, true, false, true, false},
        {2, 2, false, true, false, true, true, true},      {3, 3, true, true, true, true, true, true},
        {4, -1, false, false, false, false, false, false}, {-1, 1, false, false, false, false, true, false},
    };
    for (const Case& c : cases) {
        const ResultChoices r = decodeResultChoices(c.fitOutput, c.printError);
        EXPECT_EQ(r.multifile, c.multifile) << c.fitOutput;
        EXPECT_EQ(r.singleSpectra, c.single) << c.fitOutput;
        EXPECT_EQ(r.textFiles, c.text) << c.fitOutput;
        EXPECT_EQ(r.componentSpectra, c.components) << c.fitOutput;
        EXPECT_EQ(r.componentErrors, c.componentErrors) << c.printError;
        EXPECT_EQ(r.parameterErrors, c.parameterErrors) << c.printError;
    }
}

// Sorted so it can be compared with a sorted expected list.
std::vector<std::string> filesIn(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(directory)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Each fit_output value (and a weighted fit) against the files the writers leave: in the context's
// working and KESH5 directories, wherever the process's current directory is, built without running the
// model again, with no temporary left behind.
TEST(ResultWriters, WriteWhatEachChoiceAsksForAndNothingElse) {
    const std::vector<std::string> multifile = {"Last_fit_multifile.spc", "meas.spc_fit_multifile.spc"};
    const std::vector<std::string> singles = {"Last_fit.spc",     "Last_meas.spc",     "Last_resid.spc",
                                              "meas.spc_fit.spc", "meas.spc_meas.spc", "meas.spc_resid.spc"};
    const std::vector<std::string> texts = {"Last_Result.txt",  "Last_diagnostics.txt",
                                            "Last_fit.txt",     "meas.spc_diagnostics.txt",
                                            "meas.spc_fit.txt", "meas.spc_result.txt"};
    const std::vector<std::string> picture = {"Last_fit.svg", "meas.spc_fit.svg"};
    // A component file is named by the component, padded with blanks, its value to four decimals
    // and its unit; three of the eleven are checked by name, all eleven by count.
    const std::vector<std::string> components = {"g1           1.0000 ppm.spc", "g10         10.0000 ppm.spc",
                                                 "g11         11.0000 ppm.spc"};
    const std::vector<std::string> environment = {"Last_Result.txt", "Last_diagnostics.txt", "Last_fit.txt"};
    struct Case {
        int fitOutput;
        int weighting;
        std::vector<std::vector<std::string>> groups;  // besides the summary
        bool withComponents;
    };
    // fit_output 4 with weighting on leaves only Mweight.spc beside the summary; -1 leaves the
    // summary alone.
    const Case cases[] = {
        {0, 0, {multifile, picture}, true}, {1, 0, {texts, picture}, false},
        {2, 0, {singles, picture}, true},   {3, 0, {multifile, singles, texts, picture}, true},
        {4, 1, {{"Mweight.spc"}}, false},   {-1, 0, {}, false},
    };
    ParameterSet params = test::syntheticParameters();
    params.measuredSpectrumName = "spectra/meas.spc";
    const FitGrid grid = test::syntheticGrid();
    FitResult r = elevenComponents(params);
    r.window.first = grid.windowFirst();
    r.window.spacing = grid.lowSpacing;
    r.window.measured.assign(grid.npts(), 0.9f);
    r.window.fitted.assign(grid.npts(), 0.89f);
    r.window.residual.assign(grid.npts(), 0.01f);
    r.window.sigma.assign(grid.npts(), 1.0f);
    r.components.assign(r.layout.ncomp, std::vector<float>(grid.npts(), 0.95f));

    // Restores the starting directory should a throw leave the loop; the loop itself restores it
    // right after writing, before the iteration's TempDir is removed.
    struct RestoreCurrentDirectory {
        fs::path previous = fs::current_path();
        ~RestoreCurrentDirectory() { fs::current_path(previous); }
    } restore;
    for (const Case& c : cases) {
        TempDir dir;
        ReporterHarness h(dir);
        for (const char* d : {"wd", "env", "elsewhere"}) fs::create_directories(dir.path() / d);
        // The process runs in elsewhere, which must stay empty, so every file has to go to the
        // context's working or environment directory.
        fs::current_path(dir.path() / "elsewhere");
        RunSettings settings;
        settings.workingDirectory = dir.file("wd") + "/";
        settings.environmentDirectory = dir.file("env") + "/";
        settings.outputFile = "kesh5.out";  // in the working directory
        settings.fit_output = c.fitOutput;
        // params is shared by all cases, so weighting is set again for each.
        params.weightingMode = c.weighting;
        test::SyntheticModel model(grid, r.layout);
        FitContext context(settings, params, grid, model, h.reporter);
        context.batch.namedCopies = NamedCopies::All;
        writeFitResults(r, context);
        fs::current_path(restore.previous);

        std::vector<std::string> expected = {"kesh5.out"};
        for (const auto& group : c.groups) expected.insert(expected.end(), group.begin(), group.end());
        const bool inEnvironment = c.fitOutput == 1 || c.fitOutput == 3;
        const bool withComponents = c.withComponents;
        std::vector<std::string> actual = filesIn(dir.path() / "wd");
        // The component files are counted by suffix and then removed, so the rest compares with
        // the fixed lists.
        const auto componentCount = std::count_if(
            actual.begin(), actual.end(), [](const std::string& n) { return endsWith(n, " ppm.spc"); });
        EXPECT_EQ(componentCount, withComponents ? 11 : 0) << c.fitOutput;
        for (const std::string& name : components)
            EXPECT_EQ(fs::exists(dir.path() / "wd" / name), withComponents) << name;
        actual.erase(std::remove_if(actual.begin(), actual.end(),
                                    [](const std::string& n) { return endsWith(n, " ppm.spc"); }),
                     actual.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(actual, expected) << "fit_output " << c.fitOutput;
        EXPECT_EQ(filesIn(dir.path() / "env"), inEnvironment ? environment : std::vector<std::string>())
            << c.fitOutput;
        EXPECT_TRUE(filesIn(dir.path() / "elsewhere").empty()) << c.fitOutput;
        // The writers use the spectra held in the result.
        EXPECT_EQ(model.calls, 0) << "the writers do not run the model";
        if (inEnvironment) {
            const std::string text = test::readText(dir.path() / "wd" / "Last_fit.txt");
            // With component spectra present, Last_fit.txt's header adds a column for each of the
            // eleven components after the four fixed ones.
            EXPECT_EQ(
                text.substr(0, text.find('\n')),
                " Wavenumber          Measured            Fitted              Residual     g1     g2     g3"
                "     g4     g5     g6     g7     g8     g9     g10     g11");
            EXPECT_EQ(test::readText(dir.path() / "env" / "Last_fit.txt"), text);
        }
    }
}

TEST(FitReports, SummaryFileThatCannotBeOpenedStops) {
    TempDir dir;
    ReporterHarness h(dir);
    RunSettings settings;
    settings.workingDirectory = dir.str() + "/";
    settings.environmentDirectory = dir.str() + "/";
    // A path whose folders do not exist, so the summary cannot be opened.
    settings.outputFile = dir.file("no/such/dir/kesh5.out");
    settings.fit_output = 1;
    ParameterSet params = test::syntheticParameters();
    FitGrid grid = test::syntheticGrid();
    FitResult r = elevenComponents(params);
    r.window.measured.assign(grid.npts(), 1.0f);
    r.window.fitted = r.window.residual = r.window.sigma = r.window.measured;
    r.components.assign(r.layout.ncomp, r.window.measured);
    test::SyntheticModel model(grid, r.layout);
    FitContext c(settings, params, grid, model, h.reporter);
    EXPECT_THROW(writeFitResults(r, c), Stop);
    // The status file is written in the environment directory, here the same scratch directory.
    EXPECT_NE(test::readText(dir.file("KeshReturnStatus.txt"))
                  .find("problem opening summary file " + settings.outputFile),
              std::string::npos);
}

}  // namespace
}  // namespace kesh
