#include "fit/fit_driver.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "fit/mrqmin.h"
#include "model/grid.h"
#include "model/layer_model.h"
#include "spectra/spectrum_file.h"
#include "support/report.h"
#include "support/run_settings.h"
#include "support/stop.h"
#include "support/text.h"
#include "support/textio.h"

namespace kesh {

namespace {

// The status a stop of the driver leaves behind: a plain error end.
constexpr int kFitStopStatus = 1;

// A stop the driver announces on the console; the status file gets the same text so that a calling
// program sees the failure.
[[noreturn]] void fitStop(const std::string& message, Reporter& reporter) {
    reporter.line((FreeLine() << message).str());
    reporter.writeReturnStatus(message, kFitStopStatus);
    stopOnError(kFitStopStatus, message);
}

long long nint(double q) { return std::llround(q); }

std::string rightAligned(std::string_view text, std::size_t width) {
    std::string t(trim(text));
    return t.size() >= width ? t : std::string(width - t.size(), ' ') + t;
}

// Reads a spectrum onto the grid: the region of the grid is requested, a shorter delivery is placed by
// index. Returns what the reader delivered.
Spectrum readOntoGrid(const std::string& name, int subfile, const std::string& blockType, const FitGrid& grid,
                      std::vector<float>& gridValues, Reporter& reporter) {
    SpectrumRequest request;
    request.firstX = grid.gridStart;
    request.lastX = grid.wavenumber(grid.lowPoints);
    request.subfile = subfile;
    request.block = blockType;
    Spectrum spectrum = readSpectrumRegion(name, request, reporter);
    placeOnGrid(spectrum.values, spectrum.firstX, grid, gridValues);
    return spectrum;
}

// Spectra are placed on the grid point by point, never resampled. A measured spectrum whose own point
// spacing is not the grid's (an output spacing on line 8 other than the file's) drifts across the grid,
// and the fit compares the model with the wrong wavenumbers: warn once the drift over the grid reaches
// half a point.
void checkMeasuredSpacing(const std::string& name, const std::string& blockType, const FitGrid& grid,
                          Reporter& reporter) {
    SpectrumRequest request;
    request.block = blockType;
    const double spacing = readSpectrumHeader(name, request, reporter).spacing();
    if (spacing <= 0.0 || grid.lowSpacing <= 0.0) return;
    if (std::abs(spacing - grid.lowSpacing) * grid.lowPoints < 0.5 * grid.lowSpacing) return;
    reporter.log(severity::Warn, "Measured spectrum and model grid point spacings do not match", 0);
    reporter.line(
        (FreeLine() << "Warning: Measured spectrum and model grid point spacings do not match.").str());
    reporter.line((FreeLine() << "measured:" << spacing << " grid:" << grid.lowSpacing).str());
}

float windowMaximum(const std::vector<float>& gridValues, const FitGrid& grid) {
    float m = -std::numeric_limits<float>::max();
    for (int i = grid.firstOutputIndex; i <= grid.lastOutputIndex; ++i) m = std::max(m, gridValues[i - 1]);
    return m;
}

std::vector<bool> maskOf(const std::vector<FitParameter>& table) {
    std::vector<bool> mask(table.size());
    for (std::size_t i = 0; i < table.size(); ++i) mask[i] = table[i].fitted;
    return mask;
}

int countFitted(const std::vector<bool>& mask) { return int(std::count(mask.begin(), mask.end(), true)); }

}  // namespace

// ---- the parameter table ----------------------------------------------------------------------------------

std::vector<FitParameter> buildFitTable(const ParameterSet& params,
                                        const std::vector<std::string>& componentNames, Reporter& reporter) {
    const ParameterLayout layout = makeParameterLayout(params);
    if (layout.ma > kMaxFitParameters) fitStop("Too many fit parameters", reporter);

    // The layout and initial values are the layer model's own, so that the model reads the vector the way
    // the table lists it.
    std::vector<FitParameter> table;
    table.reserve(layout.ma);
    for (ParameterEntry& e : parameterTable(params, layout, componentNames)) {
        FitParameter p;
        p.name = std::move(e.name);
        p.units = std::move(e.units);
        p.value = e.value;
        p.fitted = e.fitted;
        p.sourceFile = std::move(e.sourceFile);
        p.summaryFlag = e.summaryFlag;
        table.push_back(std::move(p));
    }
    return table;
}

// ---- preparation ------------------------------------------------------------------------------------------

void placeOnGrid(const std::vector<float>& values, double firstWavenumber, const FitGrid& grid,
                 std::vector<float>& gridValues) {
    const long long n = static_cast<long long>(values.size());
    gridValues.assign(grid.lowPoints, 0.0f);
    if (n == 0) return;
    if (n >= grid.lowPoints) {
        std::copy(values.begin(), values.begin() + grid.lowPoints, gridValues.begin());
        return;
    }
    const long long first = nint((firstWavenumber - grid.gridStart) / grid.lowSpacing) + 1;
    for (long long i = 1; i <= grid.lowPoints; ++i) {
        const long long k = std::clamp(i - first, 0LL, n - 1);
        gridValues[i - 1] = values[k];
    }
}

PreparedSpectrum prepareMeasuredSpectrum(const ParameterSet& params, const FitGrid& grid, int spectrumNumber,
                                         const Reapodiser& reapodise, Reporter& reporter) {
    PreparedSpectrum out;
    std::vector<float> measured;
    const std::string name(trimRight(params.measuredSpectrumName));
    const Spectrum sample =
        readOntoGrid(name, spectrumNumber, params.measuredBlockType, grid, measured, reporter);
    checkMeasuredSpacing(name, params.measuredBlockType, grid, reporter);
    if (sample.yUnit == YUnit::Absorbance) {
        for (float& v : measured) v = std::pow(10.0f, -v);
        reporter.line(
            (FreeLine() << name << " is an Absorbance spectrum, converting to Transmittance").str());
        reporter.line("");
    }
    if (grid.reapodise && reapodise) reapodise(measured);
    out.specmax = windowMaximum(measured, grid);

    const std::string background(trimRight(params.backgroundSpectrumName));
    if (!background.empty()) {
        std::vector<float> bgnd;
        const Spectrum bheader = readOntoGrid(background, params.backgroundFirstSubfile,
                                              params.backgroundBlockType, grid, bgnd, reporter);
        if (bheader.points != sample.points) {
            reporter.log(severity::Warn, "Background and sample spectra point spacings do not match", 0);
            reporter.line(
                (FreeLine() << "Warning: Background and sample spectra point spacings do not match.").str());
            reporter.line((FreeLine() << "sample: " << sample.points << sample.firstX << sample.lastX).str());
            reporter.line(
                (FreeLine() << "bgnd  : " << bheader.points << bheader.firstX << bheader.lastX).str());
        }
        if (grid.reapodise && reapodise) reapodise(bgnd);
        for (int i = 0; i < grid.lowPoints; ++i) measured[i] /= bgnd[i];
    }

    const float peak = windowMaximum(measured, grid);
    out.y.assign(measured.begin() + (grid.firstOutputIndex - 1), measured.begin() + grid.lastOutputIndex);
    for (float& v : out.y) v /= peak;
    return out;
}

// ---- weights
// ------------------------------------------------------------------------------------------------

std::vector<float> fitSigma(const ParameterSet& params, const FitGrid& grid, Reporter& reporter) {
    const int npts = grid.npts();
    std::vector<float> sigma(std::max(npts, 0), 1.0f);
    if (params.weightingMode == 1) {
        const double first = grid.windowFirst();
        const long long i1 = std::max(nint((params.weightLow - first) / grid.lowSpacing) + 1, 1LL);
        const long long i2 =
            std::min<long long>(nint((params.weightHigh - first) / grid.lowSpacing) + 1, npts);
        for (long long i = i1; i <= i2; ++i) sigma[i - 1] = 1.0e6f;
        reporter.line("Weighted fit: Weighting = 0 from " + formatFixed(params.weightLow, 10, 3) + " to " +
                      formatFixed(params.weightHigh, 10, 3) + " cm-1.");
        reporter.line("");
    } else if (params.weightingMode == 2) {
        const std::string name(trimRight(params.weightingFile));
        SpectrumRequest request;
        request.firstX = grid.windowFirst();
        request.lastX = grid.windowLast();
        const std::vector<float> w = readSpectrumRegion(name, request, reporter).values;
        if (static_cast<int>(w.size()) != npts)
            fitStop("Grid of weighting spectrum does not match grid of fit spectrum", reporter);
        for (int i = 0; i < npts; ++i) {
            const float wi = w[i] <= 0.0f ? 0.001f : w[i];
            sigma[i] = 1.0f / (wi * wi);
        }
        reporter.line("Weighted fit: Weighting from file " + name);
        reporter.line("");
    }
    return sigma;
}

// ---- the fit
// ------------------------------------------------------------------------------------------------

bool runFit(const FitInputs& in, FitResult& result, Reporter& reporter) {
    if (in.params.maxIterations < 1) return false;
    PreparedSpectrum prepared =
        prepareMeasuredSpectrum(in.params, in.grid, in.spectrumNumber, in.reapodise, reporter);
    result = FitResult{};
    result.layout = makeParameterLayout(in.params);
    result.table = buildFitTable(in.params, in.componentNames, reporter);
    result.measured = std::move(prepared.y);
    result.specmax = prepared.specmax;
    result.sigma = fitSigma(in.params, in.grid, reporter);
    fitPrepared(in, result, reporter);
    return true;
}

namespace {

// The console lines of the iteration.
class IterationPrinter {
  public:
    IterationPrinter(const FitResult& r, Reporter& reporter) : r_(r), reporter_(reporter) {}

    void header(int criterion, const std::vector<bool>& mask) {
        reporter_.line("Begin fit:   Convergence criterion (relative) = 10**" + formatInteger(criterion, 2));
        std::string line = " #";
        for (std::size_t i = 0; i < mask.size(); ++i)
            if (mask[i]) line += rightAligned(r_.table[i].name, isComponent(i) ? 8 : 10);
        reporter_.line(line);
        reporter_.line("      chisq/n            sec");
    }

    std::string values(int g, const std::vector<float>& a, const std::vector<bool>& mask) const {
        std::string line = formatInteger(g, 2);
        for (std::size_t i = 0; i < mask.size(); ++i)
            if (mask[i]) line += isComponent(i) ? formatFixed(a[i], 8, 2) : formatFixed(a[i], 10, 5);
        return line;
    }

  private:
    bool isComponent(std::size_t i) const { return int(i) < r_.layout.ncomp; }
    const FitResult& r_;
    Reporter& reporter_;
};

double secondsNow(Reporter& reporter) { return secondsSinceMidnight(reporter.now()); }

}  // namespace

void fitPrepared(const FitInputs& in, FitResult& r, Reporter& reporter) {
    const RunSettings& settings = in.settings;
    const ParameterSet& params = in.params;
    const ParameterLayout& c = r.layout;
    const int ma = int(r.table.size());
    const std::size_t npts = r.measured.size();

    // Fitted flags and imask.
    std::vector<bool> mask = maskOf(r.table);
    const std::vector<bool> fileMask = mask;
    r.imask.clear();
    for (int i = 0; i < ma; ++i)
        if (mask[i]) r.imask.push_back(i);
    if (int(r.imask.size()) != countFitted(mask)) {
        reporter.line(
            (FreeLine() << "Miscount imask, mfit" << int(r.imask.size()) << countFitted(mask)).str());
        stopOnError(kFitStopStatus, "Miscount imask, mfit");
    }

    std::vector<float> a(ma);
    for (int i = 0; i < ma; ++i) a[i] = r.table[i].value;
    const std::vector<float> x(npts, 0.0f);
    std::vector<float> values(npts);

    ModelCallback callback = [&](const std::vector<float>&, const std::vector<float>& p,
                                 std::vector<float>& v,
                                 Matrix& d) { in.model.evaluate(p, v, d.column(0), mask); };

    MrqminState lm(ma);
    IterationPrinter printer(r, reporter);
    printer.header(settings.convergence_criterion, mask);

    const int ch1per = c.instrument(Instrument::ch1per);
    const int ch1phas = c.instrument(Instrument::ch1phas);
    const int ch1amp = c.instrument(Instrument::ch1amp);
    const int delay = params.channelDelay;
    const bool delayed = fileMask[ch1amp] && delay > 1;
    const float tolerance = std::pow(10.0f, float(settings.convergence_criterion));

    lm.lambda = -1.0f;
    int failures = 0;
    r.iterations = params.maxIterations;
    for (int g = 1; g <= params.maxIterations; ++g) {
        if (g == 1) reporter.line(printer.values(0, a, mask));
        if (delayed && g == 1) {
            mask[ch1per] = mask[ch1phas] = mask[ch1amp] = false;
        } else if (delayed && g == delay) {
            mask[ch1per] = fileMask[ch1per];
            mask[ch1phas] = fileMask[ch1phas];
            mask[ch1amp] = fileMask[ch1amp];
            lm.lambda = -1.0f;
            failures = 0;
        }

        const double start = secondsNow(reporter);
        mrqmin(x, r.measured, r.sigma, a, mask, callback, lm, reporter);
        const double end = secondsNow(reporter);

        std::string line = printer.values(g, a, mask);
        if (delayed && g < delay) {
            if (fileMask[ch1amp]) line += "     delay";
            if (fileMask[ch1per]) line += "     delay";
            if (fileMask[ch1phas]) line += "     delay";
        }
        line += " " + formatScientific(lm.chisq / float(npts), 12, 5);
        if (g == 1) {
            line += "   ";
        } else if (lm.chisqChange > 0.0f) {
            line += " - ";
            ++failures;
        } else {
            line += " + ";
            failures = 0;
        }
        line += formatFixed(end - start, 6, 3) + " " + formatFixed(end - settings.startSeconds, 6, 2);
        reporter.line(line);

        if (failures >= 3 && lm.chisqChange < tolerance) {
            r.iterations = g;
            break;
        }
    }

    // Final evaluation at the solution.
    r.fitted.assign(npts, 0.0f);
    in.model.evaluate(a, r.fitted, nullptr, mask);
    r.residual.resize(npts);
    double sum = 0.0;
    for (std::size_t i = 0; i < npts; ++i) {
        r.residual[i] = r.measured[i] - r.fitted[i];
        sum += double(r.residual[i]) * r.residual[i];
    }
    r.rms = float(std::sqrt(sum / double(npts)));
    r.chisq = lm.chisq;

    // Errors from the curvature scaled by the residual level.
    // A residual of exactly zero (a noise-free spectrum fitted by its own model) would make the curvature
    // infinite and the inversion fail; the errors then stay those of the weights alone.
    const float rms2 = r.rms * r.rms;
    if (rms2 > 0.0f)
        for (int col = 0; col < ma; ++col)
            for (int row = 0; row < ma; ++row) lm.curvature(row, col) /= rms2;
    lm.lambda = 0.0f;
    mrqmin(x, r.measured, r.sigma, a, mask, callback, lm, reporter);
    r.covariance = lm.covariance;

    r.solution = a;
    for (int i = 0; i < ma; ++i) {
        FitParameter& p = r.table[i];
        p.value = a[i];
        p.fitted = mask[i];
        const float var = r.covariance(i, i);
        p.error = var == 0.0f ? 0.0f : std::sqrt(var);
    }
    const int shiftAt = c.instrument(Instrument::shift);
    r.table[shiftAt].value = float(params.shift - double(a[shiftAt]));

    r.imask.clear();
    for (int i = 0; i < ma; ++i)
        if (mask[i]) r.imask.push_back(i);
    const std::size_t mfit = r.imask.size();
    r.correlation = Matrix(mfit, mfit);
    for (std::size_t i = 0; i < mfit; ++i)
        for (std::size_t j = 0; j < mfit; ++j) {
            const float cij = r.covariance(r.imask[i], r.imask[j]);
            const float cii = r.covariance(r.imask[i], r.imask[i]);
            const float cjj = r.covariance(r.imask[j], r.imask[j]);
            r.correlation(i, j) = i == j ? cii / std::fabs(cii) : cij / std::sqrt(cii) / std::sqrt(cjj);
        }
}

}  // namespace kesh
