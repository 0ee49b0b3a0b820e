// The single run end to end: parameter file, grids, cross sections, simulations, housekeeping file and
// return status, on the examples installation (CO and N2O lines of the demo line list).
#include "run/single_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "spectra/spc_file.h"
#include "spectra/spectrum_file.h"
#include "support/files.h"
#include "support/report.h"
#include "support/run_settings.h"

namespace fs = std::filesystem;

namespace kesh {
namespace {

using test::readText;
using test::writeText;

// The housekeeping text with what changes from run to run masked: the run's date and time, the working
// directory, and the line-file and seconds columns of the gas lines (from column 52 on).
std::string masked(const std::string& text, const std::string& work) {
    std::istringstream in(text);
    std::string out, line;
    bool gasLines = false;
    while (std::getline(in, line)) {
        if (line.rfind("KESH5", 0) == 0 && line.size() > 38) line = line.substr(0, 38) + "DD/MM/YYYY  HH:MM";
        if (line.rfind("Output      ", 0) == 0 && line.find(work) == 29)
            line = line.substr(0, 29) + "<work>/" + line.substr(29 + work.size());
        if (gasLines && !line.empty() && line.size() > 51) line = line.substr(0, 51) + "<line file, seconds>";
        if (line.rfind("Mol   Iso", 0) == 0) gasLines = true;
        if (line.empty()) gasLines = false;
        out += line + "\n";
    }
    return out;
}

Spectrum readSubfile(const fs::path& file, int subfile, Reporter& reporter) {
    SpectrumRequest request;
    request.subfile = subfile;
    return readSpectrumRegion(file.string(), request, reporter);
}

class SingleRun : public ::testing::Test {
  protected:
    void SetUp() override {
        test::installExamples(inst);
        fs::create_directories(work);
        writeText(work / "sim.prm", readText(test::sourceDir() / "tests/run/data/simulation.prm"));
        settings.environmentDirectory = inst.string() + "/";
        settings.workingDirectory = fs::canonical(work).string() + "/";
        settings.parameterFile = "sim.prm";
        reporter.setStatusFile((inst / "KeshReturnStatus.txt").string());
        reporter.setTracerLevel(0);
        reporter.setClock([] { return LocalTime{2016, 3, 7, 9, 5, 42, 250}; });
        // The run names its files through its working directory: the process's current directory is
        // another one, and stays empty.
        fs::create_directories(elsewhere);
        saved = currentDirectory();
        changeDirectory(elsewhere.string());
    }
    void TearDown() override {
        changeDirectory(saved);
        EXPECT_TRUE(fs::is_empty(elsewhere)) << "a file went to the process's current directory";
    }
    void editPrm(const std::string& from, const std::string& to) {
        std::string prm = readText(work / "sim.prm");
        prm.replace(prm.find(from), from.size(), to);
        writeText(work / "sim.prm", prm);
    }

    test::TempDir dir;
    fs::path inst = dir.path() / "inst";
    fs::path work = dir.path() / "work";
    fs::path elsewhere = dir.path() / "elsewhere";
    std::string saved;
    std::ostringstream console;
    Reporter reporter{console};
    RunSettings settings;
};

TEST_F(SingleRun, SimulationWritesCrossSectionsComponentsModelAndHousekeeping) {
    SingleRunState state;
    runSingle(settings, reporter, overridesFrom(settings), state);

    const std::string hkp = readText(work / "KeshStuff" / "sim.hkp");
    EXPECT_EQ(masked(hkp, settings.workingDirectory),
              readText(test::sourceDir() / "tests/run/data/simulation.hkp"));
    EXPECT_NE(console.str().find(hkp.substr(0, 200)), std::string::npos);  // the same lines on the console
    EXPECT_EQ(readText(inst / "KeshReturnStatus.txt"), "    0    Finish  - no error\n");

    Spectrum h = readSubfile(work / "KeshStuff" / "sim_xs.spc", 1, reporter);
    const std::vector<float> co = h.values;
    EXPECT_EQ(h.subfiles, 2);
    EXPECT_EQ(h.points, state.grid.highPoints);
    EXPECT_GT(*std::max_element(co.begin(), co.end()), 0.0f);

    std::vector<float> components[2];
    int i = 0;
    for (const char* name : {"sim_Lay1_CO.spc", "sim_Lay1_N2O.spc"}) {
        h = readSubfile(work / name, 1, reporter);
        components[i] = h.values;
        EXPECT_EQ(h.points, state.grid.lowPoints) << name;
        EXPECT_LT(*std::min_element(components[i].begin(), components[i].end()), 0.97f) << name;
        ++i;
    }
    h = readSubfile(work / "sim.spc", 1, reporter);
    const std::vector<float> model = h.values;
    ASSERT_EQ(h.points, 801);
    EXPECT_DOUBLE_EQ(h.firstX, 2160.0);
    EXPECT_DOUBLE_EQ(h.lastX, 2200.0);
    EXPECT_EQ(h.yUnit, YUnit::Transmittance);
    EXPECT_EQ(h.title, "CO and N2O simulation");
    // Lines that hardly overlap: the complete model is close to the product of the two components.
    const int first = state.grid.firstOutputIndex - 1;
    for (int k = 0; k < 801; ++k)
        ASSERT_NEAR(model[k], components[0][first + k] * components[1][first + k], 5e-3) << k;
}

// "temp_xsfile.spc" was once the derivative passes' file name, compared to tell the passes apart; a run that
// chose that name for its own cross sections kept none and crashed. It is an ordinary name now.
TEST_F(SingleRun, CrossSectionFileNamedLikeTheOldDerivativeSet) {
    editPrm("''\n'%KESH5%CO_N2O_demo.par'", "'temp_xsfile.spc'\n'%KESH5%CO_N2O_demo.par'");
    SingleRunState state;
    runSingle(settings, reporter, overridesFrom(settings), state);
    EXPECT_EQ(masked(readText(work / "KeshStuff" / "sim.hkp"), settings.workingDirectory),
              readText(test::sourceDir() / "tests/run/data/simulation.hkp"));
    const Spectrum h = readSubfile(work / "KeshStuff" / "temp_xsfile.spc", 2, reporter);
    EXPECT_EQ(h.values, state.store.tau[1]);
    EXPECT_EQ(h.subfiles, 2);
    EXPECT_TRUE(fs::exists(work / "sim.spc"));
}

TEST_F(SingleRun, NegativeIterationsWriteNumberedSimulations) {
    editPrm("0                                      ! one simulation", "-3");
    editPrm("0.05  0.0  0", "0.05  200.0  0");  // with noise
    SingleRunState state;
    runSingle(settings, reporter, overridesFrom(settings), state);
    std::vector<std::vector<float>> runs;
    for (const char* name : {"sim_1", "sim_2", "sim_3"}) {
        runs.push_back(readSubfile(work / (std::string(name) + ".spc"), 1, reporter).values);
        EXPECT_TRUE(fs::exists(work / (std::string(name) + "_Lay1_CO.spc"))) << name;
    }
    EXPECT_FALSE(fs::exists(work / "sim.spc"));
    EXPECT_FALSE(fs::exists(work / "sim_4.spc"));
    EXPECT_NE(runs[0], runs[1]);  // each simulation draws its own noise
    EXPECT_NE(runs[1], runs[2]);
}

TEST_F(SingleRun, PositiveIterationsCallTheFitStage) {
    editPrm("0                                      ! one simulation", "5");
    int calls = 0;
    SingleRunState state;
    state.fitStage = [&](FitContext& context) {
        ++calls;
        EXPECT_EQ(context.componentNames.size(), 2u);
        EXPECT_EQ(context.params.maxIterations, 5);
    };
    runSingle(settings, reporter, overridesFrom(settings), state);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(fs::exists(work / "sim.spc"));
    EXPECT_EQ(readText(inst / "KeshReturnStatus.txt"), "    0    Finish  - no error\n");
}

// A misalignment turns the FT field of view off for the run that reads it, in the run's own copy of the
// settings: the caller's settings (and so the next run of a batch) keep their value.
TEST_F(SingleRun, MisalignmentChangesOnlyTheRunsOwnSettings) {
    editPrm("20.0  0.0  0.0  0.0  0.0  0.0  0.0  0.0", "20.0  0.0  0.0  0.0  0.0  2.0  0.0  0.0");
    SingleRunState state;
    runSingle(settings, reporter, overridesFrom(settings), state);
    const std::string hkp = readText(work / "KeshStuff" / "sim.hkp");
    EXPECT_NE(hkp.find("\nFOV by FT                             F\n"), std::string::npos) << hkp;
    EXPECT_TRUE(settings.FOVbyFT);
}

TEST(Housekeeping, HeaderAndRegionLines) {
    RunSettings settings;
    settings.parameterFile = "run.prm";
    settings.workingDirectory = "/w/";
    ParameterSet params;
    params.measuredSpectrumName = "meas.spc";
    params.runName = "run";
    params.resoln = 0.5;
    params.apodisation = 1;
    params.measuredApodisation = 3;
    GridState grid;
    grid.reapodise = true;
    const auto header = housekeepingHeader(settings, params, LocalTime{2016, 3, 7, 9, 5, 42, 250}, 2);
    EXPECT_EQ(header[0], "KESH5.5.9 151207                  Run 07/03/2016  09:05");
    EXPECT_EQ(header[2], "Fitfile                      meas.spc subfile 2");
    EXPECT_EQ(header[5], "Output                       /w/run.*");
    const auto region = housekeepingRegion(settings, params, grid);
    EXPECT_EQ(region[4], "Apodisation, fit resolution      Boxcar          0.500");
    EXPECT_EQ(region[5], "*****Warning: Reapodised from   Hamming          0.500");
}

// The real binary on the examples installation, when the single run is dispatched.
TEST(SingleRunBinary, SimulationFromTheCommandLine) {
    test::TempDir dir;
    const fs::path inst = dir.path() / "inst", work = dir.path() / "work";
    test::installExamples(inst);
    fs::create_directories(work);
    writeText(work / "sim.prm", readText(test::sourceDir() / "tests/run/data/simulation.prm"));
    const auto r = test::runKesh(work, {"-in:sim.prm"}, {{"KESH5", inst.string()}});
    const std::string status = readText(inst / "KeshReturnStatus.txt");
    if (status.find("Single run is not available") != std::string::npos)
        GTEST_SKIP() << "the single run is not dispatched in this build";
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(status, "    0    Finish  - no error\n");
    for (const char* name : {"KeshStuff/sim_xs.spc", "sim_Lay1_CO.spc", "sim_Lay1_N2O.spc", "sim.spc"})
        EXPECT_TRUE(fs::exists(work / name)) << name;
    EXPECT_EQ(masked(readText(work / "KeshStuff" / "sim.hkp"), fs::canonical(work).string() + "/"),
              readText(test::sourceDir() / "tests/run/data/simulation.hkp"));
}

// A parameter file named with a relative directory: its directory becomes the working directory as an
// absolute name, so the outputs named after it land beside the parameter file (they went to sub/sub/).
TEST(SingleRunBinary, ParameterFileInARelativeDirectory) {
    test::TempDir dir;
    const fs::path inst = dir.path() / "inst", work = dir.path() / "work", sub = work / "sub";
    test::installExamples(inst);
    fs::create_directories(sub);
    writeText(sub / "sim.prm", readText(test::sourceDir() / "tests/run/data/simulation.prm"));
    const auto r = test::runKesh(work, {"-in:sub/sim.prm"}, {{"KESH5", inst.string()}});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(readText(inst / "KeshReturnStatus.txt"), "    0    Finish  - no error\n");
    for (const char* name : {"KeshStuff/sim_xs.spc", "sim_Lay1_CO.spc", "sim_Lay1_N2O.spc", "sim.spc"})
        EXPECT_TRUE(fs::exists(sub / name)) << name;
    EXPECT_EQ(masked(readText(sub / "KeshStuff" / "sim.hkp"), fs::canonical(sub).string() + "/"),
              readText(test::sourceDir() / "tests/run/data/simulation.hkp"));
}

}  // namespace
}  // namespace kesh
