#pragma once
// The three real JCAMP-DX spectra of the shared data (reference/nist_coblentz_*_gas.jdx) as an independent
// reading gives them, for the parser's tests and the end-to-end tests.
#include <sstream>
#include <string>
#include <vector>

namespace kesh::test {

// Figures of an awk one-off over the files (count of the items after the first on each data line, their
// extremes and the 0-based index of the first occurrence), held here; the x limits are the files'
// FIRSTX and LASTX.
struct RealJcamp {
    const char* file;  // in reference/ of the shared data
    long points;
    double firstX, lastX;
    float minY;
    long minIndex;
    float maxY;
    long maxIndex;
};

inline const RealJcamp kRealJcampFiles[] = {
    {"nist_coblentz_CH4_gas.jdx", 3583, 449.47, 3801.32, 0.028f, 914, 1.037f, 290},
    {"nist_coblentz_CO2_gas.jdx", 3573, 458.879, 3797.21, 0.018f, 1996, 1.023f, 784},
    {"nist_coblentz_CO_gas.jdx", 3574, 457.865, 3803.38, 0.146f, 1775, 1.021f, 787},
};

// The values of an AFFN (X++(Y..Y)) table read the plain way: every blank-separated item after the first
// of each line, between ##XYDATA and the next "##".
inline std::vector<float> plainAffnOrdinates(const std::string& text) {
    std::vector<float> ys;
    std::istringstream in(text);
    std::string line;
    bool inTable = false;
    while (std::getline(in, line)) {
        if (line.rfind("##", 0) == 0) {
            inTable = line.rfind("##XYDATA", 0) == 0;
            continue;
        }
        if (!inTable) continue;
        std::istringstream items(line);
        std::string item;
        items >> item;  // the abscissa
        while (items >> item) ys.push_back(std::stof(item));
    }
    return ys;
}

}  // namespace kesh::test
