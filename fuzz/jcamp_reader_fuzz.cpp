// libFuzzer target for the JCAMP-DX parser: any byte string is a candidate file. The parser must either
// deliver spectra that keep its promises (at least two finite values on an ascending even grid, no more
// points than the bound) or return an error; anything else (a crash, a sanitizer report, a hang) is a
// finding.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "spectra/jcamp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)kesh::looksLikeJcamp(text);
    kesh::JcampFile file;
    std::string error;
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
