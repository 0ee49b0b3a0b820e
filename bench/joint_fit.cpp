// One Levenberg-Marquardt step of a joint fit against the steps of its windows' own fits. The windows
// are those of examples/demo_joint.jf: the demo spectrum over 2150-2195 and 2195-2240 cm-1, CO, N2O and
// the shift fitted (shared in the joint fit), a baseline per window; with the second argument 1 the
// layer temperature is fitted as well, so that every step computes the cross sections of both windows
// again. Each step starts from the same point with the same damping.
//
//   JointStep/0/t   window 1's own step              JointStep/2/t   both windows' steps, one after the other
//   JointStep/1/t   window 2's own step              JointStep/3/t   the joint step over both windows
//
// The joint step should cost no more than the two windows' steps (JointStep/3 against JointStep/2,
// within 10 %). On a shared machine compare the "min" rows (--benchmark_repetitions=10).
#include "fit/joint_fit.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_run.h"
#include "fit/fit_loop.h"
#include "fit/fit_run.h"
#include "fit/mrqmin.h"

namespace fs = std::filesystem;

namespace {

using bench::examplesDir;
using bench::Run;

std::string prm(const fs::path& dir, const std::string& name, const char* region, bool fitTemperature) {
    const std::string lines = (examplesDir() / "CO_N2O_demo.par").string();
    std::ostringstream p;
    p << "'bench'\n'" << (examplesDir() / "demo_measured.spc").string() << "' ''\n"
      << name << "\n''\n'" << lines << "' '" << (examplesDir() / "moldata.txt").string() << "'\n'"
      << dir.string() << "/res_" << name << "/'\n30\n"
      << region << " 5.0 0.0 500.0 0\n1 1\n1 1.0 atm F 296.0 K " << (fitTemperature ? "T" : "F")
      << " 10.0 cm 0.0 0\n2 0\n5 315.0 ppm '' '' T T\n4 390.0 ppm '' '' T T\n1 1.0\n0.0 0.5 2 0.0 0\nT F\n"
      << "20.0 0 0 0 0 0 0 0\nF F F F F F F F\n1.0 0.0 0.0\nF F F 3\n0 0 0\nF F F\n";
    return p.str();
}

// One window: its run's model, fit context and prepared problem.
struct Window {
    Window(const fs::path& file, bench::Directory& scene)
        : run(file, scene.settings, scene.reporter),
          fitModel(*run.model),
          context(kesh::layerFitContext(scene.settings, run.params, run.grid, fitModel, run.fft,
                                        run.housekeeping, kesh::LocalTime{2026, 12, 13, 1, 2, 3, 456},
                                        scene.reporter)),
          problem(kesh::prepareFit(context)) {}
    Run run;
    kesh::LayerFitModel fitModel;
    kesh::FitContext context;
    kesh::FitProblem problem;
};

// A repeatable solver step on a model: the start-up call once, then each step from the same point.
struct Stepper {
    Stepper(kesh::FitModel& model, std::vector<float> start, std::vector<bool> fitted, std::vector<float> y,
            std::vector<float> sigma, kesh::Reporter& reporter)
        : a(std::move(start)),
          mask(std::move(fitted)),
          y(std::move(y)),
          sigma(std::move(sigma)),
          x(this->y.size(), 0.0f),
          lm(a.size()),
          reporter(reporter) {
        callback = [&model, this](const std::vector<float>&, const std::vector<float>& p,
                                  std::vector<float>& v,
                                  kesh::Matrix& d) { model.evaluate(p, v, d.column(0), mask); };
        lm.lambda = -1.0f;
        kesh::mrqmin(x, this->y, this->sigma, a, mask, callback, lm, reporter);
        origin = a;
    }
    void step() {
        a = origin;
        lm.lambda = 1.0f;
        kesh::mrqmin(x, y, sigma, a, mask, callback, lm, reporter);
    }
    std::vector<float> a, origin;
    std::vector<bool> mask;
    std::vector<float> y, sigma, x;
    kesh::MrqminState lm;
    kesh::ModelCallback callback;
    kesh::Reporter& reporter;
};

std::unique_ptr<Stepper> windowStepper(Window& w, kesh::Reporter& reporter) {
    std::vector<float> start;
    std::vector<bool> fitted;
    for (const kesh::FitParameter& p : w.problem.table) {
        start.push_back(p.value);
        fitted.push_back(p.fitted);
    }
    return std::make_unique<Stepper>(w.context.model, start, fitted, w.problem.measured, w.problem.sigma,
                                     reporter);
}

void JointStep(benchmark::State& state) {
    const int mode = int(state.range(0));
    const bool fitTemperature = state.range(1) != 0;
    bench::Directory scene("kesh5-bench-joint", "low.prm");
    std::ofstream(scene.dir / "low.prm") << prm(scene.dir, "low", "2150.0 2195.0", fitTemperature);
    std::ofstream(scene.dir / "high.prm") << prm(scene.dir, "high", "2195.0 2240.0", fitTemperature);
    Window low(scene.dir / "low.prm", scene), high(scene.dir / "high.prm", scene);

    std::vector<std::unique_ptr<Stepper>> steppers;
    std::vector<kesh::JointWindow> windows;
    std::unique_ptr<kesh::JointLayout> layout;
    std::unique_ptr<kesh::JointFitModel> joint;
    if (mode == 0 || mode == 2) steppers.push_back(windowStepper(low, scene.reporter));
    if (mode == 1 || mode == 2) steppers.push_back(windowStepper(high, scene.reporter));
    if (mode == 3) {
        windows = {{"low.prm", &low.context, low.problem, {}}, {"high.prm", &high.context, high.problem, {}}};
        layout = std::make_unique<kesh::JointLayout>(kesh::makeJointLayout(windows, scene.reporter));
        joint = std::make_unique<kesh::JointFitModel>(windows, *layout);
        std::vector<float> start, y, sigma;
        std::vector<bool> fitted;
        for (const kesh::JointEntry& e : layout->entries) {
            start.push_back(e.parameter.value);
            fitted.push_back(e.parameter.fitted);
        }
        for (const kesh::JointWindow& w : windows) {
            y.insert(y.end(), w.problem.measured.begin(), w.problem.measured.end());
            sigma.insert(sigma.end(), w.problem.sigma.begin(), w.problem.sigma.end());
        }
        steppers.push_back(std::make_unique<Stepper>(*joint, start, fitted, y, sigma, scene.reporter));
    }
    for (auto _ : state)
        for (auto& s : steppers) s->step();
    state.counters["points"] = double(low.problem.measured.size() + high.problem.measured.size());
    scene.console.str("");
}
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

BENCHMARK(JointStep)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->ArgNames({"mode", "temperature"})
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", fastest);

}  // namespace
