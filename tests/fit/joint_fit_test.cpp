// The joint table of a fit over several windows (which entries are shared, by name, and which stay a
// window's own), the stops on windows that contradict each other, the joint model's columns, and the
// joint fit of one window against the single fit it must equal. Synthetic windows (fit_fixture.h); the
// joint fits of the real model run end to end in tests/run/joint_fit_test.cpp.
#include "fit/joint_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include "fit/fit_fixture.h"
#include "fit/fit_results.h"
#include "fit/joint_results.h"
#include "support/stop.h"
#include "support/text.h"

namespace kesh {
namespace {

using test::ReporterHarness;
using test::TempDir;

// One synthetic window: parameters, grid, model, fit context and a prepared problem whose measured
// spectrum is the model at the table's values (with noise when asked).
struct SyntheticWindow {
    SyntheticWindow(ParameterSet p, const std::string& name, Reporter& reporter, float noise = 0.0f,
                    unsigned seed = 7)
        : file(name),
          params(std::move(p)),
          layout(makeParameterLayout(params)),
          model(grid, layout),
          context(settings, params, grid, model, reporter) {
        settings.convergence_criterion = -6;
        problem.layout = layout;
        problem.table = buildFitTable(params, test::syntheticNames(), reporter);
        std::vector<float> truth;
        for (const FitParameter& e : problem.table) truth.push_back(e.value * 1.1f);
        problem.measured.assign(std::size_t(grid.npts()), 0.0f);
        // A null derivative pointer and an empty mask ask the model for values only.
        model.evaluate(truth, problem.measured, nullptr, {});
        // The generator is seeded even when there is no noise, so a given seed always gives the
        // same spectrum.
        std::mt19937 gen(seed);
        std::normal_distribution<float> n(0.0f, 1.0f);
        if (noise > 0.0f)
            for (float& v : problem.measured) v += noise * n(gen);
        // Unit sigma on every point weights all points equally in the chi-square.
        problem.sigma.assign(problem.measured.size(), 1.0f);
        problem.specmax = 1.0f;
    }
    // The returned window holds the address of this window's context, so this SyntheticWindow must
    // outlive every JointWindow made from it.
    JointWindow joint(std::vector<Instrument> own = {}) const {
        return {file, &context, problem, std::move(own)};
    }

    // Members are built in declaration order, and layout, model and context take earlier members
    // (params, grid, layout, settings), so this order must be kept; context keeps references into
    // this object, which is why Windows holds each window behind a unique_ptr rather than moving
    // it.
    std::string file;
    RunSettings settings;
    ParameterSet params;
    FitGrid grid = test::syntheticGrid();
    ParameterLayout layout;
    test::SyntheticModel model;
    FitContext context;
    FitProblem problem;
};

// Lists the joint entries' names in joint order, the form in which the cases below state their
// expectations.
std::vector<std::string> names(const JointLayout& l) {
    std::vector<std::string> out;
    for (const JointEntry& e : l.entries) out.push_back(e.parameter.name);
    return out;
}

// The windows of one case: the synthetic parameters changed per window.
using Change = void (*)(ParameterSet&);
struct Windows {
    // dir is declared before h, so the directory exists when the harness opens its files in it;
    // both windows report through the same harness, so a stop from either lands in one status
    // file.
    Windows(Change first, Change second) : h(dir) {
        ParameterSet a = test::syntheticParameters(), b = test::syntheticParameters();
        if (first) first(a);
        if (second) second(b);
        one = std::make_unique<SyntheticWindow>(a, "a.prm", h.reporter);
        two = std::make_unique<SyntheticWindow>(b, "b.prm", h.reporter);
    }
    // Only the second window gets own instruments, letting a case keep one of its entries out of
    // sharing.
    std::vector<JointWindow> both(std::vector<Instrument> ownOfSecond = {}) const {
        return {one->joint(), two->joint(std::move(ownOfSecond))};
    }
    TempDir dir;
    ReporterHarness h;
    std::unique_ptr<SyntheticWindow> one, two;
};

// The expected orders show the shared amounts first, then the first window's entries, then the
// second window's entries that are not shared, with _w1 or _w2 added to names that stay a window's
// own.
TEST(JointLayout, AmountsAndFittedTermsAreSharedByNameBaselinesStayTheWindows) {
    struct Case {
        const char* what;
        Change first, second;
        std::vector<Instrument> ownOfSecond;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"same gases, nothing else fitted",
         nullptr,
         nullptr,
         {},
         {"CO", "N2O", "poly1_w1", "poly2_w1", "poly1_w2", "poly2_w2"}},
        {"shift fitted in both: one shift",
         [](ParameterSet& p) { p.fitShift = true; },
         [](ParameterSet& p) { p.fitShift = true; },
         {},
         {"CO", "N2O", "poly1_w1", "poly2_w1", "shift", "poly1_w2", "poly2_w2"}},
        {"shift fitted in both, the second's its own",
         [](ParameterSet& p) { p.fitShift = true; },
         [](ParameterSet& p) { p.fitShift = true; },
         {Instrument::shift},
         {"CO", "N2O", "poly1_w1", "poly2_w1", "shift", "poly1_w2", "poly2_w2", "shift_w2"}},
        {"temperature and fov fitted in the first only",
         [](ParameterSet& p) {
             p.layers[0].fitTemperature = true;
             p.fitFov = true;
         },
         nullptr,
         {},
         {"CO", "N2O", "poly1_w1", "poly2_w1", "Tfit_1", "fov", "poly1_w2", "poly2_w2"}},
        {"a gas only the second window holds comes after the first's components",
         nullptr,
         [](ParameterSet& p) { p.layers[0].gases[1].gasCode = 2; },
         {},
         {"CO", "N2O", "N2O", "poly1_w1", "poly2_w1", "poly1_w2", "poly2_w2"}},
        {"channel terms are always the window's own",
         [](ParameterSet& p) { p.fitCh1amp = true; },
         [](ParameterSet& p) { p.fitCh1amp = true; },
         {},
         {"CO", "N2O", "poly1_w1", "poly2_w1", "ch1amp_w1", "poly1_w2", "poly2_w2", "ch1amp_w2"}},
    };
    for (const Case& c : cases) {
        Windows w(c.first, c.second);
        const JointLayout layout = makeJointLayout(w.both(c.ownOfSecond), w.h.reporter);
        EXPECT_EQ(names(layout), c.expected) << c.what;
        // The first two table positions of a window hold its gas amounts, so ncomp is the number
        // of entries whose first member is an amount; in the case where only the second window
        // holds a gas, its extra N2O entry comes from position 1 and ncomp is 3.
        EXPECT_EQ(layout.ncomp, int(std::count_if(layout.entries.begin(), layout.entries.end(),
                                                  [](auto& e) { return e.members.front().position < 2; })))
            << c.what;
        // Every window maps each of its fitted entries to a fitted joint entry.
        for (std::size_t win = 0; win < 2; ++win) {
            const FitProblem& p = (win == 0 ? w.one : w.two)->problem;
            for (std::size_t l = 0; l < p.table.size(); ++l) {
                // Only fitted entries are checked, so a held entry may map to no joint entry.
                const int j = layout.jointOf[win][l];
                if (p.table[l].fitted) {
                    ASSERT_GE(j, 0) << c.what << " " << p.table[l].name;
                    EXPECT_TRUE(layout.entries[j].parameter.fitted) << c.what << " " << p.table[l].name;
                }
            }
        }
    }
}

// The first window states CO in % and the second keeps ppm; the shared entry takes the first
// window's unit and gives the second member a scale into its own unit.
TEST(JointLayout, AmountsInOtherUnitsOfTheirKindAreConverted) {
    Windows w(
        [](ParameterSet& p) {
            p.layers[0].gases[0].amountUnit = "%";
            p.layers[0].gases[0].amount = 0.004f;  // the second window's 40 ppm
        },
        nullptr);
    const JointLayout layout = makeJointLayout(w.both(), w.h.reporter);
    const JointEntry& co = layout.entries[0];
    EXPECT_EQ(co.parameter.units, "%");
    ASSERT_EQ(co.members.size(), 2u);
    EXPECT_FLOAT_EQ(co.members[1].scale, 1.0e4f);
    // Joint values are CO, N2O, then the four baseline terms; local(1, ...) maps them into the
    // second window's table, so 0.0045 % times the scale 1e4 gives 45 ppm.
    EXPECT_FLOAT_EQ(layout.local(1, {0.0045f, 20.0f, 1, 0, 1, 0})[0], 45.0f);

    // The joint model's column of the shared amount is the derivative of the joint values, window by
    // window through each window's own unit.
    const std::vector<JointWindow> windows = w.both();
    JointFitModel model(windows, layout);
    std::vector<float> a;
    for (const JointEntry& e : layout.entries) a.push_back(e.parameter.value);
    const std::vector<bool> fitted(a.size(), true);
    const std::size_t n = model.points();
    std::vector<float> values, up, down;
    // The derivative buffer holds one column of n points per joint entry; the loop below reads
    // d[0..n) as the column of entry 0, the shared CO amount.
    std::vector<float> d(n * a.size());
    model.evaluate(a, values, d.data(), fitted);
    // The central difference steps the amount by 5e-4 in the joint unit (%), one eighth of its
    // value 0.004.
    const float h = 5e-4f;
    std::vector<float> ap = a, am = a;
    ap[0] += h;
    am[0] -= h;
    model.evaluate(ap, up, nullptr, {});
    model.evaluate(am, down, nullptr, {});
    double worst = 0.0, largest = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        worst = std::max(worst, std::fabs((double(up[i]) - down[i]) / (2.0 * h) - d[i]));
        largest = std::max(largest, std::fabs(double(d[i])));
    }
    // Requiring a column larger than 1 stops the 1 % tolerance on the next line from passing on a
    // column that is all near zero.
    EXPECT_GT(largest, 1.0);
    EXPECT_LT(worst, 0.01 * largest);
    // Both windows' points carry the amount (its line lies 40 points into each window).
    EXPECT_LT(d[40], 0.0f);
    // The second window's points begin at offset(1); its derivative at its own point 40 must be at
    // least ten times as negative as the first window's.
    EXPECT_LT(d[model.offset(1) + 40], 10.0f * d[40]);
}

TEST(JointLayout, ContradictionsStopNamingTheParameterAndBothFiles) {
    struct Case {
        Change first, second;
        const char* status;
    };
    // Each case differs in one entry the two windows cannot share: a unit, a held amount, a held
    // temperature, a held fov, or the start value of a shift fitted in both; the stop names the
    // parameter, each file and each file's value with its unit.
    const Case cases[] = {
        {nullptr, [](ParameterSet& p) { p.layers[0].gases[0].amountUnit = "atm"; },
         " 1010    Joint fit: the unit of CO differs between a.prm (ppm) and b.prm (atm)\n"},
        {[](ParameterSet& p) { p.layers[0].gases[1].fitAmount = false; },
         [](ParameterSet& p) {
             p.layers[0].gases[1].fitAmount = false;
             p.layers[0].gases[1].amount = 25.0f;
         },
         " 1010    Joint fit: N2O differs between a.prm (20 ppm) and b.prm (25 ppm)\n"},
        {nullptr, [](ParameterSet& p) { p.layers[0].temperature = 300.0f; },
         " 1010    Joint fit: Tfit_1 differs between a.prm (296 K) and b.prm (300 K)\n"},
        {nullptr, [](ParameterSet& p) { p.fov = 0.002f; },
         " 1010    Joint fit: fov differs between a.prm (0 mrad) and b.prm (2 mrad)\n"},
        {[](ParameterSet& p) { p.fitShift = true; },
         [](ParameterSet& p) {
             p.fitShift = true;
             p.shift = 0.1;
         },
         " 1010    Joint fit: shift differs between a.prm (0 cm-1) and b.prm (0.1 cm-1)\n"},
    };
    for (const Case& c : cases) {
        Windows w(c.first, c.second);
        try {
            makeJointLayout(w.both(), w.h.reporter);
            ADD_FAILURE() << "no stop for " << c.status;
        } catch (const Stop& stop) {
            EXPECT_EQ(stop.statusCode(), code::JointFit);
            // The reporter writes the stop's code and text to the status file in the case's
            // directory.
            EXPECT_EQ(test::readText(w.dir.file("KeshReturnStatus.txt")), c.status);
        }
    }
    // Fitted in one window and held in the other: no contradiction, the fitted one is shared.
    Windows fitted([](ParameterSet& p) { p.layers[0].gases[1].fitAmount = false; },
                   [](ParameterSet& p) { p.layers[0].gases[1].amount = 25.0f; });
    const JointLayout layout = makeJointLayout(fitted.both(), fitted.h.reporter);
    EXPECT_TRUE(layout.entries[1].parameter.fitted);
    EXPECT_FLOAT_EQ(layout.entries[1].parameter.value, 25.0f);
}

TEST(JointLayout, ChannelTermsOfEachWindowAreHeldBackUntilItsOwnDelay) {
    Windows w(
        [](ParameterSet& p) {
            p.fitCh1amp = p.fitCh1per = true;
            p.channelDelay = 3;
        },
        [](ParameterSet& p) {
            p.fitCh1amp = true;
            p.channelDelay = 5;
        });
    const JointLayout layout = makeJointLayout(w.both(), w.h.reporter);
    ASSERT_EQ(layout.heldBack.size(), 2u);
    // Gives the joint position of a name, or the entry count when the name is absent, which then
    // fails the comparisons below.
    auto at = [&](const std::string& name) {
        const std::vector<std::string> all = names(layout);
        return int(std::find(all.begin(), all.end(), name) - all.begin());
    };
    // Each window with held-back channel terms gets one record, with its own channelDelay as the
    // step from which they are released.
    EXPECT_EQ(layout.heldBack[0].from, 3);
    EXPECT_EQ(layout.heldBack[0].positions, (std::vector<int>{at("ch1per_w1"), at("ch1amp_w1")}));
    EXPECT_EQ(layout.heldBack[1].from, 5);
    EXPECT_EQ(layout.heldBack[1].positions, (std::vector<int>{at("ch1amp_w2")}));
    // delayMarkers lists the channel terms in a different order than heldBack: within the first
    // window ch1amp comes before ch1per here, and after it in heldBack.
    EXPECT_EQ(layout.delayMarkers, (std::vector<int>{at("ch1amp_w1"), at("ch1per_w1"), at("ch1amp_w2")}));
}

// A joint fit of one window is that window's single fit: the same iterations and values, and errors
// from the same curvature and residual level.
TEST(JointFit, OfOneWindowIsTheSingleFit) {
    TempDir dir;
    ReporterHarness h(dir);
    ParameterSet params = test::syntheticParameters();
    params.fitShift = true;
    // Noise of 1e-3 and a fitted shift make the fit take several iterations (checked just below),
    // so equal iteration counts compare real paths and not a fit that stops at once.
    SyntheticWindow w(params, "a.prm", h.reporter, 1e-3f);
    FitObserver quiet;
    const FitResult single = fitPrepared(w.context, w.problem, quiet);
    const JointFitResult joint = fitJoint({w.joint()}, quiet, h.reporter);

    EXPECT_GT(single.iterations, 3);
    EXPECT_EQ(joint.joint.iterations, single.iterations);
    EXPECT_FLOAT_EQ(joint.joint.rms, single.rms);
    const FitResult& mine = joint.windows.at(0);
    ASSERT_EQ(mine.parameters.size(), single.parameters.size());
    for (std::size_t i = 0; i < single.parameters.size(); ++i) {
        const FitParameter& s = single.parameters[i];
        EXPECT_EQ(mine.parameters[i].fitted, s.fitted) << s.name;
        EXPECT_FLOAT_EQ(mine.parameters[i].value, s.value) << s.name;
        // Errors are compared within 0.1 % relative rather than exactly, while values and
        // iteration counts must agree exactly.
        EXPECT_NEAR(mine.parameters[i].error, s.error, 1e-3f * s.error) << s.name;
        EXPECT_EQ(mine.reported[i].value, single.reported[i].value) << s.name;
    }
    for (std::size_t j = 0; j < joint.layout.entries.size(); ++j) {
        // With one window each joint entry has a single member, whose position is its index in the
        // single fit's table.
        const JointMember& m = joint.layout.entries[j].members.front();
        EXPECT_NEAR(joint.joint.parameters[j].error, single.parameters[m.position].error,
                    1e-3f * single.parameters[m.position].error)
            << joint.joint.parameters[j].name;
    }
    // The correlation matrices are compared element by element with an absolute tolerance of 1e-3.
    for (std::size_t i = 0; i < single.correlation.rows(); ++i)
        for (std::size_t k = 0; k < single.correlation.cols(); ++k)
            EXPECT_NEAR(joint.joint.correlation(i, k), single.correlation(i, k), 1e-3f);
    EXPECT_EQ(mine.window.fitted, single.window.fitted);
    EXPECT_EQ(mine.components, single.components);
    EXPECT_EQ(mine.diagnostics.lag1Autocorrelation, single.diagnostics.lag1Autocorrelation);

    // So is its row of a batch's results table.
    const ResultsRow jointRow = jointResultsTableRow(joint);
    const ResultsRow singleRow = resultsTableRow(single);
    EXPECT_EQ(jointRow.iterations, singleRow.iterations);
    EXPECT_FLOAT_EQ(jointRow.rms, singleRow.rms);
    EXPECT_NEAR(jointRow.chisqPerPoint, singleRow.chisqPerPoint, 1e-3f * singleRow.chisqPerPoint);
    EXPECT_EQ(jointRow.noiseRatio, singleRow.noiseRatio);
    EXPECT_EQ(jointRow.structure, singleRow.structure);
    EXPECT_EQ(jointRow.components, singleRow.components);
    // A one-window joint row still carries a per-window block, holding that window's rms and
    // diagnostics.
    ASSERT_EQ(jointRow.windows.size(), 1u);  // the one window's own numbers
    EXPECT_EQ(jointRow.windows[0].rms, mine.rms);
    EXPECT_EQ(jointRow.windows[0].lag1Autocorrelation, mine.diagnostics.lag1Autocorrelation);
    EXPECT_EQ(jointRow.windows[0].noiseRatio, mine.diagnostics.noiseRatio);
    ASSERT_EQ(jointRow.values.size(), singleRow.values.size());
    for (std::size_t k = 0; k < singleRow.values.size(); ++k) {
        const ResultValue& j = jointRow.values[k];
        const ResultValue& v = singleRow.values[k];
        EXPECT_EQ(j.unit, v.unit) << v.name;
        EXPECT_FLOAT_EQ(j.value, v.value) << v.name;
        ASSERT_EQ(j.error.has_value(), v.error.has_value()) << v.name;
        if (v.error) {
            EXPECT_NEAR(*j.error, *v.error, 1e-3f * *v.error) << v.name;
        }
    }
}

// Each window keeps its spectrum's acquisition time; a batch's row of the joint fit gives the first
// window's.
TEST(JointFit, RowGivesTheFirstWindowsAcquisitionTime) {
    Windows w(nullptr, nullptr);
    AcquisitionTime first{2019, 5, 3, true, 13, 34, true, 44, 641, -240};
    AcquisitionTime second{2020, 2, 6, true, 13, 9, true, 58, 95, 60};
    w.one->problem.acquired = first;
    w.two->problem.acquired = second;
    FitObserver quiet;
    const JointFitResult joint = fitJoint(w.both(), quiet, w.h.reporter);
    ASSERT_EQ(joint.windows.size(), 2u);
    EXPECT_EQ(joint.windows[0].acquired, first);
    EXPECT_EQ(joint.windows[1].acquired, second);
    // The row takes the first window's time and prints it with its milliseconds and with the
    // offset of -240 minutes written as -04:00.
    EXPECT_EQ(jointResultsTableRow(joint).acquired, "2019-05-03T13:34:44.641-04:00");
}

// The copies of a joint fit named after its spectrum: none in a single run, each window's picture in every
// batch (its report links them), everything when the batch saves fit spectra.
TEST(JointResults, NamedCopiesAsTheBatchKeepsThem) {
    // The second argument is 0 in both calls here; only the first argument changes between this
    // call and the one at the end of the test.
    const ResultChoices texts = decodeResultChoices(1, 0);  // text files and pictures
    auto names = [&](NamedCopies mode) {
        std::vector<std::string> copies;
        // Each copy pairs a fixed output name with one built from the spectrum name air.0, with
        // _w1 and _w2 for the two windows.
        for (const auto& [from, to] : jointNamedCopies("air.0", 2, texts, mode))
            copies.push_back(from + ">" + to);
        return copies;
    };
    EXPECT_TRUE(names(NamedCopies::None).empty());
    EXPECT_EQ(names(NamedCopies::Picture), (std::vector<std::string>{"Last_fit_w1.svg>air.0_fit_w1.svg",
                                                                     "Last_fit_w2.svg>air.0_fit_w2.svg"}));
    // With All, the joint result comes first, then each window's fit text, diagnostics and picture
    // in window order.
    EXPECT_EQ(names(NamedCopies::All),
              (std::vector<std::string>{
                  "Joint_result.txt>air.0_joint_result.txt", "Last_fit_w1.txt>air.0_fit_w1.txt",
                  "Last_diagnostics_w1.txt>air.0_diagnostics_w1.txt", "Last_fit_w1.svg>air.0_fit_w1.svg",
                  "Last_fit_w2.txt>air.0_fit_w2.txt", "Last_diagnostics_w2.txt>air.0_diagnostics_w2.txt",
                  "Last_fit_w2.svg>air.0_fit_w2.svg"}));
    // With the choices decoded from 4, Picture mode gives no copies at all.
    EXPECT_TRUE(jointNamedCopies("air.0", 2, decodeResultChoices(4, 0), NamedCopies::Picture).empty());
}

}  // namespace
}  // namespace kesh
