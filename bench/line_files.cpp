// Line-file reading, plain against each compressed form: a full scan of selectLines (every record read and
// checked, none selected) through ContentStream, and the decompression alone (the stream read to its end).
// Rates are in MB of line text per second (SetBytesProcessed counts the uncompressed size).
//
// The line file is built once under /tmp from the real CH4 list, repeated with shifted positions so that it
// stays in ascending order (and changed intensities and energies), and compressed with each form's
// command-line tool at its default level (as the files are downloaded). Its size in MB comes from
// KESH_BENCH_COMPRESSED_MB (default 32).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "line_list.h"
#include "model/lines.h"
#include "support/content_stream.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSource = fs::path(KESH_SHARED_DATA) / "linelists" / "hitran_ch4_iso1_2857_3226cm.par";
const fs::path kWork = "/tmp/kesh_bench_line_files";

std::uint64_t targetBytes() {
    const char* mb = std::getenv("KESH_BENCH_COMPRESSED_MB");
    long v = mb ? std::atol(mb) : 32;
    return static_cast<std::uint64_t>(v > 0 ? v : 32) << 20;
}

// The plain file, made when missing.
fs::path plainFile() {
    fs::create_directories(kWork);
    const std::uint64_t want = targetBytes();
    const fs::path path = kWork / ("ch4_" + std::to_string(want >> 20) + "MB_v2.par");
    if (fs::exists(path) && fs::file_size(path) >= want) return path;
    kesh::bench::writeRepeatedLineList(kSource, path, want, true);
    return path;
}

// The compressed copy made by the form's tool; empty when the tool failed.
fs::path compressedFile(const std::string& form) {
    const fs::path plain = plainFile();
    if (form == "plain") return plain;
    const fs::path out = plain.string() + "." + form;
    if (fs::exists(out) && fs::last_write_time(out) >= fs::last_write_time(plain)) return out;
    const std::string command = form == "zip"
                                    ? "zip -q -j '" + out.string() + "' '" + plain.string() + "'"
                                    : form + " -c '" + plain.string() + "' > '" + out.string() + "'";
    fs::remove(out);
    return std::system(command.c_str()) == 0 ? out : fs::path();
}

const char* const kForms[] = {"plain", "gzip", "bzip2", "xz", "zstd", "zip"};

void report(benchmark::State& state, const fs::path& file) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(plainFile())));
    state.counters["fileMB"] = static_cast<double>(fs::file_size(file)) / (1 << 20);
}

// Every record read and checked: a molecule that is not in the file, over every wavenumber.
void LineFileScan(benchmark::State& state, const std::string& form) {
    if (!fs::exists(kSource)) return state.SkipWithError("shared line lists absent");
    const fs::path file = compressedFile(form);
    if (file.empty()) return state.SkipWithError("compression tool missing");
    kesh::LineSelectionOptions scan;
    scan.bisectFromBytes = ~0ull;
    for (auto _ : state) {
        kesh::ContentStream content;
        if (!content.open(file.string())) return state.SkipWithError("cannot open");
        kesh::LineSelection sel =
            kesh::selectLines(content.stream(), 7, 0, kesh::LineWindow{0, 1000000}, scan);
        if (content.failed()) return state.SkipWithError(content.error().c_str());
        benchmark::DoNotOptimize(sel.lines.size());
    }
    report(state, file);
}

// The decompression alone: the stream read to its end in 1 MB blocks.
void LineFileDecode(benchmark::State& state, const std::string& form) {
    if (!fs::exists(kSource)) return state.SkipWithError("shared line lists absent");
    const fs::path file = compressedFile(form);
    if (file.empty()) return state.SkipWithError("compression tool missing");
    std::vector<char> block(1 << 20);
    for (auto _ : state) {
        kesh::ContentStream content;
        if (!content.open(file.string())) return state.SkipWithError("cannot open");
        std::uint64_t total = 0;
        while (content.stream().read(block.data(), static_cast<std::streamsize>(block.size())) ||
               content.stream().gcount() > 0)
            total += static_cast<std::uint64_t>(content.stream().gcount());
        benchmark::DoNotOptimize(total);
    }
    report(state, file);
}

const bool kRegistered = [] {
    for (const char* form : kForms) {
        benchmark::RegisterBenchmark((std::string("LineFileScan/") + form).c_str(), LineFileScan,
                                     std::string(form))
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("LineFileDecode/") + form).c_str(), LineFileDecode,
                                     std::string(form))
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace
