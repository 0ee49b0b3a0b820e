#pragma once
// The outcome of one fit. The fit loop (fit/fit_loop.h) builds it once the iteration has ended and hands it
// over whole; from then on it is only read: by the result writers (fit/fit_results.h), and by whatever
// else shows a fit.
//
//   parameters   the fit table in the model's own units, as the solver ended: the shift as fitted, the
//                field of view and misalignment in rad, PBadj as the adjustment, temperatures in K; with
//                errors (0 for fixed entries) and the flags of the last step
//   reported     the same entries as the results show them (ReportedParameter below)
//   window       the measured, fitted and residual spectra and the weights over the fit window, with
//                its wavenumbers
//   components   per component the model with that component alone (solver's parameters, flat baseline)
//   covariance, correlation, specmax, rms, chisq, iterations
//   diagnostics  lag-1 autocorrelation of the residual and its rms over the noise (residual_diagnostics.h)
//   acquired     when the measured spectrum was taken, as its file says (OPUS DAT/TIM, SPC fdate)
//
// To carry something new (the measured spectrum's acquisition time, residual diagnostics), add a field
// here and fill it where the fit completes its result (completeFitResult in fit/fit_loop.cpp). A fit over
// several windows (fit/joint_fit.h) holds one FitResult per window in the window's own layout, and one for
// the joint table.
#include <optional>
#include <string>
#include <vector>

#include "fit/fit_driver.h"
#include "fit/nrutil.h"
#include "fit/residual_diagnostics.h"
#include "model/layer_model.h"

namespace kesh {

struct ParameterSet;

// One entry of the fit table as reported. Against the internal value:
//   shift   the parameter file's shift minus the fitted one
//   fov     value and error in mrad
//   PBadj   the Lorentzian width it stands for, 0.05 sin(PBadj pi / 0.1) (the error stays the adjustment's)
//   Tfit_1  in degrees Celsius, units "C", when the first layer's temperature was given in "c"
struct ReportedParameter {
    std::string name;
    std::string units;
    float value = 0.0f;
    float error = 0.0f;
    bool fitted = false;
    // The value the text tables (Last_Result.txt, batch CSV, summary) give: the reported one, except
    // PBadj, which they give as fitted.
    float tableValue = 0.0f;
};

// The reported table of a parameter table (internal values) of the given layout.
std::vector<ReportedParameter> reportedTable(const std::vector<FitParameter>& parameters,
                                             const ParameterLayout& layout, const ParameterSet& params);

// The spectra of the fit window, one value per window point.
struct FitWindow {
    double first = 0.0;           // wavenumber of the first point, cm-1
    double spacing = 0.0;         // cm-1
    std::vector<float> measured;  // normalised to a peak of 1
    std::vector<float> fitted;
    std::vector<float> residual;  // measured - fitted
    std::vector<float> sigma;     // standard deviation per point
    std::size_t size() const { return measured.size(); }
    double wavenumber(std::size_t i) const { return first + double(i) * spacing; }
};

struct FitResult {
    std::vector<FitParameter> parameters;     // internal units
    std::vector<ReportedParameter> reported;  // parallel to parameters
    ParameterLayout layout;
    std::vector<int> imask;  // 0-based positions of the parameters fitted in the last step
    Matrix covariance;       // ma x ma, full order
    Matrix correlation;      // mfit x mfit, imask order
    FitWindow window;
    std::vector<std::vector<float>> components;  // [k]: component k alone over the window, k < layout.ncomp
    float specmax = 0.0f;  // largest measured value over the window before normalisation
    float rms = 0.0f;      // of the residual
    float chisq = 0.0f;
    int iterations = 0;
    ResidualDiagnostics diagnostics;          // of window.residual, the ignored points left out
    std::optional<AcquisitionTime> acquired;  // of the measured spectrum; empty when its file gives none

    // An entry without an error (fixed, or held back until the end): zero covariance diagonal.
    bool fixed(std::size_t position) const { return covariance(position, position) == 0.0f; }
    // The solver's final parameter vector.
    std::vector<float> solution() const;
};

}  // namespace kesh
