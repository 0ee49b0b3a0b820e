// One model evaluation with derivative columns for four fitted gases on a 2^16-point fine grid (4096
// coarse points), beside the transforms that evaluation performs: one forward transform of the fine grid
// and one inverse transform of the coarse grid for the model, and the same pair per gas column. The goal is
// to stay within 3 times that floor. On a shared machine compare the "min" rows
// (--benchmark_repetitions=10).
#include "model/layer_model.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <sstream>
#include <vector>

#include "fft/real_fft.h"
#include "support/report.h"
#include "support/run_settings.h"

namespace {

constexpr int kFine = 1 << 16;
constexpr int kCoarse = 1 << 12;
constexpr int kGases = 4;

kesh::GridState benchGrid() {
    kesh::GridState g;
    g.lowPoints = kCoarse;
    g.highPoints = kFine;
    g.lowSpacing = 0.05;
    g.gridSpan = g.lowSpacing * kCoarse;
    g.highSpacing = g.gridSpan / kFine;
    g.gridStart = 2000.0;
    g.gridEnd = g.gridStart + g.gridSpan;
    g.referenceWavenumber = g.gridStart + g.gridSpan / 2;
    g.firstOutputIndex = 201;
    g.lastOutputIndex = kCoarse - 200;
    g.outputPoints = g.lastOutputIndex - g.firstOutputIndex + 1;
    g.referenceIndex = kCoarse / 2 + 1;
    return g;
}

// A few hundred Lorentz lines per gas.
class BenchSource : public kesh::CrossSectionSource {
  public:
    explicit BenchSource(const kesh::GridState& grid) : grid_(grid) {}
    kesh::GasDepthInfo gasOpticalDepth(std::vector<float>& tau, const kesh::GasRequest& r) override {
        const double gamma = 0.07 * r.pressure;
        for (int line = 0; line < 300; ++line) {
            const double centre =
                grid_.gridStart + grid_.gridSpan * ((line * 0.618034 + 0.1 * r.gas->gasCode) -
                                                    std::floor(line * 0.618034 + 0.1 * r.gas->gasCode));
            const int c = static_cast<int>((centre - grid_.gridStart) / grid_.highSpacing);
            for (int i = std::max(0, c - 2000); i < std::min(kFine, c + 2000); ++i) {
                const double d = grid_.gridStart + i * grid_.highSpacing - centre;
                tau[i] += static_cast<float>(1e-3 * gamma / (d * d + gamma * gamma));
            }
        }
        return {"G" + std::to_string(r.gas->gasCode)};
    }
    void libraryOpticalDepth(std::vector<float>&, const kesh::LibraryRequest&) override {}

  private:
    kesh::GridState grid_;
};

struct Setup {
    std::ostringstream console;
    kesh::Reporter reporter{console};
    kesh::RunSettings settings;
    kesh::ParameterSet params;
    kesh::GridState grid = benchGrid();
    kesh::FftSaveArrays fft;
    BenchSource source{grid};
    kesh::CrossSectionStore store;
    std::unique_ptr<kesh::LayerModel> model;
    std::vector<float> p;
    std::vector<bool> fitted;

    Setup() {
        reporter.setTracerLevel(0);
        kesh::GasLayer layer;
        layer.layerKind = 1;
        layer.pressure = 1.0f;
        layer.temperature = 296.0f;
        layer.pathLength = 100.0f;
        for (int g = 0; g < kGases; ++g) {
            kesh::Gas gas;
            gas.gasCode = g + 1;
            gas.amount = 10.0f;
            gas.amountUnit = "ppm";
            gas.fitAmount = true;
            layer.gases.push_back(gas);
        }
        params.layers = {layer};
        params.layerCount = 1;
        params.resoln = 0.1;
        params.apodisation = 2;
        kesh::prepareFft(fft, kFine, kCoarse, reporter);
        // No observer: the run's cross sections stay in memory.
        model = std::make_unique<kesh::LayerModel>(settings, params, grid, fft, reporter, source, store);
        model->layer_cross_sections({1.0f}, {296.0f}, kesh::CrossSectionPass::run);
        p = model->initialParameters();
        fitted.assign(p.size(), false);
        for (int g = 0; g < kGases; ++g) fitted[g] = true;
    }
};

void ModelWithDerivatives(benchmark::State& state) {
    Setup s;
    std::vector<float> values;
    std::vector<float> deriv(static_cast<std::size_t>(s.grid.outputPoints) * s.p.size());
    for (auto _ : state) {
        s.model->spectrum_model(s.p, values, deriv.data(), s.fitted);
        benchmark::DoNotOptimize(deriv.data());
    }
}
BENCHMARK(ModelWithDerivatives)->Unit(benchmark::kMillisecond);

// The floor: the transforms one evaluation performs (kGases + 1 forward fine, kGases + 1 inverse coarse).
void TransformFloor(benchmark::State& state) {
    Setup s;
    std::vector<float> x(kFine, 0.5f), y(kCoarse);
    std::vector<std::complex<float>> z(kFine / 2 + 1), zc(kCoarse / 2 + 1);
    for (auto _ : state) {
        for (int k = 0; k <= kGases; ++k) {
            std::fill(x.begin(), x.end(), 0.5f);
            kesh::forwardRealFft(x, z, kFine, s.fft, s.reporter);
            std::copy(z.begin(), z.begin() + zc.size(), zc.begin());
            kesh::inverseRealFft(y, zc, kCoarse, s.fft, s.reporter);
        }
        benchmark::DoNotOptimize(y.data());
    }
}
BENCHMARK(TransformFloor)->Unit(benchmark::kMillisecond);

}  // namespace
