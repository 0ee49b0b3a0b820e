// Residual diagnostics on residuals whose nature is known: white noise, an autoregressive process of
// known lag-1 correlation, and white noise plus the misfit of a line; the noise estimate against the
// noise put into a spectrum full of absorption lines.
#include "fit/residual_diagnostics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>

namespace kesh {
namespace {

constexpr double kSigma = 0.001;  // SNR 1000 on a transmission near 1

// A transmission with a Lorentzian line every `period` points (half width 3 points, depths 0.1 to 0.6).
std::vector<double> lineSpectrum(std::size_t n, std::size_t period) {
    std::vector<double> y(n, 1.0);
    for (std::size_t centre = period / 2; centre < n; centre += period) {
        const double depth = 0.1 + 0.5 * double(centre % 7) / 6.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double u = (double(i) - double(centre)) / 3.0;
            y[i] *= std::exp(-depth / (1.0 + u * u));
        }
    }
    return y;
}

std::vector<float> withNoise(const std::vector<double>& y, double sigma, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, sigma);
    std::vector<float> out(y.size());
    for (std::size_t i = 0; i < y.size(); ++i) out[i] = float(y[i] + noise(random));
    return out;
}

// The plain rms of the same second differences, as noise: what the median guards against.
double plainSecondDifferenceNoise(const std::vector<float>& y) {
    double sum = 0.0;
    for (std::size_t i = 2; i + 2 < y.size(); ++i) {
        const double d = 2.0 * y[i] - y[i - 2] - y[i + 2];
        sum += d * d;
    }
    return std::sqrt(sum / double(y.size() - 4) / 6.0);
}

TEST(ResidualDiagnostics, NoiseEstimateIgnoresTheLines) {
    const std::size_t n = 4000;
    // No lines: the estimate is the noise. A line every 400 points: the measured spectrum alone gives the
    // noise to within 15 % (a Lorentzian's wings stay curved beyond the noise for about 15 points on
    // either side), where a plain rms of the same differences is several times too high.
    for (unsigned seed : {1u, 2u, 3u}) {
        EXPECT_NEAR(pointToPointNoise(withNoise(std::vector<double>(n, 1.0), kSigma, seed)), kSigma,
                    0.05 * kSigma);
        const std::vector<float> measured = withNoise(lineSpectrum(n, 400), kSigma, seed);
        EXPECT_NEAR(pointToPointNoise(measured), kSigma, 0.15 * kSigma) << "seed " << seed;
        EXPECT_GT(plainSecondDifferenceNoise(measured), 3.0 * kSigma) << "seed " << seed;
    }
    // Lines every 40 points leave no stretch between them flat to within the noise: the spectrum alone
    // overestimates it, and the residual of a fit that took the lines out gives it back.
    const std::vector<double> dense = lineSpectrum(n, 40);
    const std::vector<float> measured = withNoise(dense, kSigma, 4);
    EXPECT_GT(pointToPointNoise(measured), 2.0 * kSigma);
    std::vector<float> residual(n);
    for (std::size_t i = 0; i < n; ++i) residual[i] = float(measured[i] - dense[i]);
    const ResidualDiagnostics d = residualDiagnostics(measured, residual);
    EXPECT_NEAR(d.noise, kSigma, 0.08 * kSigma);
    EXPECT_NEAR(d.noiseRatio, 1.0, 0.1);
    EXPECT_FALSE(residualHasStructure(d));
}

// White noise interpolated to twice the points by zero-filling its Fourier transform (the usual way an
// FTIR spectrum gets its point spacing): neighbours are correlated, points two apart are not, and the
// estimate still gives the noise of the points.
TEST(ResidualDiagnostics, NoiseOfASpectrumZeroFilledByTwo) {
    const std::size_t n = 512, m = 2 * n;
    const std::vector<float> white = withNoise(std::vector<double>(n, 0.0), 1.0, 31);
    std::vector<std::complex<double>> spectrum(n);
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t j = 0; j < n; ++j)
            spectrum[k] += double(white[j]) * std::polar(1.0, -2 * M_PI * double(k * j) / n);
    std::vector<float> filled(m);
    double power = 0.0;
    for (std::size_t j = 0; j < m; ++j) {
        // Frequencies below n/2 keep their place, those above move to the top; the Nyquist term is split.
        std::complex<double> sum = 0.0;
        for (std::size_t k = 0; k < n; ++k) {
            const double weight = k == n / 2 ? 0.5 : 1.0;
            const double f = k < n / 2 ? double(k) : double(k) - double(n);
            sum += weight * spectrum[k] * std::polar(1.0, 2 * M_PI * f * double(j) / m);
            if (k == n / 2)
                sum += weight * spectrum[k] * std::polar(1.0, 2 * M_PI * double(n / 2) * double(j) / m);
        }
        filled[j] = float(sum.real() / n);
        power += double(filled[j]) * filled[j];
    }
    const double sigma = std::sqrt(power / m);
    EXPECT_GT(lag1Autocorrelation(filled), 0.5);
    EXPECT_NEAR(pointToPointNoise(filled), sigma, 0.1 * sigma);
}

TEST(ResidualDiagnostics, LagOneAutocorrelationOfKnownProcesses) {
    const std::size_t n = 20000;
    std::mt19937 random(11);
    std::normal_distribution<double> noise(0.0, 1.0);
    // White noise: 0 within four standard deviations (1/sqrt(n)).
    std::vector<float> white(n);
    for (float& v : white) v = float(noise(random));
    EXPECT_NEAR(lag1Autocorrelation(white), 0.0, 4.0 / std::sqrt(double(n)));
    // AR(1), x_i = phi x_i-1 + e_i: the lag-1 autocorrelation is phi.
    for (double phi : {0.3, 0.7, 0.95}) {
        std::vector<float> ar(n);
        double x = 0.0;
        for (float& v : ar) v = float(x = phi * x + noise(random));
        EXPECT_NEAR(lag1Autocorrelation(ar), phi, 0.03) << phi;
    }
    // An offset does not count as correlation; too short or flat gives 0.
    for (float& v : white) v += 5.0f;
    EXPECT_NEAR(lag1Autocorrelation(white), 0.0, 4.0 / std::sqrt(double(n)));
    EXPECT_EQ(lag1Autocorrelation({1.0f, 2.0f}), 0.0);
    EXPECT_EQ(lag1Autocorrelation(std::vector<float>(100, 0.5f)), 0.0);
}

TEST(ResidualDiagnostics, StructureOnlyWhenTheResidualIsMoreThanNoise) {
    const std::size_t n = 600;
    const std::vector<double> clean = lineSpectrum(n, 40);
    const std::vector<float> measured = withNoise(clean, kSigma, 21);
    const std::vector<float> noise = withNoise(std::vector<double>(n, 0.0), kSigma, 22);
    struct Case {
        const char* what;
        double missingDepth;  // a line the model lacks: its Lorentzian stays in the residual
        bool structure;
    } cases[] = {
        {"white noise", 0.0, false},
        {"a missing line at the noise level", 0.003, false},
        {"a missing line of 2 %", 0.02, true},
        {"a missing line of 30 %", 0.3, true},
    };
    for (const Case& c : cases) {
        std::vector<float> residual = noise;
        for (std::size_t centre = 35; centre < n; centre += 80)
            for (std::size_t i = 0; i < n; ++i) {
                const double u = (double(i) - double(centre)) / 4.0;
                residual[i] -= float(c.missingDepth / (1.0 + u * u));
            }
        const ResidualDiagnostics d = residualDiagnostics(measured, residual);
        EXPECT_EQ(residualHasStructure(d), c.structure)
            << c.what << ": lag-1 " << d.lag1Autocorrelation << ", rms/noise " << d.noiseRatio;
        EXPECT_EQ(d.points, int(n));
        if (c.missingDepth == 0.0) {
            EXPECT_NEAR(d.noiseRatio, 1.0, 0.15) << c.what;
            EXPECT_NEAR(d.rmsResidual, kSigma, 0.1 * kSigma) << c.what;
        }
    }
    // Smooth but below the noise (a slow baseline error of half the noise) is not flagged by the ratio.
    std::vector<float> slow = noise;
    for (std::size_t i = 0; i < n; ++i) slow[i] += float(0.5 * kSigma * std::sin(double(i) / 50.0));
    EXPECT_FALSE(residualHasStructure(residualDiagnostics(measured, slow)));
}

TEST(ResidualDiagnostics, NoiseFreeSpectrum) {
    const std::vector<float> flat(50, 1.0f);
    std::vector<float> residual(50, 0.0f);
    EXPECT_EQ(pointToPointNoise(flat), 0.0);
    EXPECT_EQ(residualDiagnostics(flat, residual).noiseRatio, 0.0);
    for (std::size_t i = 0; i < residual.size(); ++i) residual[i] = 0.01f * float(std::sin(double(i) / 5.0));
    const ResidualDiagnostics d = residualDiagnostics(flat, residual);
    EXPECT_TRUE(std::isinf(d.noiseRatio));
    EXPECT_TRUE(residualHasStructure(d));
    EXPECT_EQ(pointToPointNoise({1.0f, 2.0f, 3.0f, 4.0f}), 0.0);
}

}  // namespace
}  // namespace kesh
