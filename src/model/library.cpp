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
        reporter.stopWithLine((FreeLine() << " Unrecognised concentration unit: " << word).str(),
                              code::UnknownUnit);
    }
    return f;
}

namespace {

// Oversampling of the library's highest kept harmonic before the cubic interpolation: with 16 points per
// period the interpolation error stays below 6e-4 of that harmonic's amplitude (and falls with the fourth
// power of the frequency for the lower ones).
constexpr int kPointsPerCycle = 16;

int powerOfTwoAtLeast(long n) {
    int p = 1;
    while (p < n) p *= 2;
    return p;
}

// Four-point Lagrange interpolation in one period of a sequence: v holds the period with one point before
// it and two after it repeated, so that the value at t (0 <= t < period, in sample units) needs no
// wrapping.
class PeriodicCubic {
  public:
    explicit PeriodicCubic(const std::vector<float>& period) : n_(static_cast<long>(period.size())) {
        v_.reserve(period.size() + 3);
        v_.push_back(period.back());
        v_.insert(v_.end(), period.begin(), period.end());
        v_.push_back(period[0]);
        v_.push_back(period[1 % period.size()]);
    }
    double at(double t) const {
        t -= std::floor(t / n_) * n_;
        auto i = static_cast<long>(t);
        if (i >= n_) i = n_ - 1;  // t rounded up to the period
        const double u = t - i;
        const float* p = &v_[static_cast<std::size_t>(i)];  // p[1] is point i
        return -u * (u - 1) * (u - 2) / 6 * p[0] + (u + 1) * (u - 1) * (u - 2) / 2 * p[1] -
               (u + 1) * u * (u - 2) / 2 * p[2] + (u + 1) * u * (u - 1) / 6 * p[3];
    }

  private:
    long n_;
    std::vector<float> v_;
};

}  // namespace

void resampleLibrary(const std::vector<float>& values, double firstX, double h, const LibraryGrid& grid,
                     float shift, std::vector<float>& out, Reporter& reporter) {
    const int n = grid.highPoints;
    out.assign(n, 0.0f);
    const double nu0 = grid.gridStart;
    const double nuEnd = grid.gridStart + grid.gridSpan;
    if (values.empty() || !(h > 0.0) || firstX >= nuEnd || n < 1) return;

    // One period of the library's own points: the data aligned with the grid start (zeros below the first
    // point) and padded with zeros up to one step below the grid end.
    std::vector<float> r(values);
    double xs = firstX;
    const double xl = firstX + (values.size() - 1) * h;
    const long e = std::lround((firstX - nu0) / h);
    if (e >= 1) {
        r.insert(r.begin(), static_cast<size_t>(e), 0.0f);
        xs -= e * h;
    }
    const long f = std::lround((nuEnd - h - xl) / h);
    if (f >= 1) r.insert(r.end(), static_cast<size_t>(f), 0.0f);
    const int a = static_cast<int>(r.size());
    const double period = a * h;

    // Its harmonics, limited to those the fine grid holds (frequency below 1 / (2 delta)).
    RealTransform(a, reporter).forward(r);
    const double delta = grid.gridSpan / n;
    const long fineLimit = static_cast<long>(std::ceil(period / (2.0 * delta))) - 1;
    const long harmonics = std::max(0L, std::min<long>(a / 2, fineLimit));

    // The band-limited library on a step fine enough for cubic interpolation, still of period a h.
    const int length = powerOfTwoAtLeast(kPointsPerCycle * (harmonics + 1));
    std::vector<float> fine(static_cast<size_t>(length), 0.0f);
    fine[0] = r[0];
    for (long k = 1; k <= harmonics; ++k) {
        if (2 * k < a) {
            fine[2 * k - 1] = r[2 * k - 1];
            fine[2 * k] = r[2 * k];
        } else {
            fine[2 * k - 1] = r[a - 1];  // the alternating term of an even length, as a cosine
        }
    }
    RealTransform(length, reporter).backward(fine);

    // Evaluated at the fine grid's own wavenumbers, moved up by the model's shift: the features stay where
    // the file puts them, and the result is one period of the grid span.
    const double step = period / length;
    const PeriodicCubic cubic(fine);
    for (int j = 0; j < n; ++j) {
        const double x = nu0 + j * delta - shift;
        out[static_cast<size_t>(j)] = static_cast<float>(cubic.at((x - xs) / step));
    }
}

void transmittanceToAbsorbance(std::vector<float>& values) {
    const bool percent = !values.empty() && *std::max_element(values.begin(), values.end()) > 2.0f;
    const double full = percent ? 100.0 : 1.0;
    for (float& v : values)
        v = static_cast<float>(
            -std::log10(std::max(static_cast<double>(v) / full, kLeastLibraryTransmittance)));
}

LibraryRecord readLibrarySpectrum(const std::string& libraryFile, const LibraryGrid& grid, Reporter& reporter,
                                  std::string_view directory) {
    LibraryRecord record;
    std::string name(trimRight(libraryFile));
    std::string blockType = "    ";
    int subfile = 1, lastSubfile = 1;
    if (name.find_first_of("#@") != std::string::npos) {
        parseSpectrumName(name, blockType, subfile, lastSubfile, reporter, directory);
    }
    SpectrumRequest request;
    request.block = blockType;
    request.subfile = subfile;
    const Spectrum file = readSpectrumHeader(name, request, reporter, directory);
    if (file.points < 2) return record;
    const double h = file.spacing();
    if (!(h > 0.0)) return record;

    // The values between the grid start and one library step below the grid end. The reader returns the
    // requested bounds; the first value read lies on the file's own grid.
    const double nu0 = grid.gridStart;
    const double nuEnd = grid.gridStart + grid.gridSpan;
    request.firstX = nu0;
    request.lastX = nuEnd - h;
    record.values = readSpectrumRegion(name, request, reporter, directory).values;
    if (file.yUnit == YUnit::Transmittance) {
        transmittanceToAbsorbance(record.values);
        reporter.line((FreeLine() << name << " is a Transmittance spectrum, converting to Absorbance").str());
    }
    const long firstIndex = std::max(0L, std::lround((nu0 - file.firstX) / h));
    record.firstX = file.firstX + firstIndex * h;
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
