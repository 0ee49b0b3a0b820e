// The recovery fit of the tests (CO and N2O from the example line list, 2188-2212 cm-1, 0.1 cm-1 points,
// noise at SNR 1000, amounts started 30 % off) as a whole, with its result files, and one of its
// Levenberg-Marquardt steps beside the transforms that step performs: per model evaluation one forward
// transform of the fine grid and one inverse transform of the coarse grid, and the same pair for each
// fitted gas column. On a shared machine compare the "min" rows (--benchmark_repetitions=10).
#include <benchmark/benchmark.h>

#include <complex>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_run.h"
#include "fft/real_fft.h"
#include "fit/fit_driver.h"
#include "fit/fit_run.h"
#include "fit/mrqmin.h"

namespace fs = std::filesystem;

namespace {

using bench::examplesDir;
using bench::Run;

std::string prm(const fs::path& dir, int iterations, float start, const std::string& measured) {
    const std::string lines = (examplesDir() / "CO_N2O_demo.par").string();
    std::ostringstream p;
    p << "'bench'\n"
      << measured << " ''\nrun\n''\n'' '" << (examplesDir() / "moldata.txt").string() << "'\n'"
      << dir.string() << "/res/'\n"
      << iterations << "\n2188.0 2212.0 4.0 0.1 1000.0 0\n1 1\n1 1.0 atm F 296.0 K F 100.0 cm 0.0 0\n2 0\n"
      << "5 " << 60.0f * start << " ppm '" << lines << "' '' T T\n"
      << "4 " << 4.0f * start << " ppm '" << lines << "' '' T T\n"
      << "1 1.0\n0.0 0.5 2 0.0 0\nF F\n0 0 0 0 0 0 0 0\nF F F F F F F F\n1.0 0.0 0.0\nF F F 0\n0 0 0\nF F "
         "F\n";
    return p.str();
}

// A scratch directory with the simulated spectrum sim.spc and the fit's parameter file.
struct Scene : bench::Directory {
    Scene() : Directory("kesh5-bench-fit", "fit.prm") {
        std::ofstream(dir / "sim.prm") << prm(dir, 0, 1.0f, "''");
        Run sim(dir / "sim.prm", settings, reporter);
        kesh::NoiseGenerator noise(4711);
        kesh::write_simulation(*sim.model, sim.model->initialParameters(), (dir / "sim").string(), noise,
                               settings, sim.params, sim.fft, reporter);
        std::ofstream(dir / "fit.prm") << prm(dir, 30, 0.7f, "'" + (dir / "sim.spc").string() + "'");
    }
};

void RecoveryFit(benchmark::State& state) {
    Scene scene;
    for (auto _ : state) {
        Run run(scene.dir / "fit.prm", scene.settings, scene.reporter);
        kesh::LayerFitModel model(*run.model);
        const kesh::FitContext context =
            kesh::layerFitContext(scene.settings, run.params, run.grid, model, run.fft, run.housekeeping,
                                  kesh::LocalTime{2026, 12, 13, 1, 2, 3, 456}, scene.reporter);
        kesh::fitAndWriteResults(context);
        scene.console.str("");
    }
}
BENCHMARK(RecoveryFit)->Unit(benchmark::kMillisecond);

// One damped step of the solver (model values and two gas columns) at the starting values.
void OneIteration(benchmark::State& state) {
    Scene scene;
    Run run(scene.dir / "fit.prm", scene.settings, scene.reporter);
    const kesh::FitGrid grid = kesh::fitGridOf(run.grid);
    std::vector<float> a = run.model->initialParameters();
    std::vector<bool> mask(a.size(), false);
    mask[0] = mask[1] = mask[2] = true;  // CO, N2O, poly1
    const std::size_t n = std::size_t(grid.npts());
    std::vector<float> x(n, 0.0f), y(n), sigma(n, 1.0f);
    run.model->spectrum_model(a, y, nullptr, mask);
    for (std::size_t i = 0; i < n; ++i) y[i] *= 1.0f + 1e-3f * float((i * 7919) % 13) / 13.0f;
    kesh::ModelCallback cb = [&](const std::vector<float>&, const std::vector<float>& p,
                                 std::vector<float>& v,
                                 kesh::Matrix& d) { run.model->spectrum_model(p, v, d.column(0), mask); };
    kesh::MrqminState lm(a.size());
    lm.lambda = -1.0f;
    kesh::mrqmin(x, y, sigma, a, mask, cb, lm, scene.reporter);
    const std::vector<float> start = a;
    for (auto _ : state) {
        a = start;
        lm.lambda = 1.0f;
        kesh::mrqmin(x, y, sigma, a, mask, cb, lm, scene.reporter);
    }
    state.counters["fine"] = run.grid.highPoints;
    state.counters["coarse"] = run.grid.lowPoints;
}
BENCHMARK(OneIteration)->Unit(benchmark::kMicrosecond);

// The transforms of that step: (1 + 2 gas columns) x (forward fine + inverse coarse).
void TransformsOfOneIteration(benchmark::State& state) {
    Scene scene;
    Run run(scene.dir / "fit.prm", scene.settings, scene.reporter);
    const int fine = run.grid.highPoints, coarse = run.grid.lowPoints;
    std::vector<float> x(fine, 1.0f), back;
    std::vector<std::complex<float>> z;
    for (auto _ : state) {
        for (int k = 0; k < 3; ++k) {
            kesh::forwardRealFft(x, z, fine, run.fft, scene.reporter);
            kesh::inverseRealFft(back, z, coarse, run.fft, scene.reporter);
        }
        benchmark::DoNotOptimize(back.data());
    }
}
BENCHMARK(TransformsOfOneIteration)->Unit(benchmark::kMicrosecond);

}  // namespace
