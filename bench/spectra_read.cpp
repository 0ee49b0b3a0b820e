// Reading a 1,000,000-point SPC subfile (whole region), beside a plain read of the same file's bytes (what
// "cat" does). Both report bytes per second of the file.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "spectra/spc_file.h"
#include "spectra/spectrum_file.h"
#include "support/report.h"

namespace {

constexpr int kPoints = 1000000;

const std::string& benchFile() {
    static const std::string name = [] {
        auto path = std::filesystem::temp_directory_path() / "kesh5_bench_spectra_read.spc";
        std::ostringstream console;
        kesh::Reporter reporter(console);
        kesh::SpcHeader h;
        kesh::initSpcHeader(h);
        h.fnpts = kPoints;
        h.ffirst = 4000.0;  // descending, as many instrument files are: the reader reverses it
        h.flast = 600.0;
        std::vector<float> v(kPoints);
        for (int i = 0; i < kPoints; ++i)
            v[static_cast<std::size_t>(i)] = 0.5f + 1e-7f * static_cast<float>(i);
        kesh::writeSpcFile(path.string(), h, v, "", reporter);
        return path.string();
    }();
    return name;
}

void BM_ReadSpcRegion(benchmark::State& state) {
    const std::string& name = benchFile();
    std::ostringstream console;
    kesh::Reporter reporter(console);
    std::vector<float> values;
    for (auto _ : state) {
        values = kesh::readSpectrumRegion(name, kesh::SpectrumRequest(), reporter).values;
        benchmark::DoNotOptimize(values.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(name)));
}
BENCHMARK(BM_ReadSpcRegion)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CatSameFile(benchmark::State& state) {
    const std::string& name = benchFile();
    std::vector<char> buffer(1 << 17);
    for (auto _ : state) {
        std::ifstream in(name, std::ios::binary);
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
            benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(name)));
}
BENCHMARK(BM_CatSameFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
