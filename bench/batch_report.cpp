// Rendering a batch report of 100 to 10,000 rows (three fitted gases, the shift and a baseline term, one
// row in twenty failed or missing, a time per row): a running batch's report writer renders it again after
// its rows, as often as the report's pacing allows (run/batch_report.h, ReportPacing: at most a tenth of
// the time), so its time decides how closely the page follows the rows.
// Reported: the page's size ("bytes").
#include "run/batch_report.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>

namespace {

kesh::BatchReport campaign(std::size_t rows) {
    kesh::BatchReport b;
    b.title = "campaign.csv";
    b.running = true;
    for (std::size_t k = 0; k < rows; ++k) {
        kesh::ResultsRow r;
        r.position = int(k) + 1;
        r.file = fmt::format("air_{:05}.0", k + 1);
        r.acquired = fmt::format("2014-05-{:02}T{:02}:{:02}:00+02:00", 1 + k / 1440, k / 60 % 24, k % 60);
        if (k % 20 == 7) {
            r.status = k % 40 == 7 ? kesh::ResultStatus::Missing : kesh::ResultStatus::Failed;
            r.message = "Error reading " + r.file + ": file ends early";
        } else {
            const float x = float(k % 97) / 97.0f;
            r.fitted = true;
            r.components = 3;
            r.values = {{"CH4", "ppm", 1.9f + 0.1f * x, 0.02f},
                        {"H2O", "%", 1.0f + x, 0.01f},
                        {"CO2", "ppm", 420.0f - x, 1.5f},
                        {"shift", "cm-1", 0.001f * x, 0.0002f},
                        {"poly1", "", 0.999f, 0.0001f}};
            r.rms = 0.0012f;
            r.lag1Autocorrelation = 0.05;
            r.noiseRatio = 1.05;
            r.picture = r.file + "_fit.svg";
        }
        b.rows.push_back(std::move(r));
    }
    return b;
}

void BM_BatchReport(benchmark::State& state) {
    const kesh::BatchReport report = campaign(std::size_t(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string html = kesh::renderBatchReport(report);
        bytes = html.size();
        benchmark::DoNotOptimize(html.data());
    }
    state.counters["bytes"] = double(bytes);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BatchReport)->RangeMultiplier(10)->Range(100, 10000)->Unit(benchmark::kMillisecond);

}  // namespace
