/*
 * Tests the layer model against a synthetic cross-section source whose smooth Lorentz and Gaussian
 * depths make every derivative smooth, with a recording observer that captures each run pass's
 * notifications. The Fixture builds grid, FFT work arrays, source, store and a LayerModel, then
 * computes starting cross sections in its constructor, so every test begins with a filled store
 * and one recorded pass. The tests cover parameter positions and names, notification order, the
 * store key that decides reuse, silent derivative passes, analytic derivative columns against
 * Richardson-extrapolated central differences, noise generation, y-unit conversion and the SPC
 * files written by a simulation.
 */
#include "model/layer_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "fft/real_fft.h"
#include "spectra/spc_file.h"
#include "spectra/spectrum_file.h"
#include "support/report.h"
#include "support/run_settings.h"
#include "support/stop.h"

namespace kesh {
namespace {

// The main header image of a written SPC file.
SpcHeader writtenHeader(const std::string& name) {
    // The size check records a failure for a short file; a default header is then returned instead
    // of reading past the end of the text.
    const std::string bytes = test::readText(name);
    EXPECT_GE(bytes.size(), SpcHeader::kSize) << name;
    if (bytes.size() < SpcHeader::kSize) return SpcHeader();
    return SpcHeader::fromBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()));
}

// The values of one subfile of a spectrum file, whole.
std::vector<float> subfileValues(const std::string& name, int subfile, Reporter& reporter) {
    // Only the subfile number is set; every other field of the request keeps its default.
    SpectrumRequest request;
    request.subfile = subfile;
    return readSpectrumRegion(name, request, reporter).values;
}

// Synthetic optical depths: a few Lorentz lines whose widths and strengths depend smoothly on pressure and
// temperature, scaled by the column amount, so every derivative of the model is smooth.
class SyntheticSource : public CrossSectionSource {
  public:
    // The grid is held by value, so later changes to the caller's grid do not reach the source.
    explicit SyntheticSource(const GridState& grid) : grid_(grid) {}
    // Counts gas depth computations, so tests can tell stored depths reused from depths
    // recomputed.
    int gasCalls = 0;
    GasDepthInfo gasOpticalDepth(std::vector<float>& tau, const GasRequest& r) override {
        ++gasCalls;
        const int code = r.gas->gasCode;
        // The half width grows linearly with pressure and as (296/T)^0.7: 0.5 atm at 296 K gives
        // 0.03 cm-1.
        const double gamma = 0.06 * r.pressure * std::pow(296.0 / r.temperature, 0.7);
        // Line strength is proportional to the column amount and to 296/T.
        const double scale = r.columnAmount * 2.0e-21 * (296.0 / r.temperature);
        for (int line = 0; line < 3; ++line) {
            // Three lines at 0.3, 0.47 and 0.64 of the span, each moved by 0.013 x gas code so
            // gases differ: CO (code 5) puts its first line at 2000 + 12.8 x 0.365 = 2004.672
            // cm-1.
            const double centre = grid_.gridStart + grid_.gridSpan * (0.3 + 0.17 * line + 0.013 * code);
            const double s = scale * (1.0 + 0.5 * line);
            for (int i = 0; i < grid_.highPoints; ++i) {
                const double d = grid_.gridStart + i * grid_.highSpacing - centre;
                // A normalised Lorentz profile of area s, added to what tau already holds.
                tau[i] += static_cast<float>(s * gamma / 3.14159265 / (d * d + gamma * gamma));
            }
        }
        // Codes 5, 4 and 2 get their names and any other code is reported as H2O; the record ends
        // with a fixed 3 and the computed half width.
        return {code == 5   ? "CO"
                : code == 4 ? "N2O"
                : code == 2 ? "CO2"
                            : "H2O",
                3, static_cast<float>(gamma)};
    }
    // A Gaussian band at 0.45 of the span with 1/e half width 0.8 cm-1 and peak depth 0.3 x
    // pressure; unlike the gas depths it overwrites tau rather than adding to it.
    void libraryOpticalDepth(std::vector<float>& tau, const LibraryRequest& r) override {
        const double centre = grid_.gridStart + 0.45 * grid_.gridSpan;
        for (int i = 0; i < grid_.highPoints; ++i) {
            const double d = (grid_.gridStart + i * grid_.highSpacing - centre) / 0.8;
            tau[i] = static_cast<float>(0.3 * std::exp(-d * d) * r.pressure);
        }
    }

  private:
    GridState grid_;
};

// A 256-point coarse grid of 0.05 cm-1 from 2000 cm-1 over a 2048-point fine grid.
GridState smallGrid() {
    GridState g;
    g.lowPoints = 256;
    g.highPoints = 2048;
    g.lowSpacing = 0.05;
    g.gridSpan = 12.8;
    g.highSpacing = g.gridSpan / g.highPoints;
    g.gridStart = 2000.0;
    g.gridEnd = g.gridStart + g.gridSpan;
    g.referenceWavenumber = 2006.4;
    // Output indices are one-based: 224 - 33 + 1 = 192 points, the first at 2000 + 32 x 0.05 =
    // 2001.6 cm-1, the start the simulation test expects.
    g.firstOutputIndex = 33;
    g.lastOutputIndex = 224;
    g.outputPoints = 192;
    // 256 / 2 + 1, the coarse point at the reference wavenumber 2006.4 cm-1, the centre of the
    // span.
    g.referenceIndex = 129;
    return g;
}

Gas makeGas(int code, float amount) {
    Gas g;
    g.gasCode = code;
    g.amount = amount;
    g.amountUnit = "ppm";
    g.fitAmount = true;
    return g;
}

// Every layer has a 1000 path length and fits its pressure and temperature; kind 1 is used for
// sample layers and kind 0 for the background layer in the tests below.
GasLayer makeLayer(int kind, float pressure, float temperature) {
    GasLayer l;
    l.layerKind = kind;
    l.pressure = pressure;
    l.temperature = temperature;
    l.pathLength = 1000.0f;
    l.fitPressure = true;
    l.fitTemperature = true;
    return l;
}

// Two sample layers (three gases and a library spectrum), every instrument term switched on.
ParameterSet smoothParameters(const std::string& dir) {
    ParameterSet p;
    p.title = "synthetic";
    p.runName = "syn";
    // dir only enters the simulation file name.
    p.simulationFile = dir + "/syn_xs.spc";
    GasLayer a = makeLayer(1, 0.5f, 280.0f);
    a.gases = {makeGas(5, 300.0f), makeGas(4, 200.0f)};
    LibrarySpectrum lib;
    lib.libraryName = "band";
    lib.scale = 1.5f;
    lib.libraryUnit = "ppm";
    lib.libraryFile = "band.spc";
    lib.fitScale = true;
    a.librarySpectra = {lib};
    GasLayer b = makeLayer(1, 0.8f, 300.0f);
    b.gases = {makeGas(2, 150.0f)};
    // Component order is layer by layer: CO, N2O, the band library, then CO2 of layer 2.
    p.layers = {a, b};
    p.layerCount = 2;
    p.baselineCount = 3;
    // Five coefficients are given, while baselineCount makes the layout hold three, poly1 to
    // poly3.
    p.baselineCoefficients = {1.0f, 0.05f, -0.02f, 0.0f, 0.0f};
    p.resoln = 0.1;
    p.apodisation = 2;
    p.fov = 0.005f;
    p.fap = 0.05f;
    p.phase = 2.0f;
    p.sym1 = 0.001f;
    p.sym2 = 0.001f;
    p.PBadj = 0.01f;
    p.zoffset = 0.01f;
    p.ch1per = 1.3f;
    // The channel phase lies inside the 2000 to 2012.8 cm-1 grid.
    p.ch1phas = 2003.0f;
    p.ch1amp = 0.1f;
    return p;
}

// Writes down every notification of the run passes, one short text each.
class RecordingObserver : public CrossSectionObserver {
  public:
    std::vector<std::string> events;
    void passBegins() override { events.push_back("pass"); }
    void layerBegins(int li, const GasLayer&, float p, float t) override {
        std::ostringstream e;
        // Layers are reported one-based, with the pressure and temperature the pass used.
        e << "layer " << li + 1 << " " << p << " atm " << t << " K";
        events.push_back(e.str());
    }
    void gasComputed(int li, const Gas& gas, float, const GasDepthInfo& info) override {
        events.push_back("gas " + std::to_string(li + 1) + " " + std::to_string(gas.gasCode) + " " +
                         info.name);
    }
    void librariesBegin(int li) override { events.push_back("libraries " + std::to_string(li + 1)); }
    void libraryComputed(int li, const LibrarySpectrum& lib) override {
        events.push_back("library " + std::to_string(li + 1) + " " + lib.libraryName);
    }
    void layerEnds(int li) override { events.push_back("end " + std::to_string(li + 1)); }
    void componentComputed(int k, const std::vector<float>& tau) override {
        events.push_back("component " + std::to_string(k));
        // Keeps a copy of each component's depths, compared with the store once the pass is done.
        components.push_back(tau);
    }
    void passEnds() override { events.push_back("done"); }
    std::vector<std::vector<float>> components;
};

// Members are initialised in declaration order: the grid exists before the source copies it and
// the reporter before prepareFft and the model use it.
struct Fixture {
    test::TempDir dir;
    std::ostringstream console;
    Reporter reporter{console};
    RunSettings settings;
    GridState grid = smallGrid();
    FftSaveArrays fft;
    SyntheticSource source{grid};
    RecordingObserver observer;
    CrossSectionStore store;
    ParameterSet params;
    std::unique_ptr<LayerModel> model;

    explicit Fixture(ParameterSet p) : params(std::move(p)) {
        reporter.setTracerLevel(0);
        prepareFft(fft, grid.highPoints, grid.lowPoints, reporter);
        // The observer is passed by pointer; a model built without one, as in the key test,
        // reports to nobody.
        model = std::make_unique<LayerModel>(settings, params, grid, fft, reporter, source, store, &observer);
        // Runs the first pass at once, so the store and the observer's events are filled before
        // any test body.
        model->startingCrossSections();
    }
};

TEST(ParameterLayout, PositionsNamesAndValuesFollowTheTable) {
    ParameterSet p = smoothParameters("x");
    GasLayer bg = makeLayer(0, 1.0f, 296.0f);
    bg.gases = {makeGas(1, 10.0f)};
    p.layers.push_back(bg);
    p.layerCount = 3;
    p.backgroundLayerPresent = true;
    p.fitShift = true;
    const ParameterLayout layout = makeParameterLayout(p);
    // Five components: CO, N2O, band, CO2 and the background H2O.
    EXPECT_EQ(layout.ncomp, 5);
    EXPECT_EQ(layout.npoly, 3);
    EXPECT_EQ(layout.nlayers, 3);
    // 5 components, 3 polynomial terms, a pressure and a temperature for each of 3 layers, and 16
    // instrument terms.
    EXPECT_EQ(layout.ma, 5 + 3 + 6 + 16);
    // Zero-based: pressures sit at 8, 10 and 12 and temperatures at 9, 11 and 13, so layer 1 (the
    // second) has its pressure at 10.
    EXPECT_EQ(layout.pressure(1), 10);
    EXPECT_EQ(layout.temperature(2), 13);
    // The instrument block follows the layers at 5 + 3 + 6 = 14 and ends at 14 + 15 = 29.
    EXPECT_EQ(layout.instrument(Instrument::shift), 14);
    EXPECT_EQ(layout.instrument(Instrument::ch2amp), 29);
    const auto table = parameterTable(p, layout, {"CO", "N2O", "band", "CO2", "H2O"});
    // Second-layer components get the suffix _L2 and background components _B; first-layer names
    // stay bare.
    const std::vector<std::string> names = {"CO",      "N2O",     "band",    "CO2_L2", "H2O_B",   "poly1",
                                            "poly2",   "poly3",   "Press_1", "Tfit_1", "Press_2", "Tfit_2",
                                            "Press_3", "Tfit_3",  "shift",   "resoln", "fov",     "fap",
                                            "phase",   "sym1",    "sym2",    "malign", "PBadj",   "zoffset",
                                            "ch1per",  "ch1phas", "ch1amp",  "ch2per", "ch2phas", "ch2amp"};
    ASSERT_EQ(table.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(table[i].name, names[i]) << i;
    EXPECT_EQ(table[2].sourceFile, "band.spc");
    EXPECT_EQ(table[8].units, "mb");
    // Pressure is labelled mb in the table while its value stays in the parameter set's own atm.
    EXPECT_FLOAT_EQ(table[8].value, 0.5f);  // atm, whatever the label
    EXPECT_EQ(table[16].units, "mrad");
    EXPECT_FLOAT_EQ(table[16].value, 0.005f);  // rad
    EXPECT_FLOAT_EQ(table[14].value, 0.0f);    // shift starts at 0
    EXPECT_TRUE(table[14].fitted);
    EXPECT_TRUE(table[7].fitted);  // baseline always fitted
    EXPECT_FLOAT_EQ(table[15].value, 0.1f);
}

TEST(LayerModel, RunPassIsReportedInOrderAndKept) {
    Fixture f(smoothParameters(""));
    EXPECT_EQ(
        f.observer.events,
        (std::vector<std::string>{"pass", "layer 1 0.5 atm 280 K", "gas 1 5 CO", "component 0", "gas 1 4 N2O",
                                  "component 1", "libraries 1", "component 2", "library 1 band", "end 1",
                                  "layer 2 0.8 atm 300 K", "gas 2 2 CO2", "component 3", "end 2", "done"}));
    // Each component reported to the observer is exactly what the store kept, in the same order.
    EXPECT_EQ(f.observer.components, f.store.tau);
    EXPECT_EQ(f.store.names, (std::vector<std::string>{"CO", "N2O", "band", "CO2"}));
    EXPECT_EQ(f.model->rememberedTemperatures(), (std::vector<float>{280.0f, 300.0f}));

    // A change of amounts reuses the stored depths; a zero amount leaves its component out.
    const int calls = f.source.gasCalls;
    std::vector<float> p = f.model->initialParameters();
    std::vector<float> t1, t2;
    // Parameter 0 is the CO amount: at zero, CO drops out of the transmission below.
    p[0] = 0.0f;
    f.model->layer_transmission(t1, p, 1);
    p[0] = 123.0f;
    p[1] = 0.0f;
    // Both calls only change amounts, so no gas depth is recomputed.
    f.model->layer_transmission(t2, p, 1);
    EXPECT_EQ(f.source.gasCalls, calls);
    for (int i = 0; i < f.grid.highPoints; i += 97) {
        // Amounts multiply the stored depths directly: N2O 200, band scale 1.5 and layer 2's CO2
        // 150, CO absent; the transmission covers both sample layers.
        const double expect1 =
            std::exp(-(200.0 * f.store.tau[1][i] + 1.5 * f.store.tau[2][i] + 150.0 * f.store.tau[3][i]));
        EXPECT_NEAR(t1[i], expect1, 1e-5 * expect1);
    }
}

// The store carries the key of the run pass that filled it: a batch may reuse it only on the same grid at
// the same layer conditions. A fit's pass at a new temperature carries that temperature, and a pass that
// stops half way leaves no key at all.
TEST(CrossSectionKey, StoreHoldsOnlyTheConditionsOfACompletedPass) {
    Fixture f(smoothParameters(""));
    const CrossSectionKey start = crossSectionKey(f.grid, f.params);
    // The key built from the starting grid and parameters matches the pass the fixture ran.
    EXPECT_TRUE(f.store.holds(start));
    const struct {
        const char* what;
        std::function<void(GridState&, ParameterSet&)> change;
    } changes[] = {
        {"grid start", [](GridState& g, ParameterSet&) { g.gridStart += 0.05; }},
        {"spacing", [](GridState& g, ParameterSet&) { g.highSpacing *= 1.5; }},
        {"points", [](GridState& g, ParameterSet&) { g.highPoints *= 2; }},
        {"pressure", [](GridState&, ParameterSet& p) { p.layers[1].pressure = 0.81f; }},
        {"temperature", [](GridState&, ParameterSet& p) { p.layers[0].temperature = 281.0f; }},
        {"path", [](GridState&, ParameterSet& p) { p.layers[0].pathLength = 500.0f; }},
        {"shift", [](GridState&, ParameterSet& p) { p.shift = 0.01; }},
        {"components", [](GridState&, ParameterSet& p) { p.layers[1].gases.push_back(makeGas(1, 10.0f)); }},
    };
    // Each change is made on copies, so the fixture's store is compared against one altered
    // condition at a time.
    for (const auto& c : changes) {
        GridState g = f.grid;
        ParameterSet p = f.params;
        c.change(g, p);
        EXPECT_FALSE(f.store.holds(crossSectionKey(g, p))) << c.what;
    }

    // A run pass at 281 K rebuilds the store, which then carries the new temperatures' key and
    // drops the starting one.
    f.model->layer_cross_sections({0.5f, 0.8f}, {281.0f, 300.0f}, CrossSectionPass::run);
    EXPECT_FALSE(f.store.holds(start));
    EXPECT_TRUE(f.store.holds(crossSectionKey(f.grid, f.params, {0.5f, 0.8f}, {281.0f, 300.0f})));

    // The second gas of a pass stops (as a run stops on a damaged line file).
    struct Stopping : SyntheticSource {
        using SyntheticSource::SyntheticSource;
        GasDepthInfo gasOpticalDepth(std::vector<float>& tau, const GasRequest& r) override {
            // The new source starts at zero calls; the first call passes through and increments
            // the count, so the second call throws.
            if (gasCalls == 1) throw Stop(-1, false, "damaged");
            return SyntheticSource::gasOpticalDepth(tau, r);
        }
    } stopping{f.grid};
    // Same store as the fixture but no observer.
    LayerModel again(f.settings, f.params, f.grid, f.fft, f.reporter, stopping, f.store);
    EXPECT_THROW(again.layer_cross_sections({0.5f, 0.8f}, {280.0f, 300.0f}, CrossSectionPass::run), Stop);
    // A pass that throws leaves the store incomplete and holding neither the old key nor a new
    // one.
    EXPECT_FALSE(f.store.complete());
    EXPECT_FALSE(f.store.holds(start));
}

// The derivative passes of a fitted pressure or temperature compute cross sections apart from the run's and
// tell nobody; a fit's new temperature is a run pass again.
TEST(LayerModel, DerivativePassesAreSilent) {
    Fixture f(smoothParameters(""));
    const std::vector<std::vector<float>> kept = f.store.tau;
    f.observer.events.clear();
    // A derivative pass at a stepped pressure leaves the store, the observer and the remembered
    // pressures as they were.
    f.model->layer_cross_sections({0.6f, 0.8f}, {280.0f, 300.0f}, CrossSectionPass::derivative);
    EXPECT_TRUE(f.observer.events.empty());
    EXPECT_EQ(f.store.tau, kept);
    EXPECT_EQ(f.model->rememberedPressures(), (std::vector<float>{0.5f, 0.8f}));

    std::vector<float> p = f.model->initialParameters();
    const int npts = f.grid.outputPoints;
    // One column of npts values per parameter: column l starts at l x npts.
    std::vector<float> values, derivatives(static_cast<std::size_t>(npts) * p.size());
    std::vector<bool> fitted(p.size(), false);
    fitted[f.model->layout().temperature(0)] = fitted[f.model->layout().pressure(1)] = true;
    const int calls = f.source.gasCalls;
    f.model->spectrum_model(p, values, derivatives.data(), fitted);
    // A temperature step of layer 1 recomputes its two gases and a pressure step of layer 2 its
    // one gas; the library is not counted by gasCalls.
    EXPECT_EQ(f.source.gasCalls, calls + 3);  // layer 1 (two gases) and layer 2 (one gas) stepped
    EXPECT_TRUE(f.observer.events.empty());
    EXPECT_EQ(f.store.tau, kept);

    // A changed temperature is a new operating point, so spectrum_model runs a full, reported run
    // pass once.
    p[f.model->layout().temperature(0)] = 281.0f;
    f.model->spectrum_model(p, values, derivatives.data(), fitted);
    ASSERT_FALSE(f.observer.events.empty());
    EXPECT_EQ(f.observer.events[1], "layer 1 0.5 atm 281 K");
    EXPECT_EQ(std::count(f.observer.events.begin(), f.observer.events.end(), "pass"), 1);
}

// Largest difference between a derivative column and the central difference of the model, relative to the
// largest value of the central difference.
double columnError(const std::vector<float>& column, const std::vector<float>& fd) {
    double err = 0.0, scale = 0.0;
    for (std::size_t i = 0; i < fd.size(); ++i) {
        err = std::max(err, std::fabs(static_cast<double>(column[i]) - fd[i]));
        scale = std::max(scale, std::fabs(static_cast<double>(fd[i])));
    }
    // When the central difference is zero everywhere the error stays absolute.
    return scale > 0 ? err / scale : err;
}

struct DerivativeCase {
    const char* name;
    double step;  // absolute
    double tolerance;
};

// Checks derivative columns against central differences of the model values (Richardson-extrapolated from
// steps h and 2h; through spectrum_model for pressures and temperatures, whose cross sections must be
// recomputed).
void checkDerivatives(Fixture& f, const std::vector<DerivativeCase>& cases) {
    LayerModel& m = *f.model;
    const std::vector<float> p0 = m.initialParameters();
    const auto table = m.parameterTable();
    const int npts = f.grid.outputPoints;
    const int ma = m.layout().ma;
    std::vector<float> values;
    std::vector<float> deriv(static_cast<std::size_t>(npts) * ma);
    m.spectrum_model(p0, values, deriv.data());
    // Pressures and temperatures need fresh cross sections, so they go through spectrum_model;
    // other parameters use model_values and cut the output window out of the coarse spectrum,
    // shifting the one-based first index to zero-based.
    const auto modelAt = [&](int l, float value, bool crossSections) {
        std::vector<float> p = p0, v;
        p[l] = value;
        if (crossSections) {
            m.spectrum_model(p, v, nullptr);
        } else {
            std::vector<float> coarse;
            m.model_values(coarse, p);
            const int first = f.grid.firstOutputIndex - 1;
            v.assign(coarse.begin() + first, coarse.begin() + first + npts);
        }
        return v;
    };
    for (const DerivativeCase& c : cases) {
        int l = -1;
        // Finds the parameter by its table name; with duplicate names the last match is used.
        for (int i = 0; i < ma; ++i)
            if (table[i].name == c.name) l = i;
        ASSERT_GE(l, 0) << c.name;
        const std::string name = c.name;
        const bool crossSections = name.rfind("Press_", 0) == 0 || name.rfind("Tfit_", 0) == 0;
        const float h = static_cast<float>(c.step);
        const float a = p0[l];
        const auto u1 = modelAt(l, a + h, crossSections), d1 = modelAt(l, a - h, crossSections);
        const auto u2 = modelAt(l, a + 2 * h, crossSections), d2 = modelAt(l, a - 2 * h, crossSections);
        // Steps are taken from the float-rounded values, so the division uses the step actually
        // applied.
        const double h1 = static_cast<double>(a + h) - (a - h),
                     h2 = static_cast<double>(a + 2 * h) - (a - 2 * h);
        std::vector<float> fd(npts), column(deriv.begin() + static_cast<std::size_t>(l) * npts,
                                            deriv.begin() + static_cast<std::size_t>(l + 1) * npts);
        for (int i = 0; i < npts; ++i)
            fd[i] = static_cast<float>((4.0 * (u1[i] - d1[i]) / h1 - (u2[i] - d2[i]) / h2) / 3.0);
        EXPECT_LT(columnError(column, fd), c.tolerance) << c.name;
    }
    // With numeric derivatives the resolution column is not required to be zero.
    if (f.model->numericDerivatives()) return;
    // No column for the resolution.
    const int lr = m.layout().instrument(Instrument::resoln);
    for (int i = 0; i < npts; ++i) ASSERT_EQ(deriv[static_cast<std::size_t>(lr) * npts + i], 0.0f);
}

TEST(LayerModel, AnalyticColumnsMatchCentralDifferences) {
    Fixture f(smoothParameters(""));
    // Steps where the model is smooth and the differences keep their digits in single precision.
    checkDerivatives(
        f,
        {
            {"CO", 3.0, 1e-3},       {"N2O", 2.0, 1e-3},     {"band", 0.02, 1e-3},    {"CO2_L2", 2.0, 1e-3},
            {"poly1", 0.01, 1e-3},   {"poly2", 0.01, 1e-3},  {"poly3", 0.01, 1e-3},   {"shift", 2e-3, 1e-3},
            {"fov", 1e-3, 1e-3},     {"fap", 0.02, 1e-3},    {"phase", 0.5, 1e-3},    {"sym1", 1e-3, 1e-3},
            {"sym2", 1e-3, 1e-3},    {"PBadj", 5e-3, 1e-3},  {"zoffset", 0.01, 1e-3}, {"ch1per", 1e-3, 1e-3},
            {"ch1phas", 0.01, 1e-3}, {"ch1amp", 0.01, 1e-3}, {"Press_1", 0.01, 1e-3}, {"Tfit_1", 1.0, 1e-3},
            {"Press_2", 0.01, 1e-3}, {"Tfit_2", 1.0, 1e-3},
        });
    // All 22 columns above were analytic: no case switched the model to differences.
    EXPECT_FALSE(f.model->numericDerivatives());
}

TEST(LayerModel, FieldOfViewConvolvedOnTheFineGrid) {
    Fixture f(smoothParameters(""));
    // The kernel length moves in whole fine-grid points with the field of view, so only the columns that
    // pass through the convolution are compared.
    f.settings.FOVbyFT = false;
    checkDerivatives(f, {{"CO", 3.0, 1e-3}, {"shift", 2e-3, 1e-3}, {"phase", 0.5, 1e-3}});
}

TEST(LayerModel, BackgroundLayerSwitchesToDifferences) {
    ParameterSet p = smoothParameters("");
    GasLayer bg = makeLayer(0, 1.0f, 296.0f);
    // A background layer of 100 ppm H2O, kind 0, added as the third layer.
    bg.gases = {makeGas(1, 100.0f)};
    p.layers.push_back(bg);
    p.layerCount = 3;
    p.backgroundLayerPresent = true;
    Fixture f(p);
    // The switch to differences has not happened yet: it comes only once derivatives are asked
    // for.
    EXPECT_FALSE(f.model->numericDerivatives());
    // One-sided steps of a few percent of the values: agreement to several percent.
    checkDerivatives(f, {{"CO", 3.0, 1e-3},
                         {"H2O_B", 1.0, 3e-2},
                         {"shift", 2e-3, 0.1},
                         {"fap", 0.02, 0.1},
                         {"sym1", 1e-3, 0.1},
                         {"phase", 0.5, 5e-2},
                         {"Press_3", 0.01, 5e-2}});
    // After spectrum_model computed derivatives with the background layer present, the model
    // reports numeric derivatives.
    EXPECT_TRUE(f.model->numericDerivatives());
}

TEST(Simulation, NoiseGeneratorIsGaussianAndSeeded) {
    // Equal seeds must give equal sequences and a different seed a different one.
    NoiseGenerator a(-12345), b(-12345), c(-12346);
    double sum = 0, sum2 = 0;
    bool differs = false;
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
        const float x = a.gaussian();
        EXPECT_EQ(x, b.gaussian());
        differs = differs || x != c.gaussian();
        sum += x;
        sum2 += x * x;
    }
    EXPECT_TRUE(differs);
    // Standard errors for 20000 samples are about 0.007 for the mean and 0.01 for the mean square,
    // well inside these bounds.
    EXPECT_NEAR(sum / n, 0.0, 0.03);
    EXPECT_NEAR(sum2 / n, 1.0, 0.04);
    NoiseGenerator u(-1);
    for (int i = 0; i < 1000; ++i) {
        const float x = u.uniform();
        ASSERT_GT(x, 0.0f);
        // Uniform draws are strictly positive and stay at least 1.2e-7 below 1.
        ASSERT_LE(x, 1.0f - 1.2e-7f);
    }
}

TEST(Simulation, YUnitConversions) {
    std::ostringstream console;
    Reporter reporter(console);
    const std::vector<float> t = {0.5f, 0.0f, -1.0f};
    struct Case {
        int type;
        std::vector<float> expect;
        int spc;
    };
    const Case cases[] = {
        {0, {0.5f, 0.0f, -1.0f}, 0},
        {1, {0.5f, 0.0f, -1.0f}, 128},
        {2, {50.0f, 0.0f, -100.0f}, 128},
        {3, {0.30103f, 37.929779f, 37.929779f}, 2},
        {4, {0.693147f, 87.336548f, 87.336548f}, 2},
    };
    for (const Case& c : cases) {
        std::vector<float> v = t;
        convertYUnits(v, c.type, reporter);
        for (std::size_t i = 0; i < v.size(); ++i)
            EXPECT_NEAR(v[i], c.expect[i], 1e-4f * std::max(1.0f, c.expect[i]));
        EXPECT_EQ(spcYType(c.type), c.spc);
    }
    std::vector<float> v = t;
    convertYUnits(v, 5, reporter);
    EXPECT_EQ(v, t);
    // Type 5 leaves the values untouched and only reports.
    EXPECT_EQ(console.str(), " yunit 5 reserved for emission - not implemented\n");
}

TEST(Simulation, WritesComponentsAndTheCompleteModel) {
    ParameterSet p = smoothParameters("");
    // Output type 3 makes the main file -log10 of the transmission, as checked below.
    p.outputYType = 3;
    Fixture f(p);
    const std::vector<float> params = f.model->initialParameters();
    const std::string base = f.dir.file("syn");
    NoiseGenerator noise100(-100);
    write_simulation(*f.model, params, base, noise100, f.settings, f.params, f.fft, f.reporter);
    for (const char* name :
         {"syn_Lay1_CO.spc", "syn_Lay1_N2O.spc", "syn_Lay1_band.spc", "syn_Lay2_CO2.spc"}) {
        const SpcHeader h = writtenHeader(f.dir.file(name));
        EXPECT_EQ(h.fnpts, f.grid.lowPoints) << name;
        // Component files carry SPC y type 2 here, the code spcYType gives for output type 3.
        EXPECT_EQ(h.fytype, 2);
        EXPECT_EQ(h.source(), "KESH5");
        EXPECT_EQ(h.comment(),
                  std::string("syn.spc ") + std::string(name).substr(9, std::string(name).size() - 13));
    }
    const SpcHeader h = writtenHeader(f.dir.file("syn.spc"));
    const std::vector<float> values = subfileValues(f.dir.file("syn.spc"), 1, f.reporter);
    // Component files span all 256 coarse points; the complete model only the 192 output points.
    EXPECT_EQ(h.fnpts, f.grid.outputPoints);
    EXPECT_EQ(values.size(), static_cast<std::size_t>(f.grid.outputPoints));
    EXPECT_NEAR(h.ffirst, 2001.6, 1e-9);
    EXPECT_EQ(h.comment(), "synthetic");
    EXPECT_EQ(h.resolution(), "  0.1000");
    std::vector<float> model;
    f.model->model_values(model, params);
    // Output point i is coarse point i + 32, the zero-based first output index.
    for (int i = 0; i < f.grid.outputPoints; ++i) ASSERT_NEAR(values[i], -std::log10(model[i + 32]), 1e-6);
    EXPECT_NE(f.console.str().find(" Written " + base + ".spc, Absorbance(10) spectrum \n"),
              std::string::npos);
    EXPECT_NE(f.console.str().find(" Written " + base + "_Lay2_CO2.spc\n"), std::string::npos);

    // With noise: successive simulations of one generator differ; the noise level follows snr.
    f.params.snr = 100.0f;
    f.params.outputYType = 1;
    // The generator advances between calls, so the second write with the same generator gets other
    // noise.
    write_simulation(*f.model, params, base, noise100, f.settings, f.params, f.fft, f.reporter);
    const std::vector<float> noisy1 = subfileValues(f.dir.file("syn.spc"), 1, f.reporter);
    write_simulation(*f.model, params, base, noise100, f.settings, f.params, f.fft, f.reporter);
    const std::vector<float> noisy2 = subfileValues(f.dir.file("syn.spc"), 1, f.reporter);
    EXPECT_NE(noisy1, noisy2);
    double s2 = 0;
    for (int i = 0; i < f.grid.outputPoints; ++i) s2 += std::pow(noisy1[i] - model[i + 32], 2);
    // With output type 1 and snr 100 the noise rms in transmission is about 1/100.
    EXPECT_NEAR(std::sqrt(s2 / f.grid.outputPoints), 0.01, 0.003);
}

TEST(Simulation, ZeroAmountGivesAFlatComponent) {
    ParameterSet p = smoothParameters("");
    p.phase = 0.0f;
    p.outputYType = 1;
    Fixture f(p);
    std::vector<float> params = f.model->initialParameters();
    // Parameter 1 is the N2O amount; at zero its written component is a flat transmission of 1.
    params[1] = 0.0f;
    NoiseGenerator noise1(-1);
    write_simulation(*f.model, params, f.dir.file("z"), noise1, f.settings, f.params, f.fft, f.reporter);
    const std::vector<float> v = subfileValues(f.dir.file("z_Lay1_N2O.spc"), 1, f.reporter);
    for (float x : v) ASSERT_NEAR(x, 1.0f, 1e-5f);
}

}  // namespace
}  // namespace kesh
