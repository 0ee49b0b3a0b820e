// Drawing a fit picture from windows of 2^12 to 2^20 points with two gases: the line reduction keeps
// each of the five lines to at most four points per pixel column, so the time grows with the points read
// and the picture's size stays flat (reported as "bytes"). The goal: a million-point window drawn in well
// under a second, under a megabyte.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "fit/fit_picture.h"

namespace {

kesh::FitPictureData window(std::size_t n) {
    kesh::FitPictureData d;
    d.spectrumName = "bench";
    d.amounts = {{"CH4", 1.9, 0.02, "ppm"}, {"H2O", 1.0, 0.01, "%"}};
    d.gases = {{"CH4", {}}, {"H2O", {}}};
    std::mt19937 random(5);
    std::normal_distribution<double> noise(0.0, 0.001);
    for (std::size_t i = 0; i < n; ++i) {
        const double nu = 2995.0 + 75.0 * double(i) / double(n - 1);
        const double ch4 = std::exp(-0.3 / (1.0 + std::pow((nu - 3010.0) / 0.1, 2)));
        const double h2o = std::exp(-0.5 / (1.0 + std::pow((nu - 3041.0) / 0.1, 2)));
        const double r = noise(random);
        d.wavenumbers.push_back(nu);
        d.gases[0].transmission.push_back(ch4);
        d.gases[1].transmission.push_back(h2o);
        d.fitted.push_back(ch4 * h2o);
        d.measured.push_back(ch4 * h2o + r);
        d.residual.push_back(r);
    }
    return d;
}

void BM_FitPicture(benchmark::State& state) {
    const kesh::FitPictureData d = window(std::size_t(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string svg = kesh::renderFitPicture(d);
        bytes = svg.size();
        benchmark::DoNotOptimize(svg.data());
    }
    state.counters["bytes"] = double(bytes);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FitPicture)->RangeMultiplier(16)->Range(1 << 12, 1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
