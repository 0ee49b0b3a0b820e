/*
 * Prepares what a fit consumes: a parameter table in the layer model's own order, the measured
 * spectrum (optionally divided by a background) placed on the grid and normalised over the output
 * window, and per-point sigma weights. Spectra reach the grid only by index through placeOnGrid,
 * never by resampling. Fatal conditions go through fitStop, which tells the console and the status
 * file before stopping.
 */
#include "fit/fit_driver.h"

#include <algorithm>
#include <cmath>
#include <limits>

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

// A stop the driver announces on the console; the status file gets the same text so that a calling
// program sees the failure.
[[noreturn]] void fitStop(const std::string& message, int status, Reporter& reporter) {
    // Console first, then the status file, then stopOnError, which does not return; any cleanup
    // must come before it.
    reporter.line((FreeLine() << message).str());
    reporter.writeReturnStatus(message, status);
    stopOnError(status, message);
}

// llround rounds halves away from zero: nint(2.5) is 3 and nint(-2.5) is -3.
long long nint(double q) { return std::llround(q); }

// Reads a spectrum onto the grid: the region of the grid is requested, a shorter delivery is placed by
// index. Returns what the reader delivered.
Spectrum readOntoGrid(const std::string& name, int subfile, const std::string& blockType, const FitGrid& grid,
                      std::vector<float>& gridValues, Reporter& reporter, std::string_view directory) {
    SpectrumRequest request;
    request.firstX = grid.gridStart;
    // The request ends at the wavenumber the grid gives for lowPoints; the reader may deliver
    // fewer points, which placeOnGrid then positions from spectrum.firstX.
    request.lastX = grid.wavenumber(grid.lowPoints);
    request.subfile = subfile;
    request.block = blockType;
    Spectrum spectrum = readSpectrumRegion(name, request, reporter, directory);
    placeOnGrid(spectrum.values, spectrum.firstX, grid, gridValues);
    return spectrum;
}

// Spectra are placed on the grid point by point, never resampled. A measured spectrum whose own point
// spacing is not the grid's (an output spacing on line 8 other than the file's) drifts across the grid,
// and the fit compares the model with the wrong wavenumbers: warn once the drift over the grid reaches
// half a point.
void checkMeasuredSpacing(const Spectrum& sample, const FitGrid& grid, Reporter& reporter) {
    const double spacing = sample.fileSpacing;
    // Non-positive spacings mean the spacing is unknown, so the check is skipped.
    if (spacing <= 0.0 || grid.lowSpacing <= 0.0) return;
    // Example: 1000 grid points at 1.0, file spacing 1.0004 drifts 0.4 and passes; 1.0005 drifts
    // 0.5 and warns.
    if (std::abs(spacing - grid.lowSpacing) * grid.lowPoints < 0.5 * grid.lowSpacing) return;
    reporter.log(severity::Warn, "Measured spectrum and model grid point spacings do not match", 0);
    reporter.line(
        (FreeLine() << "Warning: Measured spectrum and model grid point spacings do not match.").str());
    reporter.line((FreeLine() << "measured:" << spacing << " grid:" << grid.lowSpacing).str());
}

float windowMaximum(const std::vector<float>& gridValues, const FitGrid& grid) {
    // Starting at the lowest float lets any window value win; indices are 1-based, hence i - 1.
    float m = -std::numeric_limits<float>::max();
    for (int i = grid.firstOutputIndex; i <= grid.lastOutputIndex; ++i) m = std::max(m, gridValues[i - 1]);
    return m;
}

}  // namespace

// ---- the parameter table ----------------------------------------------------------------------------------

std::vector<FitParameter> buildFitTable(const ParameterSet& params,
                                        const std::vector<std::string>& componentNames, Reporter& reporter) {
    const ParameterLayout layout = makeParameterLayout(params);
    // Stops before the table is built, so callers never see a table longer than kMaxFitParameters.
    if (layout.ma > kMaxFitParameters) fitStop("Too many fit parameters", code::Limit, reporter);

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
    // gridValues always ends up exactly lowPoints long; an empty delivery leaves it all zero.
    gridValues.assign(grid.lowPoints, 0.0f);
    if (n == 0) return;
    // With enough values the first lowPoints are copied and firstWavenumber is ignored.
    if (n >= grid.lowPoints) {
        std::copy(values.begin(), values.begin() + grid.lowPoints, gridValues.begin());
        return;
    }
    // first is the 1-based grid index of values[0]. Example: gridStart 400, spacing 2,
    // firstWavenumber 410 gives first 6; points 1 to 5 repeat values[0] and points past the
    // delivery repeat its last value, because of the clamp.
    const long long first = nint((firstWavenumber - grid.gridStart) / grid.lowSpacing) + 1;
    for (long long i = 1; i <= grid.lowPoints; ++i) {
        const long long k = std::clamp(i - first, 0LL, n - 1);
        gridValues[i - 1] = values[k];
    }
}

PreparedSpectrum prepareMeasuredSpectrum(const ParameterSet& params, const FitGrid& grid, int spectrumNumber,
                                         const Reapodiser& reapodise, Reporter& reporter,
                                         std::string_view directory) {
    PreparedSpectrum out;
    std::vector<float> measured;
    const std::string name(trimRight(params.measuredSpectrumName));
    const Spectrum sample =
        readOntoGrid(name, spectrumNumber, params.measuredBlockType, grid, measured, reporter, directory);
    checkMeasuredSpacing(sample, grid, reporter);
    // Converts A to 10^-A before reapodising and background division, so both act on
    // transmittance.
    if (sample.yUnit == YUnit::Absorbance) {
        for (float& v : measured) v = std::pow(10.0f, -v);
        reporter.line(
            (FreeLine() << name << " is an Absorbance spectrum, converting to Transmittance").str());
        reporter.line("");
    }
    // Runs only when the grid asks for it and a reapodiser is set.
    if (grid.reapodise && reapodise) reapodise(measured);
    // specmax is taken before any background division, unlike the peak used to normalise y.
    out.specmax = windowMaximum(measured, grid);
    out.acquired = sample.acquired;

    const std::string background(trimRight(params.backgroundSpectrumName));
    if (!background.empty()) {
        std::vector<float> bgnd;
        const Spectrum bheader = readOntoGrid(background, params.backgroundFirstSubfile,
                                              params.backgroundBlockType, grid, bgnd, reporter, directory);
        // Only the delivered point counts are compared; a mismatch warns and the division still
        // goes ahead.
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
    // y covers the 1-based output window firstOutputIndex..lastOutputIndex, scaled so its maximum
    // becomes 1.
    out.y.assign(measured.begin() + (grid.firstOutputIndex - 1), measured.begin() + grid.lastOutputIndex);
    for (float& v : out.y) v /= peak;
    return out;
}

// ---- weights
// ------------------------------------------------------------------------------------------------

std::vector<float> fitSigma(const ParameterSet& params, const FitGrid& grid, Reporter& reporter,
                            std::string_view directory) {
    const int npts = grid.npts();
    // Every point starts at sigma 1 (equal weight); a negative npts gives an empty vector.
    std::vector<float> sigma(std::max(npts, 0), 1.0f);
    if (params.weightingMode == 1) {
        const double first = grid.windowFirst();
        // Mode 1: the range is converted to window indices and clamped to 1..npts. Example: window
        // start 1000, spacing 0.5, weightLow 1010 gives i1 21. Sigma 1e6 effectively drops those
        // points.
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
        const std::vector<float> w = readSpectrumRegion(name, request, reporter, directory).values;
        // Mode 2 needs exactly one weight per window point; anything else stops the run.
        if (static_cast<int>(w.size()) != npts)
            fitStop("Grid of weighting spectrum does not match grid of fit spectrum", code::WeightingGrid,
                    reporter);
        for (int i = 0; i < npts; ++i) {
            // Sigma is 1/w^2: w 0.5 gives 4, and non-positive weights become 0.001, i.e. sigma
            // 1e6.
            const float wi = w[i] <= 0.0f ? 0.001f : w[i];
            sigma[i] = 1.0f / (wi * wi);
        }
        reporter.line("Weighted fit: Weighting from file " + name);
        reporter.line("");
    }
    return sigma;
}

}  // namespace kesh
