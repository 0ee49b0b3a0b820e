/*
 * Runs one complete fit. prepareFit gathers the measured spectrum, the table and the weights into
 * a FitProblem. fitPrepared turns the table into a FitStart, holds back the channel spectrum 1
 * terms when asked, and passes the starting values to iterateFit, which calls mrqmin once per
 * iteration and reports each step to the observer. completeFitResult then evaluates the model at
 * the solution, divides the curvature by the squared rms residual and calls mrqmin once more with
 * lambda 0; completeTable and completeCorrelation take errors and correlations from the covariance
 * it leaves.
 */
#include "fit/fit_loop.h"

#include <algorithm>
#include <cmath>

#include "fit/mrqmin.h"
#include "input/parameter_set.h"
#include "support/report.h"
#include "support/run_settings.h"
#include "support/stop.h"
#include "support/textio.h"

namespace kesh {

namespace {

// Seconds since midnight on the reporter's clock; the step durations and clock times in each
// IterationSummary come from it.
double secondsNow(Reporter& reporter) { return secondsSinceMidnight(reporter.now()); }

std::vector<bool> fittedFlags(const std::vector<FitParameter>& table) {
    std::vector<bool> mask(table.size());
    for (std::size_t i = 0; i < table.size(); ++i) mask[i] = table[i].fitted;
    return mask;
}

std::vector<int> positionsOf(const std::vector<bool>& mask) {
    std::vector<int> positions;
    for (std::size_t i = 0; i < mask.size(); ++i)
        if (mask[i]) positions.push_back(int(i));
    return positions;
}

// The solver's callback on a model, with the columns of the entries the mask fits (the mask is read at
// every call, so a held-back entry's column follows it).
ModelCallback modelCallback(FitModel& model, const std::vector<bool>& mask) {
    // Captures model and mask by reference, so both must outlive the callback. The abscissa
    // argument is ignored, and the derivatives are written from column 0 of d onward as the
    // column-major npts x ma block that FitModel::evaluate expects.
    return [&model, &mask](const std::vector<float>&, const std::vector<float>& p, std::vector<float>& v,
                           Matrix& d) { model.evaluate(p, v, d.column(0), mask); };
}

// The result of the iteration that ended at `end`: the final evaluation, errors, correlations, the
// reported table and the component spectra. Every field of FitResult is set here.
FitResult completeFitResult(const FitContext& context, FitProblem problem, IterationEnd& end) {
    const ParameterLayout& c = problem.layout;
    const int ma = int(problem.table.size());
    // npts is taken here because problem.measured is moved into the result a few lines below and
    // is empty after that.
    const std::size_t npts = problem.measured.size();
    // An all-zero abscissa, because the model callback never reads x.
    const std::vector<float> x(npts, 0.0f);
    std::vector<float>& a = end.solution;
    const std::vector<bool>& mask = end.mask;
    MrqminState& lm = end.solver;

    FitResult r;
    r.layout = c;
    r.iterations = end.iterations;
    r.specmax = problem.specmax;
    r.acquired = problem.acquired;
    r.window.first = context.grid.windowFirst();
    r.window.spacing = context.grid.lowSpacing;
    r.window.measured = std::move(problem.measured);
    r.window.sigma = std::move(problem.sigma);

    // Final evaluation at the solution.
    FitWindow& w = r.window;
    w.fitted.assign(npts, 0.0f);
    context.model.evaluate(a, w.fitted, nullptr, mask);
    completeWindow(r);
    r.chisq = lm.chisq;

    // Errors from the curvature scaled by the residual level.
    // A residual of exactly zero (a noise-free spectrum fitted by its own model) would make the curvature
    // infinite and the inversion fail; the errors then stay those of the weights alone.
    const float rms2 = r.rms * r.rms;
    // When the rms is exactly 0 the curvature stays unscaled, so the errors then rest on sigma
    // alone.
    if (rms2 > 0.0f)
        for (int col = 0; col < ma; ++col)
            for (int row = 0; row < ma; ++row) lm.curvature(row, col) /= rms2;
    // The solver is called once more with lambda 0, using the final mask; its covariance is then
    // copied into the result.
    lm.lambda = 0.0f;
    mrqmin(x, w.measured, w.sigma, a, mask, modelCallback(context.model, mask), lm, context.reporter);
    r.covariance = lm.covariance;

    completeTable(r, std::move(problem.table), a, mask, context.params);
    // Evaluated after completeTable, on the solution vector a, with a flat baseline.
    r.components = componentSpectra(context.model, a, c, npts);
    return r;
}

}  // namespace

FitProblem prepareFit(const FitContext& c) {
    PreparedSpectrum prepared = prepareMeasuredSpectrum(c.params, c.grid, c.spectrumNumber, c.reapodise,
                                                        c.reporter, c.workingDirectory);
    FitProblem p;
    p.layout = makeParameterLayout(c.params);
    p.table = buildFitTable(c.params, c.componentNames, c.reporter);
    p.measured = std::move(prepared.y);
    p.specmax = prepared.specmax;
    p.acquired = prepared.acquired;
    p.sigma = fitSigma(c.params, c.grid, c.reporter, c.workingDirectory);
    return p;
}

std::optional<FitResult> runFit(const FitContext& context, FitObserver& observer) {
    // Returns before any file is read or any message is printed.
    if (context.params.maxIterations < 1) return std::nullopt;
    return fitPrepared(context, prepareFit(context), observer);
}

FitResult fitPrepared(const FitContext& context, FitProblem problem, FitObserver& observer) {
    const ParameterSet& params = context.params;
    const ParameterLayout& c = problem.layout;

    FitStart start;
    for (const FitParameter& p : problem.table) start.names.push_back(p.name);
    start.ncomp = c.ncomp;
    start.fitted = fittedFlags(problem.table);
    // Positions of the channel spectrum 1 terms, which the observer uses to mark them.
    start.delayMarkers = {c.instrument(Instrument::ch1amp), c.instrument(Instrument::ch1per),
                          c.instrument(Instrument::ch1phas)};
    start.convergenceCriterion = context.settings.convergence_criterion;
    start.maxIterations = params.maxIterations;

    std::vector<HeldBack> heldBack;
    // Holds back all three channel 1 terms, but only when their amplitude is fitted and the delay
    // is above 1. With channelDelay 4, iterations 1 to 3 run without them and iteration 4 restores
    // their fitted flags from the file.
    if (start.fitted[c.instrument(Instrument::ch1amp)] && params.channelDelay > 1)
        heldBack.push_back({{c.instrument(Instrument::ch1per), c.instrument(Instrument::ch1phas),
                             c.instrument(Instrument::ch1amp)},
                            params.channelDelay});

    std::vector<float> values(problem.table.size());
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = problem.table[i].value;
    IterationEnd end = iterateFit(start, std::move(values), heldBack, problem.measured, problem.sigma,
                                  context.model, observer, context.reporter);
    return completeFitResult(context, std::move(problem), end);
}

IterationEnd iterateFit(const FitStart& start, std::vector<float> values,
                        const std::vector<HeldBack>& heldBack, const std::vector<float>& y,
                        const std::vector<float>& sigma, FitModel& model, FitObserver& observer,
                        Reporter& reporter) {
    const std::size_t npts = y.size();
    IterationEnd end;
    std::vector<float>& a = values;
    std::vector<bool> mask = start.fitted;
    const std::vector<bool>& fileMask = start.fitted;
    const std::size_t mfit = std::size_t(std::count(mask.begin(), mask.end(), true));
    if (positionsOf(mask).size() != mfit) {
        reporter.stopWithLine(
            (FreeLine() << "Miscount imask, mfit" << int(positionsOf(mask).size()) << int(mfit)).str(),
            code::Numerical);
    }
    const std::vector<float> x(npts, 0.0f);
    // The callback refers to the local mask, so the holding back and release below reach both
    // mrqmin and the model with no new callback.
    const ModelCallback callback = modelCallback(model, mask);

    MrqminState lm(a.size());
    observer.fitStarted(start);
    // delayed marks the entries fitted in the file but held fixed in this iteration.
    auto summary = [&](int g) {
        IterationSummary s;
        s.iteration = g;
        s.parameters = a;
        s.adjusted = mask;
        s.delayed.resize(mask.size());
        for (std::size_t i = 0; i < mask.size(); ++i) s.delayed[i] = fileMask[i] && !mask[i];
        return s;
    };
    // With a convergence_criterion of -3, for example, the tolerance is 0.001.
    const float tolerance = std::pow(10.0f, float(start.convergenceCriterion));

    // A negative lambda makes the solver start afresh. It is set again when held-back entries are
    // released, because the set of fitted entries then changes.
    lm.lambda = -1.0f;
    int failures = 0;
    int iterations = start.maxIterations;
    for (int g = 1; g <= start.maxIterations; ++g) {
        // Iteration 0 reports the starting values before any step is taken.
        if (g == 1) observer.iterationDone(summary(0));
        for (const HeldBack& group : heldBack) {
            if (g == 1) {
                // Because from is at least 2, held-back entries are always fixed during the first
                // step. If from exceeds maxIterations, they are never released.
                for (int p : group.positions) mask[p] = false;
            } else if (g == group.from) {
                for (int p : group.positions) mask[p] = fileMask[p];
                lm.lambda = -1.0f;
                // Refused steps before the release do not count toward convergence.
                failures = 0;
            }
        }

        const double stepStart = secondsNow(reporter);
        mrqmin(x, y, sigma, a, mask, callback, lm, reporter);
        const double stepEnd = secondsNow(reporter);

        IterationSummary s = summary(g);
        s.chisqPerPoint = lm.chisq / float(npts);
        if (g == 1) {
            s.outcome = StepOutcome::First;
        } else if (lm.chisqChange > 0.0f) {
            s.outcome = StepOutcome::Worse;
            ++failures;
        } else {
            s.outcome = StepOutcome::Better;
            failures = 0;
        }
        s.stepSeconds = stepEnd - stepStart;
        s.clockSeconds = stepEnd;
        observer.iterationDone(s);

        // Stops after three refused steps in a row once the last change is below the tolerance.
        // For example, with a tolerance of 0.001, a third refusal with a change of 0.0005 ends the
        // fit at g. Without such an ending, iterations stays at maxIterations.
        if (failures >= 3 && lm.chisqChange < tolerance) {
            iterations = g;
            break;
        }
    }
    end.solution = std::move(a);
    end.mask = std::move(mask);
    end.solver = std::move(lm);
    end.iterations = iterations;
    return end;
}

std::vector<std::vector<float>> componentSpectra(FitModel& model, const std::vector<float>& solution,
                                                 const ParameterLayout& layout, std::size_t npts) {
    std::vector<std::vector<float>> out;
    std::vector<float> work = solution;
    // A flat baseline: with npoly 3 the coefficients become 1, 0, 0.
    for (int k = 0; k < layout.npoly; ++k) work[layout.ncomp + k] = k == 0 ? 1.0f : 0.0f;
    for (int k = 0; k < layout.ncomp; ++k) {
        // Every component except k is set to zero, and k keeps its fitted amount; pressure,
        // temperature and instrument entries keep their solution values.
        for (int j = 0; j < layout.ncomp; ++j) work[j] = j == k ? solution[k] : 0.0f;
        std::vector<float> component(npts);
        // Values only: no derivative array and an empty mask.
        model.evaluate(work, component, nullptr, {});
        out.push_back(std::move(component));
    }
    return out;
}

void completeWindow(FitResult& r) {
    FitWindow& w = r.window;
    const std::size_t npts = w.size();
    w.residual.resize(npts);
    double sum = 0.0;
    for (std::size_t i = 0; i < npts; ++i) {
        w.residual[i] = w.measured[i] - w.fitted[i];
        // The sum is kept in double; the rms is the square root of the mean squared residual over
        // all npts points.
        sum += double(w.residual[i]) * w.residual[i];
    }
    r.rms = float(std::sqrt(sum / double(npts)));
    r.diagnostics = residualDiagnostics(w.measured, w.residual, w.sigma);
}

void completeTable(FitResult& r, std::vector<FitParameter> table, const std::vector<float>& a,
                   const std::vector<bool>& mask, const ParameterSet& params) {
    r.parameters = std::move(table);
    for (std::size_t i = 0; i < r.parameters.size(); ++i) {
        FitParameter& p = r.parameters[i];
        p.value = a[i];
        p.fitted = mask[i];
        const float var = r.covariance(i, i);
        // A zero variance, as for fixed entries, gives an error of 0.
        p.error = var == 0.0f ? 0.0f : std::sqrt(var);
    }
    r.reported = reportedTable(r.parameters, r.layout, params);
    // imask holds the 0-based table positions of the entries fitted in the last step, and the
    // correlation matrix is indexed in that order.
    r.imask = positionsOf(mask);
    completeCorrelation(r);
}

void completeCorrelation(FitResult& r) {
    const std::size_t n = r.imask.size();
    r.correlation = Matrix(n, n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            const float cij = r.covariance(r.imask[i], r.imask[j]);
            const float cii = r.covariance(r.imask[i], r.imask[i]);
            const float cjj = r.covariance(r.imask[j], r.imask[j]);
            // The diagonal is cii/|cii|, which is 1 for a positive variance. Off the diagonal, for
            // example, cij 0.02, cii 0.04 and cjj 0.25 give 0.02 / 0.2 / 0.5 = 0.2.
            r.correlation(i, j) = i == j ? cii / std::fabs(cii) : cij / std::sqrt(cii) / std::sqrt(cjj);
        }
}

}  // namespace kesh
