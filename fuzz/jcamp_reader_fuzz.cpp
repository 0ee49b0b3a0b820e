// libFuzzer target for the JCAMP-DX parser and its reader-table entry: any byte string is a candidate file.
// The parser must either deliver spectra that keep its promises (at least two finite values on an
// ascending even grid, no more points than the bound) or return an error; the reader (dates, resolution,
// block choice, the region rule) must deliver a valid record or stop (kesh::Stop). Anything else (a crash,
// a sanitizer report, a hang) is a finding.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "spectra/byte_source.h"
#include "spectra/jcamp.h"
#include "spectra/jcamp_reader.h"
#include "support/report.h"
#include "support/stop.h"

namespace {

// The reader over the same bytes: header and region of the first two spectrum blocks.
void readThroughTheTable(std::string_view text) {
    std::ostringstream console;
    std::istringstream input;
    kesh::Reporter reporter(console, input);
    reporter.setTracerLevel(0);
    for (int block = 1; block <= 2; ++block) {
        try {
            kesh::MemoryBytes source(text);
            kesh::SpectrumRequest request;
            request.subfile = block;
            const kesh::Spectrum header = kesh::readJcampHeader(source, "fuzz.jdx", request, reporter);
            if (header.acquired && !kesh::isValidAcquisitionTime(*header.acquired)) __builtin_trap();
            if (header.points < 2 || header.subfiles < block || !header.values.empty()) __builtin_trap();
            if (header.resolution && !(*header.resolution > 0.0)) __builtin_trap();
            request.firstX = header.firstX + 1.0;
            request.lastX = header.lastX - 1.0;
            const kesh::Spectrum region = kesh::readJcampRegion(source, "fuzz.jdx", request, reporter);
            if (region.values.size() > static_cast<std::size_t>(header.points)) __builtin_trap();
        } catch (const kesh::Stop&) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)kesh::looksLikeJcamp(text);
    kesh::JcampFile file;
    std::string error;
    readThroughTheTable(text);
    if (!kesh::parseJcamp(text, file, error)) {
        if (error.empty()) __builtin_trap();
        return 0;
    }
    for (int block = 1; block <= 3; ++block) {
        kesh::JcampSpectrum spectrum;
        if (!kesh::jcampSpectrum(file, block, spectrum, error)) continue;
        const std::size_t n = spectrum.values.size();
        if (n < 2 || n > static_cast<std::size_t>(kesh::kJcampMaxPoints)) __builtin_trap();
        if (!(spectrum.firstX < spectrum.lastX) || !std::isfinite(spectrum.firstX) ||
            !std::isfinite(spectrum.lastX))
            __builtin_trap();
        for (float v : spectrum.values)
            if (!std::isfinite(v)) __builtin_trap();
    }
    return 0;
}
