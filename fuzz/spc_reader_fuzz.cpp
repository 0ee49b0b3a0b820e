// libFuzzer target for the SPC reader and the appender: any byte string is a candidate file. The readers
// must either deliver values or stop (kesh::Stop); anything else (a crash, a sanitizer report, a read past
// the end, an allocation beyond the input's size) is a finding.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "spectra/byte_source.h"
#include "spectra/spc_file.h"
#include "spectra/spectrum_file.h"
#include "support/report.h"
#include "support/stop.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::ostringstream console;
    std::istringstream input;
    kesh::Reporter reporter(console, input);
    reporter.setTracerLevel(0);
    for (int subfile = 1; subfile <= 3; ++subfile) {
        try {
            kesh::MemoryBytes source(bytes);
            kesh::Spectrum spectrum = kesh::readSpcSubfile(source, "fuzz.spc", subfile, reporter);
            if (spectrum.values.size() > size / 4) __builtin_trap();
            if (spectrum.acquired && !kesh::isValidAcquisitionTime(*spectrum.acquired)) __builtin_trap();
            // A region inside the file and one around it.
            const double lo = spectrum.firstX, hi = spectrum.lastX;
            kesh::Spectrum inside = spectrum;
            kesh::applyRegionRule(lo + (hi - lo) / 3, hi - (hi - lo) / 3, inside, reporter);
            kesh::applyRegionRule(lo - 1.0, hi + 1.0, spectrum, reporter);
        } catch (const kesh::Stop&) {
        }
    }
    try {
        // Append a subfile to the input as if it were an existing file.
        if (size >= kesh::SpcHeader::kSize) {
            kesh::SpcHeader header = kesh::SpcHeader::fromBytes(data);
            if (header.fnpts > 0 && static_cast<std::size_t>(header.fnpts) <= size) {
                std::vector<float> values(static_cast<std::size_t>(header.fnpts), 1.0f);
                std::string out;
                kesh::buildAppendedSpcFile(bytes, "fuzz.spc", header, values, "log", out, reporter);
            }
        }
    } catch (const kesh::Stop&) {
    }
    return 0;
}
