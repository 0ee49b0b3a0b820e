// One Levenberg-Marquardt step of a fit with the layer temperature fitted, on the real CH4 line list
// (hitran_ch4_iso1_2857_3226cm.par, 2900-3100 cm-1 with 5 cm-1 extensions, 0.1 cm-1 output points, a
// 0.2 atm layer: 4096 coarse and 262144 fine points, 0.0016 cm-1), beside the two cross-section passes
// such a step needs: the run's pass at the trial temperature (the model's cross sections follow the fitted
// temperature, with the cross-section file and the housekeeping lines written as in a run) and the
// derivative pass 0.1 K above it; and beside the line sums alone, the floor of those passes. The step's
// work beyond the two passes is transforms and transmissions; the passes' work beyond the line sums is
// what they do besides computing (the cross-section file written by the run pass). On a shared machine
// compare the "min" rows (--benchmark_repetitions=5).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_run.h"
#include "fit/mrqmin.h"
#include "model/lines.h"
#include "model/mol_xs.h"

namespace fs = std::filesystem;

namespace {

const fs::path kLines = fs::path(KESH_SHARED_DATA) / "linelists" / "hitran_ch4_iso1_2857_3226cm.par";
constexpr float kTemperature = 296.0f;

using bench::examplesDir;

std::string prm(const fs::path& dir) {
    std::ostringstream p;
    p << "'temperature fit bench'\n''  ''\nch4\n''\n'" << kLines.string() << "' '"
      << (examplesDir() / "moldata.txt").string() << "'\n'" << dir.string() << "/res/'\n"
      << "0\n2900.0 3100.0 5.0 0.1 1000.0 0\n1 1\n"
      << "1 0.2 atm F " << kTemperature << " K T 100.0 cm 0.0 0\n1 0\n"
      << "6 20.0 ppm '' '' T T\n"
      << "1 1.0\n0.0 0.2 2 0.0 0\nF F\n0 0 0 0 0 0 0 0\nF F F F F F F F\n1.0 0.0 0.0\nF F F 0\n0 0 0\n"
      << "F F F\n";
    return p.str();
}

// A run's model over the CH4 window in a scratch directory of its own (sorted line file, cross-section
// file), its run passes reported as a run's are; the cross sections of the parameter file are computed once.
struct Scene : bench::Directory {
    Scene() : Directory("kesh5-bench-tfit", "bench.prm") {
        std::ofstream(dir / "bench.prm") << prm(dir);
        run = std::make_unique<bench::Run>(dir / "bench.prm", settings, reporter, true);
    }
    // Drops what the passes printed so that the streams do not grow over the repetitions.
    void quiet() {
        console.str("");
        run->hkp.str("");
    }
    std::unique_ptr<bench::Run> run;
};

// One damped step from the starting values (amount 30 % high, temperature 3 K low) against a spectrum at
// the true values: the model with its derivative columns at the trial point. Before each step the model is
// set back to the starting temperature outside the timing, so every step meets a new temperature.
void OneIteration(benchmark::State& state) {
    if (!fs::exists(kLines)) return state.SkipWithError("shared CH4 line list absent");
    Scene s;
    const kesh::ParameterLayout& layout = s.run->model->layout();
    const int tfit = layout.temperature(0);
    std::vector<float> truth = s.run->model->initialParameters();
    std::vector<bool> mask(truth.size(), false);
    mask[0] = mask[layout.poly(0)] = mask[tfit] = true;
    const std::size_t n = static_cast<std::size_t>(s.run->grid.outputPoints);
    std::vector<float> x(n, 0.0f), y(n), sigma(n, 1e-3f);
    s.run->model->spectrum_model(truth, y, nullptr, mask);

    std::vector<float> start = truth;
    start[0] *= 1.3f;
    start[tfit] -= 3.0f;
    kesh::ModelCallback cb = [&](const std::vector<float>&, const std::vector<float>& p,
                                 std::vector<float>& v,
                                 kesh::Matrix& d) { s.run->model->spectrum_model(p, v, d.column(0), mask); };
    kesh::MrqminState lm0(start.size());
    std::vector<float> a = start;
    kesh::mrqmin(x, y, sigma, a, mask, cb, lm0, s.reporter);  // start-up: curvature at the start
    std::vector<float> values;
    for (auto _ : state) {
        state.PauseTiming();
        a = start;
        kesh::MrqminState lm = lm0;
        lm.lambda = 1.0f;
        s.run->model->spectrum_model(start, values, nullptr, mask);
        s.quiet();
        state.ResumeTiming();
        kesh::mrqmin(x, y, sigma, a, mask, cb, lm, s.reporter);
    }
    state.counters["fine"] = s.run->grid.highPoints;
    state.counters["coarse"] = s.run->grid.lowPoints;
}
BENCHMARK(OneIteration)->Unit(benchmark::kMillisecond);

// The two cross-section passes of that step: the run's pass at a new temperature and the derivative pass.
void TwoCrossSectionPasses(benchmark::State& state) {
    if (!fs::exists(kLines)) return state.SkipWithError("shared CH4 line list absent");
    Scene s;
    const float p = s.run->params.layers[0].pressure;
    float t = kTemperature;
    for (auto _ : state) {
        t = t == kTemperature ? kTemperature - 3.0f : kTemperature;
        s.run->model->layer_cross_sections({p}, {t}, kesh::CrossSectionPass::run);
        s.run->model->layer_cross_sections({p}, {t + 0.1f}, kesh::CrossSectionPass::derivative);
        state.PauseTiming();
        s.quiet();
        state.ResumeTiming();
    }
}
BENCHMARK(TwoCrossSectionPasses)->Unit(benchmark::kMillisecond);

// The floor of those passes: the two line summations alone, over lines and molecular data already in
// memory.
void TwoLineSums(benchmark::State& state) {
    if (!fs::exists(kLines)) return state.SkipWithError("shared CH4 line list absent");
    Scene s;
    std::ifstream in(kLines, std::ios::binary);
    const kesh::LineSelection sel = kesh::selectLines(
        in, 6, 0, kesh::requestWindow(s.run->params.regionLow, s.run->params.regionHigh, 5.0));
    std::ifstream molIn(examplesDir() / "moldata.txt", std::ios::binary);
    const kesh::MolecularData molecule = kesh::findMolecularData(molIn, 6, 0, s.reporter).data;
    kesh::LineSumSetup setup;
    setup.points = s.run->grid.highPoints;
    setup.start = s.run->grid.gridStart;
    setup.spacing = s.run->grid.highSpacing;
    setup.referenceWavenumber = s.run->grid.referenceWavenumber;
    setup.regionLow = s.run->params.regionLow;
    setup.regionHigh = s.run->params.regionHigh;
    setup.regionExtension = s.run->params.regionExtension;
    setup.pressure = s.run->params.layers[0].pressure;
    setup.column = s.run->params.layers[0].gases[0].columnFactor;
    setup.voigtVary = s.settings.voigt_vary;
    setup.voigtWidth = s.settings.voigt_width;
    setup.voigtCutoff = s.settings.voigt_cutoff;
    setup.pshift = s.settings.pshift;
    std::vector<float> tau(setup.points);
    kesh::LineSumWork work;
    float t = kTemperature;
    for (auto _ : state) {
        t = t == kTemperature ? kTemperature - 3.0f : kTemperature;
        for (float dt : {0.0f, 0.1f}) {
            setup.temperature = t + dt;
            std::fill(tau.begin(), tau.end(), 0.0f);
            kesh::sumLines(sel.lines, molecule, setup, tau.data(), work);
        }
        benchmark::DoNotOptimize(tau.data());
    }
    state.counters["lines"] = static_cast<double>(sel.lines.size());
}
BENCHMARK(TwoLineSums)->Unit(benchmark::kMillisecond);

}  // namespace
