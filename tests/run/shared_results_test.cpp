// Runs at the same time that share one results directory and one line file, each in a working directory
// of its own (as runs on machines that share a file system): whatever the others do to the sorted line
// files, each run gets the result it gets alone. The windows are chosen so that each round makes the
// sorted line files again and the runs meet while one of them makes them; one window lies inside another,
// so that a run also reuses a file another run made.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "support/files.h"

namespace fs = std::filesystem;

namespace kesh {
namespace {

using test::readText;
using test::writeText;

// The window lines: request windows [2145, 2245], [2135, 2205], [2185, 2255] (none inside another) and
// [2158, 2232], inside the first.
const char* const kWindows[] = {"2150.0  2240.0  5.0  0.0  500.0  0", "2140.0  2200.0  5.0  0.0  500.0  0",
                                "2190.0  2250.0  5.0  0.0  500.0  0", "2160.0  2230.0  2.0  0.0  500.0  0"};
constexpr int kRounds = 50;

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The demo's parameter file with another window and an absolute results directory.
std::string parameterFile(const std::string& demo, const std::string& window, const fs::path& results) {
    std::string prm = replaced(demo, "2150.0  2240.0  5.0  0.0  500.0  0", window);
    const std::string defaults = "'%KESHENV%CO_N2O_demo.par'  '%KESHENV%moldata.txt'";
    const std::size_t resultsLine = prm.find("\n''", prm.find(defaults));
    prm.replace(resultsLine + 1, 2, "'" + results.string() + "/'");
    return prm;
}

// The summary without its first line (version, date and time).
std::string summaryBody(const fs::path& work) {
    const std::string text = readText(work / "kesh5.out");
    return text.substr(std::min(text.size(), text.find('\n') + 1));
}

TEST(SharedResults, ConcurrentRunsWithDifferentWindowsGetTheirSingleRunResults) {
    test::TempDir dir;
    const fs::path inst = dir.path() / "inst";
    test::installExamples(inst);
    const std::string demo = readText(inst / "kesh5.prm");
    const std::map<std::string, std::string> env = {{"KESH5", inst.string()}};
    const std::size_t runs = std::size(kWindows);

    // Each window alone, with a results directory of its own.
    std::vector<std::string> alone;
    std::vector<fs::path> work;
    for (std::size_t i = 0; i < runs; ++i) {
        const fs::path own = dir.path() / ("alone" + std::to_string(i));
        fs::create_directories(own);
        writeText(own / "kesh5.prm", parameterFile(demo, kWindows[i], own / "results"));
        const test::RunResult r =
            test::runKesh(own, {"-in:kesh5.prm", "-sf:" + (own / "status.txt").string()}, env);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        alone.push_back(summaryBody(own));
        work.push_back(dir.path() / ("run" + std::to_string(i)));
        fs::create_directories(work.back());
        writeText(work.back() / "kesh5.prm", parameterFile(demo, kWindows[i], dir.path() / "shared"));
    }
    for (std::size_t i = 1; i < runs; ++i)
        EXPECT_NE(alone[i], alone[0]) << "the windows give different results";

    int waits = 0, failures = 0;
    for (int round = 0; round < kRounds && failures < 5; ++round) {
        std::vector<std::unique_ptr<test::KeshProcess>> started;
        for (std::size_t i = 0; i < runs; ++i)
            started.push_back(std::make_unique<test::KeshProcess>(
                work[i],
                std::vector<std::string>{"-in:kesh5.prm", "-sf:" + (work[i] / "status.txt").string()}, env));
        for (std::size_t i = 0; i < runs; ++i) {
            const test::ChildRunResult r = started[i]->wait();
            SCOPED_TRACE("round " + std::to_string(round) + ", window " + kWindows[i]);
            if (r.output.find("which another run is making") != std::string::npos) ++waits;
            const bool ok = r.exitCode == 0 && summaryBody(work[i]) == alone[i];
            if (!ok) ++failures;
            EXPECT_EQ(r.exitCode, 0) << r.output;
            EXPECT_EQ(summaryBody(work[i]), alone[i]);
        }
    }
    std::cout << "  " << kRounds << " rounds of " << runs << " runs; " << waits
              << " times a run waited for another making a sorted line file\n";
    for (const auto& e : fs::directory_iterator(dir.path() / "shared"))
        EXPECT_FALSE(parseTemporaryName(e.path().filename().string())) << e.path();
}

}  // namespace
}  // namespace kesh
