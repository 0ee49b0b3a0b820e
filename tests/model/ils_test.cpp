#include "model/ils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <vector>

#include "fft/real_fft.h"
#include "model/grid.h"
#include "support/report.h"
#include "support/stop.h"

namespace kesh {
namespace {

// A 256-point fine grid of 0.01 cm-1 from 1000 cm-1: Span 2.56 cm-1, path step 1/2.56 cm.
ModulationGrid smallGrid() { return {256, 2.56, 1001.28}; }

// Instrument line shape of a modulation, evaluated directly as its cosine series (independent of the FFT):
// ILS(nu) = dx (M0 + 2 Re sum_j M_j exp(-i 2 pi j dx nu)), nu relative to the line.
double lineShape(const std::vector<std::complex<float>>& m, double dx, double nu) {
    double s = m[0].real();
    for (size_t j = 1; j < m.size(); ++j) {
        const double a = -2.0 * M_PI * j * dx * nu;
        s += 2.0 * (m[j].real() * std::cos(a) - m[j].imag() * std::sin(a));
    }
    return s * dx;
}

// Full width at half maximum of a symmetric peak at 0, by bisection on the falling side.
double fwhm(const std::function<double(double)>& f, double guess) {
    const double half = f(0.0) / 2.0;
    double lo = 0.0, hi = guess;
    while (f(hi) > half) hi *= 1.5;
    for (int i = 0; i < 60; ++i) {
        const double mid = 0.5 * (lo + hi);
        (f(mid) > half ? lo : hi) = mid;
    }
    return 2.0 * lo;
}

TEST(IlsModulation, BoxcarIsOneInsideTheMaximumPathDifferenceAndZeroBeyond) {
    std::ostringstream console;
    Reporter reporter(console);
    std::vector<std::complex<float>> m;
    float resolution = 0.1f;  // 2.56 / 0.1 = 25.6 -> b = 26
    const ModulationInfo info = ils_modulation(m, InstrumentShape{}, resolution, smallGrid(), reporter);
    ASSERT_EQ(m.size(), 129u);
    EXPECT_EQ(info.b, 26);
    EXPECT_DOUBLE_EQ(info.pathStep, 1.0 / 2.56);
    for (int j = 0; j <= 128; ++j) EXPECT_EQ(m[j], std::complex<float>(j < 26 ? 1.0f : 0.0f, 0.0f)) << j;
    EXPECT_EQ(console.str(), "");
    EXPECT_FLOAT_EQ(resolution, 0.1f);
}

TEST(IlsModulation, ResolutionBeyondTheGridIsReducedWithAWarning) {
    struct Case {
        float resolution;
        bool warned;
    };
    for (const Case c : {Case{0.015f, true}, Case{0.0f, true}, Case{0.02f, false}}) {
        std::ostringstream console;
        Reporter reporter(console);
        std::vector<std::complex<float>> m;
        float resolution = c.resolution;
        const ModulationInfo info = ils_modulation(m, InstrumentShape{}, resolution, smallGrid(), reporter);
        EXPECT_EQ(info.b, 129) << c.resolution;
        EXPECT_FLOAT_EQ(resolution, 0.02f);
        EXPECT_EQ(console.str(),
                  c.warned ? " ***** Warning: resolution reduced to 0.02 cm-1 !!! *****\n" : "");
    }
}

TEST(IlsModulation, TriangleEndsAtOneOverBAndPBadjIsSoftLimited) {
    std::ostringstream console;
    Reporter reporter(console);
    std::vector<std::complex<float>> m;
    float resolution = 0.1f;
    InstrumentShape tri;
    tri.apodisation = apodisation::Triangle;
    ils_modulation(m, tri, resolution, smallGrid(), reporter);
    EXPECT_FLOAT_EQ(m[25].real(), 1.0f / 26.0f);
    EXPECT_EQ(m[26].real(), 0.0f);

    // The extra Lorentzian half width G seen in the exponential decay of the modulation.
    struct Case {
        float pbadj, g;
    };
    for (const Case c : {Case{0.05f, 0.05f}, Case{0.2f, 0.05f}, Case{-0.3f, -0.05f},
                         Case{0.025f, 0.05f * std::sin(M_PI / 4)}}) {
        InstrumentShape s;
        s.PBadj = c.pbadj;
        ils_modulation(m, s, resolution, smallGrid(), reporter);
        const double g = -std::log(m[10].real()) / (2.0 * M_PI * 10 / 2.56);
        EXPECT_NEAR(g, c.g, 1e-5) << c.pbadj;
    }
}

// The full width at half maximum of each apodised line shape, in units of 1/(2 L) with L the maximum
// path difference: F. J. Harris, Proc. IEEE 66, 51 (1978), 6-dB bandwidths (boxcar 1.21, triangle 1.78,
// Hann 2.00, 3-term Blackman-Harris 2.27), and the Norton-Beer design widths of 1.2, 1.4 and 1.6 times the
// boxcar width for the 1977 functions.
TEST(IlsModulation, LineShapeWidthsFollowTheApodisation) {
    struct Case {
        int code;
        double width;  // x 1/(2L)
    };
    const Case cases[] = {{apodisation::Boxcar, 1.207},
                          {apodisation::NortonBeer77Weak, 1.2 * 1.207},
                          {apodisation::NortonBeer77Medium, 1.4 * 1.207},
                          {apodisation::Triangle, 1.772},
                          {apodisation::Hamming, 1.82},
                          {apodisation::NortonBeer77Strong, 1.6 * 1.207},
                          {apodisation::Cosine, 2.0},
                          {apodisation::BlackmanHarris, 2.27}};
    // 4096 fine points of 0.01 cm-1; resolution 0.256 cm-1 -> b = 161, L = 160 / 40.96 cm.
    const ModulationGrid grid{4096, 40.96, 2000.0};
    std::ostringstream console;
    Reporter reporter(console);
    double previous = 0.0;
    for (const Case& c : cases) {
        std::vector<std::complex<float>> m;
        float resolution = 0.256f;
        InstrumentShape s;
        s.apodisation = c.code;
        const ModulationInfo info = ils_modulation(m, s, resolution, grid, reporter);
        const double maxPath = (info.b - 1) * info.pathStep;
        const auto ils = [&](double nu) { return lineShape(m, info.pathStep, nu); };
        const double w = fwhm(ils, 0.1) * 2.0 * maxPath;
        EXPECT_NEAR(w, c.width, 0.01 * c.width) << apodisationName(c.code);
        EXPECT_GT(w, previous) << apodisationName(c.code);
        previous = w;
    }
    // The 1976 Norton-Beer functions are a weaker set in the same order.
    double w76[3];
    for (int k = 0; k < 3; ++k) {
        std::vector<std::complex<float>> m;
        float resolution = 0.256f;
        InstrumentShape s;
        s.apodisation = apodisation::NortonBeer76Weak + k;
        const ModulationInfo info = ils_modulation(m, s, resolution, grid, reporter);
        w76[k] = fwhm([&](double nu) { return lineShape(m, info.pathStep, nu); }, 0.1);
    }
    EXPECT_LT(w76[0], w76[1]);
    EXPECT_LT(w76[1], w76[2]);
}

TEST(IlsModulation, ShiftMovesTheLineAndAsymmetryTermsSkewIt) {
    const ModulationGrid grid{4096, 40.96, 2000.0};
    std::ostringstream console;
    Reporter reporter(console);
    const auto build = [&](InstrumentShape s) {
        std::vector<std::complex<float>> m;
        float resolution = 0.256f;
        s.apodisation = apodisation::NortonBeer77Medium;
        const ModulationInfo info = ils_modulation(m, s, resolution, grid, reporter);
        return std::function<double(double)>(
            [m, info](double nu) { return lineShape(m, info.pathStep, nu); });
    };
    // Peak position on a 0.0005 cm-1 search grid.
    const auto peak = [](const std::function<double(double)>& f) {
        double best = -1.0, at = 0.0;
        for (double nu = -0.3; nu <= 0.3; nu += 0.0005) {
            if (f(nu) > best) best = f(nu), at = nu;
        }
        return at;
    };
    InstrumentShape shifted;
    shifted.shift = 0.05f;
    EXPECT_NEAR(peak(build(shifted)), -0.05, 0.001);

    for (int which = 0; which < 2; ++which) {
        InstrumentShape s;
        (which == 0 ? s.sym1 : s.sym2) = 0.05f;
        const auto f = build(s);
        const auto g = build(InstrumentShape{});
        // The two wings differ: the line is no longer symmetric, where it was without the terms.
        double asymmetry = 0.0;
        for (double nu = 0.001; nu < 1.0; nu += 0.002) {
            asymmetry = std::max(asymmetry, std::fabs(f(nu) - f(-nu)));
            EXPECT_NEAR(g(nu), g(-nu), 1e-9);
        }
        EXPECT_GT(asymmetry, 0.05 * f(0.0)) << which;
    }
}

TEST(FovConvolve, FlatSpectrumStaysFlat) {
    const FineGrid grid{4096, 2000.0, 0.005};
    struct Case {
        float fov, malign;
        bool fovshift;
    };
    for (const Case c : {Case{0.01f, 0.0f, false}, Case{0.01f, 0.0f, true}, Case{0.01f, 0.004f, false},
                         Case{0.02f, 0.01f, true}}) {
        std::vector<float> s(grid.highPoints, 1.0f);
        fov_convolve(s.data(), grid, c.fov, c.malign, c.fovshift);
        for (int i = 0; i < grid.highPoints; ++i) ASSERT_NEAR(s[i], 1.0f, 1e-6) << i;
    }
}

// A narrow line at 2010 cm-1 seen through a circular aperture: every ray at off-axis angle theta shows the
// line at nu cos(theta); for an aperture of half angle a displaced by b the mean of 1 - cos(theta) is about
// (a^2/2 + b^2)/2.
TEST(FovConvolve, ApertureMovesLinesDownUnlessRecentred) {
    const FineGrid grid{4096, 2000.0, 0.005};
    struct Case {
        float fov, malign;
        bool fovshift;
        double expectedShift;  // cm-1
    };
    const double nu = 2010.0;
    const Case cases[] = {
        {0.01f, 0.0f, false, 0.0},
        {0.01f, 0.0f, true, -(1.0 - std::cos(0.01)) * nu / 2.0},
        {0.01f, 0.005f, true, -(0.01 * 0.01 / 2.0 + 0.005 * 0.005) * nu / 2.0},
    };
    for (const Case& c : cases) {
        std::vector<float> s(grid.highPoints, 0.0f);
        const int centre = 2000;  // 2010 cm-1
        for (int i = 0; i < grid.highPoints; ++i) {
            const double x = (i - centre) * grid.highSpacing / 0.02;
            s[i] = static_cast<float>(std::exp(-x * x));
        }
        double area0 = 0.0;
        for (float v : s) area0 += v;
        fov_convolve(s.data(), grid, c.fov, c.malign, c.fovshift);
        double area = 0.0, moment = 0.0;
        for (int i = 0; i < grid.highPoints; ++i) {
            area += s[i];
            moment += s[i] * (i - centre) * grid.highSpacing;
        }
        EXPECT_NEAR(area, area0, 1e-3 * area0);
        // The kernel is sampled on the fine grid: the centre is right to within about one grid step.
        EXPECT_NEAR(moment / area, c.expectedShift, grid.highSpacing) << c.fov << " " << c.malign;
    }
}

TEST(BaselineChannels, PolynomialChannelsAndOffset) {
    const CoarseGrid grid{64, 1000.0, 0.5, 33};
    // The polynomial is centred on the reference point and scaled by the grid length.
    BaselineChannels p;
    p.poly = {2.0f, 0.63f, 0.5f};
    std::vector<float> model(64, 0.5f);
    baseline_channels(model.data(), grid, p);
    EXPECT_FLOAT_EQ(model[32], 1.0f);
    EXPECT_FLOAT_EQ(model[63], 0.5f * (2.0f + 0.63f * 31 / 63 + 0.5f * (31.0f / 63) * (31.0f / 63)));

    // No coefficients: no baseline factor at all.
    std::vector<float> unchanged(64, 0.7f);
    baseline_channels(unchanged.data(), grid, BaselineChannels{});
    for (float v : unchanged) EXPECT_FLOAT_EQ(v, 0.7f);

    // A channel spectrum of period 4 cm-1 and phase 1 cm-1: maxima at 1001, 1005, ...
    BaselineChannels ch;
    ch.ch1per = 4.0f;
    ch.ch1phas = 1.0f;
    ch.ch1amp = 0.2f;
    std::vector<float> flat(64, 1.0f);
    baseline_channels(flat.data(), grid, ch);
    EXPECT_FLOAT_EQ(flat[2], 1.1f);    // 1001 cm-1
    EXPECT_FLOAT_EQ(flat[6], 0.9f);    // 1003 cm-1
    EXPECT_NEAR(flat[4], 1.0f, 1e-5);  // 1002 cm-1

    // A zero offset lifts the floor of the transmission scale and keeps 1 at 1.
    BaselineChannels z;
    z.zoffset = 0.1f;
    std::vector<float> m2 = {0.0f, 1.0f};
    baseline_channels(m2.data(), CoarseGrid{2, 1000.0, 0.5, 1}, z);
    EXPECT_FLOAT_EQ(m2[0], 0.1f);
    EXPECT_FLOAT_EQ(m2[1], 1.0f);
}

// The sine form of channel_term is what the fit uses as the derivative of the channel factor with respect
// to its phase: d/dphase (1 + c) = sin-term x 2 pi / period.
TEST(BaselineChannels, SineTermIsThePhaseDerivative) {
    const CoarseGrid grid{64, 1000.0, 0.25, 33};
    BaselineChannels p;
    p.ch2per = 3.0f;
    p.ch2phas = 0.4f;
    p.ch2amp = 0.1f;
    const float step = 1e-3f;
    std::vector<float> a(64, 1.0f), b(64, 1.0f), sine(64);
    baseline_channels(a.data(), grid, p);
    p.ch2phas += step;
    baseline_channels(b.data(), grid, p);
    channel_term(sine.data(), grid, 0.4f, 3.0f, 0.1f, true);
    for (int i = 0; i < 64; ++i) {
        EXPECT_NEAR((b[i] - a[i]) / step, sine[i] * 2.0 * M_PI / 3.0, 2e-3) << i;
    }
}

// The convolution path of the model: a 4096-point fine grid of 0.01 cm-1 and a 1024-point coarse grid of
// 0.04 cm-1 from 2000 cm-1, both spanning 40.96 cm-1.
class IlsConvolution : public ::testing::Test {
  protected:
    static constexpr int kFine = 4096, kCoarse = 1024;
    static constexpr double kStart = 2000.0, kSpan = 40.96;

    void SetUp() override {
        grid.highPoints = kFine, grid.lowPoints = kCoarse;
        grid.gridStart = kStart, grid.gridSpan = kSpan, grid.gridEnd = kStart + kSpan;
        grid.highSpacing = kSpan / kFine, grid.lowSpacing = kSpan / kCoarse;
        grid.referenceWavenumber = kStart + kSpan / 2, grid.referenceIndex = kCoarse / 2 + 1;
        prepareFft(fft, kFine, kCoarse, reporter);
    }

    std::vector<std::complex<float>> modulation(InstrumentShape s, float resolution) {
        std::vector<std::complex<float>> m;
        ils_modulation(m, s, resolution, modulationGrid(grid), reporter);
        return m;
    }
    std::vector<float> convolve(const std::vector<float>& fine, const std::vector<std::complex<float>>& m) {
        std::vector<float> coarse;
        convolveToCoarse(fine.data(), kFine, m, kCoarse, coarse, fft, reporter);
        return coarse;
    }
    // Transmission of Lorentzian lines (half width 0.03 cm-1) at the given wavenumbers.
    static std::vector<float> lines(std::initializer_list<double> centres, double depth = 1.0) {
        std::vector<float> t(kFine);
        for (int i = 0; i < kFine; ++i) {
            const double nu = kStart + i * kSpan / kFine;
            double tau = 0.0;
            for (double c : centres) tau += depth * 0.03 * 0.03 / ((nu - c) * (nu - c) + 0.03 * 0.03);
            t[i] = static_cast<float>(std::exp(-tau));
        }
        return t;
    }

    GridState grid;
    std::ostringstream console;
    Reporter reporter{console};
    FftSaveArrays fft;
};

TEST_F(IlsConvolution, FlatTransmissionStaysOne) {
    std::vector<InstrumentShape> shapes;
    for (int code = 0; code <= apodisation::Last; ++code) {
        InstrumentShape s;
        s.apodisation = code;
        shapes.push_back(s);
    }
    InstrumentShape all;
    all.apodisation = apodisation::NortonBeer77Medium;
    all.shift = 0.01f, all.fov = 0.02f, all.fap = 0.1f, all.sym1 = 0.02f, all.sym2 = -0.03f,
    all.PBadj = 0.02f;
    shapes.push_back(all);
    all.PBadj = -0.2f;
    shapes.push_back(all);
    for (const InstrumentShape& s : shapes) {
        for (bool byDirectFov : {false, true}) {
            std::vector<float> flat(kFine, 1.0f);
            InstrumentShape used = s;
            if (byDirectFov) {
                fov_convolve(flat.data(), fineGrid(grid), 0.02f, 0.005f, true);
                used.fov = 0.0f;
            }
            const std::vector<float> coarse = convolve(flat, modulation(used, 0.1f));
            ASSERT_EQ(coarse.size(), static_cast<size_t>(kCoarse));
            for (int i = 0; i < kCoarse; ++i) ASSERT_NEAR(coarse[i], 1.0f, 1e-5) << s.apodisation << " " << i;
        }
    }
}

// A single fine-grid line of unit area becomes an instrument line shape of unit area on the coarse grid,
// at the line's position less the shift.
TEST_F(IlsConvolution, SingleLineGivesUnitAreaAtTheShiftedPosition) {
    for (float shift : {0.0f, 0.1f, -0.37f}) {
        std::vector<float> fine(kFine, 0.0f);
        const int at = 2048;  // 2020.48 cm-1
        fine[at] = static_cast<float>(kFine / kSpan);
        InstrumentShape s;
        s.apodisation = apodisation::NortonBeer77Strong;
        s.shift = shift;
        const std::vector<float> coarse = convolve(fine, modulation(s, 0.2f));
        double area = 0.0, near = 0.0, moment = 0.0;
        for (int i = 0; i < kCoarse; ++i) {
            const double nu = kStart + i * kSpan / kCoarse;
            area += coarse[i] * kSpan / kCoarse;
            if (std::fabs(nu - 2020.48 + shift) < 1.0) {
                near += coarse[i] * kSpan / kCoarse;
                moment += coarse[i] * kSpan / kCoarse * nu;
            }
        }
        EXPECT_NEAR(area, 1.0, 1e-5) << shift;
        EXPECT_NEAR(moment / near, 2020.48 - shift, 0.002) << shift;
    }
}

TEST_F(IlsConvolution, ZeroPhaseKeepsTheSpectrumAndAPhaseSkewsLines) {
    const std::vector<float> model =
        convolve(lines({2010.0, 2020.5, 2031.0}), modulation(InstrumentShape{}, 0.1f));
    std::vector<float> same = model;
    phase_error(0.0f, kCoarse, same.data(), reporter);
    for (int i = 0; i < kCoarse; ++i) ASSERT_NEAR(same[i], model[i], 2e-5) << i;

    std::vector<float> skewed = model;
    phase_error(20.0f, kCoarse, skewed.data(), reporter);
    // 2020.5 cm-1 is coarse point 512.5: compare points symmetric about the line.
    double asymmetry = 0.0;
    for (int k = 1; k < 10; ++k)
        asymmetry = std::max(asymmetry, std::fabs(double(skewed[512 - k]) - skewed[513 + k]));
    EXPECT_GT(asymmetry, 0.01);
    EXPECT_NEAR(model[512 - 3], model[513 + 3], 1e-4);
}

TEST_F(IlsConvolution, PhaseErrorWithKeptWorkMatchesAFreshCallBitForBit) {
    // Kept plans and scratch must not change a value, also when the length changes between calls and
    // the scratch still holds the previous call's numbers.
    const std::vector<float> model =
        convolve(lines({2010.0, 2020.5, 2031.0}), modulation(InstrumentShape{}, 0.1f));
    PhaseErrorWork work;
    for (const int n : {kCoarse, kCoarse / 2 + 3, kCoarse, 2}) {
        for (const float phase : {20.0f, -7.5f}) {
            std::vector<float> fresh(model.begin(), model.begin() + n), kept = fresh;
            phase_error(phase, n, fresh.data(), reporter);
            phase_error(phase, n, kept.data(), work, reporter);
            for (int i = 0; i < n; ++i) ASSERT_EQ(kept[i], fresh[i]) << n << " " << phase << " " << i;
        }
        EXPECT_EQ(work.save.length(), 2 * n);
    }
    EXPECT_EQ(console.str(), "");
}

TEST_F(IlsConvolution, ChangeResolutionMatchesTheDirectModel) {
    const std::vector<float> fine = lines({2010.0, 2020.5, 2024.3, 2031.0}, 2.0);
    struct Case {
        float fromResolution;
        int fromCode;
        float toResolution;
        int toCode;
    };
    for (const Case c : {Case{0.1f, apodisation::Triangle, 0.25f, apodisation::NortonBeer77Medium},
                         Case{0.1f, apodisation::Boxcar, 0.4f, apodisation::Hamming},
                         Case{0.2f, apodisation::NortonBeer76Weak, 0.2f, apodisation::BlackmanHarris}}) {
        InstrumentShape from, to;
        from.apodisation = c.fromCode;
        to.apodisation = c.toCode;
        std::vector<float> measured = convolve(fine, modulation(from, c.fromResolution));
        const std::vector<float> direct = convolve(fine, modulation(to, c.toResolution));
        change_resolution(measured.data(), kCoarse, kSpan, c.fromResolution, c.toResolution, c.fromCode,
                          c.toCode, fft, reporter);
        double worst = 0.0;
        for (int i = 100; i < kCoarse - 100; ++i)
            worst = std::max(worst, std::fabs(double(measured[i]) - direct[i]));
        EXPECT_LT(worst, 2e-3) << c.fromCode << " -> " << c.toCode;
    }
    std::vector<float> measured(kCoarse, 1.0f);
    EXPECT_THROW(change_resolution(measured.data(), kCoarse, kSpan, 0.2f, 0.1f, 1, 1, fft, reporter), Stop);
    EXPECT_NE(console.str().find("STOP: cannot increase resolution of measured spectrum"), std::string::npos);
}

}  // namespace
}  // namespace kesh
