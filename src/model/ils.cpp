#include "model/ils.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

#include "fft/real_fft.h"
#include "model/grid.h"
#include "support/report.h"
#include "support/stop.h"
#include "support/textio.h"

namespace kesh {

namespace {

constexpr double kPi = static_cast<double>(kIlsPi);
constexpr double kTwoPi = static_cast<double>(kIlsTwoPi);

// Nearest integer, halves away from zero.
long nearest(double v) { return std::lround(v); }

// Norton-Beer coefficients C0, C1, C2, C4 of w = C0 + C1 u + C2 u^2 + C4 u^4.
struct NortonBeer {
    double c0, c1, c2, c4;
};

bool nortonBeer(int code, NortonBeer& nb) {
    switch (code) {
        case apodisation::NortonBeer77Weak:
            nb = {0.384093, -0.087577, 0.703484, 0.0};
            return true;
        case apodisation::NortonBeer77Medium:
            nb = {0.152442, -0.136176, 0.983734, 0.0};
            return true;
        case apodisation::NortonBeer77Strong:
            nb = {0.045335, 0.0, 0.554883, 0.399782};
            return true;
        case apodisation::NortonBeer76Weak:
            nb = {0.548, -0.0833, 0.5353, 0.0};
            return true;
        case apodisation::NortonBeer76Medium:
            nb = {0.26, -0.154838, 0.894838, 0.0};
            return true;
        case apodisation::NortonBeer76Strong:
            nb = {0.09, 0.0, 0.5875, 0.3225};
            return true;
        default:
            return false;
    }
}

bool hasApodisationFunction(int code) {
    return (code >= apodisation::Triangle && code <= apodisation::Cosine) ||
           (code >= apodisation::NortonBeer76Weak && code <= apodisation::NortonBeer76Strong);
}

}  // namespace

// apodisationName() is defined with the parameter file reader (input/parameter_set.cpp).

float apodisationWeight(int code, int j, int b) {
    const double r = static_cast<double>(j) / b;
    const double c = std::cos(kPi * r);
    NortonBeer nb;
    if (nortonBeer(code, nb)) {
        const double u = 1.0 - r * r;
        const double u2 = u * u;
        return static_cast<float>(nb.c0 + nb.c1 * u + nb.c2 * u2 + nb.c4 * u2 * u2);
    }
    switch (code) {
        case apodisation::Triangle:
            return static_cast<float>(1.0 - r);
        case apodisation::Hamming:
            return static_cast<float>(0.53856 + 0.46144 * c);
        case apodisation::BlackmanHarris:
            return static_cast<float>(0.42323 + 0.49755 * c + 0.07922 * std::cos(2.0 * kPi * r));
        case apodisation::Cosine:
            return static_cast<float>(0.5 * (1.0 + c));
        default:
            return 1.0f;  // none, boxcar and the unused codes
    }
}

int modulationPoints(double gridSpan, double resolution) {
    // A resolution of zero (or one so fine that the count leaves the int range) has no finite maximum path
    // difference; the largest count stands for it.
    const double q = gridSpan / resolution;
    if (!(q >= 0.0) || q >= static_cast<double>(std::numeric_limits<int>::max() - 1)) {
        return std::numeric_limits<int>::max();
    }
    return static_cast<int>(q) + 1;
}

ModulationGrid modulationGrid(const GridState& grid) {
    return {grid.highPoints, grid.gridSpan, grid.referenceWavenumber};
}

FineGrid fineGrid(const GridState& grid) { return {grid.highPoints, grid.gridStart, grid.highSpacing}; }

CoarseGrid coarseGrid(const GridState& grid) {
    return {grid.lowPoints, grid.gridStart, grid.lowSpacing, grid.referenceIndex};
}

ModulationInfo ils_modulation(std::vector<std::complex<float>>& modulation, const InstrumentShape& shape,
                              float& resolution, const ModulationGrid& grid, Reporter& reporter) {
    assert(grid.highPoints >= 2 && grid.gridSpan > 0.0);
    const int half = grid.highPoints / 2;
    modulation.assign(half + 1, std::complex<float>(1.0f, 0.0f));

    ModulationInfo info;
    info.pathStep = 1.0 / grid.gridSpan;
    const double dx = info.pathStep;

    // More than N/2 + 1 elements would reach beyond the Nyquist path difference of the fine grid. A
    // non-positive resolution can only mean "as fine as the grid allows".
    const bool tooFine = resolution <= 0.0f || grid.gridSpan / resolution >= half + 1.0;
    int b = tooFine ? half + 1 : modulationPoints(grid.gridSpan, resolution);
    if (tooFine) {
        resolution = static_cast<float>(2.0 * grid.gridSpan / grid.highPoints);
        reporter.line(
            (FreeLine() << "***** Warning: resolution reduced to " << resolution << " cm-1 !!! *****").str());
    }
    info.b = b;
    for (int j = b; j <= half; ++j) modulation[j] = 0.0f;
    if (b < 2) return info;

    // The factors in the order the instrument applies them; each pass only when its parameter is set.
    if (shape.shift != 0.0f) {
        for (int j = 1; j < b; ++j) {
            const double a = -kTwoPi * shape.shift * j * dx;
            modulation[j] *=
                std::complex<float>(static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)));
        }
    }
    if (hasApodisationFunction(shape.apodisation)) {
        for (int j = 1; j < b; ++j) modulation[j] *= apodisationWeight(shape.apodisation, j, b);
    }
    if (shape.fov != 0.0f) {
        // Self-apodisation of a circular aperture of half angle fov at the reference wavenumber.
        const double alpha = shape.fov;
        for (int j = 1; j < b; ++j) {
            const double a = 0.5 * kPi * alpha * alpha * grid.referenceWavenumber * j * dx;
            if (a != 0.0) modulation[j] *= static_cast<float>(std::sin(a) / a);
        }
    }
    if (shape.fap != 0.0f) {
        for (int j = 1; j < b; ++j)
            modulation[j] *= static_cast<float>(1.0 - shape.fap * static_cast<double>(j) / b);
    }
    if (shape.sym1 != 0.0f) {
        for (int j = 1; j < b; ++j) {
            const double h = kTwoPi * shape.sym1 * j * dx;
            modulation[j] *=
                std::complex<float>(std::complex<double>(1.0, 0.0) / std::complex<double>(1.0, h));
        }
    }
    if (shape.sym2 != 0.0f) {
        for (int j = 1; j < b; ++j) {
            const double k = kTwoPi * shape.sym2 * j * dx;
            const std::complex<double> d(1.0, k);
            modulation[j] *= std::complex<float>(1.0 / (d * d));
        }
    }
    if (shape.PBadj != 0.0f) {
        // Extra Lorentzian broadening: a decaying exponential in path difference, its half width limited
        // smoothly to kPBadjLimit.
        const double p = shape.PBadj;
        const double g = std::fabs(p) <= kPBadjLimit ? kPBadjLimit * std::sin(kPi * p / (2.0 * kPBadjLimit))
                                                     : std::copysign(static_cast<double>(kPBadjLimit), p);
        for (int j = 1; j < b; ++j) modulation[j] *= static_cast<float>(std::exp(-kTwoPi * g * j * dx));
    }
    return info;
}

void fov_convolve(float* spectrum, const FineGrid& grid, float fov, float malign, bool fovshift) {
    const int n = grid.highPoints;
    const double nu0 = grid.gridStart;
    const double d = grid.highSpacing;
    const double span = n * d;
    const double alpha = fov;
    const double beta = malign;
    const double outer = 1.0 - std::cos(alpha + beta);  // relative shift at the aperture's outer edge
    const double inner = 1.0 - std::cos(alpha - beta);  // ... at the edge of the full ring around the axis

    const long kernelMax = nearest(outer * (nu0 + span) / d);
    std::vector<double> kernel(static_cast<size_t>(kernelMax) + 2, 0.0);  // 1-based, kernelMax + 1 values

    const long c = nearest(outer * nu0 / d) + 1;
    const long e = nearest(outer * (nu0 + c * d) / d);
    const long first = e + 1;               // first computed point (1-based)
    const long last = n - (kernelMax + 1);  // last computed point
    if (first > last) return;               // the kernel is wider than the grid: nothing can be computed

    std::vector<float> out(spectrum, spectrum + n);
    auto at = [&](long i) {  // 1-based, periodic with the span of the grid
        long k = (i - 1) % n;
        if (k < 0) k += n;
        return static_cast<double>(spectrum[k]);
    };

    for (long a = first; a <= last; ++a) {
        const double nu = nu0 + (a - 1) * d;
        long nOut = static_cast<long>(outer * nu / d) + 1;
        nOut = std::min<long>(nOut, static_cast<long>(kernel.size()) - 1);
        const long nIn = std::min(static_cast<long>(inner * nu / d) + 1, nOut);
        std::fill(kernel.begin() + 1, kernel.begin() + nOut + 1, 0.0);
        std::fill(kernel.begin() + 1, kernel.begin() + nIn + 1, 1.0);
        if (nIn < nOut - 1) {
            // Fraction of the ring of off-axis angle theta inside the displaced aperture.
            for (long k = nIn + 1; k <= nOut - 1; ++k) {
                const double theta = std::acos((nu - (k - 1) * d) / nu);
                const double cosPhi = (theta * theta - alpha * alpha + beta * beta) / (2.0 * theta * beta);
                kernel[k] = std::acos(std::clamp(cosPhi, -1.0, 1.0)) / kPi;
            }
        }
        double sum = 0.0;
        for (long k = 1; k <= nOut; ++k) sum += kernel[k];
        const long m = fovshift ? 0 : static_cast<long>((1.0 - std::cos(alpha)) * nu * 0.5 / d);
        double value = 0.0;
        for (long k = 1; k <= nOut; ++k) value += at(a - m + k - 1) * kernel[k];
        out[a - 1] = static_cast<float>(sum > 0.0 ? value / sum : at(a));
    }

    // The points the kernel cannot reach: a straight line from the last computed value across the periodic
    // end of the grid to the first computed value.
    const long filled = n - (last - first + 1);
    const double from = out[last - 1];
    const double to = out[first - 1];
    for (long i = 1; i <= filled; ++i) {
        const long index = (last + i - 1) % n;  // 0-based
        out[index] = static_cast<float>(from + (to - from) * i / (filled + 1));
    }
    std::copy(out.begin(), out.end(), spectrum);
}

void channel_term(float* out, const CoarseGrid& grid, float phase, float period, float amplitude, bool sine) {
    for (int i = 0; i < grid.lowPoints; ++i) {
        const double nu = grid.gridStart + i * grid.lowSpacing;
        const double a = kTwoPi * (nu - phase) / period;
        out[i] = static_cast<float>(0.5 * amplitude * (sine ? std::sin(a) : std::cos(a)));
    }
}

void baseline_channels(float* model, const CoarseGrid& grid, const BaselineChannels& p) {
    const int n = grid.lowPoints;
    if (!p.poly.empty()) {
        const double scale = n > 1 ? 1.0 / (n - 1) : 1.0;
        for (int i = 1; i <= n; ++i) {
            const double x = (i - grid.referenceIndex) * scale;
            double poly = 0.0;
            for (size_t k = p.poly.size(); k-- > 0;) poly = poly * x + p.poly[k];
            model[i - 1] = static_cast<float>(model[i - 1] * poly);
        }
    }
    std::vector<float> term(n);
    const auto channel = [&](float period, float phase, float amplitude) {
        if (period <= 0.0f || amplitude <= 0.0f) return;
        channel_term(term.data(), grid, phase, period, amplitude, false);
        for (int i = 0; i < n; ++i) model[i] *= 1.0f + term[i];
    };
    channel(p.ch1per, p.ch1phas, p.ch1amp);
    channel(p.ch2per, p.ch2phas, p.ch2amp);
    if (p.zoffset != 0.0f) {
        for (int i = 0; i < n; ++i) model[i] = model[i] * (1.0f - p.zoffset) + p.zoffset;
    }
}

void phase_error(float phase, int n, float* spectrum, PhaseErrorWork& pw, Reporter& reporter) {
    if (n < 2) return;
    const int m = 2 * n;
    const double phi = phase * 3.1415927 / 180.0;
    const float c = static_cast<float>(std::cos(phi));
    const float s = static_cast<float>(std::sin(phi));

    // The absorption 1 - T read as the one-sided spectrum of an interferogram with a constant phase.
    std::vector<float>& r = pw.r;
    r.resize(m);
    r[0] = (1.0f - spectrum[0]) * c;
    for (int k = 1; k < n; ++k) {
        const float a = 1.0f - spectrum[k];
        r[2 * k - 1] = a * c;
        r[2 * k] = a * s;
    }
    r[m - 1] = (1.0f - spectrum[n - 1]) * c;

    const auto check = [&](int ier) {
        if (ier == 0) return;
        reporter.stopWithLine((FreeLine() << "Error in rfft1b, IER = " << ier).str(),
                              code::TransformArguments);
    };
    const int lensav = fftSaveLength(m);
    if (pw.save.size() < lensav) pw.save = FftSaveArray(lensav);
    const FftSaveArray& save = pw.save;
    std::vector<float>& work = pw.work;
    work.resize(m);
    int ier = 0;
    rfft1i(m, pw.save, lensav, ier, reporter);
    rfft1b(m, 1, r, m, save, lensav, work, m, ier, reporter);
    check(ier);

    // Keep the positive path differences and mirror them to the negative ones: the phase error of a
    // one-sided measurement becomes a distortion of the real spectrum.
    r[n] = r[n - 1];
    for (int k = 1; k < n; ++k) r[n + k] = r[n - k];

    rfft1f(m, 1, r, m, save, lensav, work, m, ier, reporter);
    check(ier);
    spectrum[0] = 1.0f - r[0];
    for (int k = 2; k <= n; ++k) spectrum[k - 1] = 1.0f - r[2 * k - 3];
}

void phase_error(float phase, int n, float* spectrum, Reporter& reporter) {
    PhaseErrorWork work;
    phase_error(phase, n, spectrum, work, reporter);
}

void modulateToCoarse(const std::vector<std::complex<float>>& fineCoefficients,
                      const std::vector<std::complex<float>>& modulation, int lowPoints,
                      std::vector<float>& coarse, FftSaveArrays& fft, Reporter& reporter) {
    const size_t half = static_cast<size_t>(lowPoints / 2) + 1;
    assert(fineCoefficients.size() >= half && modulation.size() >= half);
    std::vector<std::complex<float>> z(half);
    for (size_t j = 0; j < half; ++j) z[j] = fineCoefficients[j] * modulation[j];
    inverseRealFft(coarse, z, lowPoints, fft, reporter);
}

void convolveToCoarse(const float* fine, int highPoints, const std::vector<std::complex<float>>& modulation,
                      int lowPoints, std::vector<float>& coarse, FftSaveArrays& fft, Reporter& reporter) {
    std::vector<float> x(fine, fine + highPoints);
    std::vector<std::complex<float>> z;
    forwardRealFft(x, z, highPoints, fft, reporter);
    modulateToCoarse(z, modulation, lowPoints, coarse, fft, reporter);
}

void change_resolution(float* spectrum, int n, double gridSpan, float oldResolution, float newResolution,
                       int oldApodisation, int newApodisation, FftSaveArrays& fft, Reporter& reporter) {
    if (newResolution < oldResolution) {
        reporter.stopWithLine("STOP: cannot increase resolution of measured spectrum",
                              code::ResolutionTooFine);
    }
    std::vector<float> x(spectrum, spectrum + n);
    std::vector<std::complex<float>> z;
    forwardRealFft(x, z, n, fft, reporter);

    // A resolution finer than the spectrum's own sampling has its maximum path difference beyond the last
    // harmonic; the weights still belong to that path difference, but only the existing harmonics change.
    const int half = n / 2;
    const int bOld = modulationPoints(gridSpan, oldResolution);
    const int bNew = modulationPoints(gridSpan, newResolution);
    if (hasApodisationFunction(oldApodisation)) {
        for (int j = 1; j < std::min(bOld, half + 1); ++j) z[j] /= apodisationWeight(oldApodisation, j, bOld);
    }
    if (hasApodisationFunction(newApodisation)) {
        for (int j = 1; j < std::min(bNew, half + 1); ++j) z[j] *= apodisationWeight(newApodisation, j, bNew);
    }
    // Beyond the new maximum path difference the last kept harmonic falls to zero along a half cosine.
    if (bNew >= 1 && bNew <= half) {
        const std::complex<float> edge = z[bNew - 1];
        const double length = half + 1 - bNew;
        for (int k = bNew; k <= half; ++k) {
            z[k] = edge * static_cast<float>(0.5 * (1.0 + std::cos(kPi * (k + 1 - bNew) / length)));
        }
    }
    inverseRealFft(x, z, n, fft, reporter);
    std::copy(x.begin(), x.begin() + n, spectrum);
}

}  // namespace kesh
