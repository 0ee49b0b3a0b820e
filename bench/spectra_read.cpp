// Reading a 1,000,000-point SPC subfile (whole region), beside a plain read of the same file's bytes (what
// "cat" does); parsing a 200,000-point JCAMP-DX text held in memory. All report bytes per second of the
// file.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "spectra/jcamp.h"
#include "spectra/spc_file.h"
#include "spectra/spectrum_file.h"
#include "support/report.h"

namespace {

constexpr int kPoints = 1000000;

// Builds the file once per process (the static is set on the first call) and hands the same path
// to both SPC benchmarks, so they time the same bytes.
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
        // The values climb by 1e-7 per point, from 0.5 at the first point to about 0.6 at point
        // 999999, so no two neighbours are equal.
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
    // The rate counts the file's size on disk, header included, so it compares directly with the
    // plain read below.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(name)));
}
BENCHMARK(BM_ReadSpcRegion)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CatSameFile(benchmark::State& state) {
    const std::string& name = benchFile();
    std::vector<char> buffer(1 << 17);
    for (auto _ : state) {
        std::ifstream in(name, std::ios::binary);
        // A read that fails on the last, partial block still sets gcount, so the second test lets
        // that block count before the loop ends.
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
            benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(name)));
}
BENCHMARK(BM_CatSameFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// An AFFN (X++(Y..Y)) table of 200,000 ordinates written with six decimals, ten to a line.
std::string jcampText() {
    // FIRSTX 0 and LASTX 199999 over 200000 points give an X step of exactly 1.
    constexpr long kOrdinates = 200000;
    std::string text =
        "##TITLE=bench\n##JCAMP-DX=4.24\n##XUNITS=1/CM\n##YUNITS=ABSORBANCE\n##FIRSTX=0\n"
        "##LASTX=" +
        std::to_string(kOrdinates - 1) + "\n##NPOINTS=" + std::to_string(kOrdinates) +
        "\n##XYDATA=(X++(Y..Y))\n";
    char number[32];
    for (long i = 0; i < kOrdinates; ++i) {
        // Every tenth ordinate opens a new line headed by its X, which equals its index: i = 10
        // appends "\n10", and the first line gets no newline.
        if (i % 10 == 0) text += (i > 0 ? "\n" : "") + std::to_string(i);
        // The ordinates stay within 0.1 to 0.9; over 200000 points the argument reaches 200 rad,
        // about 32 periods.
        std::snprintf(number, sizeof number, " %.6f", 0.5 + 0.4 * std::sin(1e-3 * static_cast<double>(i)));
        text += number;
    }
    return text + "\n##END=\n";
}

void BM_ParseJcamp(benchmark::State& state) {
    const std::string text = jcampText();
    for (auto _ : state) {
        // A fresh JcampFile each pass, so every parse starts from an empty result.
        kesh::JcampFile file;
        std::string error;
        if (!kesh::parseJcamp(text, file, error)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(file.blocks.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseJcamp)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
