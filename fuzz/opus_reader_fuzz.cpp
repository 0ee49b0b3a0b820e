// libFuzzer target for the OPUS reader: directory walk, block choice (automatic and each request),
// parameter search, value read and the region rule. Stops (kesh::Stop) are expected outcomes.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "spectra/byte_source.h"
#include "spectra/opus_file.h"
#include "support/report.h"
#include "support/stop.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::ostringstream console;
    std::istringstream input;
    kesh::Reporter reporter(console, input);
    reporter.setTracerLevel(0);
    for (const char* request : {"    ", "tr  ", "ab  ", "sb  ", "bg  ", "xy  "}) {
        try {
            kesh::MemoryBytes source(bytes);
            kesh::SpcHeader header;
            header.setBlockType(request);
            std::vector<float> values;
            kesh::parseOpusHeader(source, "fuzz.0", header, reporter);
            kesh::readOpusValues(source, "fuzz.0", header, values, reporter);
            if (values.size() > size / 4) __builtin_trap();
            kesh::applyRegionRule(header.ffirst + 1.0, header.flast - 1.0, header, values, reporter);
        } catch (const kesh::Stop&) {
        }
    }
    return 0;
}
