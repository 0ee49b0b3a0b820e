#pragma once
// The pieces of a fit before the Levenberg-Marquardt loop (fit/fit_loop.h):
//
//   prepareMeasuredSpectrum  read the measured (and background) spectrum onto the coarse model grid,
//                            absorbance -> transmittance, re-apodise, divide by the background and
//                            normalise the fit window to a peak of 1
//   buildFitTable            the fit parameter table in its fixed layout (at most 80 entries)
//   fitSigma                 the standard deviation per point (weighting window or weighting spectrum)
//
// The fit sees the model through FitModel, so that it runs against the layer model in a run and
// against small synthetic models in the tests. Parameter positions (0-based, fixed for the fit; the layer
// model's ParameterLayout):
//   [0, ncomp) components layer by layer (gases, then library spectra); then npoly baseline coefficients;
//   then per layer pressure (atm) and temperature (K); then the sixteen instrument parameters
//   shift resoln fov fap phase sym1 sym2 malign PBadj zoffset ch1per ch1phas ch1amp ch2per ch2phas ch2amp.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fit/nrutil.h"
#include "input/parameter_set.h"
#include "model/layer_model.h"
#include "spectra/spectrum.h"

namespace kesh {

class Reporter;
struct RunSettings;

// One adjustable quantity of the model.
struct FitParameter {
    std::string name;   // at most 8 characters
    std::string units;  // at most 6 characters
    float value = 0.0f;
    bool fitted = false;
    float error = 0.0f;      // after the fit: sqrt of the covariance diagonal, 0 when fixed
    std::string sourceFile;  // library components: their file
    bool summaryFlag = false;
};

// The table in its layout. componentNames: the 6-character names of the ncomp components in parameter
// order (gases as named by their molecular data, library spectra by libraryName). Stops with "Too many
// fit parameters" when it would hold more than 80 entries.
std::vector<FitParameter> buildFitTable(const ParameterSet& params,
                                        const std::vector<std::string>& componentNames, Reporter& reporter);

// The coarse model grid as the fit uses it (1-based indices as in the grid set-up).
struct FitGrid {
    double gridStart = 0.0;   // first wavenumber of the grid, cm-1
    double lowSpacing = 0.0;  // point spacing, cm-1
    double gridSpan = 0.0;    // lowPoints * lowSpacing
    int lowPoints = 0;
    int firstOutputIndex = 1;  // the fit window
    int lastOutputIndex = 0;
    bool reapodise = false;  // bring the measured spectrum to the fit resolution first
    int npts() const { return lastOutputIndex - firstOutputIndex + 1; }
    double wavenumber(int index) const { return gridStart + (index - 1) * lowSpacing; }
    double windowFirst() const { return wavenumber(firstOutputIndex); }
    double windowLast() const { return wavenumber(lastOutputIndex); }
};

// The model as the fit sees it: values on the npts fit-window points and, when derivatives is not null,
// the columns of the fitted parameters of a column-major npts x ma array.
class FitModel {
  public:
    virtual ~FitModel() = default;
    virtual void evaluate(const std::vector<float>& params, std::vector<float>& values, float* derivatives,
                          const std::vector<bool>& fitted) = 0;
};

// Brings lowPoints grid values from the measured resolution and apodisation to the fit's (the model's
// change_resolution in a run).
using Reapodiser = std::function<void(std::vector<float>& gridValues)>;

// ---- preparation of the measured spectrum ----------------------------------------------------------------

// Places a spectrum whose first point lies at firstWavenumber on the grid by index: the grid index of its
// first point is nint((firstWavenumber - gridStart) / spacing) + 1; grid points before it take its first
// value, points after its end its last value. A spectrum with at least as many points as the grid is
// taken from its first point. grid receives lowPoints values.
void placeOnGrid(const std::vector<float>& values, double firstWavenumber, const FitGrid& grid,
                 std::vector<float>& gridValues);

struct PreparedSpectrum {
    std::vector<float> y;  // npts values over the fit window, peak 1
    float specmax = 0.0f;  // largest measured value over the window before background and normalisation
    std::optional<AcquisitionTime> acquired;  // when the measured spectrum was taken, as its file says
};

// Reads params.measuredSpectrumName (subfile spectrumNumber) and the optional background spectrum and
// prepares the solver's y vector as described at the top. Relative names are found below directory, the
// run's working directory (runPath).
PreparedSpectrum prepareMeasuredSpectrum(const ParameterSet& params, const FitGrid& grid, int spectrumNumber,
                                         const Reapodiser& reapodise, Reporter& reporter,
                                         std::string_view directory = {});

// The standard deviation per fit-window point: 1, or 1e6 inside the weighting window (mode 1), or
// 1/w^2 from a weighting spectrum w (mode 2; values <= 0 taken as 0.001). Prints the weighting line.
std::vector<float> fitSigma(const ParameterSet& params, const FitGrid& grid, Reporter& reporter,
                            std::string_view directory = {});

}  // namespace kesh
