// The instrument line shape of one model evaluation at typical grid sizes: building the modulation with
// every factor switched on (one pass per factor over b elements), the convolution onto the coarse grid
// (one forward and one inverse transform; the goal is to stay within 1.3 times the two transforms alone),
// the direct field-of-view convolution (kernel length grows with the field of view) and the phase error
// (two transforms of twice the coarse length, planned per call).
#include "model/ils.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <sstream>
#include <vector>

#include "fft/real_fft.h"
#include "support/report.h"

namespace {

constexpr double kStart = 2000.0;
constexpr double kFineSpacing = 0.001;

std::vector<float> transmission(int n) {
    std::vector<float> t(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        t[i] = static_cast<float>(1.0 - 0.5 * std::exp(-std::pow((i % 997 - 500) / 20.0, 2)));
    return t;
}

kesh::InstrumentShape everyFactor() {
    kesh::InstrumentShape s;
    s.apodisation = kesh::apodisation::NortonBeer77Medium;
    s.shift = 0.01f, s.fov = 0.01f, s.fap = 0.05f, s.sym1 = 0.01f, s.sym2 = 0.01f, s.PBadj = 0.01f;
    return s;
}

void Modulation(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::ostringstream console;
    kesh::Reporter reporter(console);
    std::vector<std::complex<float>> m;
    const kesh::ModulationGrid grid{n, n * kFineSpacing, kStart};
    for (auto _ : state) {
        float resolution = 0.02f;
        kesh::ils_modulation(m, everyFactor(), resolution, grid, reporter);
        benchmark::DoNotOptimize(m.data());
    }
}
BENCHMARK(Modulation)->Arg(1 << 16)->Arg(1 << 18);

void Transforms(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::ostringstream console;
    kesh::Reporter reporter(console);
    kesh::FftSaveArrays fft;
    kesh::prepareFft(fft, n, n / 8, reporter);
    const std::vector<float> t = transmission(n);
    std::vector<float> x, coarse;
    std::vector<std::complex<float>> z;
    for (auto _ : state) {
        x = t;
        kesh::forwardRealFft(x, z, n, fft, reporter);
        z.resize(static_cast<std::size_t>(n / 16 + 1));
        kesh::inverseRealFft(coarse, z, n / 8, fft, reporter);
        benchmark::DoNotOptimize(coarse.data());
    }
}
BENCHMARK(Transforms)->Arg(1 << 16)->Arg(1 << 18);

void ConvolveToCoarse(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::ostringstream console;
    kesh::Reporter reporter(console);
    kesh::FftSaveArrays fft;
    kesh::prepareFft(fft, n, n / 8, reporter);
    std::vector<std::complex<float>> m;
    float resolution = 0.02f;
    kesh::ils_modulation(m, everyFactor(), resolution, kesh::ModulationGrid{n, n * kFineSpacing, kStart},
                         reporter);
    const std::vector<float> t = transmission(n);
    std::vector<float> coarse;
    for (auto _ : state) {
        kesh::convolveToCoarse(t.data(), n, m, n / 8, coarse, fft, reporter);
        benchmark::DoNotOptimize(coarse.data());
    }
}
BENCHMARK(ConvolveToCoarse)->Arg(1 << 16)->Arg(1 << 18);

void FovConvolve(benchmark::State& state) {
    const int n = 1 << 16;
    const float fov = static_cast<float>(state.range(0)) * 1e-3f;
    std::vector<float> t = transmission(n);
    for (auto _ : state) {
        kesh::fov_convolve(t.data(), kesh::FineGrid{n, kStart, kFineSpacing}, fov, 0.001f, false);
        benchmark::DoNotOptimize(t.data());
    }
}
BENCHMARK(FovConvolve)->Arg(5)->Arg(20);

void PhaseError(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::ostringstream console;
    kesh::Reporter reporter(console);
    std::vector<float> t = transmission(n);
    for (auto _ : state) {
        kesh::phase_error(1.0f, n, t.data(), reporter);
        benchmark::DoNotOptimize(t.data());
    }
}
BENCHMARK(PhaseError)->Arg(1 << 13)->Arg(1 << 15);

// The same with the plans and scratch kept between calls, as a model evaluation does.
void PhaseErrorKeptWork(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::ostringstream console;
    kesh::Reporter reporter(console);
    std::vector<float> t = transmission(n);
    kesh::PhaseErrorWork work;
    for (auto _ : state) {
        kesh::phase_error(1.0f, n, t.data(), work, reporter);
        benchmark::DoNotOptimize(t.data());
    }
}
BENCHMARK(PhaseErrorKeptWork)->Arg(1 << 13)->Arg(1 << 15);

}  // namespace
