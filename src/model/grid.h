#pragma once
// The two wavenumber grids of a run.
//
// Every calculation happens on two evenly spaced grids that share their first wavenumber and their span:
// the fine calculation grid (highPoints points, spacing highSpacing) on which optical depths and
// transmissions are computed, and the coarse output grid (lowPoints points, spacing lowSpacing), the grid
// of the measured spectrum, onto which the instrument model transfers the result. Both point counts are
// powers of two because the instrument-line-shape convolution moves between them by real FFT.
//
// model_grid derives the state once per run from the parameter set (and, when the output spacing is 0,
// from the measured spectrum's header); everything else only reads it.
#include <string>

namespace kesh {

struct ParameterSet;
struct RunSettings;
class Reporter;

struct GridState {
    double defaultResolution = 0.0;    // twice the output spacing
    bool reapodise = false;            // measured apodisation/resolution differ from the fit's
    double lowSpacing = 0.0;           // delta_low, coarse grid spacing, cm-1
    double highSpacing = 0.0;          // delta, fine grid spacing = gridSpan / highPoints, cm-1
    int lowPoints = 0;                 // N_low, power of two
    int highPoints = 0;                // N, power of two
    double gridSpan = 0.0;             // Span = lowPoints * lowSpacing = highPoints * highSpacing
    double gridStart = 0.0;            // nu0, first wavenumber of both grids
    double gridEnd = 0.0;              // nu_end = gridStart + gridSpan
    double referenceWavenumber = 0.0;  // nu_ref: Doppler widths and field-of-view terms are taken here
    int outputPoints = 0;              // N_out, points of the region on the coarse grid
    int firstOutputIndex = 0;          // 1-based coarse indices of the region's ends
    int lastOutputIndex = 0;
    int referenceIndex = 0;  // i_c, 1-based coarse index of nu_ref (centres the baseline polynomial)
};

// What stops the set-up: nothing, a zero grid spacing (no output spacing, no measured spectrum and
// resolution 0), or a point count that is not usable (an empty region, or a fine grid beyond the limits of
// points and memory of input/parameter_set.h, gridFits).
enum class GridProblem { None, ZeroSpacing, PointCount };

// The smallest power of two not below n, found as 2^CEIL(ln n / 0.6931472) in single precision, the way
// the grid sizes have always been rounded; 0 when n < 1 or the power does not fit a 32-bit integer.
int gridPowerOfTwo(long long n);

// The set-up without any file access. measuredSpacing is the point spacing of the measured
// spectrum (Spectrum::spacing of its header); it is used only when params.outputSpacing is exactly 0 and a
// measured spectrum is named. Rewrites params.regionLow/regionHigh/regionExtension (snapped to the coarse
// spacing), resoln, measuredResolution and measuredApodisation, and fills grid. On a problem grid holds what
// was derived before it.
GridProblem computeGrid(ParameterSet& params, const RunSettings& settings, double measuredSpacing,
                        GridState& grid);

// The run's set-up: reads the measured spectrum's header when the spacing must come from it (a failed
// read is reported and stops there), then computeGrid. A problem is logged, written to the status file
// and stops (code 1006: no grid can be made of these values).
void model_grid(ParameterSet& params, const RunSettings& settings, GridState& grid, Reporter& reporter);

// The stop messages of model_grid.
std::string gridProblemMessage(GridProblem problem);

}  // namespace kesh
