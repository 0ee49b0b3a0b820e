#pragma once
// One complete fit of the model to one measured spectrum:
//
//   prepareFit    the measured spectrum prepared over the window (fit/fit_driver.h), the fit table and
//                 the weights
//   fitPrepared   the Levenberg-Marquardt iteration (fit/mrqmin.h) with its progress reported to an
//                 observer, the final evaluation, errors from the curvature scaled by the residual level,
//                 correlations, the reported table and the component spectra: a complete FitResult
//   runFit        both, when the parameter file asks for iterations
//
// The iteration adjusts the fitted entries of the table until three refused steps in a row change
// chi-square by less than 10**convergence_criterion, or the iteration limit is reached. The channel
// spectrum 1 terms are held back until iteration channelDelay when their amplitude is fitted
// (channelDelay > 1); the damping then starts afresh.
#include <optional>
#include <vector>

#include "fit/fit_context.h"
#include "fit/fit_progress.h"
#include "fit/fit_result.h"

namespace kesh {

// What the iteration starts from.
struct FitProblem {
    std::vector<FitParameter> table;  // starting values and fitted flags
    ParameterLayout layout;
    std::vector<float> measured;  // over the window, peak 1
    std::vector<float> sigma;
    float specmax = 0.0f;
    std::optional<AcquisitionTime> acquired;  // of the measured spectrum, when its file gives it
};

// Reads and prepares the measured spectrum, builds the table and the weights (their console messages).
FitProblem prepareFit(const FitContext& context);

FitResult fitPrepared(const FitContext& context, FitProblem problem, FitObserver& observer);

// Nothing (and nothing read or printed) when params.maxIterations is below 1.
std::optional<FitResult> runFit(const FitContext& context, FitObserver& observer);

}  // namespace kesh
