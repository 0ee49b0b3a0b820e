// The real JCAMP-DX spectra of the shared data (NIST Coblentz gas spectra, transmittance) with the real
// binary: summarised by -i with the figures an independent reading of the files gives, drawn by -i -pl, and
// the CO spectrum used as a library spectrum: a spectrum simulated from it at a known scale (and given
// noise) is fitted from a start 30 % off and gives the scale back.
//
// What the fit gave when this test was written: COref 0.8001 +- 0.0004 (true 0.8), rms 1.9e-3 (the noise),
// reached at iteration 2; the loop then runs to its limit, as every later trial step gives exactly the same
// chi-square, which the convergence rule counts as a success.
// Without noise the fit ends at 0.7999: the simulation's and the fit's model grids differ (the simulation
// covers the fit's whole grid), which leaves a residual of 2e-5 rms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/real_jcamp.h"
#include "common/test_util.h"
#include "spectra/spc_file.h"
#include "spectra/spectrum_file.h"
#include "support/report.h"

namespace fs = std::filesystem;

namespace kesh {
namespace {

using test::readText;
using test::writeText;

using test::kRealJcampFiles;
using test::plainAffnOrdinates;
using test::RealJcamp;

// A summary line: the label from column 1, the value as a 32-bit float in F10.4 from column 25.
std::string summaryLine(const char* label, double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%-24s%10.4f", label, static_cast<double>(static_cast<float>(value)));
    return text;
}

class RealJcampRun : public ::testing::Test {
  protected:
    void SetUp() override {
        KESH_REQUIRE_SHARED_DATA("reference/nist_coblentz_CO_gas.jdx");
        test::installExamples(inst);
        fs::create_directories(work);
    }
    test::RunResult run(const std::vector<std::string>& args) {
        return test::runKesh(work, args, {{"KESH5", inst.string()}});
    }

    test::TempDir dir;
    fs::path inst = dir.path() / "inst";
    fs::path work = dir.path() / "work";
};

TEST_F(RealJcampRun, InformationModeSummarisesEachFile) {
    for (const RealJcamp& f : kRealJcampFiles) {
        SCOPED_TRACE(f.file);
        const std::string path = (test::sharedData() / "reference" / f.file).string();
        const auto r = run({"-i", "-pl", "-ff:" + path});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(readText(inst / "KeshReturnStatus.txt"), "    0    Get Spec Info finished " + path + "\n");

        const double step = (f.lastX - f.firstX) / static_cast<double>(f.points - 1);
        const std::string expected =
            "Filename:               " + path + "     \n" + summaryLine("Min Frequency: ", f.firstX) + "\n" +
            summaryLine("Max Frequency: ", f.lastX) + "\n" + summaryLine("Min Intensity: ", f.minY) + "\n" +
            summaryLine("Max Intensity: ", f.maxY) + "\n" +
            summaryLine("Min Intensity @ freq: ", f.firstX + f.minIndex * step) + "\n" +
            summaryLine("Max Intensity @ freq: ", f.firstX + f.maxIndex * step) + "\n";
        EXPECT_EQ(readText(work / "kesh5.out"), expected);

        // The picture names the file and its y unit.
        const std::string svg = readText(work / (std::string(f.file) + ".svg"));
        EXPECT_NE(svg.find("<title>" + path + "</title>"), std::string::npos);
        EXPECT_NE(svg.find(">transmittance</text>"), std::string::npos);
    }
}

// The parameter file of a cell of CO at 1 atm, 296 K and 10 cm, described by the Coblentz CO spectrum alone
// as a library spectrum (keep-absorbance set: the scale multiplies the file's absorbance, natural optical
// depth per unit of scale), resolution 4 cm-1 with triangular apodisation.
std::string libraryRun(const std::string& spectra, int iterations, const std::string& window, double scale) {
    const std::string library = (test::sharedData() / "reference/nist_coblentz_CO_gas.jdx").string();
    std::ostringstream prm;
    prm << "'CO reference as a library spectrum'\n"
        << spectra << "\nco\n''\n''  '%KESHENV%moldata.txt'\n''\n"
        << iterations << "\n"
        << window << "\n1  1\n1  1.0 atm  F   296.0 K  F   10.0 cm  0.0  0\n0  1\n"
        << "COref  " << scale << "  ppm  '" << library << "'  0.1  0.526  296.0  T  T  T\n"
        << "1  1.0\n0.0  4.0  2  0.0  0\nF  F\n0.0  0.0  0.0  0.0  0.0  0.0  0.0  0.0\nF  F  F  F  F  F  F  "
           "F\n"
           "1.0  0.0  0.0\nF  F  F  3\n0.0  0.0  0.0\nF  F  F\n";
    return prm.str();
}

// Gaussian noise of standard deviation sigma added to the single spectrum of an SPC file (a fixed seed and
// the Box-Muller form, so every run and platform adds the same noise).
void addNoise(const fs::path& file, double sigma) {
    const std::string bytes = readText(file);
    ASSERT_GE(bytes.size(), SpcHeader::kSize + 32);
    SpcHeader header = SpcHeader::fromBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()));
    ASSERT_EQ(header.fnsub, 1);
    ASSERT_EQ(bytes.size(), SpcHeader::kSize + 32 + 4 * static_cast<std::size_t>(header.fnpts));
    std::vector<float> values(static_cast<std::size_t>(header.fnpts));
    std::memcpy(values.data(), bytes.data() + SpcHeader::kSize + 32, 4 * values.size());
    std::mt19937 random(20190503);
    const auto uniform = [&] { return (static_cast<double>(random()) + 0.5) / 4294967296.0; };
    for (float& v : values)
        v += static_cast<float>(sigma * std::sqrt(-2.0 * std::log(uniform())) *
                                std::cos(2.0 * M_PI * uniform()));
    std::ostringstream console;
    Reporter quiet(console);
    writeSpcFile(file.string(), header, values, "", quiet);
}

TEST_F(RealJcampRun, LibrarySpectrumScaleIsRecoveredFromItsOwnSimulation) {
    constexpr double kTrueScale = 0.8;
    constexpr double kNoise = 1.0 / 500.0;
    // The simulation covers the whole model grid of the fit (1894-2406 cm-1 for the 1950-2350 window): the
    // CO band (2000-2250) with baseline on both sides.
    writeText(work / "simulate.prm", libraryRun("''  ''", 0, "1700.0  2600.0  5.0  0.5  0.0  0", kTrueScale));
    auto r = run({"-in:simulate.prm"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("nist_coblentz_CO_gas.jdx is a Transmittance spectrum, converting to Absorbance"),
              std::string::npos)
        << r.output;
    ASSERT_TRUE(fs::exists(work / "co.spc"));
    // The instrument keeps the band's area: the simulated transmission deficit over 1700-2600 cm-1 is that
    // of exp(-scale x absorbance) of the file's own points, absorbance being -log10 of its transmittance.
    {
        std::ostringstream console;
        Reporter quiet(console);
        const Spectrum simulated = readSpectrumRegion((work / "co.spc").string(), {}, quiet);
        double simulatedArea = 0.0;
        for (float t : simulated.values) simulatedArea += (1.0 - t) * simulated.spacing();
        const RealJcamp& co = kRealJcampFiles[2];  // CO
        const std::vector<float> file =
            plainAffnOrdinates(readText(test::sharedData() / "reference" / co.file));
        ASSERT_EQ(static_cast<long>(file.size()), co.points);
        const double step = (co.lastX - co.firstX) / static_cast<double>(co.points - 1);
        double fileArea = 0.0;
        for (std::size_t i = 0; i < file.size(); ++i) {
            const double x = co.firstX + static_cast<double>(i) * step;
            if (x >= simulated.firstX && x <= simulated.lastX)
                fileArea += (1.0 - std::exp(kTrueScale * std::log10(static_cast<double>(file[i])))) * step;
        }
        EXPECT_NEAR(simulatedArea, fileArea, 0.005 * fileArea);
    }
    fs::rename(work / "co.spc", work / "measured.spc");
    addNoise(work / "measured.spc", kNoise);

    writeText(work / "fit.prm",
              libraryRun("'measured.spc'  ''", 30, "1950.0  2350.0  5.0  0.0  0.0  0", 0.7 * kTrueScale));
    r = run({"-in:fit.prm"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(readText(inst / "KeshReturnStatus.txt"), "    0    Finish measured.spc - no error\n");
    EXPECT_EQ(readText(inst / "tracerLog.txt").find(" 1001 "), std::string::npos);  // no truncated region

    auto fitted = test::summaryValues(readText(work / "kesh5.out"));
    const test::FittedValue& scale = fitted["COref"];
    ASSERT_TRUE(scale.found) << readText(work / "kesh5.out");
    EXPECT_GT(scale.error, 0.0);
    EXPECT_LE(std::abs(scale.value - kTrueScale), 3.0 * scale.error) << scale.value << " +- " << scale.error;
    EXPECT_LT(scale.error, 0.01 * kTrueScale);  // a measurement, not noise
    EXPECT_NEAR(fitted["RMS_resid"].value, kNoise, 0.2 * kNoise);
}

}  // namespace
}  // namespace kesh
