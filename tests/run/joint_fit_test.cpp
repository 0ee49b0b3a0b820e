// Fits over several windows at once (-jf), run with the real binary: spectra simulated by the program's
// own model (in-process, with a fixed noise seed) recovered by the joint fit of two windows, each
// window's single fit beside it; a temperature that only the two windows together determine; the stops on
// joint-fit files whose windows contradict each other; the demo of examples/ fitted in two windows, alone
// and as a list batch with its CSV rows, and as a combined batch on the first window's spectrum; and the real
// lab-air OPUS spectrum in shared data (skipped when absent): water and CO2 fitted jointly in a water window
// and at the CO2 band head with one shift.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "run/run_model.h"
#include "run/simulated_spectra.h"
#include "support/report.h"
#include "support/results_table.h"
#include "support/run_settings.h"
#include "support/text.h"

namespace fs = std::filesystem;

namespace kesh {
namespace {

using test::readText;
using test::writeText;
using Fitted = test::FittedValue;
using Summary = std::map<std::string, Fitted>;

// One window's parameter file: a 10 cm cell of CO at 1 atm, line list and molecular data of examples/.
struct Window {
    std::string spectrum = "''";
    std::string run = "w";
    int iterations = 30;
    double low = 2145.0, high = 2175.0, extension = 5.0, spacing = 0.125;
    float snr = 500.0f;          // simulations: noise at this signal-to-noise ratio
    float co = 2000.0f;          // ppm
    float temperature = 296.0f;  // K
    bool fitTemperature = false;
    double shift = 0.0;
    bool fitShift = true;
    double resolution = 0.5;  // Triangle
    float fov = 20.0f;        // mrad
};

// A window of the given run name and region, the rest as above.
Window window(const char* run, double low, double high) {
    Window w;
    w.run = run;
    w.low = low;
    w.high = high;
    return w;
}

std::string prmText(const Window& w) {
    std::ostringstream p;
    auto flag = [](bool b) { return b ? "T" : "F"; };
    p << "'joint test " << w.run << "'\n"
      << w.spectrum << " ''\n"
      << w.run << "\n''\n'%KESHENV%CO_N2O_demo.par' '%KESHENV%moldata.txt'\n''\n"
      << w.iterations << "\n"
      << w.low << " " << w.high << " " << w.extension << " " << w.spacing << " " << w.snr << " 0\n"
      << "1 1\n1 1.0 atm F " << w.temperature << " K " << flag(w.fitTemperature) << " 10.0 cm 0.0 0\n"
      << "1 0\n5 " << w.co << " ppm '' '' T T\n"
      << "1 1.0\n"
      << w.shift << " " << w.resolution << " 2 0.0 0\n"
      << flag(w.fitShift) << " F\n"
      << w.fov << " 0.0 0.0 0.0 0.0 0.0 0.0 0.0\nF F F F F F F F\n1.0 0.0 0.0\nF F F 3\n0.0 0.0 0.0\nF F F\n";
    return p.str();
}

class JointFit : public ::testing::Test {
  protected:
    void SetUp() override {
        test::installExamples(inst);
        fs::create_directories(work);
    }

    // Writes a window's parameter file as dir/<run>.prm.
    fs::path write(const fs::path& dir, const Window& w) {
        fs::create_directories(dir);
        const fs::path prm = dir / (w.run + ".prm");
        writeText(prm, prmText(w));
        return prm;
    }

    // Simulates a window (iterations 0) through the program's model, in-process, with noise from a fixed
    // seed: dir/<run>.spc.
    void simulate(const fs::path& dir, Window w, int seed) {
        w.iterations = 0;
        const fs::path prm = write(dir, w);
        std::ostringstream console;
        Reporter reporter(console);
        reporter.setTracerLevel(0);
        RunSettings s;
        s.environmentDirectory = inst.string() + "/";
        s.workingDirectory = dir.string() + "/";
        s.parameterFile = prm.string();
        SingleRunState state;
        RunModel run(s, reporter, ParameterOverrides{}, state, LocalTime{}, dir.string());
        NoiseGenerator noise(seed);
        write_simulation(run.model(), run.model().initialParameters(), (dir / w.run).string(), noise, s,
                         run.params(), run.fft(), reporter);
        ASSERT_TRUE(fs::exists(dir / (w.run + ".spc"))) << console.str();
    }

    test::RunResult kesh(const fs::path& in, const std::vector<std::string>& args,
                         const std::string& input = "") {
        return test::runKesh(in, args, {{"KESH5", inst.string()}}, input);
    }
    // Runs and reads the summary file the run leaves in dir.
    Summary fit(const fs::path& dir, const std::string& arg) {
        fs::remove(dir / "kesh5.out");
        const test::RunResult r = kesh(dir, {arg});
        EXPECT_EQ(r.exitCode, 0) << arg << "\n" << r.output;
        if (std::getenv("KESH_SHOW")) std::cerr << r.output;
        return test::summaryValues(readText(dir / "kesh5.out"));
    }
    std::string status() { return readText(inst / "KeshReturnStatus.txt"); }

    static void expectWithin3Errors(const Fitted& f, double truth, const std::string& name) {
        ASSERT_TRUE(f.found) << name;
        EXPECT_GT(f.error, 0.0) << name;
        EXPECT_LE(std::abs(f.value - truth), 3.0 * f.error) << name << " " << f.value << " +- " << f.error;
    }

    test::TempDir dir;
    fs::path inst = dir.path() / "inst";
    fs::path work = dir.path() / "work";
};

// Two spectra of one CO cell with a shift of 0.02 cm-1: one at 0.5 cm-1 resolution (the lines resolved:
// the shift is determined), one at 6 cm-1 (the band's envelope: the amount is measured, the shift not).
// The window files live in directories of their own and name their spectra relative to them; the
// joint-fit file lives in another and takes the results. (Every check holds for the noise seeds 1 to 12
// as well; at 2000 ppm the saturated lines bias the sharp window's single fit by about 1.5 errors.)
TEST_F(JointFit, SharedGasAndShiftRecoveredFromTwoSpectra) {
    constexpr double kTrueCo = 1000.0, kTrueShift = 0.02;
    Window sharp = window("sharp", 2120.0, 2270.0);
    sharp.shift = kTrueShift;
    sharp.co = float(kTrueCo);
    simulate(work / "spectra", sharp, 11);
    Window broad = sharp;
    broad.run = "broad";
    broad.resolution = 6.0;
    broad.spacing = 0.5;
    broad.extension = 20.0;
    simulate(work / "spectra", broad, 1011);

    Window low = window("low", 2145.0, 2175.0);
    low.spectrum = "'../spectra/sharp.spc'";
    low.co = 700.0f;       // 30 % off
    low.extension = 15.0;  // the far wings of the strong lines beside the window
    write(work / "low", low);
    Window envelope = broad;
    envelope.run = "envelope";
    envelope.spectrum = "'../spectra/broad.spc'";
    envelope.low = 2140.0;
    envelope.high = 2240.0;
    envelope.co = 700.0f;
    envelope.shift = 0.0;
    write(work / "envelope", envelope);
    fs::create_directories(work / "joint");
    writeText(work / "joint" / "both.jf",
              "! CO from two spectra, the second of its own resolution\n"
              "../low/low.prm\n"
              "../envelope/envelope.prm  resoln\n");

    Summary alone[2] = {fit(work / "low", "-in:low.prm"), fit(work / "envelope", "-in:envelope.prm")};
    // From another directory: names in each window file are its own directory's.
    const Summary joint = fit(work / "joint", "-jf:both.jf");
    EXPECT_EQ(status(), "    0    Finish sharp.spc - no error\n");

    expectWithin3Errors(joint.at("CO"), kTrueCo, "CO");
    expectWithin3Errors(joint.at("shift"), kTrueShift, "shift");
    for (const Summary& s : alone) {
        expectWithin3Errors(s.at("CO"), kTrueCo, "CO alone");
        EXPECT_LT(joint.at("CO").error, s.at("CO").error);
    }
    // The shift is the first window's: alone, the envelope does not determine it.
    EXPECT_GT(alone[1].at("shift").error, 20.0 * joint.at("shift").error);
    EXPECT_LT(joint.at("shift").error, 1.05 * alone[0].at("shift").error);
    for (const char* name : {"poly1_w1", "poly1_w2", "RMS_resid_w1", "RMS_resid_w2", "Iterations"})
        EXPECT_TRUE(joint.count(name)) << name;
    EXPECT_FALSE(joint.count("resoln"));

    // The joint results in the joint-fit file's directory, each window's housekeeping in its own.
    for (const char* file : {"Joint_result.txt", "Last_fit_w1.txt", "Last_fit_w2.txt", "Last_fit_w1.svg",
                             "Last_fit_w2.svg", "Last_diagnostics_w1.txt", "Last_diagnostics_w2.txt"})
        EXPECT_TRUE(fs::exists(work / "joint" / file)) << file;
    EXPECT_FALSE(fs::exists(work / "joint" / "Last_fit.txt"));
    EXPECT_TRUE(fs::exists(work / "low" / "KeshStuff" / "low.hkp"));
    EXPECT_TRUE(fs::exists(work / "envelope" / "KeshStuff" / "envelope.hkp"));
    const std::string result = readText(work / "joint" / "Joint_result.txt");
    EXPECT_NE(result.find("Window w2 : ../envelope/envelope.prm"), std::string::npos) << result;
    EXPECT_NE(result.find("Correlation matrix"), std::string::npos) << result;
    // Last_fit_w2.txt holds the envelope window: 201 points from 2140 cm-1.
    std::istringstream columns(readText(work / "joint" / "Last_fit_w2.txt"));
    std::string head, first;
    std::getline(columns, head);
    std::getline(columns, first);
    EXPECT_NE(head.find("Residual     CO"), std::string::npos) << head;
    EXPECT_EQ(std::stod(first), 2140.0);
}

// Two regions of the CO fundamental: R(0)-R(4) (lower-state energies up to 40 cm-1) and the high-J R
// lines near 2230 cm-1 (1000-1800 cm-1). Alone, each window leaves the temperature tied to the amount;
// together the low lines fix the amount and the high lines the temperature. (With the noise seeds 1 to 8
// the joint temperature lies within 3 errors but for seed 6, 4.5 errors off: the valley of temperature
// and amount is curved, and the errors are those of its tangent. Alone, the low lines stop on that
// valley near 300 K whatever the seed.)
TEST_F(JointFit, TemperatureThatOnlyBothBandsTogetherDetermine) {
    constexpr double kTrueT = 330.0, kTrueCo = 2000.0;
    Window truth = window("hot", 2120.0, 2270.0);
    truth.temperature = float(kTrueT);
    simulate(work, truth, 815);

    Window lowJ = window("lowj", 2145.0, 2165.0);
    lowJ.spectrum = "'hot.spc'";
    lowJ.co = 1500.0f;
    lowJ.fitTemperature = true;
    lowJ.fitShift = false;
    write(work, lowJ);
    Window highJ = lowJ;
    highJ.run = "highj";
    highJ.low = 2222.0;
    highJ.high = 2245.0;
    write(work, highJ);
    writeText(work / "bands.jf", "lowj.prm\nhighj.prm\n");

    const Summary alone[2] = {fit(work, "-in:lowj.prm"), fit(work, "-in:highj.prm")};
    const Summary joint = fit(work, "-jf:bands.jf");
    expectWithin3Errors(joint.at("Tfit_1"), kTrueT, "Tfit_1");
    expectWithin3Errors(joint.at("CO"), kTrueCo, "CO");
    EXPECT_LT(joint.at("Tfit_1").error, 10.0);
    for (const Summary& s : alone) {
        ASSERT_TRUE(s.at("Tfit_1").found);
        EXPECT_GT(s.at("Tfit_1").error, 2.5 * joint.at("Tfit_1").error);
    }
}

// Windows that cannot be one fit stop before anything is fitted, with code 1010 and a message naming the
// parameter and both files.
TEST_F(JointFit, ContradictionsStopNamingTheParameterAndBothFiles) {
    Window a = window("a", 2150.0, 2195.0);
    a.spectrum = "'%KESHENV%demo_measured.spc'";
    a.spacing = 0.0;
    Window b = a;
    b.run = "b";
    b.low = 2195.0;
    b.high = 2240.0;
    struct Case {
        const char* what;
        float temperatureOfB;
        int iterationsOfB;
        std::string jointFile;
        std::vector<std::string> more;
        std::string status;
    };
    const Case cases[] = {
        {"temperatures differ",
         300.0f,
         30,
         "a.prm\nb.prm\n",
         {},
         " 1010    Joint fit: Tfit_1 differs between a.prm (296 K) and b.prm (300 K)\n"},
        {"no instrument term",
         296.0f,
         30,
         "a.prm\nb.prm poly1\n",
         {},
         " 1010    Joint fit: poly1 is no instrument term (joint-fit file j.jf: b.prm poly1)\n"},
        {"a window that does not fit",
         296.0f,
         0,
         "a\nb\n",
         {},
         " 1010    Joint fit: b asks for no fit (iterations on line 7 below 1)\n"},
        {"a parameter file as well",
         296.0f,
         30,
         "a.prm\nb.prm\n",
         {"-in:a.prm"},
         " 1010    A parameter file (-in) and a joint-fit file (-jf) cannot be given together\n"},
    };
    for (const Case& c : cases) {
        write(work, a);
        b.temperature = c.temperatureOfB;
        b.iterations = c.iterationsOfB;
        write(work, b);
        writeText(work / "j.jf", c.jointFile);
        std::vector<std::string> args = c.more;
        args.push_back("-jf:j.jf");
        const test::RunResult r = kesh(work, args);
        EXPECT_EQ(r.exitCode, 1) << c.what << "\n" << r.output;
        EXPECT_EQ(status(), c.status) << c.what;
        EXPECT_FALSE(fs::exists(work / "Joint_result.txt")) << c.what;
    }
}

// The runnable example of examples/: the demo spectrum in two windows, CO, N2O and the shift shared.
TEST_F(JointFit, DemoInTwoWindowsAndAsAListBatch) {
    const Summary joint = fit(inst, "-jf:%KESHENV%demo_joint.jf");
    expectWithin3Errors(joint.at("CO"), 450.0, "CO");
    expectWithin3Errors(joint.at("N2O"), 300.0, "N2O");
    expectWithin3Errors(joint.at("shift"), 0.0, "shift");
    EXPECT_EQ(status(), "    0    Finish demo_measured.spc - no error\n");
    EXPECT_NE(readText(inst / "KeshStuff" / "low" / "demo_low.hkp").find("Fitted parameters for joint fit"),
              std::string::npos);

    // A list batch of joint fits: every window takes each listed spectrum; one CSV row per spectrum
    // with the joint values.
    writeText(inst / "list.txt", "demo_measured.spc\ndemo_measured.spc\n");
    const test::RunResult r =
        kesh(inst, {"-l", "-jf:demo_joint.jf", "-ff:list.txt"}, "joint.csv\n0\n1 0 0 0 0\ny\n");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::istringstream csv(readText(inst / "joint.csv"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(csv, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 11u) << readText(inst / "joint.csv");
    EXPECT_EQ(lines[2], " demo_joint.jf");
    EXPECT_EQ(lines[4].substr(0, 18), " 2150.00, 2195.00,");  // one line per window
    EXPECT_EQ(lines[5].substr(0, 18), " 2195.00, 2240.00,");
    EXPECT_EQ(lines[7],
              "Filename,Bgnd,Press(1),Temp(1),Path(1),CO,err_CO,N2O,err_N2O,poly1_w1,shift,poly1_w2,"
              "specmax_w1,rms_w1,specmax_w2,rms_w2,rms,#iter");
    for (int row : {8, 9}) {
        std::vector<std::string> cells;
        std::istringstream fields(lines[row]);
        for (std::string cell; std::getline(fields, cell, ',');) cells.push_back(std::string(trim(cell)));
        ASSERT_EQ(cells.size(), 18u) << lines[row];
        EXPECT_EQ(cells[0], "demo_measured.spc");
        EXPECT_NEAR(std::stod(cells[5]), joint.at("CO").value, 1e-4);
        EXPECT_NEAR(std::stod(cells[7]), joint.at("N2O").value, 1e-4);
    }
    EXPECT_TRUE(lines[10].empty());
    // Named copies of the joint files, per spectrum.
    for (const char* file : {"demo_measured.spc_joint_result.txt", "demo_measured.spc_fit_w2.txt",
                             "demo_measured.spc_fit_w1.svg"})
        EXPECT_TRUE(fs::exists(inst / file)) << file;
    // The results table and the report: the joint values, each window's rms, diagnostics and picture.
    ResultsTable table;
    std::string error;
    ASSERT_TRUE(parseResultsTable(readText(inst / "joint_results.csv"), table, error)) << error;
    ASSERT_EQ(table.rows.size(), 2u);
    for (const ResultsRow& row : table.rows) {
        ASSERT_EQ(row.windows.size(), 2u);
        EXPECT_EQ(row.components, 2);
        EXPECT_NEAR(row.values[0].value, joint.at("CO").value, 1e-4);
        for (std::size_t k = 0; k < 2; ++k) {
            EXPECT_GT(row.windows[k].rms, 0.0f);
            EXPECT_EQ(row.windows[k].picture, "demo_measured.spc_fit_w" + std::to_string(k + 1) + ".svg");
        }
        EXPECT_EQ(row.picture, row.windows[0].picture);
    }
    const std::vector<std::string> links = test::pictureLinks(readText(inst / "joint_report.html"));
    EXPECT_EQ(links.size(), 6u);  // per row: the spectrum, then each window
    for (const std::string& link : links) EXPECT_TRUE(fs::exists(inst / link)) << link;
}

// A combined batch of joint fits (-l -m) whose list line names no spectrum fits the first window's
// spectrum (not the joint-fit file's second line read as a spectrum name).
TEST_F(JointFit, CombinedBatchWithoutSpectrumFitsTheFirstWindowsSpectrum) {
    writeText(inst / "blank.txt", " ,\n");
    const test::RunResult r =
        kesh(inst, {"-l", "-m", "-jf:demo_joint.jf", "-ff:blank.txt", "-cv:j.csv", "-sk:0", "-cn:1,2,0,0,0"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(status(), "    0    Finish demo_measured.spc - no error\n");
    ResultsTable table;
    std::string error;
    ASSERT_TRUE(parseResultsTable(readText(inst / "j_results.csv"), table, error)) << error;
    ASSERT_EQ(table.rows.size(), 1u);
    EXPECT_TRUE(fs::equivalent(table.rows[0].file, inst / "demo_measured.spc")) << table.rows[0].file;
    EXPECT_EQ(table.rows[0].status, ResultStatus::Ok);
    EXPECT_EQ(table.rows[0].windows.size(), 2u);
}

// A joint fit that stops (its second window's parameter file refused) after one that ended: none of the
// joint fit's files is left holding the earlier fit's results, and the first window's housekeeping file
// is this run's.
TEST_F(JointFit, StoppedJointFitLeavesNoEarlierResults) {
    fit(inst, "-jf:%KESHENV%demo_joint.jf");
    const std::vector<std::string> files = {"Joint_result.txt",        "Last_fit_w1.txt", "Last_fit_w2.txt",
                                            "Last_diagnostics_w1.txt", "Last_fit_w1.svg", "kesh5.out"};
    for (const std::string& file : files) ASSERT_TRUE(fs::exists(inst / file)) << file;
    std::string high = readText(inst / "demo_high.prm");
    const std::size_t window = high.find("\n2195.0  2240.0");
    ASSERT_NE(window, std::string::npos);
    high.replace(window + 1, 6, "nan   ");
    writeText(inst / "demo_high.prm", high);
    const test::RunResult r = kesh(inst, {"-jf:%KESHENV%demo_joint.jf"});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_EQ(status().substr(0, 5), " 1006") << status();
    for (const std::string& file : files) EXPECT_FALSE(fs::exists(inst / file)) << file << " is left";
    EXPECT_EQ(readText(inst / "KeshStuff" / "low" / "demo_low.hkp").find("Fitted parameters"),
              std::string::npos);
}

// The lab-air spectrum of tests/run/real_opus_fit_test.cpp: water over 2010-2095 cm-1 with the weak CO2
// lines there, and the CO2 band head. The shared CO2 list covers 2380-2400 cm-1 only: the strong lines
// below 2380 are missing, and their wings reach 2382-2385 at 4.44 cm-1 resolution, so the band-head
// window is 2386-2398 cm-1. Alone, that window of seven points ties the shift to the CO2 amount and
// the baseline; the joint fit takes the water window's shift.
//
// What the fits gave when this test was written (mixing ratios over the nominal 100 cm path):
//   water window alone   H2O 1.0588 +- 0.0178 %   CO2 not determined    shift -0.261 +- 0.038 cm-1
//   band head alone                               CO2 1013 +- 29 ppm    shift -0.787 +- 0.067 cm-1
//   joint                H2O 1.0571 +- 0.0183 %   CO2  817 +- 14 ppm    shift -0.261 +- 0.039 cm-1
TEST_F(JointFit, WaterAndCarbonDioxideInLabAirWithOneShift) {
    constexpr const char* kSpectrum = "spectra/opus/brukeropus_atm_vertex80v.0";
    constexpr const char* kWater = "linelists/radis_hitran_2016_H2O_2iso_2000_2100cm.par";
    constexpr const char* kCo2Weak = "linelists/CO2_626_2060-2080.data";
    constexpr const char* kCo2Head = "linelists/radis_hitran_co2_626_bandhead_4165_4200nm.par";
    for (const char* file : {kSpectrum, kWater, kCo2Weak, kCo2Head}) KESH_REQUIRE_SHARED_DATA(file);
    const fs::path data = test::sharedData();
    auto prm = [&](const std::string& region, int baseline, const std::vector<std::string>& gases) {
        std::string text = "'Lab air'\n'" + (data / kSpectrum).string() +
                           "@ab' ''\n''\n''\n'' '%KESHENV%moldata.txt'\n''\n30\n" + region +
                           " 10.0 0.0 0.0 0\n1 1\n1 1010.0 mb F 296.0 K F 100.0 cm 0.0 0\n" +
                           std::to_string(gases.size()) + " 0\n";
        for (const std::string& g : gases) text += g + "\n";
        text += baseline == 3 ? "3 1.0 0.0 0.0\n" : "2 1.0 0.0\n";
        return text +
               "0.0 4.44 7 0.0 0\nT F\n1.2 0.0 0.0 0.0 0.0 0.0 0.0 0.0\nF F F F F F F F\n1.0 0.0 0.0\n"
               "F F F 3\n0.0 0.0 0.0\nF F F\n";
    };
    auto gas = [&](int code, const char* amount, const char* list) {
        return std::to_string(code) + " " + amount + " '" + (data / list).string() + "' '' T T";
    };
    writeText(work / "water.prm",
              prm("2010.0 2095.0", 3, {gas(1, "1.0 %", kWater), gas(2, "400.0 ppm", kCo2Weak)}));
    writeText(work / "head.prm", prm("2386.0 2398.0", 2, {gas(2, "400.0 ppm", kCo2Head)}));
    writeText(work / "air.jf", "water.prm\nhead.prm\n");

    const Summary water = fit(work, "-in:water.prm");
    const Summary head = fit(work, "-in:head.prm");
    const Summary joint = fit(work, "-jf:air.jf");
    std::cout << "             H2O %                CO2 ppm              shift cm-1\n";
    for (const auto& [name, s] :
         {std::pair<const char*, const Summary&>{"water", water}, {"head", head}, {"joint", joint}}) {
        std::cout << std::setw(6) << name;
        for (const char* p : {"H2O", "CO2", "shift"}) {
            const auto f = s.find(p);
            if (f == s.end())
                std::cout << std::setw(21) << "-";
            else
                std::cout << std::setw(11) << f->second.value << " +- " << std::setw(6) << f->second.error;
        }
        std::cout << "\n";
    }

    // One water amount, as the water window alone gives it.
    EXPECT_NEAR(joint.at("H2O").value, water.at("H2O").value, 2.0 * water.at("H2O").error);
    // The shift is the water window's, where the band head alone put it half a wavenumber away.
    EXPECT_NEAR(joint.at("shift").value, water.at("shift").value, water.at("shift").error);
    EXPECT_LT(joint.at("shift").error, 1.1 * water.at("shift").error);
    EXPECT_GT(std::abs(head.at("shift").value - joint.at("shift").value), 3.0 * head.at("shift").error);
    // CO2 measured at the band head, more precisely than the band head alone.
    EXPECT_LT(joint.at("CO2").error, head.at("CO2").error);
    EXPECT_LT(joint.at("CO2").error, 0.05 * joint.at("CO2").value);
    EXPECT_GT(joint.at("CO2").value, 300.0);
    EXPECT_LT(joint.at("CO2").value, 3000.0);
    EXPECT_GT(water.at("CO2").error, 100.0);  // the water window alone does not measure it
}

}  // namespace
}  // namespace kesh
