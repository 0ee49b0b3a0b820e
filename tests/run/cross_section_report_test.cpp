// The run's cross-section output: the cross-section SPC file and the housekeeping summary of each run pass.
#include "run/cross_section_report.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "fft/real_fft.h"
#include "spectra/spc_file.h"
#include "spectra/spectrum_file.h"
#include "support/report.h"
#include "support/run_settings.h"
#include "support/text.h"

namespace kesh {
namespace {

// gasSummaryLine builds one fixed-column row. The name is padded to 6 and the isotope is
// right-aligned in 3. The vmr, the line count, alfaL and alfaD each take 10 columns. The line file
// is written after two spaces in 34 columns, and the seconds take the last 6. The 46-character
// path here keeps only its first 34 characters.
TEST(GasSummaryLine, Columns) {
    GasDepthInfo info{"CO_1", 1, 0.07f, 0.003057f};
    const std::string lineFile = "/a/long/directory/name/of/the/line/file/co.par";
    const std::string line = gasSummaryLine(info, 1, 4e-7f, lineFile, 12.5);
    EXPECT_EQ(line.substr(0, 6), "CO_1  ");
    EXPECT_EQ(line.substr(6, 3), "  1");
    EXPECT_EQ(line.substr(9, 10), "  4.00E-07");  // ES10.2
    EXPECT_EQ(line.substr(19, 10), "         1");
    EXPECT_EQ(line.substr(29, 10), "  0.070000");
    EXPECT_EQ(line.substr(39, 10), "  0.003057");
    EXPECT_EQ(line.substr(49, 36), "  " + lineFile.substr(0, 34));  // a long name gives way at column 86
    EXPECT_EQ(line.substr(85), " 12.50");
    // A short name is padded out to 34 characters, so the seconds still start at the same column.
    EXPECT_EQ(gasSummaryLine(info, 1, 4e-7f, "co.par", 0.25).substr(49),
              "  " + padRight("co.par", 34) + "  0.25");
}

// Component k is the constant (k + 1) * pressure * 1e-3.
class ConstantSource : public CrossSectionSource {
  public:
    // With one layer and two gases, the gases fill components 0 and 1. The returned line count is
    // 10 + gasIndex, which gives the 10 and 11 in the summary.
    GasDepthInfo gasOpticalDepth(std::vector<float>& tau, const GasRequest& r) override {
        fill(tau, r.layerIndex * 2 + r.gasIndex, r.pressure);
        return {r.gas->gasCode == 5 ? "CO" : "N2O", 10 + r.gasIndex, 0.05f, 0.003f};
    }
    // The library always fills component 2, after the two gases.
    void libraryOpticalDepth(std::vector<float>& tau, const LibraryRequest& r) override {
        fill(tau, 2, r.pressure);
    }

  private:
    // Every point of tau gets one value. For example, k = 2 with pressure 0.25 gives 3 * 0.25e-3 =
    // 0.75e-3.
    static void fill(std::vector<float>& tau, int k, float pressure) {
        tau.assign(tau.size(), static_cast<float>((k + 1) * pressure * 1e-3));
    }
};

// Housekeeping writes to hkp, and the reporter writes to console, so each summary can be checked
// in both places.
struct Report : ::testing::Test {
    test::TempDir dir;
    std::ostringstream console;
    Reporter reporter{console};
    RunSettings settings;
    ParameterSet params;
    GridState grid;
    FftSaveArrays fft;
    ConstantSource source;
    CrossSectionStore store;
    std::ostringstream hkp;
    Housekeeping housekeeping{reporter, &hkp};

    void SetUp() override {
        reporter.setTracerLevel(0);
        // The clock is fixed at 10:00:12.500 and startSeconds is 36000, which is 10 h. The elapsed
        // time in the sec column is therefore 12.50.
        reporter.setClock([] { return LocalTime{2026, 1, 1, 10, 0, 12, 500}; });
        settings.startSeconds = 36000.0;
        grid.lowPoints = 64;
        // 256 high-resolution points at 0.025 from 2000 end at 2000 + 255 * 0.025 = 2006.375, the
        // lastX checked below.
        grid.highPoints = 256;
        grid.gridStart = 2000.0;
        grid.gridSpan = 6.4;
        grid.gridEnd = 2006.4;
        grid.lowSpacing = 0.1;
        grid.highSpacing = 0.025;
        grid.referenceWavenumber = 2003.2;
        grid.firstOutputIndex = 9;
        grid.lastOutputIndex = 56;
        grid.outputPoints = 48;
        grid.referenceIndex = 33;
        // The name the derivative passes once used: a name like any other now.
        params.simulationFile = dir.file("temp_xsfile.spc");
        GasLayer layer;
        layer.layerKind = 1;
        layer.pressure = 0.5f;
        layer.temperature = 280.0f;
        layer.pathLength = 1000.0f;
        layer.fitTemperature = true;
        // Codes 5 and 4 become the CO and N2O rows. An amount of 1 ppm is reported as vmr
        // 1.00E-06.
        for (int code : {5, 4}) {
            Gas g;
            g.gasCode = code;
            g.amount = 1.0f;
            g.amountUnit = "ppm";
            g.lineFile = "lines.par";
            layer.gases.push_back(g);
        }
        LibrarySpectrum lib;
        lib.libraryName = "band";
        lib.libraryFile = "band.spc";
        lib.libraryUnit = "ppm";
        lib.scale = 1.5f;
        layer.librarySpectra = {lib};
        params.layers = {layer};
        params.resoln = 0.2;
        params.apodisation = 2;
        // The FFT arrays are sized from the grid's point counts before the model uses them.
        prepareFft(fft, grid.highPoints, grid.lowPoints, reporter);
    }

    // Subfile k of the cross-section file, read whole.
    Spectrum subfile(int k) {
        SpectrumRequest request;
        request.subfile = k;
        return readSpectrumRegion(params.simulationFile, request, reporter);
    }
};

TEST_F(Report, RunPassesWriteTheFileAndTheSummary) {
    CrossSectionReport report(settings, params, grid, housekeeping, reporter);
    LayerModel model(settings, params, grid, fft, reporter, source, store, &report);
    // A run pass at 0.5 and 280 K: 0.5 * 1013.25 gives the 506.625 mb in the summary.
    model.layer_cross_sections({0.5f}, {280.0f}, CrossSectionPass::run);

    const std::string expected =
        "Layer 1: Sample\n"
        "P/mb, T/K, path/m               506.625   280.000    10.000\n"
        "broad, isoscale                   0.000         0\n"
        "Mol   Iso       vmr    #lines    alfaL     alfaD   Linelist                             sec\n"
        "CO      0  1.00E-06        10  0.050000  0.003000  lines.par                          12.50\n"
        "N2O     0  1.00E-06        11  0.050000  0.003000  lines.par                          12.50\n"
        "Library spectra                    amount\n"
        "band.spc       1.5000 ppm\n"
        "\n";
    EXPECT_EQ(hkp.str(), expected);
    // The same summary text goes to the console.
    EXPECT_EQ(console.str(), expected);

    const Spectrum h = subfile(1);
    // There are three subfiles: one for each of the two gases and one for the library spectrum.
    EXPECT_EQ(h.subfiles, 3);
    EXPECT_EQ(h.points, 256);
    EXPECT_DOUBLE_EQ(h.firstX, 2000.0);
    EXPECT_DOUBLE_EQ(h.lastX, 2006.375);
    EXPECT_EQ(h.title, "Cross sections");
    const std::string image = test::readText(params.simulationFile);
    ASSERT_GE(image.size(), SpcHeader::kSize);
    EXPECT_EQ(SpcHeader::fromBytes(reinterpret_cast<const std::uint8_t*>(image.data())).resolution(),
              "infinite");
    // Subfile k holds store.tau[k - 1], in the order the source filled them.
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(subfile(k).values, store.tau[k - 1]) << k;

    // A derivative pass neither writes nor summarises; the next run pass replaces the file whole.
    const std::string bytes = test::readText(params.simulationFile);
    model.layer_cross_sections({0.5f}, {280.1f}, CrossSectionPass::derivative);
    EXPECT_EQ(test::readText(params.simulationFile), bytes);
    EXPECT_EQ(hkp.str(), expected);
    // A second run pass at 0.25 makes component 2 equal to 0.75e-3. It also appends a second
    // summary with 0.25 * 1013.25 = 253.312 mb. The search starts after the first summary, so only
    // the new text can match.
    model.layer_cross_sections({0.25f}, {281.0f}, CrossSectionPass::run);
    EXPECT_EQ(subfile(3).values, store.tau[2]);
    EXPECT_EQ(subfile(3).subfiles, 3);
    EXPECT_FLOAT_EQ(store.tau[2][0], 0.75e-3f);
    EXPECT_NE(
        hkp.str().find("P/mb, T/K, path/m               253.312   281.000    10.000\n", expected.size()),
        std::string::npos);
}

}  // namespace
}  // namespace kesh
