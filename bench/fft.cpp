// forwardRealFft + inverseRealFft beside the same FFTW plans executed directly (r2c then c2r), at the
// coarse and fine grid lengths a run typically uses. The service adds one scaling pass per direction; the
// goal is to stay within 1.2 times the raw plans.
// On a shared machine compare the "min" rows (fastest repetition): run with --benchmark_repetitions=10.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <complex>
#include <random>
#include <sstream>
#include <vector>

#include "fft/fftw_plans.h"
#include "fft/real_fft.h"
#include "support/report.h"

namespace {

std::vector<float> signal(int n) {
    std::mt19937 gen(1);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x(static_cast<std::size_t>(n));
    for (float& v : x) v = dist(gen);
    return x;
}

void Service(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::ostringstream console;
    kesh::Reporter reporter(console);
    kesh::FftSaveArrays fft;
    kesh::prepareFft(fft, n, n / 4, reporter);
    std::vector<float> x = signal(n);
    std::vector<std::complex<float>> z(static_cast<std::size_t>(n / 2 + 1));
    for (auto _ : state) {
        kesh::forwardRealFft(x, z, n, fft, reporter);
        kesh::inverseRealFft(x, z, n, fft, reporter);
        benchmark::DoNotOptimize(x.data());
    }
}

// The service's own plans, executed on their own buffers; the c2r writes a second buffer so the input
// stays bounded from one round to the next without a rescaling pass.
void runRaw(benchmark::State& state, const kesh::FftSaveArray::Plans& p) {
    const std::vector<float> x = signal(p.n);
    std::copy(x.begin(), x.end(), p.real);
    float* out = fftwf_alloc_real(static_cast<std::size_t>(p.n));
    for (auto _ : state) {
        fftwf_execute_dft_r2c(p.forward, p.real, p.spectrum);
        fftwf_execute_dft_c2r(p.backward, p.spectrum, out);
        benchmark::DoNotOptimize(out);
    }
    fftwf_free(out);
}

void Raw(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::ostringstream console;
    kesh::Reporter reporter(console);
    kesh::FftSaveArrays fft;
    kesh::prepareFft(fft, n, n / 4, reporter);
    runRaw(state, *fft.longSave.plans());
}

}  // namespace

double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

BENCHMARK(Service)
    ->Arg(1 << 12)
    ->Arg(1 << 16)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", fastest);
BENCHMARK(Raw)
    ->Arg(1 << 12)
    ->Arg(1 << 16)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", fastest);
