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

// The status a stop of the fit leaves behind: a plain error end.
constexpr int kFitStopStatus = 1;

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

// The model with one component at a time and a flat baseline, every other entry at the solution.
std::vector<std::vector<float>> componentSpectra(FitModel& model, const std::vector<float>& solution,
                                                 const ParameterLayout& layout, std::size_t npts) {
    std::vector<std::vector<float>> out;
    std::vector<float> work = solution;
    for (int k = 0; k < layout.npoly; ++k) work[layout.ncomp + k] = k == 0 ? 1.0f : 0.0f;
    for (int k = 0; k < layout.ncomp; ++k) {
        for (int j = 0; j < layout.ncomp; ++j) work[j] = j == k ? solution[k] : 0.0f;
        std::vector<float> component(npts);
        model.evaluate(work, component, nullptr, {});
        out.push_back(std::move(component));
    }
    return out;
}

// The result of the iteration that ended at a with the given mask: the final evaluation, errors,
// correlations, the reported table and the component spectra. Every field of FitResult is set here.
FitResult completeFitResult(const FitContext& context, FitProblem problem, std::vector<float>& a,
                            const std::vector<bool>& mask, const ModelCallback& callback, MrqminState& lm,
                            int iterations) {
    const ParameterLayout& c = problem.layout;
    const int ma = int(problem.table.size());
    const std::size_t npts = problem.measured.size();
    const std::vector<float> x(npts, 0.0f);
    Reporter& reporter = context.reporter;

    FitResult r;
    r.layout = c;
    r.iterations = iterations;
    r.specmax = problem.specmax;
    r.window.first = context.grid.windowFirst();
    r.window.spacing = context.grid.lowSpacing;
    r.window.measured = std::move(problem.measured);
    r.window.sigma = std::move(problem.sigma);

    // Final evaluation at the solution.
    FitWindow& w = r.window;
    w.fitted.assign(npts, 0.0f);
    context.model.evaluate(a, w.fitted, nullptr, mask);
    w.residual.resize(npts);
    double sum = 0.0;
    for (std::size_t i = 0; i < npts; ++i) {
        w.residual[i] = w.measured[i] - w.fitted[i];
        sum += double(w.residual[i]) * w.residual[i];
    }
    r.rms = float(std::sqrt(sum / double(npts)));
    r.chisq = lm.chisq;
    r.diagnostics = residualDiagnostics(w.measured, w.residual, w.sigma);

    // Errors from the curvature scaled by the residual level.
    // A residual of exactly zero (a noise-free spectrum fitted by its own model) would make the curvature
    // infinite and the inversion fail; the errors then stay those of the weights alone.
    const float rms2 = r.rms * r.rms;
    if (rms2 > 0.0f)
        for (int col = 0; col < ma; ++col)
            for (int row = 0; row < ma; ++row) lm.curvature(row, col) /= rms2;
    lm.lambda = 0.0f;
    mrqmin(x, w.measured, w.sigma, a, mask, callback, lm, reporter);
    r.covariance = lm.covariance;

    r.parameters = std::move(problem.table);
    for (int i = 0; i < ma; ++i) {
        FitParameter& p = r.parameters[i];
        p.value = a[i];
        p.fitted = mask[i];
        const float var = r.covariance(i, i);
        p.error = var == 0.0f ? 0.0f : std::sqrt(var);
    }
    r.reported = reportedTable(r.parameters, c, context.params);

    r.imask = positionsOf(mask);
    const std::size_t n = r.imask.size();
    r.correlation = Matrix(n, n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            const float cij = r.covariance(r.imask[i], r.imask[j]);
            const float cii = r.covariance(r.imask[i], r.imask[i]);
            const float cjj = r.covariance(r.imask[j], r.imask[j]);
            r.correlation(i, j) = i == j ? cii / std::fabs(cii) : cij / std::sqrt(cii) / std::sqrt(cjj);
        }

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
    p.sigma = fitSigma(c.params, c.grid, c.reporter, c.workingDirectory);
    return p;
}

std::optional<FitResult> runFit(const FitContext& context, FitObserver& observer) {
    if (context.params.maxIterations < 1) return std::nullopt;
    return fitPrepared(context, prepareFit(context), observer);
}

FitResult fitPrepared(const FitContext& context, FitProblem problem, FitObserver& observer) {
    const ParameterSet& params = context.params;
    Reporter& reporter = context.reporter;
    const ParameterLayout& c = problem.layout;
    const int ma = int(problem.table.size());
    const std::size_t npts = problem.measured.size();

    std::vector<bool> mask = fittedFlags(problem.table);
    const std::vector<bool> fileMask = mask;
    const std::size_t mfit = std::size_t(std::count(mask.begin(), mask.end(), true));
    if (positionsOf(mask).size() != mfit) {
        reporter.line(
            (FreeLine() << "Miscount imask, mfit" << int(positionsOf(mask).size()) << int(mfit)).str());
        stopOnError(kFitStopStatus, "Miscount imask, mfit");
    }

    std::vector<float> a(ma);
    for (int i = 0; i < ma; ++i) a[i] = problem.table[i].value;
    const std::vector<float> x(npts, 0.0f);

    ModelCallback callback = [&](const std::vector<float>&, const std::vector<float>& p,
                                 std::vector<float>& v,
                                 Matrix& d) { context.model.evaluate(p, v, d.column(0), mask); };

    MrqminState lm(ma);
    {
        FitStart start;
        for (const FitParameter& p : problem.table) start.names.push_back(p.name);
        start.layout = c;
        start.fitted = mask;
        start.convergenceCriterion = context.settings.convergence_criterion;
        start.maxIterations = params.maxIterations;
        observer.fitStarted(start);
    }
    auto summary = [&](int g) {
        IterationSummary s;
        s.iteration = g;
        s.parameters = a;
        s.adjusted = mask;
        s.delayed.resize(mask.size());
        for (std::size_t i = 0; i < mask.size(); ++i) s.delayed[i] = fileMask[i] && !mask[i];
        return s;
    };

    const int ch1per = c.instrument(Instrument::ch1per);
    const int ch1phas = c.instrument(Instrument::ch1phas);
    const int ch1amp = c.instrument(Instrument::ch1amp);
    const int delay = params.channelDelay;
    const bool delayed = fileMask[ch1amp] && delay > 1;
    const float tolerance = std::pow(10.0f, float(context.settings.convergence_criterion));

    lm.lambda = -1.0f;
    int failures = 0;
    int iterations = params.maxIterations;
    for (int g = 1; g <= params.maxIterations; ++g) {
        if (g == 1) observer.iterationDone(summary(0));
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
        mrqmin(x, problem.measured, problem.sigma, a, mask, callback, lm, reporter);
        const double end = secondsNow(reporter);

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
        s.stepSeconds = end - start;
        s.clockSeconds = end;
        observer.iterationDone(s);

        if (failures >= 3 && lm.chisqChange < tolerance) {
            iterations = g;
            break;
        }
    }

    return completeFitResult(context, std::move(problem), a, mask, callback, lm, iterations);
}

}  // namespace kesh
