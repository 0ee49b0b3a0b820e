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
#include "fit/mrqmin.h"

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

// ---- the pieces a fit over several windows shares (fit/joint_fit.h) ------------------------------------

// Entries the iteration holds fixed from iteration 1 and lets go at iteration `from`, where the damping
// starts afresh (the channel spectrum 1 terms of a spectrum before its channelDelay).
struct HeldBack {
    std::vector<int> positions;
    int from = 0;
};

// Where the iteration ended.
struct IterationEnd {
    std::vector<float> solution;
    std::vector<bool> mask;  // the entries fitted in the last step
    MrqminState solver;      // chi-square and curvature of the best point
    int iterations = 0;      // made
};

// The Levenberg-Marquardt iteration on any model: from `values` with the entries start.fitted adjusted
// (the held-back ones from their iteration on), for at most start.maxIterations iterations, reported to
// the observer. y and sigma: the data the model's values are compared with, point by point.
IterationEnd iterateFit(const FitStart& start, std::vector<float> values,
                        const std::vector<HeldBack>& heldBack, const std::vector<float>& y,
                        const std::vector<float>& sigma, FitModel& model, FitObserver& observer,
                        Reporter& reporter);

// The model with one component at a time and a flat baseline, every other entry at the solution: one
// spectrum of npts values per component.
std::vector<std::vector<float>> componentSpectra(FitModel& model, const std::vector<float>& solution,
                                                 const ParameterLayout& layout, std::size_t npts);

// From window.measured, sigma and fitted: the residual, its rms and its diagnostics.
void completeWindow(FitResult& result);

// From result.covariance (full order) and result.layout: the table with the solution's values, the
// mask's flags and the errors, the reported table, imask and the correlation matrix.
void completeTable(FitResult& result, std::vector<FitParameter> table, const std::vector<float>& solution,
                   const std::vector<bool>& mask, const ParameterSet& params);
// The correlation matrix of the entries result.imask names, from result.covariance.
void completeCorrelation(FitResult& result);

}  // namespace kesh
