// Resampling a library spectrum onto the fine grid (model/library resampleLibrary): a coarse reference
// (1.93 cm-1 steps, like a 4 cm-1 FTIR library) and a fine one (0.06 cm-1) over a 512 cm-1 grid of 2^16 and
// 2^18 points. Arguments: library step in thousandths of cm-1, fine grid points.
#include "model/library.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <sstream>
#include <vector>

#include "support/report.h"

namespace {

void Resample(benchmark::State& state) {
    const double h = static_cast<double>(state.range(0)) / 1000.0;
    const kesh::LibraryGrid grid{static_cast<int>(state.range(1)), 2794.0, 512.0};
    std::vector<float> values(static_cast<std::size_t>(grid.gridSpan / h));
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double x = 2794.3 + static_cast<double>(i) * h;
        values[i] = static_cast<float>(std::exp(-std::pow((x - 3036.0) / 6.0, 2)) +
                                       0.4 * std::exp(-std::pow((x - 3090.0) / 3.0, 2)));
    }
    std::ostringstream console;
    kesh::Reporter reporter(console);
    std::vector<float> out;
    for (auto _ : state) {
        kesh::resampleLibrary(values, 2794.3, h, grid, 0.0f, out, reporter);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(Resample)
    ->Args({1929, 1 << 16})
    ->Args({1929, 1 << 18})
    ->Args({60, 1 << 16})
    ->Args({60, 1 << 18})
    ->Unit(benchmark::kMillisecond);

}  // namespace
