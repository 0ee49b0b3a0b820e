// The seams of the fit loop: what its observer is told, and the FitResult it hands over (internal values
// and the reported table kept apart).
#include "fit/fit_loop.h"

#include <gtest/gtest.h>

#include <cmath>

#include "fit/fit_fixture.h"

namespace kesh {
namespace {

using test::ReporterHarness;
using test::TempDir;

// Keeps every report of the loop.
struct RecordingObserver : FitObserver {
    // The check runs inside the callback, so a start that arrives after any iteration summary
    // fails when it is delivered, not only when the vectors are inspected at the end.
    void fitStarted(const FitStart& s) override {
        EXPECT_TRUE(summaries.empty()) << "the start comes before every iteration";
        starts.push_back(s);
    }
    // Summaries are appended in delivery order, and the test indexes them by position to match
    // each one's iteration number, so the order itself is under test.
    void iterationDone(const IterationSummary& s) override { summaries.push_back(s); }
    std::vector<FitStart> starts;
    std::vector<IterationSummary> summaries;
};

// A noise-free synthetic fit whose channel amplitude is held back until iteration 3.
struct DelayedChannelFit {
    // h is built from dir, which works only because dir is declared before h; members are
    // initialised in declaration order, so swapping those two declarations would hand the harness
    // an unconstructed TempDir.
    DelayedChannelFit() : h(dir) {
        params = test::syntheticParameters();
        params.ch1amp = 0.01f;
        params.fitCh1amp = true;
        params.channelDelay = 3;
        params.maxIterations = 6;
        settings.convergence_criterion = -30;  // all six iterations
        // The layout is made only after every channel setting above is final, because the table,
        // amp() and the model all index parameters through it.
        layout = makeParameterLayout(params);
        problem.layout = layout;
        problem.table = buildFitTable(params, test::syntheticNames(), h.reporter);
        // The truth starts as the table's own starting values, then moves CO from 40 to 50, N2O
        // from 20 to 22 and the channel amplitude from 0.01 to 0.03, so the fit has to move all
        // three away from where it starts.
        std::vector<float> truth(problem.table.size());
        for (std::size_t i = 0; i < truth.size(); ++i) truth[i] = problem.table[i].value;
        truth[0] = 50.0f;
        truth[1] = 22.0f;
        truth[amp()] = 0.03f;
        // This model only makes the measured spectrum: a null derivative pointer makes evaluate
        // fill values alone, and it takes the point count from the size of measured.
        test::SyntheticModel model(grid, layout);
        problem.measured.assign(grid.npts(), 0.0f);
        model.evaluate(truth, problem.measured, nullptr, {});
        // Unit sigma everywhere and a noise-free spectrum let the fit reach the truth closely
        // enough for the tolerance checked at the end.
        problem.sigma.assign(grid.npts(), 1.0f);
        problem.specmax = 1.0f;
    }
    int amp() const { return layout.instrument(Instrument::ch1amp); }

    TempDir dir;
    ReporterHarness h;
    RunSettings settings;
    ParameterSet params;
    FitGrid grid = test::syntheticGrid();
    ParameterLayout layout;
    FitProblem problem;
};

TEST(FitObserver, SeesTheStartAndEveryIterationInOrderWhileTheLoopPrintsNothing) {
    DelayedChannelFit f;
    test::SyntheticModel model(f.grid, f.layout);
    FitContext context(f.settings, f.params, f.grid, model, f.h.reporter);
    // The starting values are copied before fitPrepared runs, so iteration 0's summary can be
    // compared with what the table held on entry.
    const std::vector<float> start = [&] {
        std::vector<float> a;
        for (const FitParameter& p : f.problem.table) a.push_back(p.value);
        return a;
    }();
    RecordingObserver seen;
    const FitResult r = fitPrepared(context, f.problem, seen);

    EXPECT_EQ(f.h.console.str(), "");  // the loop formats nothing
    ASSERT_EQ(seen.starts.size(), 1u);
    EXPECT_EQ(seen.starts[0].names[0], "CO");
    EXPECT_EQ(seen.starts[0].convergenceCriterion, -30);
    EXPECT_TRUE(seen.starts[0].fitted[f.amp()]);
    // Iteration 0 reports the starting point before any step, hence one more summary than
    // iterations.
    ASSERT_EQ(int(seen.summaries.size()), r.iterations + 1);
    for (std::size_t g = 0; g < seen.summaries.size(); ++g) {
        const IterationSummary& s = seen.summaries[g];
        EXPECT_EQ(s.iteration, int(g));
        // With channelDelay 3 the amplitude is held back at iterations 1 and 2 and adjusted from 3
        // on; at iteration 0 it counts as adjusted and not delayed.
        const bool held = g == 1 || g == 2;
        EXPECT_EQ(s.adjusted[f.amp()], !held) << g;
        EXPECT_EQ(s.delayed[f.amp()], held) << g;
        EXPECT_FALSE(s.delayed[0]) << g;
        if (g == 0) {
            EXPECT_EQ(s.outcome, StepOutcome::Start);
        } else if (g == 1) {
            EXPECT_EQ(s.outcome, StepOutcome::First);
        } else {
            EXPECT_TRUE(s.outcome == StepOutcome::Better || s.outcome == StepOutcome::Worse) << g;
            // Even a Worse step reports the best point so far, so chi-squared per point never
            // rises from one summary to the next.
            EXPECT_LE(s.chisqPerPoint, seen.summaries[g - 1].chisqPerPoint) << "best point so far, " << g;
        }
    }
    EXPECT_EQ(seen.summaries.front().parameters, start);
    // The last summary holds the solution the result reports in internal units.
    EXPECT_EQ(seen.summaries.back().parameters, r.solution());
    EXPECT_NEAR(r.parameters[f.amp()].value, 0.03f, 1e-4f);
}

TEST(FitObserver, ConsoleTableMarksHeldBackTermsAndOutcomes) {
    TempDir dir;
    ReporterHarness h(dir);
    // With 100.0 given here, a clockSeconds of 112.5 appears as 12.50 in the expected rows.
    ConsoleFitProgress console(h.reporter, 100.0);
    FitStart start;
    ParameterLayout layout;
    layout.ncomp = 2;
    layout.npoly = 1;
    // Two components, one baseline term and the instrument terms make up every parameter index.
    layout.ma = 3 + kInstrumentCount;
    start.names = {"CO", "N2O", "poly1"};
    start.ncomp = layout.ncomp;
    start.names.resize(layout.ma, "x");
    // Only CO and poly1 are fitted, so only they get columns; N2O, fitted false, is left out of
    // the header and rows.
    start.fitted = {true, false, true};
    start.fitted.resize(layout.ma, false);
    const int amp = layout.instrument(Instrument::ch1amp);
    const int per = layout.instrument(Instrument::ch1per);
    // In the expected text, row 1 prints "delay" for the two markers delayed there (amplitude and
    // period) and nothing for the phase; row 12, with nothing delayed, prints no marker columns.
    start.delayMarkers = {amp, per, layout.instrument(Instrument::ch1phas)};
    start.convergenceCriterion = -4;
    console.fitStarted(start);

    IterationSummary s;
    s.parameters.assign(layout.ma, 0.5f);
    s.adjusted = start.fitted;
    s.delayed.assign(layout.ma, false);
    // Iteration 0 has no step yet, so its row carries values only, with no chi-squared or times.
    console.iterationDone(s);  // iteration 0: values only
    s.iteration = 1;
    s.outcome = StepOutcome::First;
    s.delayed[amp] = s.delayed[per] = true;
    s.chisqPerPoint = 2.5e-6f;
    s.stepSeconds = 0.25;
    s.clockSeconds = 112.5;
    console.iterationDone(s);
    // A Worse outcome is shown by " -" after chi-squared, and a two-digit iteration fills the
    // field that " 1" pads.
    s.iteration = 12;
    s.outcome = StepOutcome::Worse;
    s.delayed.assign(layout.ma, false);
    console.iterationDone(s);

    EXPECT_EQ(h.console.str(),
              "Begin fit:   Convergence criterion (relative) = 10**-4\n"
              " #      CO     poly1\n"
              "      chisq/n            sec\n"
              " 0    0.50   0.50000\n"
              " 1    0.50   0.50000     delay     delay  2.50000E-06    0.250  12.50\n"
              "12    0.50   0.50000  2.50000E-06 -  0.250  12.50\n");
}

// ---- the reported table -------------------------------------------------------------------------------

TEST(FitResultReported, ConvertsOnlyTheReportedCopy) {
    ParameterSet params = test::syntheticParameters();
    // The set shift is 0.05 and the fitted one below is 0.04, so the reported shift is their
    // difference, 0.01.
    params.shift = 0.05;
    const ParameterLayout layout = makeParameterLayout(params);
    TempDir dir;
    ReporterHarness h(dir);
    std::vector<FitParameter> internal = buildFitTable(params, test::syntheticNames(), h.reporter);
    // Every error is 0.5, so the check on pbadj shows its error passing through unscaled, while
    // fov's error of 0.0001 becomes 0.1 along with its value.
    for (FitParameter& p : internal) p.error = 0.5f;
    const int shift = layout.instrument(Instrument::shift), fov = layout.instrument(Instrument::fov),
              pbadj = layout.instrument(Instrument::PBadj), temp = layout.temperature(0),
              malign = layout.instrument(Instrument::malign);
    internal[shift].value = 0.04f;
    internal[fov].value = 0.0012f;
    internal[fov].error = 0.0001f;
    internal[pbadj].value = 0.025f;
    internal[temp].value = 300.0f;
    internal[malign].value = 0.002f;

    struct Case {
        const char* unit;
        float temperature;
        const char* temperatureUnits;
    };
    // Lower- and upper-case c both give Celsius, 300 - 273.16 = 26.84, labelled "C"; "k" keeps 300
    // with the label "K".
    for (const Case& c : {Case{"c", 26.84f, "C"}, Case{"C", 26.84f, "C"}, Case{"k", 300.0f, "K"}}) {
        params.layers[0].temperatureUnit = c.unit;
        // This copy proves reportedTable leaves the internal table untouched.
        const std::vector<FitParameter> before = internal;
        const std::vector<ReportedParameter> shown = reportedTable(internal, layout, params);
        ASSERT_EQ(shown.size(), internal.size());
        EXPECT_NEAR(shown[shift].value, 0.01f, 1e-7f) << "set shift minus fitted shift";
        EXPECT_FLOAT_EQ(shown[fov].value, 1.2f);  // mrad
        EXPECT_FLOAT_EQ(shown[fov].error, 0.1f);
        // From the internal 0.025 this gives about 0.03536.
        EXPECT_NEAR(shown[pbadj].value, 0.05 * std::sin(M_PI / 4.0), 1e-6);  // Lorentzian width
        EXPECT_FLOAT_EQ(shown[pbadj].error, 0.5f);
        EXPECT_NEAR(shown[temp].value, c.temperature, 1e-4f) << c.unit;
        EXPECT_EQ(shown[temp].units, c.temperatureUnits) << c.unit;
        EXPECT_FLOAT_EQ(shown[malign].value, 0.002f);  // as the file formats have it
        for (int k = 0; k < layout.ncomp; ++k) EXPECT_EQ(shown[k].value, internal[k].value);
        for (std::size_t i = 0; i < internal.size(); ++i) {
            EXPECT_EQ(internal[i].value, before[i].value);
            EXPECT_EQ(shown[i].name, internal[i].name);
            EXPECT_EQ(shown[i].fitted, internal[i].fitted);
        }
    }
}

TEST(FitResultReported, AFitKeepsInternalUnitsAndComputesTheComponentsOnce) {
    DelayedChannelFit f;
    f.params.layers[0].temperatureUnit = "c";
    f.params.fitFov = true;
    f.params.fov = 0.001f;
    // The table is rebuilt so that it carries the fov settings changed after the constructor built
    // the first one.
    f.problem.table = buildFitTable(f.params, test::syntheticNames(), f.h.reporter);
    test::SyntheticModel model(f.grid, f.layout);
    FitContext context(f.settings, f.params, f.grid, model, f.h.reporter);
    FitObserver quiet;
    const FitResult r = fitPrepared(context, f.problem, quiet);
    const int temp = f.layout.temperature(0), fov = f.layout.instrument(Instrument::fov);

    EXPECT_EQ(r.parameters[temp].units, "K");
    // Internally the temperature stays in kelvin at 296; only the reported copy becomes 22.84 C.
    EXPECT_FLOAT_EQ(r.parameters[temp].value, 296.0f);
    EXPECT_EQ(r.reported[temp].units, "C");
    EXPECT_NEAR(r.reported[temp].value, 296.0f - 273.16f, 1e-4f);
    EXPECT_FLOAT_EQ(r.reported[fov].value, 1000.0f * r.parameters[fov].value);

    // Each component spectrum is the model with that component alone and a flat baseline.
    ASSERT_EQ(r.components.size(), 2u);
    // Component 0 keeps the solution's CO amount, shift, fov and channel terms, zeroes N2O and
    // sets the baseline flat at 1, so the same model on the same inputs must match it exactly.
    std::vector<float> alone = r.solution();
    alone[1] = 0.0f;
    alone[f.layout.poly(0)] = 1.0f;
    alone[f.layout.poly(1)] = 0.0f;
    std::vector<float> expected(f.grid.npts());
    model.evaluate(alone, expected, nullptr, {});
    EXPECT_EQ(r.components[0], expected);
    // The window spans every grid point, with its first and last wavenumbers at the grid's window
    // edges.
    EXPECT_EQ(r.window.size(), std::size_t(f.grid.npts()));
    EXPECT_DOUBLE_EQ(r.window.wavenumber(0), f.grid.windowFirst());
    EXPECT_DOUBLE_EQ(r.window.wavenumber(r.window.size() - 1), f.grid.windowLast());
}

}  // namespace
}  // namespace kesh
