/*
 * Derives the run's coarse output grid and fine calculation grid from the parameter set.
 * computeGrid fills the defaulted resolution and apodisation fields in params and snaps the region
 * to the coarse spacing. It then sizes both grids as powers of two, returning a GridProblem
 * instead of stopping. model_grid reads the measured spectrum's header spacing, only when the
 * output spacing must come from it, runs computeGrid and stops on any problem.
 */
#include "model/grid.h"

#include <algorithm>
#include <cmath>

#include "input/parameter_set.h"
#include "spectra/spectrum_file.h"
#include "support/report.h"
#include "support/run_settings.h"
#include "support/text.h"

namespace kesh {

namespace {

// Fortran INT (toward zero) and NINT (half away from zero) of a double.
double truncated(double v) { return std::trunc(v); }
// Values at or beyond ±9e18, and non-finite values, are clamped before the cast. NaN lands on the
// negative limit.
long long integerPart(double v) {
    if (!(std::abs(v) < 9.0e18)) return v > 0 ? 9000000000000000000LL : -9000000000000000000LL;
    return static_cast<long long>(v);
}
// std::round takes halves away from zero: 2.5 gives 3 and -2.5 gives -3.
long long nearest(double v) { return integerPart(std::round(v)); }

}  // namespace

// Returns the smallest power of two not below n, working in float: n = 1000 gives exponent 10 and
// so 1024, while n = 1 gives 1. Counts below 1, or needing 2^31 or more, give 0, which callers
// treat as a bad count.
int gridPowerOfTwo(long long n) {
    if (n < 1) return 0;
    const float exponent = std::ceil(std::log(static_cast<float>(n)) / 0.6931472f);
    // 2^31 does not fit a 32-bit integer either.
    if (exponent >= 31.0f) return 0;
    return 1 << static_cast<int>(exponent);
}

GridProblem computeGrid(ParameterSet& params, const RunSettings& settings, double measuredSpacing,
                        GridState& grid) {
    // The grid is reset first, so fields not reached before an early return keep their defaults.
    grid = GridState();

    // Output spacing A: given, or from the measured spectrum when it is exactly 0.
    double A = 0.0;
    if (params.outputSpacing > 0.0) {
        A = params.outputSpacing;
    } else if (params.outputSpacing == 0.0 && !isBlank(params.measuredSpectrumName)) {
        A = measuredSpacing;
    }
    grid.defaultResolution = 2.0 * A;

    // Resolution defaults; a negative resolution asks for the measured spectrum to be re-apodised.
    if (params.resoln == 0.0) {
        // With A = 0.01 the resolution becomes 0.02.
        params.resoln = 2.0 * A;
    } else if (params.resoln < 0.0) {
        params.resoln = -params.resoln;
        grid.reapodise = true;
    }
    // The measured defaults copy the model values, possibly the just-defaulted resolution. Any
    // remaining difference asks for reapodisation.
    if (params.measuredApodisation == 0) params.measuredApodisation = params.apodisation;
    if (params.measuredResolution == 0.0) params.measuredResolution = params.resoln;
    if (params.measuredApodisation != params.apodisation || params.measuredResolution != params.resoln)
        grid.reapodise = true;

    // Candidate calculation spacing H from the narrowest pressure-broadened lines, with a floor, and
    // never coarser than a twentieth of the resolution (that limit wins over the floor).
    double H = lineWidthSpacing(params, settings);
    // A resolution of 0.02 caps H at 0.001.
    if (params.resoln / 20.0 < H) H = params.resoln / 20.0;

    grid.lowSpacing = A > 0.0 ? A : H;
    // The negated comparisons make a NaN spacing return ZeroSpacing as well.
    if (!(grid.lowSpacing > 0.0) || !(H > 0.0)) return GridProblem::ZeroSpacing;

    // Region snapped to the coarse grid.
    const double D = grid.lowSpacing;
    // Low ends move toward zero and the high end moves up. With D = 0.01, 1000.004..1000.503
    // becomes 1000.00..1000.51.
    params.regionLow = truncated(params.regionLow / D) * D;
    params.regionHigh = std::ceil(params.regionHigh / D) * D;
    params.regionExtension = truncated(params.regionExtension / D) * D;
    const double centre = truncated(((params.regionLow + params.regionHigh) / 2.0) / D) * D;
    const double width = params.regionHigh - params.regionLow;

    // Width 10 plus two extensions of 1 at D = 0.01 gives 1200 points, rounded up to 2048.
    grid.lowPoints = gridPowerOfTwo(integerPart((width + 2.0 * params.regionExtension) / D));
    if (grid.lowPoints < 1) return GridProblem::PointCount;
    grid.gridSpan = grid.lowPoints * D;
    // lowPoints is a power of two, so rounding lowPoints-1 up gives lowPoints again (for lowPoints
    // ≥ 2), and the fine grid never has fewer points than the coarse one. A span of 20.48 with H =
    // 0.001 gives 20480, rounded up to 32768.
    grid.highPoints =
        gridPowerOfTwo(std::max(integerPart(grid.gridSpan / H), static_cast<long long>(grid.lowPoints) - 1));
    if (grid.highPoints < 1 || !gridFits(grid.highPoints, componentCount(params)))
        return GridProblem::PointCount;
    // 20.48 / 32768 gives 0.000625 cm-1.
    grid.highSpacing = grid.gridSpan / grid.highPoints;

    const double start = truncated((centre - grid.gridSpan / 2.0) / D) * D;
    // A grid that would start below 0 is moved to 0, and its reference becomes the middle of the
    // span instead of the region centre.
    if (start < 0.0) {
        grid.gridStart = 0.0;
        grid.referenceWavenumber = grid.gridSpan / 2.0;
    } else {
        grid.gridStart = start;
        grid.referenceWavenumber = centre;
    }
    grid.gridEnd = grid.gridStart + grid.gridSpan;

    // Output indices are 1-based counts of coarse steps from gridStart.
    grid.outputPoints = static_cast<int>(nearest(width / D) + 1);
    grid.firstOutputIndex = static_cast<int>(nearest((params.regionLow - grid.gridStart) / D) + 1);
    grid.lastOutputIndex = static_cast<int>(nearest((params.regionHigh - grid.gridStart) / D) + 1);
    // The wavenumber offset is rounded to whole cm-1 before the division.
    grid.referenceIndex = static_cast<int>(
        integerPart(static_cast<double>(nearest(grid.referenceWavenumber - grid.gridStart)) / D + 1.0));
    return GridProblem::None;
}

std::string gridProblemMessage(GridProblem problem) {
    switch (problem) {
        case GridProblem::ZeroSpacing:
            return "Model grid spacing is 0: give an output spacing, a measured spectrum or a resolution";
        case GridProblem::PointCount:
            return "Model grid size out of range: check the region, extension and spacing";
        case GridProblem::None:
            break;
    }
    return {};
}

void model_grid(ParameterSet& params, const RunSettings& settings, GridState& grid, Reporter& reporter) {
    double measuredSpacing = 0.0;
    // This is the same condition under which computeGrid uses measuredSpacing, so the header is
    // read only when its spacing is used.
    if (params.outputSpacing == 0.0 && !isBlank(params.measuredSpectrumName)) {
        SpectrumRequest request;
        request.block = params.measuredBlockType;
        request.subfile = params.firstSubfile;
        measuredSpacing = readSpectrumHeader(std::string(trimRight(params.measuredSpectrumName)), request,
                                             reporter, settings.workingDirectory)
                              .spacing();
    }
    const GridProblem problem = computeGrid(params, settings, measuredSpacing, grid);
    // Both problems are reported with code::OutOfRange.
    if (problem != GridProblem::None) reporter.fail(gridProblemMessage(problem), code::OutOfRange);
}

}  // namespace kesh
