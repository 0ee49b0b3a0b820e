#include "model/library.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>

#include "common/test_util.h"
#include "input/parameter_set.h"
#include "model/grid.h"
#include "spectra/spc_file.h"
#include "spectra/spectrum_file.h"
#include "support/report.h"
#include "support/run_settings.h"
#include "support/stop.h"

namespace kesh {
namespace {

// Fine grid: 2048 points of 0.01 cm-1 from 2000 cm-1.
const LibraryGrid kGrid{2048, 2000.0, 20.48};

struct Band {
    double area = 0.0;    // integral of the values, cm-1
    double centre = 0.0;  // first moment / area, cm-1
};

Band measure(const std::vector<float>& v, double first, double step) {
    Band b;
    double moment = 0.0;
    for (size_t i = 0; i < v.size(); ++i) {
        b.area += v[i] * step;
        moment += v[i] * step * (first + i * step);
    }
    b.centre = moment / b.area;
    return b;
}

// A Gaussian absorbance band (peak 0.8, 1/e half width 0.4 cm-1) sampled from first with step h.
std::vector<float> gaussianBand(double first, double h, int n, double centre) {
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i) {
        const double x = (first + i * h - centre) / 0.4;
        v[i] = static_cast<float>(0.8 * std::exp(-x * x));
    }
    return v;
}
const double kBandArea = 0.8 * 0.4 * std::sqrt(M_PI);

class LibraryXs : public ::testing::Test {
  protected:
    std::string writeLibrary(const std::string& file, double first, double h, int n, double centre) {
        SpcHeader header;
        initSpcHeader(header);
        header.fnpts = n;
        header.ffirst = first;
        header.flast = first + (n - 1) * h;
        header.fxtype = 1;
        header.fytype = 2;  // absorbance
        const std::string name = dir.file(file);
        writeSpcFile(name, header, gaussianBand(first, h, n, centre), "", reporter);
        return name;
    }

    test::TempDir dir;
    std::ostringstream console;
    Reporter reporter{console};
};

// Reference spectra on grids coarser and finer than the fine grid, not aligned with it, starting below or
// above its start, all keep the band's area and position, also when the span is not a whole number of
// library steps.
TEST_F(LibraryXs, ResamplingKeepsBandAreaAndPosition) {
    struct Case {
        double first, h;
        int n;
        double centre;
    };
    const Case cases[] = {
        {1990.013, 0.05, 1600, 2010.3},     // coarser, sub-grid offset
        {1995.0021, 0.004, 8000, 2007.77},  // finer: work length beyond the grid
        {2005.02, 0.0625, 500, 2012.0},     // starts above the grid: zeros below its first point
        {2000.0, 0.01, 3000, 2009.5},       // the grid itself
        {1990.013, 0.04, 2000, 2015.1},     // a whole number of steps in the span, sub-grid offset
        {1990.013, 0.04, 700, 2012.0},      // the same, ending inside the window: zeros after its last point
    };
    for (const Case& c : cases) {
        const std::string name = writeLibrary("band.spc", c.first, c.h, c.n, c.centre);
        std::vector<float> out;
        // Keep the absorbance: the resampling alone.
        library_xs(out, name, 1.0f, 1.0f, 296.0f, 1.0f, 296.0f, 100.0f, "ppm", true, kGrid, 0.0f, reporter);
        ASSERT_EQ(out.size(), 2048u);
        const Band b = measure(out, kGrid.gridStart, 0.01);
        EXPECT_NEAR(b.area, kBandArea, 1e-4 * kBandArea) << c.h;
        EXPECT_NEAR(b.centre, c.centre, 1e-4) << c.h;
        // The peak value too: resampling keeps the scale of the values.
        EXPECT_NEAR(*std::max_element(out.begin(), out.end()), 0.8f, 0.01f) << c.h;
        if (c.first > kGrid.gridStart) {
            for (int i = 0; i < 400; ++i) ASSERT_NEAR(out[i], 0.0f, 2e-3) << i;
        }
    }
}

TEST_F(LibraryXs, ScalingTurnsAbsorbanceIntoOpticalDepthPerUnit) {
    const std::string name = writeLibrary("band.spc", 1990.0, 0.05, 1000, 2010.0);
    // Recorded over 2 m at 1 atm and 296 K; the layer: 50 cm at 0.5 atm and 250 K.
    std::vector<float> kept, scaled;
    library_xs(kept, name, 2.0f, 1.0f, 296.0f, 0.5f, 250.0f, 50.0f, "ppm", true, kGrid, 0.0f, reporter);
    library_xs(scaled, name, 2.0f, 1.0f, 296.0f, 0.5f, 250.0f, 50.0f, "ppm", false, kGrid, 0.0f, reporter);
    const double f = 2.0 / 50.0 * 100.0 / std::log(10.0) * 1.0 / 0.5 * 250.0 / 296.0;
    EXPECT_NEAR(measure(scaled, 2000.0, 0.01).area * f, measure(kept, 2000.0, 0.01).area, 1e-4);

    // The same through a parameter-set library line.
    LibrarySpectrum line;
    line.libraryFile = name;
    line.libraryUnit = "ppm";
    line.referencePath = 2.0f, line.referencePressure = 1.0f, line.referenceTemperature = 296.0f;
    GasLayer layer;
    layer.pressure = 0.5f, layer.temperature = 250.0f, layer.pathLength = 50.0f;
    std::vector<float> fromLine;
    library_xs(fromLine, line, layer, kGrid, 0.0f, reporter);
    EXPECT_EQ(fromLine, scaled);
}

// The record read once serves every pass: each layer condition, scaling choice and shift gives what the file
// read for that pass gives.
TEST_F(LibraryXs, RecordReadOnceServesEveryPass) {
    const std::string name = writeLibrary("band.spc", 1990.013, 0.05, 1600, 2010.3);
    const LibraryRecord record = readLibrarySpectrum(name, kGrid, reporter);
    EXPECT_NEAR(record.step, 0.05, 1e-9);
    EXPECT_NEAR(record.firstX, 2000.013, 1e-9);  // the file's first point at or above the grid start
    struct Case {
        float pressure, temperature;
        bool keep;
        float shift;
    } cases[] = {{1.0f, 296.0f, false, 0.0f}, {0.5f, 250.0f, false, 0.0f}, {0.5f, 250.1f, true, 0.02f}};
    for (const Case& c : cases) {
        std::vector<float> fromFile, fromRecord;
        library_xs(fromFile, name, 2.0f, 1.0f, 296.0f, c.pressure, c.temperature, 50.0f, "ppm", c.keep, kGrid,
                   c.shift, reporter);
        library_xs(fromRecord, record, 2.0f, 1.0f, 296.0f, c.pressure, c.temperature, 50.0f, "ppm", c.keep,
                   kGrid, c.shift, reporter);
        EXPECT_EQ(fromRecord, fromFile) << c.temperature;
    }
}

// Every unit gives the optical depth of one unit of itself: the factors relative to ppm are the number of
// ppm one unit stands for in a layer at pressure p.
TEST_F(LibraryXs, UnitsAgreeWithTheirPartsPerMillion) {
    const float p = 0.8f;
    struct Case {
        const char* unit;
        double ppmPerUnit;
    };
    const Case cases[] = {{"mf", 1e6},
                          {"%", 1e4},
                          {"ppm", 1.0},
                          {"ppb", 1e-3},
                          {"ppt", 1e-6},
                          {"atm", 1e6 / p},
                          {"pa", 1e6 / (p * 101325.0)},
                          {"mb", 1e6 / (p * 1013.25)},
                          {"torr", 1e6 / (p * 760.0)}};
    const double ppm = libraryScaling(1.0f, 1.0f, 296.0f, p, 296.0f, 100.0f, "ppm", reporter);
    for (const Case& c : cases) {
        const double f = libraryScaling(1.0f, 1.0f, 296.0f, p, 296.0f, 100.0f, c.unit, reporter);
        EXPECT_NEAR(ppm / f / c.ppmPerUnit, 1.0, 1e-6) << c.unit;
    }
}

TEST_F(LibraryXs, UnknownUnitStops) {
    const std::string name = writeLibrary("band.spc", 1990.0, 0.05, 1000, 2010.0);
    std::vector<float> out;
    EXPECT_THROW(
        library_xs(out, name, 1.0f, 1.0f, 296.0f, 1.0f, 296.0f, 100.0f, "ppmv", false, kGrid, 0.0f, reporter),
        Stop);
    EXPECT_EQ(console.str(), "  Unrecognised concentration unit: ppmv\n");
}

// Library values are absorbance: transmittance (a fraction, or percent as SPC files often hold it) becomes
// -log10 T, with T of 0 or below (noise in a saturated band) taken as 1e-6, absorbance 6.
TEST(LibraryUnits, TransmittanceBecomesAbsorbance) {
    struct Case {
        std::vector<float> values, absorbance;
    } cases[] = {
        {{1.0f, 0.5f, 0.1f, 0.01f}, {0.0f, 0.30103f, 1.0f, 2.0f}},
        {{100.0f, 50.0f, 10.0f, 1.0f}, {0.0f, 0.30103f, 1.0f, 2.0f}},  // percent
        {{1.02f, 0.0f, -0.003f, 1e-7f}, {-0.0086002f, 6.0f, 6.0f, 6.0f}},
    };
    for (Case& c : cases) {
        transmittanceToAbsorbance(c.values);
        ASSERT_EQ(c.values.size(), c.absorbance.size());
        for (std::size_t i = 0; i < c.values.size(); ++i)
            EXPECT_NEAR(c.values[i], c.absorbance[i], 1e-5) << i;
    }
}

// A JCAMP-DX transmittance file as a library spectrum: its record holds -log10 T, said on the console; an
// absorbance file is taken as it is.
TEST_F(LibraryXs, TransmittanceFileIsReadAsAbsorbance) {
    const auto jcamp = [&](const std::string& file, const std::string& yUnits, const std::string& table) {
        const std::string name = dir.file(file);
        test::writeText(name, "##TITLE=t\n##JCAMP-DX=4.24\n##XUNITS=1/CM\n##YUNITS=" + yUnits +
                                  "\n##FIRSTX=1990\n##LASTX=2030\n##NPOINTS=5\n##XYDATA=(X++(Y..Y))\n" +
                                  table + "\n##END=\n");
        return name;
    };
    const std::string transmittance = jcamp("t.jdx", "TRANSMITTANCE", "1990 1 0.1 0.5 0.01 1");
    const LibraryRecord t = readLibrarySpectrum(transmittance, kGrid, reporter);
    EXPECT_EQ(console.str(),
              " " + transmittance + " is a Transmittance spectrum, converting to Absorbance\n");
    EXPECT_DOUBLE_EQ(t.firstX, 2000.0);
    ASSERT_EQ(t.values.size(), 2u);  // 2000 and 2010: the points from the grid start to a step below its end
    EXPECT_NEAR(t.values[0], 1.0f, 1e-6);
    EXPECT_NEAR(t.values[1], 0.30103f, 1e-6);

    console.str("");
    const LibraryRecord a =
        readLibrarySpectrum(jcamp("a.jdx", "ABSORBANCE", "1990 1 0.1 0.5 0.01 1"), kGrid, reporter);
    EXPECT_EQ(a.values, (std::vector<float>{0.1f, 0.5f}));
    EXPECT_EQ(console.str(), "");
}

// The model's wavenumber shift moves the library up by the shift; the instrument line shape's shift, which
// moves everything down by the same amount, then leaves library spectra where they were recorded.
TEST_F(LibraryXs, ShiftMovesTheLibraryUp) {
    const std::string name = writeLibrary("band.spc", 1990.013, 0.05, 1600, 2010.3);
    std::vector<float> still, moved;
    library_xs(still, name, 1.0f, 1.0f, 296.0f, 1.0f, 296.0f, 100.0f, "ppm", true, kGrid, 0.0f, reporter);
    library_xs(moved, name, 1.0f, 1.0f, 296.0f, 1.0f, 296.0f, 100.0f, "ppm", true, kGrid, 0.137f, reporter);
    EXPECT_NEAR(measure(moved, 2000.0, 0.01).centre - measure(still, 2000.0, 0.01).centre, 0.137, 1e-3);
}

// A real absorbance spectrum (benzene film, 1.93 cm-1 steps) resampled to 0.05 cm-1 over its C-H stretch
// bands keeps their area and centre.
TEST_F(LibraryXs, RealReferenceSpectrumKeepsItsBands) {
    KESH_REQUIRE_SHARED_DATA("spectra/spc/scp_BENZENE.SPC");
    const std::string name = (test::sharedData() / "spectra/spc/scp_BENZENE.SPC").string();
    const LibraryGrid grid{4096, 2950.0, 204.8};
    std::vector<float> out;
    library_xs(out, name, 1.0f, 1.0f, 296.0f, 1.0f, 296.0f, 100.0f, "ppm", true, grid, 0.0f, reporter);

    const double h = readSpectrumHeader(name, {}, reporter).spacing();
    SpectrumRequest request;
    request.firstX = 2950.0;
    request.lastX = 2950.0 + 204.8 - h;
    const std::vector<float> original = readSpectrumRegion(name, request, reporter).values;
    const double firstX = 449.43 + std::lround((2950.0 - 449.43) / h) * h;
    const Band want = measure(original, firstX, h);
    const Band got = measure(out, 2950.0, 0.05);
    EXPECT_NEAR(got.area, want.area, 0.01 * want.area);
    EXPECT_NEAR(got.centre, want.centre, 0.5);
}

// The x of the largest value in [low, high] of samples first + i step: the vertex of the parabola through
// the largest sample and its two neighbours.
double parabolaPeak(const std::vector<float>& v, double first, double step, double low, double high) {
    std::size_t best = 0;
    for (std::size_t i = 1; i + 1 < v.size(); ++i) {
        const double x = first + i * step;
        if (x >= low && x <= high && (best == 0 || v[i] > v[best])) best = i;
    }
    const double y0 = v[best - 1], y1 = v[best], y2 = v[best + 1];
    return first + (best + 0.5 * (y0 - y2) / (y0 - 2 * y1 + y2)) * step;
}

// The band-limited (Whittaker-Shannon) interpolation of samples first + i step at x.
double sincAt(const std::vector<float>& v, double first, double step, double x) {
    double sum = 0.0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        const double t = M_PI * ((x - first) / step - static_cast<double>(i));
        sum += v[i] * (t == 0.0 ? 1.0 : std::sin(t) / t);
    }
    return sum;
}

// Benzene as a library spectrum of a run with a 0.5 cm-1 output grid and resolution 4 (the grids the run
// derives for 2900 to 3200 cm-1 at 1 atm; 1.93 cm-1 library steps do not divide the 512 cm-1 grid span):
// its strongest C-H band lands where the file has it. Sampled at the file's own points the resampled band
// gives the peak that a parabola through the raw points gives (3036.40); on the fine grid its peak is
// that of the band-limited interpolation of the raw points (3036.52), well within a tenth of a library
// step. The model's shift moves both by itself.
TEST_F(LibraryXs, RealBandPeakStaysWhereTheFileHasIt) {
    KESH_REQUIRE_SHARED_DATA("spectra/spc/scp_BENZENE.SPC");
    const std::string name = (test::sharedData() / "spectra/spc/scp_BENZENE.SPC").string();
    ParameterSet params;
    params.regionLow = 2900.0;
    params.regionHigh = 3200.0;
    params.outputSpacing = 0.5;
    params.resoln = 4.0;
    params.apodisation = 1;
    GasLayer layer;
    layer.pressure = 1.0f;
    layer.layerKind = 1;
    params.layers = {layer};
    params.layerCount = 1;
    GridState state;
    ASSERT_EQ(computeGrid(params, RunSettings(), 0.0, state), GridProblem::None);
    const LibraryGrid grid = libraryGrid(state);
    const double delta = grid.gridSpan / grid.highPoints;

    const Spectrum raw = readSpectrumRegion(name, {}, reporter);
    const double h = raw.spacing();
    const double rawPeak = parabolaPeak(raw.values, raw.firstX, h, 3000.0, 3100.0);
    EXPECT_NEAR(rawPeak, 3036.40, 0.005);
    std::vector<float> sinc;
    for (double x = 3035.0; x <= 3038.0; x += 0.01)
        sinc.push_back(static_cast<float>(sincAt(raw.values, raw.firstX, h, x)));
    const double sincPeak = parabolaPeak(sinc, 3035.0, 0.01, 3035.0, 3038.0);
    EXPECT_NEAR(sincPeak, 3036.52, 0.005);

    for (const float shift : {0.0f, 0.3f}) {
        SCOPED_TRACE(shift);
        std::vector<float> out;
        library_xs(out, name, 1.0f, 1.0f, 296.0f, 1.0f, 296.0f, 100.0f, "ppm", true, grid, shift, reporter);
        EXPECT_NEAR(parabolaPeak(out, grid.gridStart, delta, 3000.0, 3100.0), sincPeak + shift, 0.01);
        // The resampled band at the file's own points (moved by the shift), linearly between fine points.
        std::vector<float> atRawPoints;
        for (std::size_t i = 0; i < raw.values.size(); ++i) {
            const double t = (raw.firstX + i * h + shift - grid.gridStart) / delta;
            const auto k = static_cast<long>(std::floor(t));
            const bool inside = k >= 0 && k + 1 < grid.highPoints;
            atRawPoints.push_back(inside ? static_cast<float>(out[k] + (t - k) * (out[k + 1] - out[k]))
                                         : 0.0f);
        }
        EXPECT_NEAR(parabolaPeak(atRawPoints, raw.firstX + shift, h, 3000.0, 3100.0), rawPeak + shift, 0.05);
        EXPECT_LT(
            std::abs(parabolaPeak(atRawPoints, raw.firstX + shift, h, 3000.0, 3100.0) - rawPeak - shift),
            0.1 * h);
    }
}

}  // namespace
}  // namespace kesh
