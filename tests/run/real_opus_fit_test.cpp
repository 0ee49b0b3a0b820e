// A fit of a real measurement: the Bruker VERTEX 80V spectrum of laboratory air in the shared data
// (sample at 1010 hPa against an evacuated reference, 4 cm-1, Blackman-Harris 3-term, zero filling 2),
// water vapour fitted over 2010-2090 cm-1 with the shared HITRAN water list, run with the real binary.
//
// What the fit gave when this test was written (H2O as a mixing ratio over a fixed 100 cm path):
//   @ab block:        H2O 1.0527 +- 0.0155 %, shift -0.248 +- 0.033 cm-1, rms 4.57e-4, 7 iterations
//   @sb / @bg ratio:  the same to every printed digit
// OPUS gives the resolution as 0.9 / maximum path difference, the model as 1 / maximum path
// difference: RES 4 is 4.44 cm-1 here, and fits at that resolution leave the smallest residual. The
// shift is the nominal laser wavenumber of the file (LWN 15795.82 against 15798.0 for a HeNe laser),
// which puts the lines about 0.28 cm-1 low at 2050 cm-1.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "common/test_util.h"

namespace fs = std::filesystem;

namespace kesh {
namespace {

using test::readText;
using test::writeText;

constexpr const char* kSpectrum = "spectra/opus/brukeropus_atm_vertex80v.0";
constexpr const char* kWaterLines = "linelists/radis_hitran_2016_H2O_2iso_2000_2100cm.par";
constexpr int kMaxIterations = 30;

using Fitted = test::FittedValue;
using test::summaryValues;

// The gas, its line list and the fit window of a run.
struct Window {
    const char* lineList;
    const char* region;  // low, high
    const char* gas;     // code, starting amount, unit
};
const Window kWater{kWaterLines, "2010.0  2090.0", "1    1.0  %"};

std::string parameterFile(const std::string& spectra, const Window& window = kWater) {
    const std::string lines = (test::sharedData() / window.lineList).string();
    return "'Lab air, VERTEX 80V'\n" + spectra +
           "\n"
           "h2o\n"
           "''\n"
           "'" +
           lines +
           "'  '%KESHENV%moldata.txt'\n"
           "''\n" +
           std::to_string(kMaxIterations) + "\n" + std::string(window.region) +
           "  10.0  0.0  0.0  0\n"
           "1  1\n"
           "1  1010.0 mb  F   296.0 K  F   100.0 cm  0.0  0\n"
           "1  0\n" +
           std::string(window.gas) +
           "  ''  ''  T  T\n"
           "3  1.0  0.0  0.0\n"
           "0.0  4.44  7  0.0  0\n"
           "T  F\n"
           "1.2  0.0  0.0  0.0  0.0  0.0  0.0  0.0\n"
           "F  F  F  F  F  F  F  F\n"
           "1.0  0.0  0.0\n"
           "F  F  F  3\n"
           "0.0  0.0  0.0\n"
           "F  F  F\n";
}

class RealOpusFit : public ::testing::Test {
  protected:
    void SetUp() override {
        KESH_REQUIRE_SHARED_DATA(kSpectrum);
        KESH_REQUIRE_SHARED_DATA(kWaterLines);
        test::installExamples(inst);
        fs::create_directories(work);
    }
    // Fits with the given line-2 spectra (each a block selector of the shared file, or empty).
    std::map<std::string, Fitted> fit(const std::string& sample, const std::string& background,
                                      const Window& window = kWater) {
        const std::string file = (test::sharedData() / kSpectrum).string();
        const std::string bgnd = background.empty() ? "''" : "'" + file + background + "'";
        writeText(work / "h2o.prm", parameterFile("'" + file + sample + "'  " + bgnd, window));
        output = test::runKesh(work, {"-in:h2o"}, {{"KESH5", inst.string()}});
        EXPECT_EQ(output.exitCode, 0) << output.output;
        EXPECT_EQ(readText(inst / "KeshReturnStatus.txt"),
                  "    0    Finish brukeropus_atm_vertex80v.0 - no error\n");
        // The file covers the whole model grid: no region-truncation warning (1001).
        EXPECT_EQ(readText(inst / "tracerLog.txt").find(" 1001 "), std::string::npos);
        return summaryValues(readText(work / "kesh5.out"));
    }

    test::TempDir dir;
    fs::path inst = dir.path() / "inst";
    fs::path work = dir.path() / "work";
    test::RunResult output;
};

TEST_F(RealOpusFit, WaterInLabAirFromTheAbsorbanceBlock) {
    auto fitted = fit("@ab", "");
    EXPECT_NE(output.output.find("brukeropus_atm_vertex80v.0 is an Absorbance spectrum, converting to "
                                 "Transmittance"),
              std::string::npos)
        << output.output;

    const Fitted& h2o = fitted["H2O"];
    ASSERT_TRUE(h2o.found) << readText(work / "kesh5.out");
    // Laboratory air holds 0.5-2 % water; the unknown path (tens of cm to a few m of vented bench)
    // widens that to what 100 cm can stand for.
    EXPECT_GT(h2o.value, 0.2);
    EXPECT_LT(h2o.value, 5.0);
    EXPECT_GT(h2o.error, 0.0);
    EXPECT_LT(h2o.error, 0.05 * h2o.value);  // a measurement, not noise

    // Lines about a quarter of a wavenumber low; anything near the point spacing (1.93 cm-1) would
    // mean the spectrum was placed on the wrong grid points.
    const Fitted& shift = fitted["shift"];
    ASSERT_TRUE(shift.found);
    EXPECT_GT(shift.value, -0.6);
    EXPECT_LT(shift.value, 0.1);

    EXPECT_GT(fitted["RMS_resid"].value, 0.0);
    EXPECT_LT(fitted["RMS_resid"].value, 1.0e-3);          // 4.6e-4 measured; lines about 3 % deep
    EXPECT_NEAR(fitted["Spec_max"].value, 0.9387, 0.001);  // 10^-A at the window's weakest absorbance
    EXPECT_LT(fitted["Iterations"].value, kMaxIterations);

    // Noise correlated by zero-filling and apodisation makes the residual smooth (lag-1 about 0.7), but it
    // is no larger than the noise: no warning.
    EXPECT_EQ(output.output.find("Warning: residual has structure"), std::string::npos) << output.output;
    EXPECT_NE(readText(work / "Last_diagnostics.txt").find("Structure      : no"), std::string::npos);
    EXPECT_TRUE(fs::exists(work / "Last_fit.svg"));
}

// Methane alone over 2995-3070 cm-1, where the water lines of the same air are not in the model: a
// number comes out, and the residual diagnostics warn that the model does not describe the spectrum.
TEST_F(RealOpusFit, MethaneWithoutTheWaterLinesWarnsOfStructure) {
    KESH_REQUIRE_SHARED_DATA("linelists/hitran_ch4_iso1_2857_3226cm.par");
    const Window methane{"linelists/hitran_ch4_iso1_2857_3226cm.par", "2995.0  3070.0", "6    2.0  ppm"};
    auto fitted = fit("@ab", "", methane);
    ASSERT_TRUE(fitted["CH4"].found) << readText(work / "kesh5.out");
    EXPECT_NE(output.output.find("Warning: residual has structure (lag-1 autocorrelation "),
              std::string::npos)
        << output.output;
    EXPECT_NE(readText(work / "Last_diagnostics.txt").find("Structure      : yes"), std::string::npos);
    EXPECT_NE(readText(work / "Last_fit.svg").find(">CH4 transmission</text>"), std::string::npos);
}

// The sample single channel divided by the reference single channel (stored on another x axis, six
// points longer) is the transmittance the absorbance block was made from: the fits agree.
TEST_F(RealOpusFit, SingleChannelRatioGivesTheSameFitAsTheAbsorbance) {
    auto absorbance = fit("@ab", "");
    auto ratio = fit("@sb", "@bg");
    EXPECT_EQ(output.output.find("is an Absorbance spectrum"), std::string::npos);
    for (const char* name : {"H2O", "shift", "RMS_resid"}) {
        ASSERT_TRUE(absorbance[name].found && ratio[name].found) << name;
        EXPECT_NEAR(ratio[name].value, absorbance[name].value, 1e-3 * std::abs(absorbance[name].value))
            << name;
    }
}

}  // namespace
}  // namespace kesh
