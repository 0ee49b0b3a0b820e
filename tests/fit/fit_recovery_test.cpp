// Fits of spectra simulated by the program itself: the amounts, pressure and temperature written into the
// simulation come back within three of their reported standard errors from starting values 30 % off.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>

#include "common/test_util.h"
#include "fft/real_fft.h"
#include "fit/fit_results.h"
#include "fit/fit_run.h"
#include "fit/residual_diagnostics.h"
#include "input/parameter_set.h"
#include "model/grid.h"
#include "model/layer_model.h"
#include "model/line_by_line_source.h"
#include "spectra/spc_file.h"
#include "spectra/spectrum_file.h"
#include "support/report.h"
#include "support/run_settings.h"
#include "support/text.h"

namespace kesh {
namespace {

namespace fs = std::filesystem;

// One absorber of a recipe, written as one gas row of the parameter file: the gas code (mapped to
// a summary label by gasName), the simulated amount with its unit text, and the path of the line
// list it is computed from.
struct GasLine {
    int code;
    // This is the truth expectRecovered compares against; prmText writes amount × start, so a fit
    // with start 0.7 begins at 42 ppm for a gas simulated at 60 ppm.
    float amount;  // as simulated
    const char* unit;
    std::string lineFile;
};

// What one run's parameter file says.
struct Recipe {
    // Written into the parameter file as it stands, so a name must carry its own single quotes;
    // "''" is an empty quoted name.
    std::string measured = "''";
    std::string background = "''";
    // simulate forces 0 and fit forces 30, so a caller's value here only matters for text built
    // directly with prmText, as in the command-line test.
    int iterations = 0;
    double low = 2188.0, high = 2212.0;
    // The rest of the window row: "0" for no weighting, or a mode followed by its range, as "1
    // 2195.0 2197.0" in the background test.
    std::string weighting = "0";
    float pressure = 1.0f;  // atm
    bool fitPressure = false;
    float temperature = 296.0f;  // K
    bool fitTemperature = false;
    std::vector<GasLine> gases;
    // simulate resets this to 1 so the spectrum is made at the truth; the tests then set 0.7
    // before fitting.
    float start = 1.0f;  // starting amounts: simulated amount x start
};

// Builds the parameter text row by row in a fixed order; dir is the scratch directory, whose res/
// subfolder is named as the output folder, and the molecular data file always comes from the
// examples directory. Everything after the gas rows is a fixed set of constants.
std::string prmText(const Recipe& r, const std::string& dir) {
    std::ostringstream p;
    p << "'recovery test'\n"
      << r.measured << " " << r.background << "\n"
      << "run\n''\n"
      << "'' '" << (test::examplesDir() / "moldata.txt").string() << "'\n"
      << "'" << dir << "/res/'\n"
      << r.iterations << "\n"
      << r.low << " " << r.high << " 4.0 0.1 1000.0 " << r.weighting << "\n"
      << "1 1\n"
      << "1 " << r.pressure << " atm " << (r.fitPressure ? "T " : "F ") << r.temperature << " K "
      << (r.fitTemperature ? "T" : "F") << " 100.0 cm 0.0 0\n"
      << r.gases.size() << " 0\n";
    // The count written on the row above must match the number of rows this loop writes; each row
    // ends with two T flags.
    for (const GasLine& g : r.gases)
        p << g.code << " " << g.amount * r.start << " " << g.unit << " '" << g.lineFile << "' '' T T\n";
    p << "1 1.0\n"
      << "0.0 0.5 2 0.0 0\nF F\n"
      << "0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0\nF F F F F F F F\n"
      << "1.0 0.0 0.0\nF F F 0\n0.0 0.0 0.0\nF F F\n";
    return p.str();
}

// Everything a single run holds, for one parameter file.
struct RunState {
    // The steps run in dependency order: the parameters feed the grid, the grid sizes the FFT
    // arrays, and the catalogue, line source and layer model each take what was built before them.
    // The model then fills its starting cross sections, so a RunState is ready to simulate or fit
    // once constructed.
    RunState(const std::string& prm, RunSettings& settings, Reporter& reporter)
        : settings(settings), reporter(reporter), housekeeping(reporter, &hkp) {
        readParameterFile(prm, ParameterOverrides{}, settings, params, reporter);
        model_grid(params, settings, grid, reporter);
        prepareFft(fft, grid.highPoints, grid.lowPoints, reporter);
        catalogue = loadCatalogue(params, grid, reporter);
        source = std::make_unique<LineByLineSource>(settings, params, grid, catalogue, reporter);
        model = std::make_unique<LayerModel>(settings, params, grid, fft, reporter, *source, store);
        model->startingCrossSections();
    }

    RunSettings& settings;
    Reporter& reporter;
    // Collects the housekeeping text of this run; fit() copies it into report once the fit has
    // written its results.
    std::ostringstream hkp;
    Housekeeping housekeeping;
    ParameterSet params;
    GridState grid;
    FftSaveArrays fft;
    // Handed to the layer model by reference and declared before it, so it is destroyed after the
    // model.
    CrossSectionStore store;
    GasCatalogue catalogue;
    // Held by pointer so they can be built in the constructor body after the data they take; model
    // is declared last and is therefore destroyed first, before the source it was given.
    std::unique_ptr<LineByLineSource> source;
    std::unique_ptr<LayerModel> model;
};

// Every test gets a fresh scratch directory. One RunSettings and one Reporter serve every RunState
// a test builds, so the console text keeps growing across simulate and fit calls, and the later
// console checks see the output of all of them.
class FitRecovery : public ::testing::Test {
  protected:
    void SetUp() override {
        // The parameter text names dir/res/ as the output folder, so it has to exist before any
        // run starts.
        fs::create_directories(dir.path() / "res");
        settings.workingDirectory = dir.str() + "/";
        settings.environmentDirectory = dir.str() + "/";
        // The summary file that expectRecovered reads and searches for the " #name " labels.
        settings.outputFile = dir.file("kesh5.out");
        settings.parameterFile = "fit.prm";
        // fit_output 3 asks for every kind of result file, including Last_fit.txt and
        // Last_diagnostics.txt, which the residual test reads.
        settings.fit_output = 3;
        reporter.setTracerLevel(2);
    }

    // Simulates the run with noise at SNR 1000 into sim.spc.
    void simulate(Recipe r) {
        // The recipe is taken by value, so forcing zero iterations and start 1 leaves the caller's
        // copy, with its later start 0.7, untouched.
        r.iterations = 0;
        r.start = 1.0f;
        test::writeText(dir.file("sim.prm"), prmText(r, dir.str()));
        RunState s(dir.file("sim.prm"), settings, reporter);
        // A fixed seed makes the noise identical on every run, so the in-process tests can hold a
        // three-error bound.
        NoiseGenerator noise(4711);
        write_simulation(*s.model, s.model->initialParameters(), dir.file("sim"), noise, settings, s.params,
                         s.fft, reporter);
    }

    // Fits the measured spectrum with the run's starting values.
    void fit(Recipe r, const std::string& measured) {
        // Again a copy: the caller's recipe keeps its measured and iterations fields for the next
        // fit.
        r.iterations = 30;
        r.measured = "'" + measured + "'";
        test::writeText(dir.file("fit.prm"), prmText(r, dir.str()));
        RunState s(dir.file("fit.prm"), settings, reporter);
        LayerFitModel model(*s.model);
        const FitContext context = layerFitContext(settings, s.params, s.grid, model, s.fft, s.housekeeping,
                                                   LocalTime{2026, 12, 13, 1, 2, 3, 456}, reporter);
        EXPECT_TRUE(fitAndWriteResults(context));
        // Captured after fitAndWriteResults so it holds the fitted-parameter block that the tests
        // search.
        report = s.hkp.str();
    }

    // Checks the summary file against the simulated values: every listed amount within 3 errors.
    void expectRecovered(const Recipe& r, const std::vector<std::pair<std::string, float>>& more = {}) {
        const std::string summary = test::readText(dir.file("kesh5.out"));
        auto check = [&](const std::string& name, float truth) {
            // The label is searched with a blank on each side, so "CO" cannot match inside another
            // label; value and error are read from the text after the first colon that follows it.
            const std::size_t at = summary.find(" #" + name + " ");
            // An ASSERT inside the lambda ends only this check, so the other names are still
            // checked.
            ASSERT_NE(at, std::string::npos) << name << "\n" << summary;
            std::istringstream line(summary.substr(summary.find(':', at) + 1));
            float value = 0, error = 0;
            line >> value >> error;
            // A zero or unread error would make the range test below fail anyway; this expectation
            // names that cause on its own.
            EXPECT_GT(error, 0.0f) << name;
            EXPECT_LT(std::fabs(value - truth), 3.0f * error)
                << name << " fitted " << value << " +- " << error << ", simulated " << truth;
        };
        for (const GasLine& g : r.gases) check(gasName(g.code), g.amount);
        for (auto& [name, truth] : more) check(name, truth);
        // Setting KESH_SHOW prints the console and summary text even when every check passes.
        if (std::getenv("KESH_SHOW")) std::cerr << console.str() << summary;
    }

    // Only the codes used by these tests have labels; any other code gives "?", which the summary
    // never contains, so its check fails.
    static std::string gasName(int code) {
        switch (code) {
            case 1:
                return "H2O";
            case 2:
                return "CO2";
            case 4:
                return "N2O";
            case 5:
                return "CO";
        }
        return "?";
    }

    test::TempDir dir;
    std::ostringstream console;
    Reporter reporter{console};
    RunSettings settings;
    std::string report;
};

const std::string kDemoLines = (test::examplesDir() / "CO_N2O_demo.par").string();

// CO at 60 ppm and N2O at 4 ppm in the recipe's default window, both read from the same demo line
// list.
Recipe coN2O() {
    Recipe r;
    r.gases = {{5, 60.0f, "ppm", kDemoLines}, {4, 4.0f, "ppm", kDemoLines}};
    return r;
}

TEST_F(FitRecovery, CarbonMonoxideAndNitrousOxide) {
    Recipe r = coN2O();
    simulate(r);
    r.start = 0.7f;
    fit(r, dir.file("sim.spc"));
    expectRecovered(r);
    // The console line shows that the fit loop ran; the housekeeping text shows that the results
    // were written.
    EXPECT_NE(console.str().find("Begin fit:"), std::string::npos);
    EXPECT_NE(report.find("Fitted parameters for "), std::string::npos);
}

TEST_F(FitRecovery, PressureAndTemperature) {
    Recipe r = coN2O();
    r.pressure = 0.8f;
    r.temperature = 310.0f;
    simulate(r);
    r.start = 0.7f;
    // Both fit flags are set only after simulate, and the starts 0.9 atm and 290 K lie on opposite
    // sides of the simulated 0.8 atm and 310 K.
    r.fitPressure = r.fitTemperature = true;
    r.pressure = 0.9f;
    r.temperature = 290.0f;
    fit(r, dir.file("sim.spc"));
    expectRecovered(r, {{"Press_1", 0.8f}, {"Tfit_1", 310.0f}});
}

TEST_F(FitRecovery, CarbonDioxideAndWaterBesideCarbonMonoxide) {
    // Uses line lists from the shared data directory instead of the examples, and a window moved
    // to 2062–2078.
    KESH_REQUIRE_SHARED_DATA("linelists/CO2_626_2060-2080.data");
    KESH_REQUIRE_SHARED_DATA("linelists/radis_hitran_2016_H2O_2iso_2000_2100cm.par");
    const std::string lists = (test::sharedData() / "linelists").string();
    Recipe r;
    r.low = 2062.0;
    r.high = 2078.0;
    r.gases = {{5, 60.0f, "ppm", kDemoLines},
               {2, 5.0f, "%", lists + "/CO2_626_2060-2080.data"},
               {1, 1.0f, "%", lists + "/radis_hitran_2016_H2O_2iso_2000_2100cm.par"}};
    simulate(r);
    r.start = 0.7f;
    fit(r, dir.file("sim.spc"));
    expectRecovered(r);
}

TEST_F(FitRecovery, BackgroundSpectrumAndWeightingWindowRun) {
    Recipe r = coN2O();
    simulate(r);
    // A background of 0.9 with a slope, and the measured spectrum multiplied by it.
    const std::string simBytes = test::readText(dir.file("sim.spc"));
    ASSERT_GE(simBytes.size(), SpcHeader::kSize);
    const SpcHeader h = SpcHeader::fromBytes(reinterpret_cast<const std::uint8_t*>(simBytes.data()));
    std::vector<float> sim = readSpectrumRegion(dir.file("sim.spc"), {}, reporter).values;
    std::vector<float> bg(sim.size());
    for (std::size_t i = 0; i < sim.size(); ++i) {
        // The background ramps from 0.9 by 0.0001 per point, so point 1000 has 1.0; the sample is
        // the simulation multiplied by it point by point.
        bg[i] = 0.9f + 0.0001f * float(i);
        sim[i] *= bg[i];
    }
    SpcHeader out = h;
    writeSpcFile(dir.file("sample.spc"), out, sim, "", reporter);
    // out is reset from h so the background file starts from the same header as the sample file,
    // whatever the first write changed in it.
    out = h;
    writeSpcFile(dir.file("bgnd.spc"), out, bg, "", reporter);

    r.start = 0.7f;
    r.background = "'" + dir.file("bgnd.spc") + "'";
    fit(r, dir.file("sample.spc"));
    expectRecovered(r);

    // The second fit uses no background and the unmodified simulation, with a weighting range
    // inside the window.
    r.background = "''";
    r.weighting = "1 2195.0 2197.0";
    fit(r, dir.file("sim.spc"));
    EXPECT_NE(console.str().find("Weighted fit: Weighting = 0 from   2195.000 to   2197.000 cm-1."),
              std::string::npos);
    // The weighted fit leaves Mweight.spc in the working directory.
    EXPECT_TRUE(fs::exists(dir.file("Mweight.spc")));
    expectRecovered(r);
}

// The diagnostics of Last_fit.txt (columns: wavenumber, measured, fitted, residual, components).
ResidualDiagnostics lastFitDiagnostics(const std::string& file) {
    std::istringstream text(test::readText(file));
    std::string line;
    std::getline(text, line);  // header
    std::vector<float> measured, residual;
    while (std::getline(text, line)) {
        std::istringstream columns(line);
        float nu = 0, m = 0, f = 0, r = 0;
        if (!(columns >> nu >> m >> f >> r)) continue;
        measured.push_back(m);
        residual.push_back(r);
    }
    return residualDiagnostics(measured, residual);
}

// At SNR 1000 the residual of the right model is noise; leaving out one of the two gases that made the
// spectrum leaves its lines in the residual, and the diagnostics say so: recomputed from Last_fit.txt, in
// Last_diagnostics.txt and as a warning on the console.
TEST_F(FitRecovery, ResidualStructureOnlyWhenAnAbsorberIsMissing) {
    Recipe r = coN2O();
    simulate(r);
    r.start = 0.7f;
    fit(r, dir.file("sim.spc"));
    const ResidualDiagnostics right = lastFitDiagnostics(dir.file("Last_fit.txt"));
    // More than 200 points shows that the file was parsed, not mostly skipped.
    EXPECT_GT(right.points, 200);
    EXPECT_FALSE(residualHasStructure(right))
        << "lag-1 " << right.lag1Autocorrelation << ", rms/noise " << right.noiseRatio;
    EXPECT_NEAR(right.noiseRatio, 1.0, 0.2);
    // An SNR of 1000 means a noise level of 1/1000 of the signal, here 0.001 within 0.0002.
    EXPECT_NEAR(right.noise, 0.001, 0.0002);  // the simulation's noise
    EXPECT_NE(test::readText(dir.file("Last_diagnostics.txt")).find("Structure      : no"),
              std::string::npos);
    EXPECT_EQ(console.str().find(kResidualStructureWarning), std::string::npos);

    Recipe withoutN2O = r;
    // Keeps only the first gas, CO, so the N2O lines stay in the residual.
    withoutN2O.gases.resize(1);
    fit(withoutN2O, dir.file("sim.spc"));
    const ResidualDiagnostics missing = lastFitDiagnostics(dir.file("Last_fit.txt"));
    EXPECT_TRUE(residualHasStructure(missing))
        << "lag-1 " << missing.lag1Autocorrelation << ", rms/noise " << missing.noiseRatio;
    EXPECT_NE(test::readText(dir.file("Last_diagnostics.txt")).find("Structure      : yes"),
              std::string::npos);
    // The warning carries the lag-1 value, and the search asks for it to begin with 0.8.
    EXPECT_NE(console.str().find(std::string(kResidualStructureWarning) + " (lag-1 autocorrelation 0.8"),
              std::string::npos)
        << console.str();
    if (std::getenv("KESH_SHOW"))
        std::cerr << "right: " << right.lag1Autocorrelation << " " << right.noiseRatio
                  << "; missing N2O: " << missing.lag1Autocorrelation << " " << missing.noiseRatio << "\n";
}

// The fit path from the command line: a simulation run, then a fit run of its spectrum.
TEST(FitFromCommandLine, SimulateThenFit) {
    // Runs the program binary rather than the library: examples installed into inst, which the
    // KESH5 variable points to, and both parameter files written into work.
    test::TempDir dir;
    const fs::path inst = dir.path() / "inst", work = dir.path() / "work";
    test::installExamples(inst);
    fs::create_directories(work / "res");
    Recipe r = coN2O();
    test::writeText(work / "sim.prm", prmText(r, work.string()));
    r.iterations = 20;
    r.start = 0.7f;
    // A bare relative name, unquoted as it is written, for the spectrum that the simulation run
    // leaves in work.
    r.measured = "sim.spc";
    test::writeText(work / "fit.prm", prmText(r, work.string()));
    const std::map<std::string, std::string> env{{"KESH5", inst.string()}};

    test::RunResult sim = test::runKesh(work, {"sim.prm"}, env);
    ASSERT_EQ(sim.exitCode, 0) << sim.output;
    ASSERT_TRUE(fs::exists(work / "run.spc")) << sim.output;
    // The simulation writes run.spc; it is renamed to the name the fit parameters give.
    fs::rename(work / "run.spc", work / "sim.spc");

    test::RunResult fit = test::runKesh(work, {"fit.prm"}, env);
    ASSERT_EQ(fit.exitCode, 0) << fit.output;
    EXPECT_NE(fit.output.find("Begin fit:   Convergence criterion (relative) = 10**-4"), std::string::npos);
    EXPECT_NE(fit.output.find("Fitted parameters for sim.spc"), std::string::npos) << fit.output;
    // The status file and one copy of Last_Result.txt land in the KESH5 directory, not in work.
    EXPECT_EQ(test::readText(inst / "KeshReturnStatus.txt"), "    0    Finish sim.spc - no error\n");
    EXPECT_TRUE(fs::exists(work / "Last_Result.txt"));
    EXPECT_TRUE(fs::exists(inst / "Last_Result.txt"));
    EXPECT_NE(test::readText(work / "res" / "run.hkp").find("Correlation matrix"), std::string::npos);
    const std::string summary = test::readText(work / "kesh5.out");
    for (const GasLine& g : r.gases) {
        // Only CO and N2O occur in this recipe, so code 5 maps to CO and the other to N2O.
        const std::size_t at = summary.find(" #" + std::string(g.code == 5 ? "CO" : "N2O") + " ");
        ASSERT_NE(at, std::string::npos) << summary;
        std::istringstream line(summary.substr(summary.find(':', at) + 1));
        float value = 0, error = 0;
        line >> value >> error;
        // The binary seeds its noise from the clock, so this draw differs from run to run: four standard
        // errors keep a correct fit from failing by chance (the in-process tests above hold three).
        EXPECT_LT(std::fabs(value - g.amount), 4.0f * error) << summary;
    }
}

}  // namespace
}  // namespace kesh
