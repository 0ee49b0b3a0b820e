#include "model/library.h"

#include <algorithm>
#include <cmath>

#include "fft/real_fft.h"
#include "input/parameter_set.h"
#include "model/grid.h"
#include "spectra/spectrum_file.h"
#include "support/report.h"
#include "support/stop.h"
#include "support/text.h"
#include "support/textio.h"

namespace kesh {

namespace {

constexpr double kTwoPi = 6.283185;

// Transforms of any length with a save array of their own. A failed argument check has been reported by
// the routine itself; the lengths and arrays used here always pass.
struct RealTransform {
    explicit RealTransform(int n, Reporter& reporter)
        : n(n), lensav(fftSaveLength(n)), save(lensav), work(n), reporter(reporter) {
        int ier = 0;
        rfft1i(n, save, lensav, ier, reporter);
    }
    void forward(std::vector<float>& r) {
        int ier = 0;
        rfft1f(n, 1, r, n, save, lensav, work, n, ier, reporter);
    }
    void backward(std::vector<float>& r) {
        int ier = 0;
        rfft1b(n, 1, r, n, save, lensav, work, n, ier, reporter);
    }
    int n;
    int lensav;
    FftSaveArray save;
    std::vector<float> work;
    Reporter& reporter;
};

}  // namespace

LibraryGrid libraryGrid(const GridState& grid) { return {grid.highPoints, grid.gridStart, grid.gridSpan}; }

double libraryScaling(float referencePath, float referencePressure, float referenceTemperature,
                      float pressure, float temperature, float path, const std::string& unit,
                      Reporter& reporter) {
    // Decadic absorbance over the reference path (m) to natural optical depth per cm of the layer, and the
    // number density from the reference to the layer conditions.
    double f = static_cast<double>(referencePath) / path * 100.0 / 2.3025851 * referencePressure / pressure *
               temperature / referenceTemperature;
    const std::string word(trimRight(unit));
    const double p = pressure;
    if (word == "mf") {
        f *= 1e-6;
    } else if (word == "%") {
        f *= 1e-4;
    } else if (word == "ppm") {
        // per part per million as recorded
    } else if (word == "ppb") {
        f *= 1e3;
    } else if (word == "ppt") {
        f *= 1e6;
    } else if (word == "atm") {
        f *= 1e-6 * p;
    } else if (word == "pa") {
        f *= 1e-6 * p * 101325.0;
    } else if (word == "mb") {
        f *= 1e-6 * p * 1013.25;
    } else if (word == "torr") {
        f *= 1e-6 * p * 760.0;
    } else {
        const std::string message = FreeLine() << " Unrecognised concentration unit: " << word;
        reporter.line(message);
        stopOnError(1, message);
    }
    return f;
}

void resampleLibrary(const std::vector<float>& values, double firstX, double h, const LibraryGrid& grid,
                     float shift, std::vector<float>& out, Reporter& reporter) {
    const int n = grid.highPoints;
    out.assign(n, 0.0f);
    const double nu0 = grid.gridStart;
    const double nuEnd = grid.gridStart + grid.gridSpan;
    if (values.empty() || !(h > 0.0) || firstX >= nuEnd) return;

    // Work length: at least the fine grid, or the power of two that holds the window at the library's step.
    const long m = static_cast<long>(std::fabs(nuEnd - nu0) / h);
    long work = n;
    if (m > n) {
        work = 1;
        while (work < m) work *= 2;
    }

    // Align the first value with the grid start, then pad with zeros up to the grid end.
    std::vector<float> r(values);
    double xs = firstX;
    const double xl = firstX + (values.size() - 1) * h;
    const long e = std::lround((firstX - nu0) / h);
    if (e >= 1) {
        r.insert(r.begin(), static_cast<size_t>(e), 0.0f);
        xs -= e * h;
    }
    // Rounded, not truncated: the data then hold one period of the span, round(Span / h) steps, even when
    // their first point lies a fraction of a step above the grid start; one step short would stretch the
    // resampled spectrum by h / Span.
    const long f = std::lround((nuEnd - h - xl) / h);
    if (f >= 1) r.insert(r.end(), static_cast<size_t>(f), 0.0f);
    const int a = static_cast<int>(r.size());

    RealTransform(a, reporter).forward(r);

    // Move the data from their own first point to the grid start and by the model's shift: harmonic k
    // times exp(-i 2 pi J k / Span), J = nu0 - shift - xs.
    const double j = nu0 - shift - xs;
    if (j != 0.0) {
        for (int k = 1; 2 * k < a; ++k) {
            const double phase = -kTwoPi * j * k / grid.gridSpan;
            const std::complex<double> z(r[2 * k - 1], r[2 * k]);
            const std::complex<double> moved = z * std::complex<double>(std::cos(phase), std::sin(phase));
            r[2 * k - 1] = static_cast<float>(moved.real());
            r[2 * k] = static_cast<float>(moved.imag());
        }
    }

    // The harmonics that both lengths hold; the rest of the work array is zero.
    const int keep = std::min(a, n);
    r.resize(static_cast<size_t>(std::max<long>({work, n, a})), 0.0f);
    std::fill(r.begin() + keep, r.end(), 0.0f);
    RealTransform(n, reporter).backward(r);
    std::copy(r.begin(), r.begin() + n, out.begin());
}

LibraryRecord readLibrarySpectrum(const std::string& libraryFile, const LibraryGrid& grid,
                                  Reporter& reporter) {
    LibraryRecord record;
    std::string name(trimRight(libraryFile));
    std::string blockType = "    ";
    int subfile = 1, lastSubfile = 1;
    if (name.find_first_of("#@") != std::string::npos) {
        parseSpectrumName(name, blockType, subfile, lastSubfile, reporter);
    }
    SpcHeader header;
    header.setBlockType(blockType);
    readSpectrumHeader(name, header, reporter);
    if (header.fnpts < 2) return record;
    const double fileFirst = std::min(header.ffirst, header.flast);
    const double h = std::fabs(header.flast - header.ffirst) / (header.fnpts - 1);
    if (!(h > 0.0)) return record;

    // The values between the grid start and one library step below the grid end. The reader returns the
    // requested bounds; the first value read lies on the file's own grid.
    const double nu0 = grid.gridStart;
    const double nuEnd = grid.gridStart + grid.gridSpan;
    header.ffirst = nu0;
    header.flast = nuEnd - h;
    header.setBlockType(blockType);
    readSpectrumRegion(name, subfile, header, record.values, reporter);
    record.values.resize(static_cast<size_t>(std::max(0, header.fnpts)));
    const long firstIndex = std::max(0L, std::lround((nu0 - fileFirst) / h));
    record.firstX = fileFirst + firstIndex * h;
    record.step = h;
    return record;
}

void library_xs(std::vector<float>& out, const LibraryRecord& record, float x1, float x2, float x3,
                float pressure, float temperature, float path, const std::string& unit, bool keepAbsorbance,
                const LibraryGrid& grid, float shift, Reporter& reporter) {
    out.assign(grid.highPoints, 0.0f);
    if (!(record.step > 0.0)) return;
    const double scaling = libraryScaling(x1, x2, x3, pressure, temperature, path, unit, reporter);
    std::vector<float> values = record.values;
    if (!keepAbsorbance) {
        for (float& v : values) v = static_cast<float>(v / scaling);
    }
    resampleLibrary(values, record.firstX, record.step, grid, shift, out, reporter);
}

void library_xs(std::vector<float>& out, const std::string& libraryFile, float x1, float x2, float x3,
                float pressure, float temperature, float path, const std::string& unit, bool keepAbsorbance,
                const LibraryGrid& grid, float shift, Reporter& reporter) {
    library_xs(out, readLibrarySpectrum(libraryFile, grid, reporter), x1, x2, x3, pressure, temperature, path,
               unit, keepAbsorbance, grid, shift, reporter);
}

void library_xs(std::vector<float>& out, const LibrarySpectrum& library, const GasLayer& layer,
                const LibraryGrid& grid, float shift, Reporter& reporter) {
    library_xs(out, library.libraryFile, library.referencePath, library.referencePressure,
               library.referenceTemperature, layer.pressure, layer.temperature, layer.pathLength,
               library.libraryUnit, library.libraryFlag3, grid, shift, reporter);
}

}  // namespace kesh
