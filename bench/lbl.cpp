// Line-by-line speed: the line file sorter (a full scan beside `cat` of the same file, and a window found
// by bisection) and the line summation of mol_xs.
//
// The large line file is built once under /tmp from the real CH4 list, repeated with shifted positions so
// that it stays in ascending order. Its size in MB comes from KESH_BENCH_LINES_MB (default 64; the
// figures in the notes were taken with 1024).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "line_list.h"
#include "model/lines.h"
#include "model/mol_xs.h"
#include "support/report.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSource = fs::path(KESH_SHARED_DATA) / "linelists" / "hitran_ch4_iso1_2857_3226cm.par";
const fs::path kWork = "/tmp/kesh_bench_lbl";
constexpr double kRepeatShift = 400.0;  // cm-1 between copies of the source list

std::uint64_t targetBytes() {
    const char* mb = std::getenv("KESH_BENCH_LINES_MB");
    long v = mb ? std::atol(mb) : 64;
    return static_cast<std::uint64_t>(v > 0 ? v : 64) << 20;
}

// The big file: copies of the source records, copy k moved by k * 400 cm-1.
const fs::path& bigFile() {
    static fs::path path;
    if (!path.empty()) return path;
    fs::create_directories(kWork);
    const std::uint64_t want = targetBytes();
    path = kWork / ("ch4_" + std::to_string(want >> 20) + "MB_v2.par");
    if (fs::exists(path) && fs::file_size(path) >= want) return path;
    kesh::bench::writeRepeatedLineList(kSource, path, want, false);
    return path;
}

double fileMB(const fs::path& p) { return static_cast<double>(fs::file_size(p)) / (1 << 20); }

void BM_Cat(benchmark::State& state) {
    if (!fs::exists(kSource)) return state.SkipWithError("shared line lists absent");
    const fs::path& file = bigFile();
    std::string command = "cat '" + file.string() + "' > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("cat failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(file)));
    state.counters["MB"] = fileMB(file);
}

// The whole file is read: a molecule that is not in it, over every wavenumber.
void BM_SortFullScan(benchmark::State& state) {
    if (!fs::exists(kSource)) return state.SkipWithError("shared line lists absent");
    const fs::path& file = bigFile();
    kesh::LineSelectionOptions scan;
    scan.bisectFromBytes = ~0ull;
    for (auto _ : state) {
        std::ifstream in(file, std::ios::binary);
        kesh::LineSelection sel = kesh::selectLines(in, 7, 0, kesh::LineWindow{0, 1000000}, scan);
        benchmark::DoNotOptimize(sel.lines.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(file)));
}

// sort_lines for a 100 cm-1 window in the middle of the file: the start found by bisection.
void BM_SortWindowBisect(benchmark::State& state) {
    if (!fs::exists(kSource)) return state.SkipWithError("shared line lists absent");
    const fs::path& file = bigFile();
    std::ifstream probe(file, std::ios::binary);
    std::string last;
    probe.seekg(-200, std::ios::end);
    for (std::string r; std::getline(probe, r);) last = r;
    double top = std::atof(last.substr(3, 12).c_str());
    int lower = static_cast<int>((2857 + top) / 2);
    std::ostringstream console;
    kesh::Reporter reporter(console);
    fs::path sorted = kWork / "lines_6";
    int lines = 0;
    for (auto _ : state) {
        fs::remove(sorted);
        lines = static_cast<int>(
            kesh::sort_lines(6, 0, lower, lower + 100, file.string(), sorted.string(), reporter).size());
    }
    state.counters["lines"] = lines;
    state.counters["fileMB"] = fileMB(file);
}

// The line summation: about 5000 CH4 lines on a 2^18-point grid at 1 atm, profile reuse tolerance in
// percent as the argument.
void BM_LineSum(benchmark::State& state) {
    if (!fs::exists(kSource)) return state.SkipWithError("shared line lists absent");
    std::ifstream in(kSource, std::ios::binary);
    kesh::LineSelection sel = kesh::selectLines(in, 6, 0, kesh::LineWindow{2990, 3070});
    std::vector<kesh::LineRecord> lines(sel.lines.begin(), sel.lines.begin() + 5000);
    kesh::MolecularData ch4;
    ch4.mass = 16.0f;
    ch4.rotationExponent = 1.5f;
    kesh::LineSumSetup s;
    s.points = 1 << 18;
    s.start = 2990.0;
    s.spacing = 0.0005;
    s.referenceWavenumber = s.start + s.points * s.spacing / 2;
    s.regionLow = 2990.0;
    s.regionHigh = s.start + s.points * s.spacing;
    s.pressure = 1.0f;
    s.temperature = 296.0f;
    s.column = 1e19f;
    s.broad = 1.0f;
    s.voigtWidth = 200.0f;
    s.voigtVary = static_cast<float>(state.range(0));
    std::vector<float> out(s.points);
    kesh::LineSumWork work;
    kesh::LineSumResult r;
    for (auto _ : state) {
        std::fill(out.begin(), out.end(), 0.0f);
        r = kesh::sumLines(lines, ch4, s, out.data(), work);
        benchmark::DoNotOptimize(out.data());
    }
    // Each output point updated carries both centres' profile points: two additions.
    state.counters["additions/s"] = benchmark::Counter(2.0 * static_cast<double>(r.pointsUpdated),
                                                       benchmark::Counter::kIsIterationInvariantRate);
    state.counters["points/s"] = benchmark::Counter(static_cast<double>(r.pointsUpdated),
                                                    benchmark::Counter::kIsIterationInvariantRate);
    state.counters["profiles"] = r.profilesComputed;
    state.counters["lines"] = r.usedLines;
}

}  // namespace

BENCHMARK(BM_Cat)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SortFullScan)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SortWindowBisect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LineSum)->Arg(0)->Arg(1)->Arg(1000)->Unit(benchmark::kMillisecond);
