/*
 * Tests computeGrid, which turns a ParameterSet, the RunSettings and a measured spectrum's spacing
 * into a GridState. The GridState holds a coarse output grid and a fine computing grid, each with
 * a power-of-two number of points, and computeGrid writes the resolution, apodisation and region
 * it settles on back into the parameters. A table of cases each edits the base parameters, runs
 * computeGrid and checks the result, after which every grid must keep its span, point and end
 * relations. Other tests cover the GridProblem codes, gridPowerOfTwo, Spectrum::spacing, and
 * model_grid, which reads the measured header itself and stops with a message on zero spacing.
 */
#include "model/grid.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "input/parameter_set.h"
#include "spectra/spc_file.h"
#include "spectra/spectrum_file.h"
#include "support/report.h"
#include "support/run_settings.h"
#include "support/stop.h"

namespace kesh {
namespace {

// Sets just the pressure and the layer kind, the fields the cases vary; kind 0 is used in the
// background-layer cases.
GasLayer layer(float pressureAtm, int kind = 1) {
    GasLayer l;
    l.pressure = pressureAtm;
    l.layerKind = kind;
    return l;
}

// One layer at 1 atm, region 2000 to 2010 cm-1 at 0.01 cm-1, resolution 0.5, apodisation 1.
ParameterSet baseParameters() {
    ParameterSet p;
    p.regionLow = 2000.0;
    p.regionHigh = 2010.0;
    p.regionExtension = 0.0;
    p.outputSpacing = 0.01;
    p.resoln = 0.5;
    p.apodisation = 1;
    p.layers = {layer(1.0f)};
    p.layerCount = 1;
    return p;
}

struct GridCase {
    const char* name;
    // Edits the base parameters and the settings before computeGrid runs.
    std::function<void(ParameterSet&, RunSettings&)> setUp;
    double measuredSpacing;  // what the measured spectrum's header gives
    // Receives the parameters after computeGrid, which writes resolution, apodisation and region
    // back into them.
    std::function<void(const ParameterSet&, const GridState&)> check;
};

const GridCase kCases[] = {
    {"spacing 0.01 with resolution 0 takes twice the spacing",
     [](ParameterSet& p, RunSettings&) { p.resoln = 0.0; }, 0.0,
     [](const ParameterSet& p, const GridState& g) {
         // Resolution 0 is replaced by twice the 0.01 output spacing, 0.02. That value is stored
         // as the default, as resoln and as the measured resolution, so nothing differs and
         // nothing needs re-apodising.
         EXPECT_DOUBLE_EQ(g.defaultResolution, 0.02);
         EXPECT_DOUBLE_EQ(p.resoln, 0.02);
         EXPECT_DOUBLE_EQ(p.measuredResolution, 0.02);
         EXPECT_EQ(p.measuredApodisation, 1);
         EXPECT_FALSE(g.reapodise);
         // H = resoln / 20 = 0.001 < 1 atm x 0.01: 10.24 / 0.001 = 10240 fine points -> 16384.
         EXPECT_DOUBLE_EQ(g.lowSpacing, 0.01);
         EXPECT_EQ(g.lowPoints, 1024);
         EXPECT_EQ(g.highPoints, 16384);
         EXPECT_DOUBLE_EQ(g.gridSpan, 10.24);
         EXPECT_DOUBLE_EQ(g.highSpacing, 10.24 / 16384);
         // Centre 2005 minus half the 10.24 span gives 1999.88, and 2005 + 5.12 gives 2010.12.
         EXPECT_NEAR(g.gridStart, 1999.88, 1e-9);
         EXPECT_NEAR(g.gridEnd, 2010.12, 1e-9);
         EXPECT_DOUBLE_EQ(g.referenceWavenumber, 2005.0);
         // 10 / 0.01 + 1 = 1001 output points, counting both ends.
         EXPECT_EQ(g.outputPoints, 1001);
         // Indices count from 1: 2000 lies (2000 - 1999.88) / 0.01 = 12 points in, so at index 13,
         // and 13 + 1000 = 1013 at 2010.
         EXPECT_EQ(g.firstOutputIndex, 13);
         EXPECT_EQ(g.lastOutputIndex, 1013);
         // NINT(5.12) = 5 cm-1 before the division: 5 / 0.01 + 1.
         EXPECT_EQ(g.referenceIndex, 501);
     }},
    {"spacing 0 takes the measured spectrum's spacing",
     [](ParameterSet& p, RunSettings&) {
         p.outputSpacing = 0.0;
         p.resoln = 0.0;
         p.measuredSpectrumName = "meas.spc";
     },
     0.01,
     [](const ParameterSet& p, const GridState& g) {
         // The header's 0.01 becomes the coarse spacing, and the resolution doubles it as in the
         // first case.
         EXPECT_DOUBLE_EQ(g.lowSpacing, 0.01);
         EXPECT_DOUBLE_EQ(p.resoln, 0.02);
         EXPECT_EQ(g.lowPoints, 1024);
         EXPECT_EQ(g.outputPoints, 1001);
     }},
    {"no spacing and no measured spectrum: the coarse grid takes H",
     [](ParameterSet& p, RunSettings&) { p.outputSpacing = 0.0; }, 0.01,
     [](const ParameterSet&, const GridState& g) {
         // resoln 0.5 gives H = min(0.025, 1 x 0.01) = 0.01, which the coarse grid takes too, so
         // both grids have the same points. The resolution was given, so no default is recorded.
         EXPECT_NEAR(g.lowSpacing, 0.01, 1e-9);
         EXPECT_DOUBLE_EQ(g.defaultResolution, 0.0);
         EXPECT_EQ(g.highPoints, g.lowPoints);
         EXPECT_DOUBLE_EQ(g.highSpacing, g.gridSpan / g.highPoints);
     }},
    {"a negative output spacing does not read the measured spectrum",
     [](ParameterSet& p, RunSettings&) {
         // Reading the header would give 0.25, yet a negative spacing falls back to H = 0.01
         // instead.
         p.outputSpacing = -1.0;
         p.measuredSpectrumName = "meas.spc";
     },
     0.25, [](const ParameterSet&, const GridState& g) { EXPECT_NEAR(g.lowSpacing, 0.01, 1e-9); }},
    {"resolution -0.5 becomes 0.5 and asks for re-apodisation",
     [](ParameterSet& p, RunSettings&) { p.resoln = -0.5; }, 0.0,
     [](const ParameterSet& p, const GridState& g) {
         // The sign is dropped from the resolution, and the negative input asks for
         // re-apodisation.
         EXPECT_DOUBLE_EQ(p.resoln, 0.5);
         EXPECT_DOUBLE_EQ(p.measuredResolution, 0.5);
         EXPECT_TRUE(g.reapodise);
     }},
    {"a measured resolution of its own asks for re-apodisation",
     [](ParameterSet& p, RunSettings&) { p.measuredResolution = 1.0; }, 0.0,
     [](const ParameterSet&, const GridState& g) { EXPECT_TRUE(g.reapodise); }},
    {"a measured apodisation of its own asks for re-apodisation",
     [](ParameterSet& p, RunSettings&) { p.measuredApodisation = 3; }, 0.0,
     [](const ParameterSet& p, const GridState& g) {
         // The measured apodisation of 3 is kept and differs from the apodisation 1, hence
         // re-apodisation; a measured resolution of 1.0 against 0.5 does the same in the case
         // above.
         EXPECT_EQ(p.measuredApodisation, 3);
         EXPECT_TRUE(g.reapodise);
     }},
    {"0.0001 atm gives the 0.001 floor", [](ParameterSet& p, RunSettings&) { p.layers = {layer(0.0001f)}; },
     0.0,
     [](const ParameterSet&, const GridState& g) {
         // 0.0001 atm x 0.01 = 1e-6 is raised to the 0.001 floor, which is below resoln / 20 =
         // 0.025, so H = 0.001.
         EXPECT_FALSE(g.reapodise);
         EXPECT_EQ(g.highPoints, 16384);  // 10.24 / 0.001 = 10240
     }},
    {"resoln / 20 below the floor wins over it",
     [](ParameterSet& p, RunSettings&) {
         // resoln / 20 = 0.0005 lies under the 0.001 floor and still sets H: 10.24 / 0.0005 =
         // 20480 fine points, rounded to 32768.
         p.layers = {layer(0.0001f)};
         p.resoln = 0.01;
     },
     0.0, [](const ParameterSet&, const GridState& g) { EXPECT_EQ(g.highPoints, 32768); }},  // 10.24/0.0005
    {"the floor seen on the coarse grid without an output spacing",
     [](ParameterSet& p, RunSettings&) {
         // Without an output spacing the coarse grid takes H, here the 0.001 floor.
         p.layers = {layer(0.0001f)};
         p.outputSpacing = 0.0;
     },
     0.0, [](const ParameterSet&, const GridState& g) { EXPECT_DOUBLE_EQ(g.lowSpacing, 0.001); }},
    {"the background layer stays out of Pmin",
     [](ParameterSet& p, RunSettings&) {
         // With resoln 1.0, resoln / 20 = 0.05, so H is set by the smallest counted pressure: 1
         // atm gives 0.01 when the 0.2 atm background layer is left out.
         p.outputSpacing = 0.0;
         p.resoln = 1.0;
         p.layers = {layer(1.0f), layer(0.2f, 0)};
         p.layerCount = 2;
         p.backgroundLayerPresent = true;
     },
     0.0, [](const ParameterSet&, const GridState& g) { EXPECT_NEAR(g.lowSpacing, 0.01, 1e-9); }},
    {"incl_bgnd_spacing lets the background layer into Pmin",
     [](ParameterSet& p, RunSettings& s) {
         // The same two layers with incl_bgnd_spacing set: 0.2 atm x 0.01 = 0.002.
         p.outputSpacing = 0.0;
         p.resoln = 1.0;
         p.layers = {layer(1.0f), layer(0.2f, 0)};
         p.layerCount = 2;
         p.backgroundLayerPresent = true;
         s.incl_bgnd_spacing = true;
     },
     0.0, [](const ParameterSet&, const GridState& g) { EXPECT_NEAR(g.lowSpacing, 0.002, 1e-9); }},
    {"a last layer that is not background counts",
     [](ParameterSet& p, RunSettings&) {
         // A kind 1 last layer without backgroundLayerPresent has its 0.2 atm counted, giving
         // 0.002.
         p.outputSpacing = 0.0;
         p.resoln = 1.0;
         p.layers = {layer(1.0f), layer(0.2f)};
         p.layerCount = 2;
     },
     0.0, [](const ParameterSet&, const GridState& g) { EXPECT_NEAR(g.lowSpacing, 0.002, 1e-9); }},
    {"region snapped; centre minus half the span below 0 starts the grids at 0",
     [](ParameterSet& p, RunSettings&) {
         // 100.3, 109.8 and 200.2 come out as 100, 110 and 200, and the coarse grid must hold the
         // region plus the extension on each side.
         p.outputSpacing = 0.5;
         p.resoln = 1.0;
         p.regionLow = 100.3;
         p.regionHigh = 109.8;
         p.regionExtension = 200.2;
     },
     0.0,
     [](const ParameterSet& p, const GridState& g) {
         EXPECT_DOUBLE_EQ(p.regionLow, 100.0);
         EXPECT_DOUBLE_EQ(p.regionHigh, 110.0);
         EXPECT_DOUBLE_EQ(p.regionExtension, 200.0);
         EXPECT_EQ(g.lowPoints, 1024);  // (10 + 400) / 0.5 = 820
         EXPECT_DOUBLE_EQ(g.gridSpan, 512.0);
         EXPECT_DOUBLE_EQ(g.gridStart, 0.0);  // 105 - 256 < 0
         // With the start clamped to 0, the reference becomes start + span / 2 = 256 rather than
         // the region centre 105.
         EXPECT_DOUBLE_EQ(g.referenceWavenumber, 256.0);
         EXPECT_DOUBLE_EQ(g.gridEnd, 512.0);
         // Output covers only the region: 10 / 0.5 + 1 = 21 points, from index 100 / 0.5 + 1 = 201
         // to 221. The reference index is 256 / 0.5 + 1 = 513.
         EXPECT_EQ(g.outputPoints, 21);
         EXPECT_EQ(g.firstOutputIndex, 201);
         EXPECT_EQ(g.lastOutputIndex, 221);
         EXPECT_EQ(g.referenceIndex, 513);
         EXPECT_EQ(g.highPoints, 65536);  // 512 / 0.01 = 51200
         // H = min(1.0 / 20, 1 atm x 0.01) = 0.01 gives the 51200 above, so the fine spacing is
         // 512 / 65536 = 0.0078125.
         EXPECT_DOUBLE_EQ(g.highSpacing, 512.0 / 65536);
     }},
    {"exactly 1024 coarse points",
     [](ParameterSet& p, RunSettings&) {
         p.outputSpacing = 0.5;
         p.resoln = 1.0;
         // 512 / 0.5 = 1024 intervals fit exactly, so there is no rounding up, and the centre 1256
         // minus 256 puts the start on the region's low end.
         p.regionLow = 1000.0;
         p.regionHigh = 1512.0;
     },
     0.0,
     [](const ParameterSet&, const GridState& g) {
         EXPECT_EQ(g.lowPoints, 1024);
         EXPECT_DOUBLE_EQ(g.gridStart, 1000.0);
         // Output counts 1025 points, one more than the coarse intervals, with its last index on
         // the grid end.
         EXPECT_EQ(g.firstOutputIndex, 1);
         EXPECT_EQ(g.lastOutputIndex, 1025);
         EXPECT_EQ(g.outputPoints, 1025);
     }},
    {"1024 coarse points counting the extension",
     [](ParameterSet& p, RunSettings&) {
         p.outputSpacing = 0.5;
         p.resoln = 1.0;
         p.regionLow = 1000.0;
         p.regionHigh = 1500.0;
         // 500 + 2 x 6 = 512 cm-1 gives 1024 points again, since the extension counts on both
         // sides.
         p.regionExtension = 6.0;
     },
     0.0, [](const ParameterSet&, const GridState& g) { EXPECT_EQ(g.lowPoints, 1024); }},
    {"1025 coarse points double the grid",
     [](ParameterSet& p, RunSettings&) {
         p.outputSpacing = 0.5;
         p.resoln = 1.0;
         p.regionLow = 1000.0;
         // 512.5 / 0.5 = 1025 needs the next power of two, which doubles the span to 1024 cm-1.
         p.regionHigh = 1512.5;
     },
     0.0,
     [](const ParameterSet&, const GridState& g) {
         EXPECT_EQ(g.lowPoints, 2048);
         EXPECT_DOUBLE_EQ(g.gridSpan, 1024.0);
     }},
};

TEST(ModelGrid, Cases) {
    for (const GridCase& c : kCases) {
        SCOPED_TRACE(c.name);
        ParameterSet params = baseParameters();
        RunSettings settings;
        c.setUp(params, settings);
        GridState grid;
        ASSERT_EQ(computeGrid(params, settings, c.measuredSpacing, grid), GridProblem::None);
        c.check(params, grid);
        // What every grid must satisfy.
        EXPECT_DOUBLE_EQ(grid.gridSpan, grid.lowPoints * grid.lowSpacing);
        EXPECT_NEAR(grid.gridSpan, grid.highPoints * grid.highSpacing, 1e-9 * grid.gridSpan);
        EXPECT_GE(grid.highPoints, grid.lowPoints);
        EXPECT_DOUBLE_EQ(grid.gridEnd, grid.gridStart + grid.gridSpan);
    }
}

TEST(ModelGrid, InputWithoutAnySpacingOrPointsIsAProblem) {
    struct Case {
        const char* name;
        std::function<void(ParameterSet&)> setUp;
        double measuredSpacing;
        GridProblem problem;
    };
    const Case cases[] = {
        {"no spacing, no spectrum, resolution 0",
         [](ParameterSet& p) {
             // No output spacing, no measured spectrum and resolution 0 leave nothing to derive a
             // spacing from.
             p.outputSpacing = 0.0;
             p.resoln = 0.0;
         },
         0.0, GridProblem::ZeroSpacing},
        {"negative spacing, resolution 0",
         [](ParameterSet& p) {
             // A negative spacing is ignored like 0, so the same problem follows.
             p.outputSpacing = -0.01;
             p.resoln = 0.0;
         },
         0.0, GridProblem::ZeroSpacing},
        {"a measured spectrum without a spacing, resolution 0",
         [](ParameterSet& p) {
             p.outputSpacing = 0.0;
             p.resoln = 0.0;
             // A measured spacing of 0, as a one-point header gives, does not help either.
             p.measuredSpectrumName = "one_point.spc";
         },
         0.0, GridProblem::ZeroSpacing},
        {"an empty region", [](ParameterSet& p) { p.regionHigh = p.regionLow; }, 0.0,
         GridProblem::PointCount},
        {"too many points", [](ParameterSet& p) { p.regionHigh = 2.0e7; }, 0.0, GridProblem::PointCount},
        // A measured spacing of 1e-5 cm-1 over 10 cm-1 and the resolution 2e-5 taken from it: 2^20 coarse
        // points and, at a twentieth of the resolution, 2^24 fine points, the most a grid may have ...
        {"a finely spaced measured spectrum at the limit",
         [](ParameterSet& p) {
             // 10 / 1e-5 = 1e6 rounds to 2^20, and 10.48576 / 1e-6, about 1.05e7, rounds to 2^24.
             p.outputSpacing = 0.0;
             p.resoln = 0.0;
             p.measuredSpectrumName = "fine.spc";
         },
         1.0e-5, GridProblem::None},
        // ... and a twice finer one needs 2^25, which the parameter file alone could not tell.
        {"a measured spectrum spaced too finely",
         [](ParameterSet& p) {
             // 10 / 5e-6 = 2e6 rounds to 2^21, and H = 5e-7 gives about 2.1e7, which would round
             // to 2^25.
             p.outputSpacing = 0.0;
             p.resoln = 0.0;
             p.measuredSpectrumName = "fine.spc";
         },
         5.0e-6, GridProblem::PointCount},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParameterSet params = baseParameters();
        c.setUp(params);
        GridState grid;
        // Only the returned problem is checked, not the grid.
        EXPECT_EQ(computeGrid(params, RunSettings(), c.measuredSpacing, grid), c.problem);
    }
}

TEST(ModelGrid, PowerOfTwoRounding) {
    // Zero and negative counts give 0. (1 << 30) + 1024 would need 2^31, past int, so it also
    // gives 0, while exact powers stay as they are.
    const std::pair<long long, int> cases[] = {{0, 0},
                                               {1, 1},
                                               {2, 2},
                                               {3, 4},
                                               {1023, 1024},
                                               {1024, 1024},
                                               {1025, 2048},
                                               {820, 1024},
                                               {1 << 30, 1 << 30},
                                               {(1 << 30) + 1024, 0},
                                               {-5, 0}};
    for (const auto& [n, power] : cases) EXPECT_EQ(gridPowerOfTwo(n), power) << n;
}

TEST(ModelGrid, HeaderSpacing) {
    Spectrum h;
    // (2010 - 2000) / (1001 - 1) = 0.01, and a single point gives 0 rather than dividing by zero.
    h.points = 1001;
    h.firstX = 2000.0;
    h.lastX = 2010.0;
    EXPECT_NEAR(h.spacing(), 0.01, 1e-15);
    h.points = 1;
    EXPECT_EQ(h.spacing(), 0.0);
}

TEST(ModelGrid, ReadsTheMeasuredSpectrumHeaderWhenTheSpacingIsZero) {
    test::TempDir dir;
    std::ostringstream console;
    Reporter reporter(console);
    SpcHeader header;
    initSpcHeader(header);
    header.fnpts = 1001;
    header.ffirst = 2000.0;
    header.flast = 2010.0;
    header.fxtype = 1;
    const std::string name = dir.file("meas.spc");
    // A flat 1001-point spectrum from 2000 to 2010 cm-1, whose header model_grid reads for the
    // spacing because outputSpacing is 0.
    writeSpcFile(name, header, std::vector<float>(1001, 0.5f), "", reporter);

    ParameterSet params = baseParameters();
    params.outputSpacing = 0.0;
    params.resoln = 0.0;
    params.measuredSpectrumName = name;
    GridState grid;
    model_grid(params, RunSettings(), grid, reporter);
    EXPECT_NEAR(grid.lowSpacing, 0.01, 1e-12);
    EXPECT_NEAR(params.resoln, 0.02, 1e-12);
    EXPECT_EQ(grid.lowPoints, 1024);
    EXPECT_EQ(grid.outputPoints, 1001);

    // A file stored with descending x gives the same spacing.
    std::swap(header.ffirst, header.flast);
    // Swapping first and last makes x decrease, and the spacing still comes out as a positive
    // 0.01.
    writeSpcFile(name, header, std::vector<float>(1001, 0.5f), "", reporter);
    ParameterSet again = baseParameters();
    again.outputSpacing = 0.0;
    again.resoln = 0.0;
    again.measuredSpectrumName = name;
    model_grid(again, RunSettings(), grid, reporter);
    EXPECT_NEAR(grid.lowSpacing, 0.01, 1e-12);
}

TEST(ModelGrid, ZeroSpacingStopsWithAMessage) {
    test::TempDir dir;
    std::ostringstream console;
    Reporter reporter(console);
    // The status file lets the test check that the message is written there as well as to the
    // console.
    reporter.setStatusFile(dir.file("KeshReturnStatus.txt"));
    ParameterSet params = baseParameters();
    params.outputSpacing = 0.0;
    params.resoln = 0.0;
    GridState grid;
    try {
        model_grid(params, RunSettings(), grid, reporter);
        FAIL() << "no stop";
    } catch (const Stop& stop) {
        // Zero spacing stops with the out-of-range status, not a normal end.
        EXPECT_EQ(stop.statusCode(), code::OutOfRange);
        EXPECT_FALSE(stop.normal());
    }
    // gridProblemMessage gives the text looked for in both the console and the status file.
    const std::string message = gridProblemMessage(GridProblem::ZeroSpacing);
    EXPECT_NE(console.str().find(message), std::string::npos) << console.str();
    EXPECT_NE(test::readText(dir.file("KeshReturnStatus.txt")).find(message), std::string::npos);
}

}  // namespace
}  // namespace kesh
