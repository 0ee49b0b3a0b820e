// The demo of examples/: kesh5.prm fitted to demo_measured.spc, run as tools/demo.sh runs it (the real
// binary, examples/ copied into a scratch directory as KESH5, the parameter file named through the
// %KESHENV% token from another working directory).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "spectra/spc_file.h"
#include "spectra/spectrum_file.h"
#include "support/report.h"

namespace fs = std::filesystem;

namespace kesh {
namespace {

using test::readText;
using test::writeText;

// The composition demo_measured.spc was simulated at (tools/make_demo_spectrum.sh, examples/kesh5.prm).
constexpr double kTrueCo = 450.0;   // ppm
constexpr double kTrueN2o = 300.0;  // ppm
constexpr double kSnr = 500.0;
constexpr int kMaxIterations = 30;  // of examples/kesh5.prm

using Fitted = test::FittedValue;
using test::summaryValues;

// Replaces the data line (not a comment line) of the demo parameter file that carries "! tag".
void replaceTaggedLine(std::string& prm, const std::string& tag, const std::string& text) {
    std::size_t at = 0;
    while ((at = prm.find("! " + tag, at)) != std::string::npos) {
        const std::size_t begin = prm.rfind('\n', at) + 1;
        if (prm[begin] != '!') {
            prm.replace(begin, prm.find('\n', at) - begin, text);
            return;
        }
        ++at;
    }
    ADD_FAILURE() << "no data line tagged " << tag;
}

std::vector<float> readRegion(const fs::path& file, double low, double high) {
    std::ostringstream console;
    Reporter quiet(console);
    SpectrumRequest request;
    request.firstX = low;
    request.lastX = high;
    Spectrum spectrum = readSpectrumRegion(file.string(), request, quiet);
    EXPECT_EQ(spectrum.yUnit, YUnit::Transmittance) << file;
    return spectrum.values;
}

class Demo : public ::testing::Test {
  protected:
    void SetUp() override {
        test::installExamples(inst);
        fs::create_directories(work);
    }
    test::RunResult run(const std::string& prm) {
        return test::runKesh(work, {"-in:%KESHENV%" + prm}, {{"KESH5", inst.string()}});
    }

    test::TempDir dir;
    fs::path inst = dir.path() / "inst";
    fs::path work = dir.path() / "work";
};

// The committed spectrum is the demo cell at the stated truth plus noise at the stated level: a noise-free
// simulation of the same file differs from it by noise of standard deviation 1/SNR only.
TEST_F(Demo, MeasuredSpectrumIsTheDemoCellAtTheStatedTruth) {
    std::string prm = readText(inst / "kesh5.prm");
    replaceTaggedLine(prm, "spectra", "''  ''");
    replaceTaggedLine(prm, "run name", "truth");
    replaceTaggedLine(prm, "iterations", "0");
    replaceTaggedLine(prm, "window", "2150.0  2240.0  5.0  0.125  0.0  0");
    replaceTaggedLine(prm, "CO ", "5 " + std::to_string(kTrueCo) + " ppm '' '' T T");
    replaceTaggedLine(prm, "N2O ", "4 " + std::to_string(kTrueN2o) + " ppm '' '' T T");
    writeText(inst / "truth.prm", prm);
    auto r = run("truth.prm");
    ASSERT_EQ(r.exitCode, 0) << r.output;

    const std::vector<float> truth = readRegion(inst / "truth.spc", 2150.0, 2240.0);
    const std::vector<float> measured = readRegion(inst / "demo_measured.spc", 2150.0, 2240.0);
    ASSERT_EQ(truth.size(), 721u);
    ASSERT_EQ(measured.size(), truth.size());
    double sum = 0.0, sum2 = 0.0, deepest = 1.0;
    for (std::size_t i = 0; i < truth.size(); ++i) {
        const double d = measured[i] - truth[i];
        sum += d;
        sum2 += d * d;
        deepest = std::min(deepest, static_cast<double>(truth[i]));
    }
    const double n = static_cast<double>(truth.size());
    EXPECT_NEAR(std::sqrt(sum2 / n), 1.0 / kSnr, 0.15 / kSnr);
    EXPECT_NEAR(sum / n, 0.0, 4.0 / kSnr / std::sqrt(n));
    EXPECT_LT(deepest, 0.95);  // lines well above the noise
}

TEST_F(Demo, FitEndsWithinThreeErrorsOfTheTruth) {
    auto r = run("kesh5.prm");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(readText(inst / "KeshReturnStatus.txt"), "    0    Finish demo_measured.spc - no error\n");
    // The measured spectrum covers the whole model grid: no region-truncation warning (1001).
    EXPECT_EQ(readText(inst / "tracerLog.txt").find(" 1001 "), std::string::npos);
    EXPECT_NE(r.output.find("Begin fit:"), std::string::npos) << r.output;

    // Results go to the parameter file's directory, the installation here.
    for (const char* file : {"kesh5.out", "Last_fit.txt", "Last_Result.txt", "KeshStuff/demo.hkp"})
        EXPECT_TRUE(fs::exists(inst / file)) << file;
    auto fitted = summaryValues(readText(inst / "kesh5.out"));
    const std::pair<const char*, double> truths[] = {{"CO", kTrueCo}, {"N2O", kTrueN2o}, {"shift", 0.0}};
    for (const auto& [name, truth] : truths) {
        const Fitted& f = fitted[name];
        ASSERT_TRUE(f.found) << name << "\n" << readText(inst / "kesh5.out");
        EXPECT_GT(f.error, 0.0) << name;
        EXPECT_LE(std::abs(f.value - truth), 3.0 * f.error) << name << " " << f.value << " +- " << f.error;
        if (truth != 0.0) {
            EXPECT_LT(f.error, 0.02 * truth) << name;  // a meaningful measurement
        }
    }
    EXPECT_LT(fitted["Iterations"].value, kMaxIterations);  // converged before the limit
    EXPECT_NEAR(fitted["RMS_resid"].value, 1.0 / kSnr, 0.2 / kSnr);
}

// A parameter file named with a relative directory: the run works in that directory and its results stay
// there (they used to be looked for one directory level too deep).
TEST_F(Demo, ResultsStayBesideAParameterFileNamedRelatively) {
    fs::create_directories(work / "sub");
    writeText(work / "sub" / "k.prm", readText(inst / "kesh5.prm"));
    auto r = test::runKesh(work, {"-in:sub/k.prm"}, {{"KESH5", inst.string()}});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    for (const char* file : {"kesh5.out", "Last_fit.txt", "Last_Result.txt", "KeshStuff/demo.hkp"})
        EXPECT_TRUE(fs::exists(work / "sub" / file)) << file;
    EXPECT_FALSE(fs::exists(work / "sub" / "sub"));
    EXPECT_TRUE(summaryValues(readText(work / "sub" / "kesh5.out"))["CO"].found);
}

}  // namespace
}  // namespace kesh
