// libFuzzer target for the OPUS reader: directory walk, block pairing (automatic and each request),
// parameter search, date and time texts, value read and the region rule. Stops (kesh::Stop) are expected
// outcomes.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "spectra/byte_source.h"
#include "spectra/opus_file.h"
#include "spectra/spectrum.h"
#include "support/report.h"
#include "support/stop.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::ostringstream console;
    std::istringstream input;
    kesh::Reporter reporter(console, input);
    reporter.setTracerLevel(0);
    for (const char* block : {"    ", "tr  ", "ab  ", "sb  ", "bg  ", "xy  "}) {
        try {
            kesh::MemoryBytes source(bytes);
            kesh::SpectrumRequest request;
            request.block = block;
            const kesh::Spectrum header = kesh::readOpusHeader(source, "fuzz.0", request, reporter);
            if (header.acquired && !kesh::isValidAcquisitionTime(*header.acquired)) __builtin_trap();
            request.firstX = header.firstX + 1.0;
            request.lastX = header.lastX - 1.0;
            const kesh::Spectrum region = kesh::readOpusRegion(source, "fuzz.0", request, reporter);
            if (region.values.size() > size / 4) __builtin_trap();
        } catch (const kesh::Stop&) {
        }
    }
    return 0;
}
