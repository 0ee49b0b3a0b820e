#pragma once
// Spectra the program simulates itself for the end-to-end batch tests: CO and N2O in a 1 m cell
// (tests/run/data/simulation.prm) at chosen amounts and point spacing, with noise at SNR 1000, and the
// parameter file that fits them from wrong starting amounts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/test_util.h"

namespace kesh::test {

// The simulation parameter file of the run tests with edits (text, replacement) applied.
inline std::string editedSimulation(const std::vector<std::pair<std::string, std::string>>& edits) {
    std::string prm = readText(sourceDir() / "tests/run/data/simulation.prm");
    for (const auto& [from, to] : edits) {
        const std::size_t at = prm.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) prm.replace(at, from.size(), to);
    }
    return prm;
}

inline constexpr const char* kOneSimulation = "0                                      ! one";
inline constexpr const char* kSpacingLine = "0.05  0.0  0";

// Simulates work/<name>.spc at the output spacing with CO and N2O at the given amounts (ppm), the
// program run in work with KESH5 inst; its result.
inline RunResult simulateSpectrum(const std::filesystem::path& work, const std::filesystem::path& inst,
                                  const std::string& name, const std::string& spacing, const std::string& co,
                                  const std::string& n2o) {
    writeText(work / (name + ".prm"), editedSimulation({{kOneSimulation, "0 !"},
                                                        {kSpacingLine, spacing + "  1000.0  0"},
                                                        {"100.0  ppm", co + "  ppm"},
                                                        {"20.0  ppm", n2o + "  ppm"}}));
    return runKesh(work, {"-in:" + name + ".prm"}, {{"KESH5", inst.string()}});
}

// work/fit.prm: the fit of the simulations, the spacing from the spectrum, wrong starting amounts, one
// baseline term.
inline void writeSimulationFit(const std::filesystem::path& work) {
    writeText(work / "fit.prm", editedSimulation({{kOneSimulation, "20 !"},
                                                  {kSpacingLine, "0.0  0.0  0"},
                                                  {"100.0  ppm", "70.0  ppm"},
                                                  {"20.0  ppm", "26.0  ppm"},
                                                  {"\n0\n0.0  0.1  2", "\n1  1.0\n0.0  0.1  2"}}));
}

// The targets of a batch report's links to fit pictures (<a class="picture" href="...">), in page order,
// "%XX" decoded.
inline std::vector<std::string> pictureLinks(const std::string& html) {
    const std::string anchor = "<a class=\"picture\" href=\"";
    std::vector<std::string> links;
    for (std::size_t at = html.find(anchor); at != std::string::npos; at = html.find(anchor, at + 1)) {
        const std::size_t start = at + anchor.size();
        const std::string encoded = html.substr(start, html.find('"', start) - start);
        std::string link;
        for (std::size_t i = 0; i < encoded.size(); ++i) {
            if (encoded[i] == '%' && i + 2 < encoded.size()) {
                link += char(std::stoi(encoded.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                link += encoded[i];
            }
        }
        links.push_back(link);
    }
    return links;
}

}  // namespace kesh::test
